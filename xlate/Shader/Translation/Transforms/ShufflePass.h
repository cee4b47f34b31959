#pragma once
// The Maxwell shuffles, with their clamp and segment mask, become calls of helpers built on the
// host's plain subgroup shuffle.
#include "Shader/Translation/Transforms/TransformPasses.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

struct ShufflePass {
    static bool IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, Translation::TargetLanguage targetLanguage,
                          FeatureFlags usedFeatures);
    static IntermediateRepresentation::INode* RunPass(TransformContext& context,
                                                      IntermediateRepresentation::Operation* operation);
};

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
