#pragma once
#include "Shader/CodeGen/Spirv/OperationResult.h"
#include "Shader/IntermediateRepresentation/IoVariable.h"
#include "Shader/StructuredIr/AstNodes.h"

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

class CodeGenContext;

// Turns one AST operation into SPIR-V through the context's module.
class Instructions {
public:
    static OperationResult Generate(CodeGenContext& context, StructuredIr::AstOperation& operation);

    // The pointer that a load, store or memory atomic addresses, and the scalar type it accesses.
    static Spv::Generator::Instruction* GetStoragePointer(CodeGenContext& context,
                                                         StructuredIr::AstOperation& operation,
                                                         Translation::AggregateType& accessType);
    static OperationResult GenerateLoadOrStore(CodeGenContext& context, StructuredIr::AstOperation& operation,
                                               bool isStore);
    // A scalar built-in input, loaded.
    static Spv::Generator::Instruction* GetScalarInput(CodeGenContext& context,
                                                      IntermediateRepresentation::IoVariable ioVariable);
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
