#pragma once
#include <span>

#include "Common/Arena.h"
#include "Shader/IGpuAccessor.h"
#include "Shader/ShaderStage.h"
#include "Shader/Translation/FeatureFlags.h"
#include "Shader/Translation/HostApi.h"
#include "Shader/Translation/IrCheck.h"
#include "Shader/Translation/TargetLanguage.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {
class BasicBlock;
}

namespace Kestrov::Graphics::Shader::Translation {

class HelperFunctionManager;
class ResourceManager;
class ShaderDefinitions;

// What the optimiser and every transform pass receive for one function.
struct TransformContext {
    TransformContext(Arena& nodeArena, Translation::HelperFunctionManager* helperFunctionManager,
                     std::span<IntermediateRepresentation::BasicBlock* const> blocks, ShaderDefinitions* definitions,
                     Translation::ResourceManager* resourceManager, IGpuAccessor* gpuAccessor,
                     FeatureFlags& usedFeatures, HostApi targetHostApi, Translation::TargetLanguage targetLanguage,
                     ShaderStage stage)
        : NodeArena(nodeArena), HelperFunctionManager(helperFunctionManager), Blocks(blocks),
          Definitions(definitions), ResourceManager(resourceManager), GpuAccessor(gpuAccessor),
          UsedFeatures(usedFeatures), TargetHostApi(targetHostApi), TargetLanguage(targetLanguage), Stage(stage) {}

    // The job's arena: every operand and operation that a pass adds to the IR is made here, so it
    // lives exactly as long as the IR that holds it.
    Arena& NodeArena;
    Translation::HelperFunctionManager* HelperFunctionManager;
    std::span<IntermediateRepresentation::BasicBlock* const> Blocks;
    ShaderDefinitions* Definitions;
    Translation::ResourceManager* ResourceManager;
    IGpuAccessor* GpuAccessor;
    // A pass may add flags; the pipeline hands the final value to the generator step.
    FeatureFlags& UsedFeatures;
    HostApi TargetHostApi;
    Translation::TargetLanguage TargetLanguage;
    ShaderStage Stage;
    // Off unless the translation asks for IR checks between passes.
    IrCheck Check;
};

} // namespace Kestrov::Graphics::Shader::Translation
