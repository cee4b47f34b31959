#pragma once
// Generators of the texture and image operations: sampling, fetch and gather, level-of-detail,
// size and sample-count queries, and storage-image loads, stores and atomics. They run as tasks
// and read their sources only by awaiting them.
#include "Shader/CodeGen/Spirv/Instructions.h"
#include "Shader/CodeGen/Spirv/OperationResult.h"
#include "Shader/StructuredIr/AstNodes.h"
#include "Shader/Translation/AggregateType.h"
#include "Spv/Generator/Instruction.h"

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

class CodeGenContext;

struct TextureInstructions {
    static OperationTask GenerateTextureSample(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationTask GenerateLod(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationTask GenerateTextureQuerySamples(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationTask GenerateTextureQuerySize(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationTask GenerateImageLoad(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationTask GenerateImageStore(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationTask GenerateImageAtomic(CodeGenContext& context, StructuredIr::AstOperation& operation);

    // Decorates value NonUniform when the host indexes resources non-uniformly (declaring the
    // extension and capabilities the first time).
    static void MarkNonUniform(CodeGenContext& context, Spv::Generator::Instruction* value);
    // The components of a four-component value that mask selects, as type (a vector of as many
    // components as mask has bits, or a scalar).
    static Spv::Generator::Instruction* GetSwizzledResult(CodeGenContext& context, Spv::Generator::Instruction* value,
                                                          Translation::AggregateType type, int mask);
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
