/*
 * Answers questions about operands, their definitions and the branches between blocks for the
 * optimisation passes. Most helpers accept null operands and give a negative answer for them. The
 * condition helpers build on each other: the branch leading into a block is found, its condition
 * is compared with another block's, and FindLastOperation uses that to choose a phi source.
 * DeleteNode is the exception that changes the IR.
 */
#include "Shader/Translation/Optimizations/Utils.h"

#include "Shader/IntermediateRepresentation/PhiNode.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

// Gives null for a null operand and for one with no defining node, so callers need a single check.
Operation* Utils::DefiningOperation(const Operand* operand) {
    INode* node = operand != nullptr ? operand->DefiningNode() : nullptr;
    return node != nullptr ? node->AsOperation() : nullptr;
}

// The value is compared as a raw 32-bit integer, so a float has to be asked for by its bit
// pattern.
bool Utils::IsConstant(const Operand* operand, int32_t value) {
    return operand != nullptr && operand->Type == OperandType::Constant && operand->Value == value;
}

bool Utils::IsInputLoad(const INode* node) {
    const Operation* operation = node != nullptr && !node->IsPhi() ? node->AsOperation() : nullptr;
    return operation != nullptr && operation->Inst == Instruction::Load &&
           operation->StorageKind == StorageKind::Input;
}

bool Utils::IsInputLoad(const INode* node, IoVariable variable, int component) {
    if (!IsInputLoad(node)) return false;
    const Operation* operation = node->AsOperation();
    // Source 0 names the variable and source 1 the component. A load with a further index has more
    // sources and is not matched.
    if (operation->SourcesCount() != 2) return false;
    const Operand* var = operation->GetSource(0);
    const Operand* comp = operation->GetSource(1);
    return var != nullptr && comp != nullptr && var->Type == OperandType::Constant &&
           var->Value == static_cast<int>(variable) && comp->Type == OperandType::Constant && comp->Value == component;
}

// Different operand objects can be equal only if they are constants or constant buffer reads with
// the same value. Two distinct locals are different even when their Value fields agree.
bool Utils::IsSameOperand(const Operand* x, const Operand* y) {
    if (x == y) return true;
    if (x == nullptr || y == nullptr) return false;
    if (x->Type != y->Type || x->Value != y->Value) return false;
    return x->Type == OperandType::Constant || x->Type == OperandType::ConstantBuffer;
}

// Compares slot by slot, so a + b and b + a differ. The instruction is not compared; callers do
// that.
bool Utils::AreAllSourcesEqual(const Operation* x, const Operation* y) {
    if (x->SourcesCount() != y->SourcesCount()) return false;
    for (int i = 0; i < x->SourcesCount(); i++) {
        if (!IsSameOperand(x->GetSource(i), y->GetSource(i))) return false;
    }
    return true;
}

// The node needs at least one source, because slot 0 is read without a check. With exactly one
// source the answer is true.
bool Utils::AreAllSourcesTheSameOperand(const INode* node) {
    const Operand* first = node->GetSource(0);
    for (int i = 1; i < node->SourcesCount(); i++) {
        if (!IsSameOperand(first, node->GetSource(i))) return false;
    }
    return true;
}

Operation* Utils::FindBranchSource(const BasicBlock* block) {
    for (BasicBlock* predecessor : block->Predecessors()) {
        // A predecessor counts only if this block is its Next(); one that reaches the block by
        // another edge is skipped. The first one ending in a conditional branch wins.
        if (predecessor->Operations.Empty() || predecessor->Next() != block) continue;
        INode* last = predecessor->GetLastOp();
        if (last->IsPhi()) continue;
        Operation* operation = last->AsOperation();
        if (operation->Inst == Instruction::BranchIfFalse || operation->Inst == Instruction::BranchIfTrue) {
            return operation;
        }
    }
    return nullptr;
}

// Two separate computations of the same test match, for example two comparisons of one local with
// 0. The search goes one definition deep: if their sources are distinct locals, they differ even
// when those were computed alike.
bool Utils::IsSameCondition(const Operand* current, const Operand* query) {
    if (current == query) return true;
    if (current == nullptr || query == nullptr) return false;
    const INode* currentDef = current->DefiningNode();
    const INode* queryDef = query->DefiningNode();
    if (currentDef == nullptr || queryDef == nullptr || currentDef->IsPhi() || queryDef->IsPhi()) return false;
    const Operation* currentOp = currentDef->AsOperation();
    const Operation* queryOp = queryDef->AsOperation();
    return currentOp->Inst == queryOp->Inst && AreAllSourcesEqual(currentOp, queryOp);
}

bool Utils::BlockConditionsMatch(const BasicBlock* current, const BasicBlock* query) {
    const Operation* currentBranch = FindBranchSource(current);
    const Operation* queryBranch = FindBranchSource(query);
    if (currentBranch == nullptr || queryBranch == nullptr) return false;
    // BranchIfTrue and BranchIfFalse on one condition mean opposite things, so the branch kinds
    // must match before the conditions are compared.
    if (currentBranch->Inst != queryBranch->Inst) return false;
    if (currentBranch->SourcesCount() == 0 || queryBranch->SourcesCount() == 0) return false;
    return IsSameCondition(currentBranch->GetSource(0), queryBranch->GetSource(0));
}

// Looks for the value a phi has as seen from block, trying its sources from last to first. A
// source whose block is entered under the same condition as block is taken. If nothing can be
// decided, the phi's own result comes back, so callers can tell by comparing it with what they
// passed.
Operand* Utils::FindLastOperation(Operand* source, const BasicBlock* block, bool recurse) {
    if (source == nullptr || source->DefiningNode() == nullptr || !source->DefiningNode()->IsPhi()) return source;
    const PhiNode* phi = source->DefiningNode()->AsPhi();
    const auto& sources = phi->Sources();
    int undefinedCount = 0;
    for (auto it = sources.rbegin(); it != sources.rend(); ++it) {
        Operand* operand = it->Operand;
        if (BlockConditionsMatch(block, it->Block)) return operand;
        if (recurse && operand != nullptr && operand->DefiningNode() != nullptr && operand->DefiningNode()->IsPhi()) {
            // The nested call gets false, which limits the search to one phi inside another.
            // Getting the same operand back means it was not resolved, and the loop goes on.
            Operand* resolved = FindLastOperation(operand, block, false);
            if (resolved != operand) return resolved;
        } else if (operand != nullptr && operand->Type == OperandType::Undefined) {
            undefinedCount++;
        }
    }
    // With all sources but one undefined, the remaining one is the value: two undefined out of
    // three leaves the third. A null source is not counted as undefined.
    if (undefinedCount == static_cast<int>(sources.size()) - 1) {
        for (auto it = sources.rbegin(); it != sources.rend(); ++it) {
            if (it->Operand != nullptr && it->Operand->Type != OperandType::Undefined) return it->Operand;
        }
    }
    return source;
}

// The list link is dropped through entry and the operands through operation, so both must refer to
// the same node. Unlike Optimizer::RemoveNode, this does not follow the sources to definitions
// that become unused.
void Utils::DeleteNode(INode* entry, Operation* operation) {
    if (entry->OwnerList() != nullptr) entry->OwnerList()->Remove(entry);
    for (int i = 0; i < operation->SourcesCount(); i++) operation->SetSource(i, nullptr);
    operation->SetDest(nullptr);
}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
