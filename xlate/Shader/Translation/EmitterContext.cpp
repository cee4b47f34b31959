/*
 * Turns block addresses into labels and appends the control-flow operations that use them.
 * EnterBlock and a branch to the same address meet in labels_, so either may come first; the label
 * is placed in the list when the block is entered.
 */
#include "Shader/Translation/EmitterContext.h"

#include "Shader/IntermediateRepresentation/OperandHelper.h"

namespace Kestrov::Graphics::Shader::Translation {

using namespace IntermediateRepresentation;

EmitterContext::BlockLabel& EmitterContext::EnsureBlockLabel(uint64_t address) {
    auto it = labels_.find(address);
    if (it != labels_.end()) return *it->second;
    // The map holds a pointer to an arena object, so EnterBlock's reference stays valid when
    // adding the next link's label rehashes the map.
    BlockLabel* label = GetArena().New<BlockLabel>();
    label->Label = OperandHelper::Label(GetArena());
    labels_.emplace(address, label);
    return *label;
}

void EmitterContext::EnterBlock(uint64_t address) {
    BlockLabel& label = EnsureBlockLabel(address);
    MarkLabel(label.Label);
    // With BrxTargetId 3, a jump value of 3 falls through into this block's code and 4 goes on to
    // the next link.
    if (label.BrxAddress != nullptr) {
        Operand* next = EnsureBlockLabel(label.BrxNextTarget).Label;
        Operand* targetId = Constant(label.BrxTargetId);
        Operand* lands = ICompareEqual(label.BrxAddress, targetId);
        BranchIfFalse(next, lands);
    }
}

void EmitterContext::MarkLabel(Operand* label) {
    AddOperation(GetArena().New<Operation>(Instruction::MarkLabel, label, Operation::Operands()));
}

void EmitterContext::Branch(Operand* label) {
    AddOperation(GetArena().New<Operation>(Instruction::Branch, label, Operation::Operands()));
}

void EmitterContext::Return() {
    Operation* operation = GetArena().New<Operation>(Operation::Operands());
    operation->Inst = Instruction::Return;
    AddOperation(operation);
}

void EmitterContext::Discard() {
    Operation* operation = GetArena().New<Operation>(Operation::Operands());
    operation->Inst = Instruction::Discard;
    AddOperation(operation);
}

} // namespace Kestrov::Graphics::Shader::Translation
