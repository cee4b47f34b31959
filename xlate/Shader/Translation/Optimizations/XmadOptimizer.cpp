/*
 * Walks a block from first to last node and tests its operations as the possible final add of a
 * multiply chain, following sources back to their definitions. Each shape is put together from
 * partial-product matchers: the low product is matched first because it yields x, y and the
 * addend, and the later matchers confirm that the other halves use the same factors. The 32 x 32
 * rewrite rests on wrap-around, since x.hi * y.hi is shifted out of a 32-bit result entirely. On a
 * match, the new operations take over the old destination.
 */
#include "Shader/Translation/Optimizations/XmadOptimizer.h"
#include "Shader/Translation/Optimizations/Utils.h"

#include <span>

#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/Translation/Optimizations/Optimizer.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

namespace {

// Instruction tests compare the whole value: the integer forms carry no type flag.
bool Is(const Operation* operation, Instruction inst) { return operation != nullptr && operation->Inst == inst; }

// A missing operand comes back as null, so a matcher can ask for index 1 without checking how many
// sources there are. The operation itself must not be null.
Operand* Source(const Operation* operation, int index) {
    return index < operation->SourcesCount() ? operation->GetSource(index) : nullptr;
}


// v of (v & 0xFFFF). The emitters build the mask as a fresh constant each time, so it is compared
// by value.
Operand* GetMasked16Source(const Operand* operand) {
    Operation* definition = Utils::DefiningOperation(operand);
    if (!Is(definition, Instruction::BitwiseAnd) || !Utils::IsConstant(Source(definition, 1), 0xFFFF)) return nullptr;
    return Source(definition, 0);
}

// v of (v shift 16), shift being ShiftLeft or ShiftRightU32.
Operand* GetShifted16Source(const Operand* operand, Instruction shift) {
    Operation* definition = Utils::DefiningOperation(operand);
    if (!Is(definition, shift) || !Utils::IsConstant(Source(definition, 1), 16)) return nullptr;
    return Source(definition, 0);
}

// Register moves and XMADs whose addend is RZ reach the matcher as copies: Copy, or Add of 0.
bool IsCopy(const Operation* operation) {
    return Is(operation, Instruction::Copy) ||
           (Is(operation, Instruction::Add) && Utils::IsConstant(Source(operation, 1), 0));
}

// Follows a run of copies back to the first value that isn't one; an operand that no copy defines
// is returned unchanged. Since an Add of 0 counts as a copy, a low product with a zero addend
// resolves straight to its Multiply and reports no addend.
Operand* GetCopySource(Operand* operand) {
    for (Operation* definition = Utils::DefiningOperation(operand); IsCopy(definition); definition = Utils::DefiningOperation(operand)) {
        operand = Source(definition, 0);
    }
    return operand;
}

} // namespace

// Strips at most one Add, taking its source 1 as the addend, then needs a Multiply of two masked
// values. The outputs are written before the verdict is known, so they mean something only when
// the result is true.
bool XmadOptimizer::TryMatchLowTimesLow(const Operation* operation, Operand*& x, Operand*& y, Operand*& addend) {
    addend = nullptr;
    if (Is(operation, Instruction::Add)) {
        addend = Source(operation, 1);
        operation = Utils::DefiningOperation(Source(operation, 0));
    }
    if (!Is(operation, Instruction::Multiply)) return false;
    x = GetMasked16Source(Source(operation, 0));
    y = GetMasked16Source(Source(operation, 1));
    return x != nullptr && y != nullptr;
}

// The caller passes the non-null x and y of a matched low product, so a helper that finds nothing
// returns null and cannot compare equal. The matched value t holds (x.lo * y.hi) & 0xFFFF in its
// low half and y.lo in its high half, which is why t >> 16 later stands for y.lo.
bool XmadOptimizer::TryMatchLowTimesHigh(const Operation* operation, const Operand* x, const Operand* y) {
    if (!Is(operation, Instruction::BitwiseOr)) return false;
    Operand* masked = GetMasked16Source(Source(operation, 0));
    if (masked == nullptr) return false;
    Operation* multiply = Utils::DefiningOperation(GetCopySource(masked));
    if (!Is(multiply, Instruction::Multiply)) return false;
    return GetMasked16Source(Source(multiply, 0)) == x &&
           GetShifted16Source(Source(multiply, 1), Instruction::ShiftRightU32) == y &&
           GetShifted16Source(Source(operation, 1), Instruction::ShiftLeft) == y;
}

bool XmadOptimizer::TryMatchHighTimesLow(const Operation* operation, const Operand* x, const Operand* y) {
    if (!Is(operation, Instruction::ShiftLeft) || !Utils::IsConstant(Source(operation, 1), 16)) return false;
    Operation* multiply = Utils::DefiningOperation(Source(operation, 0));
    if (!Is(multiply, Instruction::Multiply)) return false;
    if (GetShifted16Source(Source(multiply, 0), Instruction::ShiftRightU32) != x) return false;
    // Every XMAD of the chain makes its own constant operand for the 16-bit factor.
    const Operand* k = GetMasked16Source(Source(multiply, 1));
    return k != nullptr && k->Type == y->Type && k->Value == y->Value;
}

// t must already be resolved through copies, because the operand found here is resolved the same
// way before the two are compared by identity.
bool XmadOptimizer::TryMatchHighTimesHigh(const Operation* operation, const Operand* x, const Operand* t) {
    if (!Is(operation, Instruction::ShiftLeft) || !Utils::IsConstant(Source(operation, 1), 16)) return false;
    Operation* multiply = Utils::DefiningOperation(Source(operation, 0));
    if (!Is(multiply, Instruction::Multiply)) return false;
    if (GetShifted16Source(Source(multiply, 0), Instruction::ShiftRightU32) != x) return false;
    Operand* high = GetShifted16Source(Source(multiply, 1), Instruction::ShiftRightU32);
    return high != nullptr && GetCopySource(high) == t;
}

// XMAD t1, x, y, c; XMAD.MRG t2, x, y.H1, RZ; XMAD.PSL.CBCC d, x.H1, t2.H1, t1:
// d = ((x.hi * t2.hi) << 16) + (t1 + (t2 << 16)).
bool XmadOptimizer::TryMatchXmad32x32Pattern(const Operation* operation, Operand*& x, Operand*& y,
                                             Operand*& addend) {
    // The parts add up to x * y modulo 2^32: x.lo * y.lo, (x.lo * y.hi) << 16 and (x.hi * y.lo) <<
    // 16. With x = 0x00020003 and y = 0x00040005 they are 0xF, 0xC0000 and 0xA0000, together
    // 0x16000F.
    if (!Is(operation, Instruction::Add)) return false;
    Operand* a = Source(operation, 0);
    Operation* addB = Utils::DefiningOperation(Source(operation, 1));
    if (!Is(addB, Instruction::Add)) return false;
    Operand* c = Source(addB, 0);
    Operand* d = Source(addB, 1);
    Operation* lowTimesLow = Utils::DefiningOperation(GetCopySource(c));
    if (lowTimesLow == nullptr || !TryMatchLowTimesLow(lowTimesLow, x, y, addend)) return false;
    Operand* shifted = GetShifted16Source(d, Instruction::ShiftLeft);
    if (shifted == nullptr) return false;
    Operand* t = GetCopySource(shifted);
    Operation* merged = Utils::DefiningOperation(t);
    if (merged == nullptr || !TryMatchLowTimesHigh(merged, x, y)) return false;
    Operation* highTimesHigh = Utils::DefiningOperation(a);
    return highTimesHigh != nullptr && TryMatchHighTimesHigh(highTimesHigh, x, t);
}

// XMAD t, x, imm, c; XMAD.PSL d, x.H1, imm, t: d = ((x.hi * imm) << 16) + t.
bool XmadOptimizer::TryMatchXmad32x16Pattern(const Operation* operation, Operand*& x, Operand*& y,
                                             Operand*& addend) {
    // With x = 0x00030002 and imm = 5, the low product is 10 and the high one (3 * 5) << 16 =
    // 0xF0000, together 0xF000A, which is x * 5.
    if (!Is(operation, Instruction::Add)) return false;
    Operand* a = Source(operation, 0);
    Operand* b = Source(operation, 1);
    Operation* lowTimesLow = Utils::DefiningOperation(GetCopySource(b));
    if (lowTimesLow == nullptr || !TryMatchLowTimesLow(lowTimesLow, x, y, addend)) return false;
    Operation* highTimesLow = Utils::DefiningOperation(a);
    if (highTimesLow == nullptr || !TryMatchHighTimesLow(highTimesLow, x, y)) return false;
    // Only a factor below 2^16 makes the two partial products the whole product.
    return y->Type == OperandType::Constant && y->Value >= 0 && y->Value <= 0xFFFF;
}

void XmadOptimizer::RunPass(Arena& arena, BasicBlock* block) {
    INode* node = block->Operations.First();
    while (node != nullptr) {
        INode* next = node->NextNode();
        Operation* operation = node->IsPhi() ? nullptr : node->AsOperation();
        Operand* x = nullptr;
        Operand* y = nullptr;
        Operand* addend = nullptr;
        // A failed first try may leave values in x, y and addend, but the second sets them again
        // before it can succeed.
        bool matched = operation != nullptr && (TryMatchXmad32x32Pattern(operation, x, y, addend) ||
                                                TryMatchXmad32x16Pattern(operation, x, y, addend));
        if (!matched) {
            node = next;
            continue;
        }

        // The replacement writes to the same destination operand, so later readers need no
        // rewriting. x, y and addend were read by earlier operations of the chain, so they are
        // defined at this point.
        Operand* dest = operation->Dest();
        INode* last = nullptr;
        if (addend != nullptr) {
            Operand* product = OperandHelper::LocalVariable(arena);
            Operand* factors[] = {x, y};
            Operation* multiply = arena.New<Operation>(Instruction::Multiply, product, Operation::Operands(factors));
            Operand* terms[] = {product, addend};
            Operation* add = arena.New<Operation>(Instruction::Add, dest, Operation::Operands(terms));
            block->Operations.AddAfter(operation, multiply);
            block->Operations.AddAfter(multiply, add);
            last = add;
        } else {
            Operand* factors[] = {x, y};
            Operation* multiply = arena.New<Operation>(Instruction::Multiply, dest, Operation::Operands(factors));
            block->Operations.AddAfter(operation, multiply);
            last = multiply;
        }
        // The old add is the anchor for the insertions, so it goes only after they are in place.
        // The walk continues behind the last new operation.
        Optimizer::RemoveNode(block, operation);
        node = last->NextNode();
    }
}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
