#pragma once
// 8- and 16-bit stores to shared memory, which the host cannot address, become calls of helpers
// that insert the value into its 32-bit word with a compare-and-swap loop.
#include "Shader/Translation/Transforms/TransformPasses.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

struct SharedStoreSmallIntCas {
    static bool IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, Translation::TargetLanguage targetLanguage,
                          FeatureFlags usedFeatures);
    static IntermediateRepresentation::INode* RunPass(TransformContext& context,
                                                      IntermediateRepresentation::Operation* operation);
};

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
