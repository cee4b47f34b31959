#pragma once
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/Translation/HelperFunctionManager.h"
namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct DoubleToFloat {
    static void RunPass(HelperFunctionManager& helperFunctionManager, IntermediateRepresentation::BasicBlock* block);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
