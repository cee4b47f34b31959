#pragma once
// Finds a conditional branch that is redundant because the code that it falls through to jumps to
// the same label at once.
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/Operation.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct BranchElimination {
    using BasicBlock = IntermediateRepresentation::BasicBlock;
    using Operation = IntermediateRepresentation::Operation;

    // True when the block's branch is redundant; its branch target is then cleared and the
    // caller removes the block's last node.
    static bool RunPass(BasicBlock* block);

    // The branch is redundant when next starts with an unconditional branch to the same label.
    static bool IsRedundantBranch(const Operation* current, const BasicBlock* next);
    // The first non-empty block reached through fall-throughs from block, or null. An empty block
    // on the way that still has a branch target fails the translation.
    static BasicBlock* Next(const BasicBlock* block);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
