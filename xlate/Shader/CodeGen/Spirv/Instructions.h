#pragma once
#include "Shader/CodeGen/Spirv/GeneratorTask.h"
#include "Shader/CodeGen/Spirv/OperationResult.h"
#include "Shader/IntermediateRepresentation/IoVariable.h"
#include "Shader/StructuredIr/AstNodes.h"

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

class CodeGenContext;

// A generator's run: awaited from another generator, or run to its end by Instructions::Generate.
using OperationTask = GeneratorTask<OperationResult>;

// The pointer that a load, store or memory atomic addresses, and the scalar type it accesses.
struct StoragePointer {
    Spv::Generator::Instruction* Pointer = nullptr;
    Translation::AggregateType AccessType = Translation::AggregateType::Invalid;
};

// Turns one AST operation into SPIR-V through the context's module.
class Instructions {
public:
    // Generates the operation and every operation nested in its sources; the native stack stays
    // flat however deep the expression is.
    static OperationResult Generate(CodeGenContext& context, StructuredIr::AstOperation& operation);

    // These read sources, so they run as tasks: co_await them from a generator.
    static GeneratorTask<StoragePointer> GetStoragePointer(CodeGenContext& context,
                                                          StructuredIr::AstOperation& operation);
    static OperationTask GenerateLoadOrStore(CodeGenContext& context, StructuredIr::AstOperation& operation,
                                             bool isStore);
    // Source index of the operation read as type, for the generators in other files: co_await it.
    static GeneratorTask<Spv::Generator::Instruction*> GetSource(CodeGenContext& context,
                                                                StructuredIr::AstOperation& operation,
                                                                Translation::AggregateType type, int index);
    // A scalar built-in input, loaded.
    static Spv::Generator::Instruction* GetScalarInput(CodeGenContext& context,
                                                      IntermediateRepresentation::IoVariable ioVariable);
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
