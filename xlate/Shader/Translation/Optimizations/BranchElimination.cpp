#include "Shader/Translation/Optimizations/BranchElimination.h"

#include <algorithm>
#include <vector>

#include "Common/Failures.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

bool BranchElimination::RunPass(BasicBlock* block) {
    if (block->Branch() == nullptr) return false;
    INode* last = block->GetLastOp();
    if (last == nullptr || last->IsPhi()) return false;
    const BasicBlock* next = Next(block);
    if (!IsRedundantBranch(last->AsOperation(), next)) return false;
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
