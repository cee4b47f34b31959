#pragma once
#include "Shader/IGpuAccessor.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/Translation/ResourceManager.h"
namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct BindlessElimination {
    static void RunPass(IntermediateRepresentation::BasicBlock* block, ResourceManager& resourceManager,
                        IGpuAccessor& gpuAccessor);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
