/*
 * Declares two alternative passes that replace texture handles loaded from a constant buffer at a
 * run-time index with elements of a bound array; operations that do not match stay bindless for
 * later handling.
 */
#pragma once
#include "Common/Arena.h"
#include "Shader/IGpuAccessor.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/Translation/ResourceManager.h"
namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct BindlessToArray {
    // Vulkan hosts.
    static void RunPass(Arena& arena, IntermediateRepresentation::BasicBlock* block,
                        ResourceManager& resourceManager, IGpuAccessor& gpuAccessor);
    // OpenGL hosts.
    static void RunPassOgl(Arena& arena, IntermediateRepresentation::BasicBlock* block,
                           ResourceManager& resourceManager);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
