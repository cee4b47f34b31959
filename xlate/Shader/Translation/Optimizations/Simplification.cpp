/*
 * Rewrites a single operation in place when its sources make the result equal to one of them.
 * RunPass checks the source count and picks a rule by instruction; the rules look at constants or,
 * for the swap and the comparison, at the operations that define the sources. Nothing is unlinked
 * here: a rule that applies leaves a copy, and the caller must propagate it. Operations that match
 * no rule are left untouched.
 */
#include "Shader/Translation/Optimizations/Simplification.h"
#include "Shader/Translation/Optimizations/Utils.h"

#include <utility>

#include "Shader/IntermediateRepresentation/INode.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

// Instructions are matched exactly, so a float variant, which carries a type flag such as FP32,
// falls through to the default. The integer rules would be wrong for it: -0.0 + 0.0 is 0.0, and
// the integer 1 is not the bit pattern of 1.0.
void Simplification::RunPass(Operation* operation) {
    // Every rule reads two sources except the select, which reads three.
    int needed = operation->Inst == Instruction::ConditionalSelect ? 3 : 2;
    if (operation->SourcesCount() < needed) return;

    switch (operation->Inst) {
    case Instruction::Add: TryEliminateBinaryOpCommutative(operation, 0); break;
    case Instruction::Multiply: TryEliminateBinaryOpCommutative(operation, 1); break;
    case Instruction::BitwiseExclusiveOr:
        if (!TryEliminateXorSwap(operation)) TryEliminateBinaryOpCommutative(operation, 0);
        break;
    case Instruction::BitwiseAnd: TryEliminateBitwiseAnd(operation); break;
    case Instruction::BitwiseOr: TryEliminateBitwiseOr(operation); break;
    case Instruction::CompareNotEqual: TryEliminateCompareNotEqual(operation); break;
    case Instruction::ConditionalSelect: TryEliminateConditionalSelect(operation); break;
    case Instruction::Divide:
        // Only the divisor is tested, since 1 / x is not x.
        if (IsConstEqual(operation->GetSource(1), 1)) operation->TurnInto(Instruction::Copy, operation->GetSource(0));
        break;
    case Instruction::ShiftLeft:
    case Instruction::ShiftRightS32:
    case Instruction::ShiftRightU32:
    case Instruction::Subtract:
        // These are not commutative either: x - 0 is x, but 0 - x is not.
        if (IsConstEqual(operation->GetSource(1), 0)) operation->TurnInto(Instruction::Copy, operation->GetSource(0));
        break;
    default: break;
    }
}

// If both sides hold the comparand, y is copied, which is still right: 0 + 0 gives 0 and 1 * 1
// gives 1.
void Simplification::TryEliminateBinaryOpCommutative(Operation* operation, int32_t comparand) {
    Operand* x = operation->GetSource(0);
    Operand* y = operation->GetSource(1);
    if (IsConstEqual(x, comparand)) {
        operation->TurnInto(Instruction::Copy, y);
    } else if (IsConstEqual(y, comparand)) {
        operation->TurnInto(Instruction::Copy, x);
    }
}

// The absorbing constant is copied from the source that holds it: constants are compared by value
// everywhere, so that operand stands for a new one of the same value.
void Simplification::TryEliminateBitwiseAnd(Operation* operation) {
    Operand* x = operation->GetSource(0);
    Operand* y = operation->GetSource(1);
    // -1 has all bits set, so it is neutral for AND while 0 absorbs. For -1 & 0 the first branch
    // copies y, which is 0, as it should be.
    if (IsConstEqual(x, -1)) {
        operation->TurnInto(Instruction::Copy, y);
    } else if (IsConstEqual(y, -1)) {
        operation->TurnInto(Instruction::Copy, x);
    } else if (IsConstEqual(x, 0)) {
        operation->TurnInto(Instruction::Copy, x);
    } else if (IsConstEqual(y, 0)) {
        operation->TurnInto(Instruction::Copy, y);
    }
}

// The roles are the reverse of AND: 0 is neutral and -1 absorbs.
void Simplification::TryEliminateBitwiseOr(Operation* operation) {
    Operand* x = operation->GetSource(0);
    Operand* y = operation->GetSource(1);
    if (IsConstEqual(x, 0)) {
        operation->TurnInto(Instruction::Copy, y);
    } else if (IsConstEqual(y, 0)) {
        operation->TurnInto(Instruction::Copy, x);
    } else if (IsConstEqual(x, -1)) {
        operation->TurnInto(Instruction::Copy, x);
    } else if (IsConstEqual(y, -1)) {
        operation->TurnInto(Instruction::Copy, y);
    }
}

// With p = 5 and q = 3, t is 6, u is 6 ^ 3 = 5 and the last XOR gives 6 ^ 5 = 3, so u is p and the
// result is q. After the rewrite t holds 3, u holds 5 and the result copies t.
bool Simplification::TryEliminateXorSwap(Operation* xorOp) {
    Operand* t = xorOp->GetSource(0);
    Operand* u = xorOp->GetSource(1);
    Operation* tOp = Utils::DefiningOperation(t);
    Operation* uOp = Utils::DefiningOperation(u);
    if (tOp == nullptr || uOp == nullptr || tOp == uOp) return false;
    if (tOp->Inst != Instruction::BitwiseExclusiveOr || uOp->Inst != Instruction::BitwiseExclusiveOr) {
        return false;
    }
    // Outside SSA an operation could read its own result; the rewrite below assumes three nodes.
    if (tOp == xorOp || uOp == xorOp) return false;
    if (tOp->SourcesCount() < 2 || uOp->SourcesCount() < 2) return false;
    // The rewrite changes the value of t from p ^ q to q. Its two uses must therefore be the two
    // later XORs; a third reader would get the wrong value.
    if (uOp->GetSource(0) != t || uOp->GetSource(1) != tOp->GetSource(1) || t->Uses().Count() != 2) return false;

    // Both operands are read before tOp is rewritten, because its source 0 is q afterwards.
    Operand* p = tOp->GetSource(0);
    Operand* q = tOp->GetSource(1);
    tOp->TurnInto(Instruction::Copy, q);
    uOp->TurnInto(Instruction::Copy, p);
    xorOp->TurnInto(Instruction::Copy, t);
    return true;
}

void Simplification::TryEliminateCompareNotEqual(Operation* operation) {
    Operand* x = operation->GetSource(0);
    Operand* y = operation->GetSource(1);
    // Puts a constant on the right so one test covers both orders. Only the local pointers are
    // swapped, not the operation's sources.
    if (x != nullptr && x->Type == OperandType::Constant) std::swap(x, y);
    if (!IsConstEqual(y, 0)) return;
    // A comparison's result is already -1 or 0, so testing it against 0 changes nothing.
    const Operation* definition = Utils::DefiningOperation(x);
    if (definition != nullptr && InstructionExtensions::IsComparison(definition->Inst)) {
        operation->TurnInto(Instruction::Copy, x);
    }
}

void Simplification::TryEliminateConditionalSelect(Operation* operation) {
    const Operand* condition = operation->GetSource(0);
    if (condition == nullptr || condition->Type != OperandType::Constant) return;
    // Any non-zero condition picks source 1, so -1 and 1 act alike, and 0 picks source 2.
    Operand* chosen = operation->GetSource(condition->Value != 0 ? 1 : 2);
    operation->TurnInto(Instruction::Copy, chosen);
}

bool Simplification::IsConstEqual(const Operand* operand, int32_t comparand) {
    return Utils::IsConstant(operand, comparand);
}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
