#pragma once
// Replaces each machine shuffle (value, lane operand, clamp and segment control, with a second
// destination that tells whether the source lane was valid) by a call of the helper function that
// computes the source lane and its validity for the host's subgroup size.
#include "Shader/IGpuAccessor.h"
#include "Shader/IntermediateRepresentation/INode.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/ShaderStage.h"
#include "Shader/Translation/FeatureFlags.h"
#include "Shader/Translation/TargetLanguage.h"
#include "Shader/Translation/TransformContext.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

struct ShufflePass {
    static constexpr const char* Name = "ShufflePass";
    static bool IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, TargetLanguage targetLanguage,
                          FeatureFlags usedFeatures);
    static IntermediateRepresentation::INode* RunPass(TransformContext& context,
                                                      IntermediateRepresentation::Operation* operation);
};

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
