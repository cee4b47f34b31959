#pragma once
// Vertex shaders that read the draw parameters from constant buffer 0 (base vertex, base instance
// and draw index at words 400 to 402) have them recorded as a used feature.
#include "Shader/Translation/Transforms/TransformPasses.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

struct DrawParametersReplace {
    static bool IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, Translation::TargetLanguage targetLanguage,
                          FeatureFlags usedFeatures);
    static IntermediateRepresentation::INode* RunPass(TransformContext& context,
                                                      IntermediateRepresentation::Operation* operation);
    // Some source is word 400, 401 or 402 of constant buffer slot 0.
    static bool HasConstantBufferDrawParameters(const IntermediateRepresentation::Operation* operation);
};

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
