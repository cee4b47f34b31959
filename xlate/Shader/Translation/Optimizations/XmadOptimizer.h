#pragma once
#include "Shader/IntermediateRepresentation/BasicBlock.h"
namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct XmadOptimizer {
    static void RunPass(IntermediateRepresentation::BasicBlock* block);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
