#pragma once
// For hosts that mis-index vectors: a constant-buffer read whose component is not a constant
// reads every component of the vector and selects the wanted one.
#include "Shader/Translation/Transforms/TransformPasses.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

struct VectorComponentSelect {
    static bool IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, Translation::TargetLanguage targetLanguage,
                          FeatureFlags usedFeatures);
    static IntermediateRepresentation::INode* RunPass(TransformContext& context,
                                                      IntermediateRepresentation::Operation* operation);
};

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
