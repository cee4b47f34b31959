#pragma once
#include "Shader/IntermediateRepresentation/BasicBlock.h"
namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct BranchElimination {
    // True when the block's branch is redundant; its branch target is then cleared and the
    // caller removes the block's last node.
    static bool RunPass(IntermediateRepresentation::BasicBlock* block);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
