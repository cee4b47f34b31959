// SHF, SHL and SHR.
#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstEmitAluHelper.h"
#include "Shader/Instructions/InstEmitHelper.h"
#include "Shader/Instructions/InstViews.h"
#include "Shader/Translation/EmitterContext.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

using namespace Decoders;
using namespace InstEmitHelper;
using namespace InstEmitAluHelper;
using IntermediateRepresentation::OperandType;
using Translation::EmitterContext;

namespace {

// A is the low and C the high word of a 64-bit value; the left form gives the high word of the
// value shifted left, the right form the low word of the value shifted right, or with HI its high
// word (what compiled code uses for the upper half of a 64-bit a >> s).
void EmitShf(EmitterContext& context, MaxShift maxShift, Operand* srcA, Operand* srcB, Operand* srcC, int rd,
             bool mask, bool left, bool high, bool writeFlags) {
    // Kinds 2 and 3 shift a 64-bit value, the others a 32-bit one. Kind 3 also makes the right
    // forms arithmetic; the left form does not look at the sign.
    int kind = static_cast<int>(maxShift);
    bool wide = kind == 2 || kind == 3;
    int width = wide ? 64 : 32;
    int wrapMask = width - 1;
    // Both are read before the mask replaces srcB with the result of an AND. knownShift then
    // repeats the wrap on the plain number, so the test for zero further down sees the effective
    // shift: a constant 32 with wrapMask 31 counts as 0.
    bool isConstant = srcB->Type == OperandType::Constant;
    int knownShift = isConstant ? srcB->Value : 0;
    if (mask) {
        knownShift &= wrapMask;
        srcB = context.BitwiseAnd(srcB, Const(context, wrapMask));
    }

    Operand* res = nullptr;
    if (left) {
        // For shifts 1..31 the bits that leave the top of A enter the bottom of C. With A =
        // 0x80000000, C = 1 and B = 4, high is 0x10, spill is A >> 28 = 8 and the result is 0x18.
        Operand* high = context.ShiftLeft(srcC, srcB);
        Operand* inverse = context.ISubtract(Const(context, 32), srcB);
        Operand* spill = context.ShiftRightU32(srcA, inverse);
        res = context.BitwiseOr(high, spill);
        if (wide) {
            // From 32 on nothing of C is left in the high word, which is then A shifted by the
            // remainder: B = 40 gives A << 8. For smaller shifts rest wraps below zero, but the
            // select drops fromLow.
            Operand* past = context.ICompareGreaterOrEqualUnsigned(srcB, Const(context, 32));
            Operand* rest = context.ISubtract(srcB, Const(context, 32));
            Operand* fromLow = context.ShiftLeft(srcA, rest);
            res = context.ConditionalSelect(past, fromLow, res);
        }
    } else if (high) {
        // Only C reaches the high word; past 32 it holds nothing but the fill.
        bool isSigned = kind == 3;
        // isSigned implies wide, so a 32-bit kind takes the logical shift here.
        res = isSigned ? context.ShiftRightS32(srcC, srcB) : context.ShiftRightU32(srcC, srcB);
        if (wide) {
            Operand* past = context.ICompareGreaterOrEqualUnsigned(srcB, Const(context, 32));
            // A shift by 31 spreads the sign bit over the whole word: C = 0x80000000 gives
            // 0xFFFFFFFF, C = 0x7FFFFFFF gives 0.
            Operand* fill = isSigned ? context.ShiftRightS32(srcC, Const(context, 31)) : Const(context, 0);
            res = context.ConditionalSelect(past, fill, res);
        }
    } else {
        // The mirror of the left form: the low bits of C enter the top of A. With A = 0x10, C = 3
        // and B = 4, low is 1, spill is 3 << 28 = 0x30000000 and the result is 0x30000001.
        Operand* low = context.ShiftRightU32(srcA, srcB);
        Operand* inverse = context.ISubtract(Const(context, 32), srcB);
        Operand* spill = context.ShiftLeft(srcC, inverse);
        res = context.BitwiseOr(low, spill);
        if (wide) {
            Operand* past = context.ICompareGreaterOrEqualUnsigned(srcB, Const(context, 32));
            Operand* rest = context.ISubtract(srcB, Const(context, 32));
            // From 32 on the low word comes from C alone: B = 36 gives C >> 4. Kind 3 has to shift
            // arithmetically here, since the vacated bits belong to the sign extension of the
            // 64-bit value.
            Operand* fromHigh =
                kind == 3 ? context.ShiftRightS32(srcC, rest) : context.ShiftRightU32(srcC, rest);
            res = context.ConditionalSelect(past, fromHigh, res);
        }
    }

    // The word that a shift by 0 must give back unchanged: C when the result is a high word, A
    // when it is the low word.
    Operand* unshifted = left || high ? srcC : srcA;
    if (isConstant) {
        // A constant shift is settled during translation, so no compare and select are emitted for
        // it.
        if (knownShift == 0) res = unshifted;
    } else if (!high) {
        // The spill term shifts by 32 - B, which is out of range for 0. The high word of a right
        // shift has no such term.
        Operand* none = context.ICompareEqual(srcB, Const(context, 0));
        res = context.ConditionalSelect(none, unshifted, res);
    }
    if (!mask) {
        Operand* inRange = context.ICompareLessUnsigned(srcB, Const(context, width));
        res = context.ConditionalSelect(inRange, res, Const(context, 0));
    }
    SetDest(context, res, rd, false);
    // The flags are computed from res after all the selects, so they describe the value that was
    // written to rd.
    SetZnFlags(context, res, writeFlags);
}

// With mask the shift wraps modulo 32, so 33 shifts by 1; without it a shift of 32 or more gives
// 0. The compare is unsigned, so a register value with its top bit set counts as too large and not
// as negative.
void EmitShl(EmitterContext& context, Operand* srcA, Operand* srcB, int rd, bool mask) {
    if (mask) srcB = context.BitwiseAnd(srcB, Const(context, 31));
    Operand* res = context.ShiftLeft(srcA, srcB);
    if (!mask) {
        Operand* inRange = context.ICompareLessUnsigned(srcB, Const(context, 32));
        res = context.ConditionalSelect(inRange, res, Const(context, 0));
    }
    SetDest(context, res, rd, false);
}

void EmitShr(EmitterContext& context, Operand* srcA, Operand* srcB, int rd, bool mask, bool bitReverse,
             bool isSigned) {
    // The reversal has to come first: both the shift and the fill below work on the reversed word,
    // whose sign bit is bit 0 of the original.
    if (bitReverse) srcA = context.BitfieldReverse(srcA);
    if (mask) srcB = context.BitwiseAnd(srcB, Const(context, 31));
    Operand* res = isSigned ? context.ShiftRightS32(srcA, srcB) : context.ShiftRightU32(srcA, srcB);
    if (!mask) {
        Operand* inRange = context.ICompareLessUnsigned(srcB, Const(context, 32));
        // An unmasked shift of 32 or more leaves nothing but the fill. Signed, A = 0x80000000 with
        // B = 40 gives 0xFFFFFFFF; unsigned it gives 0.
        Operand* fill = isSigned ? context.ShiftRightS32(srcA, Const(context, 31)) : Const(context, 0);
        res = context.ConditionalSelect(inRange, res, fill);
    }
    SetDest(context, res, rd, false);
}

} // namespace

// The left form passes false for high, as its result is the high word in any case.
void ShfLR(EmitterContext& context) {
    auto op = context.GetOp<InstShfLR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitShf(context, op.MaxShift(), srcA, srcB, srcC, op.Dest(), op.M(), true, false, op.WriteCC());
}

// Bit 0 of XMode asks for the high word of the right shift; the other bits of XMode are ignored.
void ShfRR(EmitterContext& context) {
    auto op = context.GetOp<InstShfRR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitShf(context, op.MaxShift(), srcA, srcB, srcC, op.Dest(), op.M(), false, (op.XMode() & 1) != 0, op.WriteCC());
}

// The shift is made a constant operand, which lets EmitShf decide the zero case during
// translation.
void ShfLI(EmitterContext& context) {
    auto op = context.GetOp<InstShfLI>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = Const(context, op.Imm6());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitShf(context, op.MaxShift(), srcA, srcB, srcC, op.Dest(), op.M(), true, false, op.WriteCC());
}

// Differs from ShfRR just in the constant shift, and takes the word to return from bit 0 of XMode
// in the same way.
void ShfRI(EmitterContext& context) {
    auto op = context.GetOp<InstShfRI>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = Const(context, op.Imm6());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitShf(context, op.MaxShift(), srcA, srcB, srcC, op.Dest(), op.M(), false, (op.XMode() & 1) != 0, op.WriteCC());
}

// The three SHL forms differ in where B comes from; M selects between wrapping and clamping in
// EmitShl.
void ShlR(EmitterContext& context) {
    auto op = context.GetOp<InstShlR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    EmitShl(context, srcA, srcB, op.Dest(), op.M());
}

void ShlI(EmitterContext& context) {
    auto op = context.GetOp<InstShlI>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm(context, op.Imm20());
    EmitShl(context, srcA, srcB, op.Dest(), op.M());
}

void ShlC(EmitterContext& context) {
    auto op = context.GetOp<InstShlC>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitShl(context, srcA, srcB, op.Dest(), op.M());
}

// As with SHL, the forms differ in the source of B alone. Brev and Signed are passed on
// independently, so a reversed word can also be shifted arithmetically.
void ShrR(EmitterContext& context) {
    auto op = context.GetOp<InstShrR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    EmitShr(context, srcA, srcB, op.Dest(), op.M(), op.Brev(), op.Signed());
}

void ShrI(EmitterContext& context) {
    auto op = context.GetOp<InstShrI>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm(context, op.Imm20());
    EmitShr(context, srcA, srcB, op.Dest(), op.M(), op.Brev(), op.Signed());
}

void ShrC(EmitterContext& context) {
    auto op = context.GetOp<InstShrC>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitShr(context, srcA, srcB, op.Dest(), op.M(), op.Brev(), op.Signed());
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
