// IADD, IADD32I, IADD3, IMAD, IMAD32I, IMUL, IMUL32I, ISCADD, ISCADD32I, LEA, LEA.HI and XMAD.
#include <string>

#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstEmitAluHelper.h"
#include "Shader/Instructions/InstEmitHelper.h"
#include "Shader/Instructions/InstViews.h"
#include "Shader/Translation/EmitterContext.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

using namespace Decoders;
using namespace InstEmitHelper;
using namespace InstEmitAluHelper;
using Translation::EmitterContext;

namespace {

// Flags of res = a + b (+ C when extended), where a or b may be the two's-complement negation of
// the original operand. The adder adds the one's complement and a carry of 1 (or the C flag when
// extended), so the flags are those of the subtraction in 64-bit arithmetic.
void SetIaddFlags(EmitterContext& context, Operand* res, Operand* a, Operand* b, Operand* origA, Operand* origB,
                  bool negA, bool negB, bool setCC, bool extended) {
    // Without the write flag nothing is emitted, so the flags of an earlier instruction stay
    // readable for a later one.
    if (!setCC) return;
    Operand* x = a;
    Operand* y = b;
    CarryIn carryIn = extended ? CarryIn::Flag : CarryIn::None;
    // The carry differs between the finished negation and complement plus one when the operand is
    // 0. For 5 - 0, adding the negation gives 5 + 0 and no carry, while 5 + 0xFFFFFFFF + 1 =
    // 0x1_00000005 carries, and C set has to mean that nothing was borrowed. In the extended form
    // a and b arrive already complemented by EmitIadd, so only the source of the carry changes.
    if (!extended && (negA || negB)) {
        carryIn = CarryIn::One;
        if (negA) x = context.BitwiseNot(origA);
        if (negB) y = context.BitwiseNot(origB);
    }
    SetAddFlags(context, res, x, y, true, carryIn, extended);
}

// Gives rd the value a + b, a - b or b - a modulo 2^32, depending on which side avgMode negates.
// Wider integers take one call per word, lowest first: the lower word has writeFlags set and the
// next one has extended set, with nothing in between that changes C.
void EmitIadd(EmitterContext& context, Operand* srcA, Operand* srcB, int rd, AvgMode avgMode, bool extended,
              bool writeFlags) {
    bool negA = avgMode == AvgMode::NegA;
    bool negB = avgMode == AvgMode::NegB;
    Operand* a = srcA;
    Operand* b = srcB;
    // In the extended form a negated operand is its one's complement: the carry in completes the
    // negation, which makes IADD.CC followed by IADD.X a 64-bit subtraction.
    if (negA) a = extended ? context.BitwiseNot(srcA) : context.INegate(srcA);
    // Traced for 0x1_00000000 - 1: the low word gives 0 + 0xFFFFFFFE + 1 = 0xFFFFFFFF without a
    // carry, then the high word gives 1 + 0xFFFFFFFF + 0 = 0, so the borrow has reached it. With
    // INegate in the high word the borrow would be lost.
    if (negB) b = extended ? context.BitwiseNot(srcB) : context.INegate(srcB);
    Operand* res = context.IAdd(a, b);
    if (extended) {
        // A true flag has all bits set, so the mask turns it into the number 1; added as it is, it
        // would subtract 1. C has to be read here, before SetIaddFlags replaces it.
        Operand* carry = context.BitwiseAnd(GetFlag(context, 2), Const(context, 1));
        res = context.IAdd(res, carry);
    }
    // The flags go before the destination because srcA or srcB can be the same register as rd, and
    // the complements are still to be built from the old values.
    SetIaddFlags(context, res, a, b, srcA, srcB, negA, negB, writeFlags, extended);
    SetDest(context, res, rd, false);
}

// Picks the part of an IADD3 operand that takes part in the sum, zero-extended. From 0x8001FFFF,
// H0 gives 0xFFFF and H1 gives 0x8001; neither half is treated as signed.
Operand* Iadd3Extend(EmitterContext& context, Operand* operand, HalfSelect select) {
    switch (select) {
    case HalfSelect::B32: return operand;
    case HalfSelect::H0: return context.BitwiseAnd(operand, Const(context, 0xFFFF));
    case HalfSelect::H1: return context.ShiftRightU32(operand, Const(context, 16));
    default:
        // InvalidEncoding does not return, so this branch needs no operand to hand back.
        InvalidEncoding(context, "Iadd3 has invalid component selection " + std::to_string(static_cast<int>(select)));
    }
}

// Computes ((A + B) shifted by the mode) + C. The shift falls between the two additions, so they
// can't be reordered or merged when a mode is set.
void EmitIadd3(EmitterContext& context, Lrs mode, Operand* srcA, Operand* srcB, Operand* srcC, HalfSelect partA,
               HalfSelect partB, HalfSelect partC, int rd, bool negA, bool negB, bool negC) {
    srcA = Iadd3Extend(context, srcA, partA);
    // The half is selected first and negated as a full word: H0 of 0x00018000 is 0x8000, which
    // becomes 0xFFFF8000. Negating first and selecting afterwards would leave a positive 16-bit
    // number. B and C follow the same order.
    if (negA) srcA = context.INegate(srcA);
    srcB = Iadd3Extend(context, srcB, partB);
    if (negB) srcB = context.INegate(srcB);
    srcC = Iadd3Extend(context, srcC, partC);
    if (negC) srcC = context.INegate(srcC);
    Operand* res = context.IAdd(srcA, srcB);
    // The mode is matched by number: 1 moves the sum of A and B down by 16 bits, 2 moves it up,
    // and other values leave it alone. A sum of 0x00050003 becomes 5 in mode 1 and 0x00030000 in
    // mode 2.
    int lrs = static_cast<int>(mode);
    if (lrs == 1) {
        res = context.ShiftRightU32(res, Const(context, 16));
    } else if (lrs == 2) {
        res = context.ShiftLeft(res, Const(context, 16));
    }
    res = context.IAdd(res, srcC);
    SetDest(context, res, rd, false);
}

// Recognises a zero that is known at translation time, such as RZ or the constant the IMUL forms
// pass. A register that merely holds 0 when the shader runs does not match, so its addition is
// kept.
bool IsConstantZero(const Operand* operand) {
    return operand->Type == IntermediateRepresentation::OperandType::Constant && operand->Value == 0;
}

// Computes rd = A * B + C, taking either the low or the high word of the 64-bit product before C
// is added. The IMUL forms come here too, with a constant 0 for C and no negation. No flags are
// written.
void EmitImad(EmitterContext& context, Operand* srcA, Operand* srcB, Operand* srcC, int rd, AvgMode avgMode,
              bool signedA, bool signedB, bool high) {
    if (avgMode == AvgMode::NegA) {
        // For the low word, negating one factor is enough to negate the product, as a * -b equals
        // -(a * b) modulo 2^32; negating both would cancel out.
        srcB = context.INegate(srcB);
    } else if (avgMode == AvgMode::NegB) {
        srcC = context.INegate(srcC);
    }
    Operand* res = nullptr;
    // The low word doesn't depend on signedness: 0xFFFFFFFF * 2 ends in 0xFFFFFFFE whether the
    // first factor is read as -1 or as 4294967295. Hence signedA and signedB matter only in the
    // high branches.
    if (!high) {
        res = context.IMultiply(srcA, srcB);
    } else if (signedA && signedB) {
        res = context.MultiplyHighS32(srcA, srcB);
    } else {
        res = context.MultiplyHighU32(srcA, srcB);
        // With both operands unsigned, the unsigned high word is already the answer.
        if (signedA != signedB) {
            // The high word of signed x unsigned: subtract the unsigned operand once for a
            // negative signed one.
            Operand* signedOp = signedA ? srcA : srcB;
            Operand* unsignedOp = signedA ? srcB : srcA;
            // The arithmetic shift gives all ones for a negative operand and 0 otherwise, so the
            // multiplication below yields either minus the unsigned operand or 0, without a
            // branch. For -2 * 3 the unsigned high word of 0xFFFFFFFE * 3 is 2, and 2 - 3 =
            // 0xFFFFFFFF is the high word of -6.
            Operand* sign = context.ShiftRightS32(signedOp, Const(context, 31));
            Operand* correction = context.IMultiply(unsignedOp, sign);
            res = context.IAdd(res, correction);
        }
    }
    // Skipping a constant zero keeps a useless addition out of every IMUL and of IMAD with RZ as
    // C.
    if (!IsConstantZero(srcC)) res = context.IAdd(res, srcC);
    SetDest(context, res, rd, false);
}

// ISCADD's AvgMode 3 negates the shifted operand as mode 2 does: compiled code computes x * -7
// as ISCADD mode 3 of (x, x, shift 3), that is x - (x << 3).
constexpr AvgMode IscaddNegShifted = static_cast<AvgMode>(3);

// Computes rd = (A << shift) + B, with at most one side negated. The shift always comes from the
// instruction field, never from a register.
void EmitIscadd(EmitterContext& context, Operand* srcA, Operand* srcB, int rd, int shift, AvgMode avgMode,
                bool writeFlags) {
    Operand* shifted = context.ShiftLeft(srcA, Const(context, shift));
    Operand* a = shifted;
    Operand* b = srcB;
    bool negA = avgMode == AvgMode::NegA || avgMode == IscaddNegShifted;
    bool negB = avgMode == AvgMode::NegB;
    if (negA) a = context.INegate(shifted);
    if (negB) b = context.INegate(srcB);
    Operand* res = context.IAdd(a, b);
    // The shifted value is handed over as the original of A, not srcA: the adder complements what
    // enters it, which is the operand after the shift. As in EmitIadd, this precedes the write to
    // rd, which may be the register of B.
    SetIaddFlags(context, res, a, b, shifted, srcB, negA, negB, writeFlags, false);
    SetDest(context, res, rd, false);
}

// Computes rd = (A << shift) + B, or B - (A << shift) when negA is set. With A = 3, shift = 4 and
// B = 0x100 the result is 0x130, or 0xD0 when negated.
void EmitLea(EmitterContext& context, Operand* srcA, Operand* srcB, int rd, bool negA, int shift) {
    Operand* a = context.ShiftLeft(srcA, Const(context, shift));
    if (negA) a = context.INegate(a);
    Operand* res = context.IAdd(a, srcB);
    SetDest(context, res, rd, false);
}

// Treats C:A as one 64-bit number, shifts it left, optionally negates it, and adds B to its high
// word. For C = 1, A = 0x80000000 and shift 4, the bits leaving A are 8 and C contributes 0x10, so
// the high word is 0x18 before B is added.
void EmitLeaHi(EmitterContext& context, Operand* srcA, Operand* srcB, Operand* srcC, int rd, bool negA, int shift) {
    Operand* low = context.ShiftLeft(srcA, Const(context, shift));
    // With shift 0 nothing leaves A, and the count 32 - shift would be 32, outside the 0 to 31
    // that a 32-bit shift defines. The constant 0 covers that case.
    Operand* spill = Const(context, 0);
    if (shift != 0) spill = context.ShiftRightU32(srcA, Const(context, 32 - shift));
    Operand* highPart = context.ShiftLeft(srcC, Const(context, shift));
    Operand* high = context.BitwiseOr(spill, highPart);
    // Negates all 64 bits as complement plus one. The 1 reaches the high word only if the low word
    // was 0: high 0x18 with low 0 becomes 0xFFFFFFE7 + 1 = 0xFFFFFFE8, while with any other low
    // word it stays 0xFFFFFFE7.
    if (negA) {
        low = context.BitwiseNot(low);
        high = context.BitwiseNot(high);
        Operand* carry = nullptr;
        // Just the carry of this addition is used afterwards; the low word itself is not part of
        // the result of LEA.HI.
        low = AddWithCarry(context, low, Const(context, 1), carry);
        high = context.IAdd(high, carry);
    }
    Operand* res = context.IAdd(high, srcB);
    SetDest(context, res, rd, false);
}

// Takes one half of value and widens it by its own sign or by zeros. From 0x8001FFFE the signed
// halves are 0xFFFF8001 (high) and 0xFFFFFFFE (low), the unsigned ones 0x8001 and 0xFFFE. The
// shifts for the high half drop the low one, so no mask is needed there.
Operand* Extend16To32(EmitterContext& context, Operand* value, bool high, bool isSigned) {
    if (high && isSigned) return context.ShiftRightS32(value, Const(context, 16));
    if (isSigned) return context.BitfieldExtractS32(value, Const(context, 0), Const(context, 16));
    if (high) return context.ShiftRightU32(value, Const(context, 16));
    return context.BitwiseAnd(value, Const(context, 0xFFFF));
}

// Multiplies one half of A by one half of B, then adds C as changed by the mode. The steps have a
// fixed order: shift the product, adjust C, add the carry, set the flags, and merge last. Compiled
// code chains several of these to build a wider multiplication out of 16-bit pieces.
void EmitXmad(EmitterContext& context, XmadCop mode, Operand* srcA, Operand* srcB, Operand* srcC, int rd,
              bool signedA, bool signedB, bool highA, bool highB, bool productShiftLeft, bool merge, bool extended,
              bool writeFlags) {
    Operand* a = Extend16To32(context, srcA, highA, signedA);
    Operand* b = Extend16To32(context, srcB, highB, signedB);
    Operand* product = context.IMultiply(a, b);
    // Puts a partial product at its weight of 2^16; whatever passes bit 31 is dropped, as in a
    // 32-bit multiplication.
    if (productShiftLeft) product = context.ShiftLeft(product, Const(context, 16));
    Operand* addend = srcC;
    switch (mode) {
    case XmadCop::Cfull: break;
    case XmadCop::Clo: addend = context.BitwiseAnd(srcC, Const(context, 0xFFFF)); break;
    case XmadCop::Chi: addend = context.ShiftRightU32(srcC, Const(context, 16)); break;
    // Subtracts 0x10000 from C for each factor that is negative after its extension. An unsigned
    // half has bit 31 clear and so subtracts nothing. With C = 0x50000, one negative factor leaves
    // 0x40000 and two leave 0x30000.
    case XmadCop::Csfu: {
        Operand* signA = context.ShiftRightU32(a, Const(context, 31));
        Operand* signB = context.ShiftRightU32(b, Const(context, 31));
        Operand* adjustA = context.ShiftLeft(signA, Const(context, 16));
        Operand* adjustB = context.ShiftLeft(signB, Const(context, 16));
        Operand* adjust = context.IAdd(adjustA, adjustB);
        addend = context.ISubtract(srcC, adjust);
        break;
    }
    case XmadCop::Cbcc: {
        // Uses the whole srcB rather than the extended half b, so the low half of B is what lands
        // in the upper 16 bits, whichever half was multiplied.
        Operand* shiftedB = context.ShiftLeft(srcB, Const(context, 16));
        addend = context.IAdd(srcC, shiftedB);
        break;
    }
    default: InvalidEncoding(context, "Invalid XMAD mode \"" + std::to_string(static_cast<int>(mode)) + "\"");
    }
    Operand* res = context.IAdd(product, addend);
    if (extended) {
        Operand* carry = context.BitwiseAnd(GetFlag(context, 2), Const(context, 1));
        res = context.IAdd(res, carry);
    }
    // The flags describe the full 32-bit sum, so they are taken before the merge overwrites its
    // upper half. The addend passed is the adjusted one, since that is what was added to the
    // product.
    SetAddFlags(context, res, product, addend, writeFlags, extended ? CarryIn::Flag : CarryIn::None, extended);
    if (merge) {
        // Keeps the low half of the sum and puts the low half of B above it: a sum of 0x12345678
        // with B = 0x0000ABCD gives 0xABCD5678. The two parts share no bits, so OR joins them.
        Operand* low = context.BitwiseAnd(res, Const(context, 0xFFFF));
        Operand* shiftedB = context.ShiftLeft(srcB, Const(context, 16));
        res = context.BitwiseOr(low, shiftedB);
    }
    SetDest(context, res, rd, false);
}

// Serves the instruction forms whose mode has the type XmadCop2, by carrying the number over to
// XmadCop.
void EmitXmad(EmitterContext& context, XmadCop2 mode, Operand* srcA, Operand* srcB, Operand* srcC, int rd,
              bool signedA, bool signedB, bool highA, bool highB, bool productShiftLeft, bool merge, bool extended,
              bool writeFlags) {
    int value = static_cast<int>(mode);
    // Checked before the cast, so that a larger number can't turn into a mode that exists only in
    // XmadCop.
    if (value < 0 || value > 3) InvalidEncoding(context, "Invalid XMAD mode \"" + std::to_string(value) + "\"");
    EmitXmad(context, static_cast<XmadCop>(value), srcA, srcB, srcC, rd, signedA, signedB, highA, highB,
             productShiftLeft, merge, extended, writeFlags);
}

} // namespace

// Each entry point from here on reads its own view of the encoding, fetches the operands and
// leaves the arithmetic to the shared emitter. The variants of one instruction differ mainly in
// where an operand comes from.
void IaddR(EmitterContext& context) {
    auto op = context.GetOp<InstIaddR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    EmitIadd(context, srcA, srcB, op.Dest(), op.AvgMode(), op.X(), op.WriteCC());
}

void IaddI(EmitterContext& context) {
    auto op = context.GetOp<InstIaddI>();
    Operand* srcA = GetReg(context, op.SrcA());
    // The short immediate is sign-extended, so adding a small negative number needs no negation
    // mode.
    Operand* srcB = GetImm(context, op.Imm20());
    EmitIadd(context, srcA, srcB, op.Dest(), op.AvgMode(), op.X(), op.WriteCC());
}

void IaddC(EmitterContext& context) {
    auto op = context.GetOp<InstIaddC>();
    Operand* srcA = GetReg(context, op.SrcA());
    // A slot that holds no buffer fails the job in this call, before any addition is emitted.
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitIadd(context, srcA, srcB, op.Dest(), op.AvgMode(), op.X(), op.WriteCC());
}

void Iadd32i(EmitterContext& context) {
    auto op = context.GetOp<InstIadd32i>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm32(context, op.Imm32());
    EmitIadd(context, srcA, srcB, op.Dest(), op.AvgMode(), op.X(), op.WriteCC());
}

// Of the three IADD3 forms this is the one that passes on a shift mode and half selections.
void Iadd3R(EmitterContext& context) {
    auto op = context.GetOp<InstIadd3R>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitIadd3(context, op.Lrs(), srcA, srcB, srcC, op.AHalf(), op.BHalf(), op.CHalf(), op.Dest(), op.NegA(),
              op.NegB(), op.NegC());
}

void Iadd3I(EmitterContext& context) {
    auto op = context.GetOp<InstIadd3I>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm(context, op.Imm20());
    Operand* srcC = GetReg(context, op.SrcC());
    // Lrs{} has the value 0, so no shift takes place, and B32 takes each operand whole; A, B and C
    // keep their separate negations.
    EmitIadd3(context, Lrs{}, srcA, srcB, srcC, HalfSelect::B32, HalfSelect::B32, HalfSelect::B32, op.Dest(),
              op.NegA(), op.NegB(), op.NegC());
}

void Iadd3C(EmitterContext& context) {
    auto op = context.GetOp<InstIadd3C>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitIadd3(context, Lrs{}, srcA, srcB, srcC, HalfSelect::B32, HalfSelect::B32, HalfSelect::B32, op.Dest(),
              op.NegA(), op.NegB(), op.NegC());
}

void ImadR(EmitterContext& context) {
    auto op = context.GetOp<InstImadR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    Operand* srcC = GetReg(context, op.SrcC());
    // Hilo selects the high word of the product when set.
    EmitImad(context, srcA, srcB, srcC, op.Dest(), op.AvgMode(), op.ASigned(), op.BSigned(), op.Hilo());
}

void ImadI(EmitterContext& context) {
    auto op = context.GetOp<InstImadI>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm(context, op.Imm20());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitImad(context, srcA, srcB, srcC, op.Dest(), op.AvgMode(), op.ASigned(), op.BSigned(), op.Hilo());
}

void ImadC(EmitterContext& context) {
    auto op = context.GetOp<InstImadC>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitImad(context, srcA, srcB, srcC, op.Dest(), op.AvgMode(), op.ASigned(), op.BSigned(), op.Hilo());
}

void ImadRc(EmitterContext& context) {
    auto op = context.GetOp<InstImadRc>();
    Operand* srcA = GetReg(context, op.SrcA());
    // The constant buffer supplies the addend here, so the second factor comes from the register
    // field that the other forms use for C.
    Operand* srcB = GetReg(context, op.SrcC());
    Operand* srcC = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitImad(context, srcA, srcB, srcC, op.Dest(), op.AvgMode(), op.ASigned(), op.BSigned(), op.Hilo());
}

void Imad32i(EmitterContext& context) {
    auto op = context.GetOp<InstImad32i>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm32(context, op.Imm32());
    // The destination is also the addend, so this form accumulates: rd = A * imm + rd. Its old
    // value is read by the addition before SetDest replaces it.
    Operand* srcC = GetReg(context, op.Dest());
    EmitImad(context, srcA, srcB, srcC, op.Dest(), op.AvgMode(), op.ASigned(), op.BSigned(), op.Hilo());
}

void ImulR(EmitterContext& context) {
    auto op = context.GetOp<InstImulR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    // The zero addend is a constant operand, which EmitImad recognises, so a plain multiplication
    // is all that is emitted.
    EmitImad(context, srcA, srcB, Const(context, 0), op.Dest(), AvgMode::NoNeg, op.ASigned(), op.BSigned(),
             op.Hilo());
}

void ImulI(EmitterContext& context) {
    auto op = context.GetOp<InstImulI>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm(context, op.Imm20());
    EmitImad(context, srcA, srcB, Const(context, 0), op.Dest(), AvgMode::NoNeg, op.ASigned(), op.BSigned(),
             op.Hilo());
}

void ImulC(EmitterContext& context) {
    auto op = context.GetOp<InstImulC>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitImad(context, srcA, srcB, Const(context, 0), op.Dest(), AvgMode::NoNeg, op.ASigned(), op.BSigned(),
             op.Hilo());
}

void Imul32i(EmitterContext& context) {
    auto op = context.GetOp<InstImul32i>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm32(context, op.Imm32());
    EmitImad(context, srcA, srcB, Const(context, 0), op.Dest(), AvgMode::NoNeg, op.ASigned(), op.BSigned(),
             op.Hilo());
}

void IscaddR(EmitterContext& context) {
    auto op = context.GetOp<InstIscaddR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    EmitIscadd(context, srcA, srcB, op.Dest(), op.Shift(), op.AvgMode(), op.WriteCC());
}

void IscaddI(EmitterContext& context) {
    auto op = context.GetOp<InstIscaddI>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm(context, op.Imm20());
    EmitIscadd(context, srcA, srcB, op.Dest(), op.Shift(), op.AvgMode(), op.WriteCC());
}

void IscaddC(EmitterContext& context) {
    auto op = context.GetOp<InstIscaddC>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitIscadd(context, srcA, srcB, op.Dest(), op.Shift(), op.AvgMode(), op.WriteCC());
}

void Iscadd32i(EmitterContext& context) {
    auto op = context.GetOp<InstIscadd32i>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm32(context, op.Imm32());
    // This form has no negation, so it needs neither EmitIscadd nor the complement handling of
    // SetIaddFlags: the operands of the addition are also those of the flags.
    Operand* shifted = context.ShiftLeft(srcA, Const(context, op.Shift()));
    Operand* res = context.IAdd(shifted, srcB);
    SetAddFlags(context, res, shifted, srcB, op.WriteCC(), CarryIn::None, false);
    SetDest(context, res, op.Dest(), false);
}

void LeaR(EmitterContext& context) {
    auto op = context.GetOp<InstLeaR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    EmitLea(context, srcA, srcB, op.Dest(), op.NegA(), op.Shift());
}

void LeaI(EmitterContext& context) {
    auto op = context.GetOp<InstLeaI>();
    Operand* srcA = GetReg(context, op.SrcA());
    // Sign-extended, so a negative displacement can be added to the shifted index.
    Operand* srcB = GetImm(context, op.Imm20());
    EmitLea(context, srcA, srcB, op.Dest(), op.NegA(), op.Shift());
}

void LeaC(EmitterContext& context) {
    auto op = context.GetOp<InstLeaC>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitLea(context, srcA, srcB, op.Dest(), op.NegA(), op.Shift());
}

void LeaHiR(EmitterContext& context) {
    auto op = context.GetOp<InstLeaHiR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    // C supplies the upper word of the number being shifted, and B is added to the high word of
    // the result.
    Operand* srcC = GetReg(context, op.SrcC());
    EmitLeaHi(context, srcA, srcB, srcC, op.Dest(), op.NegA(), op.Shift());
}

void LeaHiC(EmitterContext& context) {
    auto op = context.GetOp<InstLeaHiC>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitLeaHi(context, srcA, srcB, srcC, op.Dest(), op.NegA(), op.Shift());
}

void XmadR(EmitterContext& context) {
    auto op = context.GetOp<InstXmadR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitXmad(context, op.XmadCop(), srcA, srcB, srcC, op.Dest(), op.ASigned(), op.BSigned(), op.HiloA(),
             op.HiloB(), op.Psl(), op.Mrg(), op.X(), op.WriteCC());
}

void XmadI(EmitterContext& context) {
    auto op = context.GetOp<InstXmadI>();
    Operand* srcA = GetReg(context, op.SrcA());
    // A 16-bit immediate has no upper half to choose, hence the false for highB below. If BSigned
    // is set, its bit 15 becomes the sign when Extend16To32 widens it.
    Operand* srcB = Const(context, op.Imm16());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitXmad(context, op.XmadCop(), srcA, srcB, srcC, op.Dest(), op.ASigned(), op.BSigned(), op.HiloA(), false,
             op.Psl(), op.Mrg(), op.X(), op.WriteCC());
}

void XmadC(EmitterContext& context) {
    auto op = context.GetOp<InstXmadC>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitXmad(context, op.XmadCop(), srcA, srcB, srcC, op.Dest(), op.ASigned(), op.BSigned(), op.HiloA(),
             op.HiloB(), op.Psl(), op.Mrg(), op.X(), op.WriteCC());
}

void XmadRc(EmitterContext& context) {
    auto op = context.GetOp<InstXmadRc>();
    Operand* srcA = GetReg(context, op.SrcA());
    // As in ImadRc, the second factor sits in the C register field because the constant buffer
    // holds the addend.
    Operand* srcB = GetReg(context, op.SrcC());
    Operand* srcC = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    // The two false arguments are the product shift and the merge, which this form doesn't take
    // from its encoding.
    EmitXmad(context, op.XmadCop(), srcA, srcB, srcC, op.Dest(), op.ASigned(), op.BSigned(), op.HiloA(),
             op.HiloB(), false, false, op.X(), op.WriteCC());
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
