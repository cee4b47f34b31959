#pragma once
// Finds a conditional branch that is redundant because the code that it falls through to jumps to
// the same label at once, with every phi there taking the same value either way.
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct BranchElimination {
    using BasicBlock = IntermediateRepresentation::BasicBlock;
    using Operand = IntermediateRepresentation::Operand;
    using Operation = IntermediateRepresentation::Operation;
    using PhiNode = IntermediateRepresentation::PhiNode;

    // True when the block's branch is redundant; its branch target is then cleared and the
    // caller removes the block's last node.
    static bool RunPass(BasicBlock* block);

    // The branch is redundant when next starts with an unconditional branch to the same label.
    static bool IsRedundantBranch(const Operation* current, const BasicBlock* next);
    // Whether every phi of target takes the same value when entered from block as when entered
    // from next (the block that block falls through to, which branches to target).
    static bool PhisAgree(const BasicBlock* target, const BasicBlock* block, const BasicBlock* next);
    // The value that phi takes when its block is entered from predecessor, or null when it names
    // none for that way.
    static const Operand* PhiValueFrom(const PhiNode* phi, const BasicBlock* predecessor);
    // The first non-empty block reached through fall-throughs from block, or null. An empty block
    // on the way that still has a branch target fails the translation.
    static BasicBlock* Next(const BasicBlock* block);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
