// VMAD, VMNMX and VSETP: the video instructions, which work on selected bytes, half-words or words
// of their register operands.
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

// Bit 3 of a selector carries the sign, so the two whole-word selectors differ only by it: 6 | 8 =
// 14.
constexpr int SignedBit = 8;
constexpr int UnsignedWord = 6;
constexpr int SignedWord = 14;

// Values of Vmad's mode field. Any other value leaves the product and C as they are.
constexpr int ModeNegateC = 1;
constexpr int ModeNegateProduct = 2;
constexpr int ModePlusOne = 3;

// VectorSelect has no members and passes raw bits through, so the mask leaves a four-bit value
// that can be compared with 6 and 14.
int Select(VectorSelect select) {
    return static_cast<int>(select) & 0xF;
}

bool IsSigned(VectorSelect select) {
    return (Select(select) & SignedBit) != 0;
}

// Operand B: the selected part of Rb, or the 16-bit immediate, extended by the select's sign.
Operand* VideoB(EmitterContext& context, bool fromRegister, int rb, VectorSelect select, int imm16) {
    if (fromRegister) return Extend(context, GetReg(context, rb), select);
    // An immediate has no part to select, so only the selector's sign bit matters here: 0xFFFF
    // becomes -1 with a signed selector and 65535 with an unsigned one.
    int32_t value = IsSigned(select) ? static_cast<int32_t>(static_cast<int16_t>(imm16 & 0xFFFF)) : (imm16 & 0xFFFF);
    return Const(context, value);
}

} // namespace

// Computes A * B + C as a 64-bit value held in the pair lo and hi, then scales, saturates and
// stores the low word. The steps depend on that order: scaling needs the carries already in hi,
// and saturation judges the scaled value.
void Vmad(EmitterContext& context) {
    auto op = context.GetOp<InstVmad>();
    bool aSigned = IsSigned(op.ASelect());
    bool bSigned = IsSigned(op.BSelect());
    int mode = op.Mode();

    Operand* a = Extend(context, GetReg(context, op.SrcA()), op.ASelect());
    Operand* c = GetReg(context, op.SrcC());
    if (mode == ModeNegateC) c = context.INegate(c);
    Operand* b = VideoB(context, op.BVideo(), op.SrcB(), op.BSelect(), op.Imm16());

    // The low 32 bits of a product are the same for signed and unsigned operands, so one multiply
    // serves all cases and only the high word depends on the signs.
    Operand* lo = context.IMultiply(a, b);
    Operand* hi = nullptr;
    if (aSigned != bSigned) {
        // The unsigned high word, corrected for the one operand that is negative as a signed value.
        Operand* unsignedOperand = aSigned ? b : a;
        Operand* signedOperand = aSigned ? a : b;
        // The shift gives -1 for a negative operand and 0 otherwise, so the correction is either
        // minus the unsigned operand or nothing. For -2 * 3 the unsigned high word is 2, the
        // correction is -3, and hi becomes -1, the high word of -6.
        Operand* sign = context.ShiftRightS32(signedOperand, Const(context, 31));
        Operand* correction = context.IMultiply(unsignedOperand, sign);
        Operand* high = context.MultiplyHighU32(a, b);
        hi = context.IAdd(correction, high);
    } else if (aSigned) {
        hi = context.MultiplyHighS32(a, b);
    } else {
        hi = context.MultiplyHighU32(a, b);
    }

    if (mode == ModeNegateProduct) {
        // Negates both words before C is added, which yields C - A * B. With a product of 6 and C
        // = 10, the pair becomes 0xFFFFFFFA and -1; adding 10 leaves 4 with a carry that brings hi
        // back to 0.
        auto negated = NegateLong(context, lo, hi);
        lo = negated.first;
        hi = negated.second;
    }

    // C is a 32-bit addend: only the carry out of the low word reaches the high word.
    Operand* carry = nullptr;
    lo = AddWithCarry(context, lo, c, carry);
    hi = context.IAdd(hi, carry);

    if (mode == ModePlusOne) {
        // The increment can overflow the low word a second time, so its own carry must also go
        // into hi.
        lo = AddWithCarry(context, lo, Const(context, 1), carry);
        hi = context.IAdd(hi, carry);
    }

    // Chooses the kind of right shift and the saturation range below. A signed byte or half-word
    // selector does not by itself make the result signed.
    bool signedResult = Select(op.ASelect()) == SignedWord || Select(op.BSelect()) == SignedWord ||
                        mode == ModeNegateC || mode == ModeNegateProduct;

    int scale = op.Scale();
    if (scale == 1 || scale == 2) {
        // Shifts the pair right by 7 or 15 as one 64-bit value, with the bits leaving hi filling
        // the top of lo. With hi = 1, lo = 0 and scale 2, lo becomes 1 << 17 and hi becomes 0.
        // Other scale values skip the shift.
        int shift = scale == 1 ? 7 : 15;
        Operand* low = context.ShiftRightU32(lo, Const(context, shift));
        Operand* fromHigh = context.ShiftLeft(hi, Const(context, 32 - shift));
        lo = context.BitwiseOr(low, fromHigh);
        hi = signedResult ? context.ShiftRightS32(hi, Const(context, shift))
                          : context.ShiftRightU32(hi, Const(context, shift));
    }

    if (op.Sat()) {
        // All ones when the 64-bit value is negative as signed, else 0. It serves as a select
        // condition in the signed case and as a bit mask in the unsigned one.
        Operand* negative = context.ShiftRightS32(hi, Const(context, 31));
        if (signedResult) {
            // Outside the signed 32-bit range when the high word is not the low word's sign.
            Operand* loSign = context.ShiftRightS32(lo, Const(context, 31));
            // For hi = 0 and lo = 0x80000000 the sign word is -1, so the value counts as outside
            // and is clamped to 0x7FFFFFFF.
            Operand* outside = context.ICompareNotEqual(hi, loSign);
            Operand* limit = context.ConditionalSelect(negative, Const(context, static_cast<int32_t>(0x80000000u)),
                                                       Const(context, 0x7FFFFFFF));
            lo = context.ConditionalSelect(outside, limit, lo);
        } else {
            Operand* outside = context.ICompareNotEqual(hi, Const(context, 0));
            // Inverting the mask gives the nearer limit directly: 0 for a negative value and
            // 0xFFFFFFFF for one that is too large.
            Operand* limit = context.BitwiseNot(negative);
            lo = context.ConditionalSelect(outside, limit, lo);
        }
    }

    context.Copy(GetReg(context, op.Dest()), lo);
}

// Takes the minimum or maximum of A and B, clamps it to the destination's sign if asked, then
// merges it with C. The result's own signedness is tracked because the clamp depends on it.
void Vmnmx(EmitterContext& context) {
    auto op = context.GetOp<InstVmnmx>();
    bool aSigned = IsSigned(op.ASelect());
    bool bSigned = IsSigned(op.BSelect());
    bool max = op.Mn();

    Operand* a = Extend(context, GetReg(context, op.SrcA()), op.ASelect());
    Operand* c = GetReg(context, op.SrcC());
    Operand* b = VideoB(context, op.BVideo(), op.SrcB(), op.BSelect(), op.Imm16());

    Operand* res = nullptr;
    bool resultSigned = false;
    if (aSigned == bSigned) {
        resultSigned = aSigned;
        if (aSigned) {
            res = max ? context.IMaximumS32(a, b) : context.IMinimumS32(a, b);
        } else {
            res = max ? context.IMaximumU32(a, b) : context.IMinimumU32(a, b);
        }
    } else {
        // A negative signed operand is below every unsigned one; otherwise both compare as unsigned.
        // The minimum then always fits the signed range and the maximum the unsigned one.
        Operand* signedOperand = aSigned ? a : b;
        Operand* unsignedOperand = aSigned ? b : a;
        // Without this test -1 would compare as 0xFFFFFFFF and win a maximum against 5. With it,
        // the maximum is 5 and the minimum is -1.
        Operand* negative = context.ICompareLess(signedOperand, Const(context, 0));
        if (max) {
            Operand* larger = context.IMaximumU32(signedOperand, unsignedOperand);
            res = context.ConditionalSelect(negative, unsignedOperand, larger);
            resultSigned = false;
        } else {
            Operand* smaller = context.IMinimumU32(signedOperand, unsignedOperand);
            res = context.ConditionalSelect(negative, signedOperand, smaller);
            resultSigned = true;
        }
    }

    bool signedDest = op.DFormat();
    if (op.Sat()) {
        // Only a change of sign format can put the result out of range: 0x80000000 becomes
        // 0x7FFFFFFF for a signed destination, and -5 becomes 0 for an unsigned one.
        if (signedDest && !resultSigned) {
            res = context.IMinimumU32(res, Const(context, 0x7FFFFFFF));
        } else if (!signedDest && resultSigned) {
            res = context.IMaximumS32(res, Const(context, 0));
        }
    }

    // Cases 0 to 3 replace a half-word or byte of C and keep its other bits: with C = 0x11112222
    // and a result of 0xABCD, case 0 gives 0xABCD2222. The sum in case 4 is not saturated again,
    // and values above 6 store the result without C.
    switch (op.VideoOp()) {
    case 0: res = context.BitfieldInsert(c, res, Const(context, 16), Const(context, 16)); break;
    case 1: res = context.BitfieldInsert(c, res, Const(context, 0), Const(context, 16)); break;
    case 2: res = context.BitfieldInsert(c, res, Const(context, 0), Const(context, 8)); break;
    case 3: res = context.BitfieldInsert(c, res, Const(context, 16), Const(context, 8)); break;
    case 4: res = context.IAdd(res, c); break;
    case 5: res = signedDest ? context.IMinimumS32(res, c) : context.IMinimumU32(res, c); break;
    case 6: res = signedDest ? context.IMaximumS32(res, c) : context.IMaximumU32(res, c); break;
    default: break;
    }

    context.Copy(GetReg(context, op.Dest()), res);
}

void Vsetp(EmitterContext& context) {
    auto op = context.GetOp<InstVsetp>();
    bool aSigned = IsSigned(op.ASelect());
    bool bSigned = IsSigned(op.BSelect());
    auto cond = static_cast<IComp>(op.VComp());

    Operand* a = Extend(context, GetReg(context, op.SrcA()), op.ASelect());
    Operand* b = VideoB(context, op.BVideo(), op.SrcB(), op.BSelect(), op.Imm16());

    Operand* cmp = nullptr;
    if (aSigned == bSigned) {
        cmp = GetIntComparison(context, cond, a, b, aSigned);
    } else {
        auto wholeWord = [](VectorSelect select) {
            return Select(select) == UnsignedWord || Select(select) == SignedWord;
        };
        // A byte or half-word, extended, fits the signed range whatever its own sign; a whole word
        // of the other sign does not, and the comparison is false.
        if (wholeWord(op.ASelect()) || wholeWord(op.BSelect())) {
            cmp = Const(context, 0);
        } else {
            cmp = GetIntComparison(context, cond, a, b, true);
        }
    }

    // A comparison result is 0 or -1, so inverting the bits inverts the condition.
    Operand* notCmp = context.BitwiseNot(cmp);
    Operand* pred = GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    Operand* first = GetPredLogicalOp(context, op.Bop(), cmp, pred);
    SetPredicate(context, first, op.DestPred());
    // The second predicate combines the inverted comparison with the source predicate; it is not
    // the inverse of the first. With And and a false source predicate, both come out false.
    Operand* second = GetPredLogicalOp(context, op.Bop(), notCmp, pred);
    SetPredicate(context, second, op.DestPredInv());
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
