#pragma once
// The front of the pipeline: decoding a shader into a TranslatorContext, and emitting one IR
// operation list per decoded function.
#include <cstdint>
#include <vector>

#include "Common/Arena.h"
#include "Shader/Decoders/Block.h"
#include "Shader/Decoders/DecodedProgram.h"
#include "Shader/IGpuAccessor.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/ShaderStage.h"
#include "Shader/Translation/AttributeUsage.h"
#include "Shader/Translation/ShaderDefinitions.h"
#include "Shader/Translation/ShaderHeader.h"
#include "Shader/Translation/TransformFeedbackOutput.h"
#include "Shader/Translation/TranslationOptions.h"

namespace Kestrov::Graphics::Shader::Translation {

class EmitterContext;
class ResourceManager;
class TranslatorContext;

struct Translator {
    // Size of the program header in front of a graphics shader's code.
    static constexpr int HeaderSize = 0x50;

    struct FunctionCode {
        std::vector<IntermediateRepresentation::Operation*> Code;
    };

    // The context lives in arena, as does everything decoded.
    static TranslatorContext* DecodeShader(uint64_t address, IGpuAccessor& gpuAccessor,
                                           const TranslationOptions& options, Arena& arena);

    static ShaderDefinitions CreateComputeDefinitions(IGpuAccessor& gpuAccessor);
    static ShaderDefinitions CreateGraphicsDefinitions(IGpuAccessor& gpuAccessor, const ShaderHeader& header);
    // This system has no transform feedback: none, with a vector map of 0.
    static std::vector<TransformFeedbackOutput> GetTransformFeedbackOutputs(IGpuAccessor& gpuAccessor,
                                                                            uint64_t& transformFeedbackVecMap);
    // Bytes of local memory the header asks for, at most ResourceManager::MaxMemorySize.
    static int GetLocalMemorySize(const ShaderHeader& header);

    // The IR is made in arena.
    static std::vector<FunctionCode> EmitShader(Arena& arena, TranslatorContext& context, ResourceManager& resourceManager,
                                                Decoders::DecodedProgram& program, bool vertexAsCompute,
                                                bool initializeOutputs, int& initializationOperations);

    static void EmitOutputsInitialization(EmitterContext& context, const AttributeUsage& attributeUsage,
                                          IGpuAccessor& gpuAccessor, ShaderStage stage);
    static void InitializeVertexOutputs(EmitterContext& context);
    static void InitializeOutputComponent(EmitterContext& context, int location, int component, bool isPerPatch);

    // The ops of block, each under its predicate guard and (in debug mode) after its comment.
    static void EmitOps(EmitterContext& context, Decoders::Block* block);
};

} // namespace Kestrov::Graphics::Shader::Translation
