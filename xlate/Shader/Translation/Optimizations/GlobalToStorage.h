#pragma once
#include <span>
#include "Shader/IGpuAccessor.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/Translation/HelperFunctionManager.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/TargetLanguage.h"
namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct GlobalToStorage {
    // Rewrites the function's global-memory accesses into storage-buffer accesses.
    static void RunPass(HelperFunctionManager& helperFunctionManager,
                        std::span<IntermediateRepresentation::BasicBlock* const> blocks, ResourceManager& resourceManager,
                        IGpuAccessor& gpuAccessor, TargetLanguage targetLanguage);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
