#include "Shader/Translation/Optimizations/BranchElimination.h"

#include <algorithm>
#include <vector>

#include "Common/Failures.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"
#include "Shader/Translation/Optimizations/Utils.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

bool BranchElimination::RunPass(BasicBlock* block) {
    if (block->Branch() == nullptr) return false;
    INode* last = block->GetLastOp();
    if (last == nullptr || last->IsPhi()) return false;
    const BasicBlock* next = Next(block);
    if (!IsRedundantBranch(last->AsOperation(), next)) return false;
    // Both ways reach the same block, but its phis tell them apart: after a copy was folded into
    // a phi, the block between can be a bare Branch that still stands for another value.
    if (!PhisAgree(block->Branch(), block, next)) return false;
    block->SetBranch(nullptr);
    return true;
}

bool BranchElimination::IsRedundantBranch(const Operation* current, const BasicBlock* next) {
    if (next == nullptr) return false;
    const INode* first = next->Operations.First();
    if (first == nullptr || first->IsPhi()) return false;
    const Operation* branch = first->AsOperation();
    if (branch->Inst != Instruction::Branch) return false;
    // Labels are told apart by identity.
    const Operand* label = branch->Dest();
    return label != nullptr && label == current->Dest();
}

const Operand* BranchElimination::PhiValueFrom(const PhiNode* phi, const BasicBlock* predecessor) {
    // The renaming records a value with the block where it found it: the predecessor itself or
    // the nearest of its dominators.
    for (const BasicBlock* from = predecessor; from != nullptr; from = from->ImmediateDominator) {
        for (const PhiNode::PhiSource& source : phi->Sources()) {
            if (source.Block == from) return source.Operand;
        }
        if (from->ImmediateDominator == from) break;
    }
    return nullptr;
}

bool BranchElimination::PhisAgree(const BasicBlock* target, const BasicBlock* block, const BasicBlock* next) {
    if (target == nullptr) return false;
    for (const INode* node : target->Operations) {
        const PhiNode* phi = node->AsPhi();
        if (phi == nullptr) break;
        const Operand* taken = PhiValueFrom(phi, block);
        const Operand* fallen = PhiValueFrom(phi, next);
        if (taken == nullptr || fallen == nullptr || !Utils::IsSameOperand(taken, fallen)) return false;
    }
    return true;
}

BasicBlock* BranchElimination::Next(const BasicBlock* block) {
    BasicBlock* current = block->Next();
    // Fall-throughs only lead forward in a decoded program; the list of visited blocks keeps a
    // cycle of empty blocks built some other way from running forever.
    std::vector<const BasicBlock*> visited;
    while (current != nullptr && current->Operations.Empty()) {
        if (current->Branch() != nullptr) {
            throw InvalidOperationException("Found a bogus empty block that \"ends with a branch\".");
        }
        if (std::find(visited.begin(), visited.end(), current) != visited.end()) return nullptr;
        visited.push_back(current);
        current = current->Next();
    }
    return current;
}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
