// ICMP, ISET, ISETP, IMNMX, CSET and CSETP, and the comparison and condition-code builders.
#include <string>

#include "Common/Failures.h"
#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstEmitAluHelper.h"
#include "Shader/Instructions/InstEmitHelper.h"
#include "Shader/Instructions/InstViews.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/Translation/EmitterContext.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

using namespace Decoders;
using namespace InstEmitHelper;
using namespace InstEmitAluHelper;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::Operation;
using Translation::EmitterContext;

namespace {

// Prints the number of the condition, as a value outside the enum has no name to show; 9 gives:
// Unexpected condition "9".
std::string UnexpectedCondition(IComp cond) {
    return "Unexpected condition \"" + std::to_string(static_cast<int>(cond)) + "\".";
}

// Indices as GetFlag and SetFlag take them.
constexpr int FlagZero = 0;
constexpr int FlagNegative = 1;
constexpr int FlagCarry = 2;
constexpr int FlagOverflow = 3;

} // namespace

// Emits one comparison and returns its result as a mask: all ones for true and 0 for false.
// Callers combine such masks with bitwise operations, so a plain 1 for true would break them, its
// complement being nonzero as well. F and T need no operation and give constants.
Operand* GetIntComparison(EmitterContext& context, IComp cond, Operand* srcA, Operand* srcB, bool isSigned) {
    // Left unset on purpose: each case either assigns it, returns or throws, so it has a value
    // wherever the switch is left by break.
    Instruction inst;
    switch (cond) {
    case IComp::F: return Const(context, 0);
    case IComp::T: return Const(context, -1);
    // Signedness matters only to the ordered conditions: 0xFFFFFFFF is less than 1 as a signed
    // number and greater as an unsigned one, while equality compares bits.
    case IComp::Lt: inst = isSigned ? Instruction::CompareLess : Instruction::CompareLessU32; break;
    case IComp::Eq: inst = Instruction::CompareEqual; break;
    case IComp::Le: inst = isSigned ? Instruction::CompareLessOrEqual : Instruction::CompareLessOrEqualU32; break;
    case IComp::Gt: inst = isSigned ? Instruction::CompareGreater : Instruction::CompareGreaterU32; break;
    case IComp::Ne: inst = Instruction::CompareNotEqual; break;
    case IComp::Ge:
        inst = isSigned ? Instruction::CompareGreaterOrEqual : Instruction::CompareGreaterOrEqualU32;
        break;
    default: throw InvalidOperationException(UnexpectedCondition(cond));
    }
    Operand* res = context.LocalVariable();
    Operand* sources[] = {srcA, srcB};
    context.AddOperation(context.GetArena().New<Operation>(inst, res, Operation::Operands(sources)));
    return res;
}

// Compares the high words of two 64-bit numbers, with the flags holding the outcome of subtracting
// the low words: Z set if they were equal, C clear if the subtraction borrowed. The high words
// decide unless they are equal, and then the flags do. No instruction that changes Z or C may come
// between the two halves.
Operand* GetIntComparisonExtended(EmitterContext& context, IComp cond, Operand* srcA, Operand* srcB, bool isSigned) {
    auto less = [&] {
        return isSigned ? context.ICompareLess(srcA, srcB) : context.ICompareLessUnsigned(srcA, srcB);
    };
    auto greater = [&] {
        return isSigned ? context.ICompareGreater(srcA, srcB) : context.ICompareGreaterUnsigned(srcA, srcB);
    };
    switch (cond) {
    case IComp::F: return Const(context, 0);
    case IComp::T: return Const(context, -1);
    case IComp::Lt: {
        Operand* lt = less();
        Operand* eq = context.ICompareEqual(srcA, srcB);
        // C clear means that the low word of A was the smaller. For 0x1_00000002 against
        // 0x1_00000005 the high words tie and 2 - 5 borrows, so Lt holds. The low words always
        // count as unsigned, even if isSigned is set.
        Operand* borrow = context.BitwiseNot(GetFlag(context, FlagCarry));
        Operand* tie = context.BitwiseAnd(eq, borrow);
        return context.BitwiseOr(lt, tie);
    }
    case IComp::Eq: {
        Operand* eq = context.ICompareEqual(srcA, srcB);
        // Both halves have to match: the high words by this comparison, the low words by Z.
        return context.BitwiseAnd(eq, GetFlag(context, FlagZero));
    }
    case IComp::Le: {
        Operand* lt = less();
        Operand* eq = context.ICompareEqual(srcA, srcB);
        Operand* borrow = context.BitwiseNot(GetFlag(context, FlagCarry));
        // On a tie, equal low words satisfy Le as well, so Z is accepted beside the borrow.
        Operand* lowLe = context.BitwiseOr(GetFlag(context, FlagZero), borrow);
        Operand* tie = context.BitwiseAnd(eq, lowLe);
        return context.BitwiseOr(lt, tie);
    }
    case IComp::Gt: {
        Operand* gt = greater();
        Operand* eq = context.ICompareEqual(srcA, srcB);
        Operand* notZero = context.BitwiseNot(GetFlag(context, FlagZero));
        // C alone isn't enough for Gt, because equal low words don't borrow either: 5 - 5 leaves C
        // set. Z has to be ruled out too.
        Operand* lowGt = context.BitwiseAnd(notZero, GetFlag(context, FlagCarry));
        Operand* tie = context.BitwiseAnd(eq, lowGt);
        return context.BitwiseOr(gt, tie);
    }
    case IComp::Ne: {
        Operand* ne = context.ICompareNotEqual(srcA, srcB);
        Operand* notZero = context.BitwiseNot(GetFlag(context, FlagZero));
        // One differing half is enough, so this is OR where Eq has AND.
        return context.BitwiseOr(ne, notZero);
    }
    case IComp::Ge: {
        Operand* gt = greater();
        Operand* eq = context.ICompareEqual(srcA, srcB);
        // C set covers both a greater and an equal low word, so Z is not needed here.
        Operand* tie = context.BitwiseAnd(eq, GetFlag(context, FlagCarry));
        return context.BitwiseOr(gt, tie);
    }
    default: throw ArgumentException(UnexpectedCondition(cond));
    }
}

// Builds the test of a condition code from the four flags, as a mask like those of
// GetIntComparison. It only reads the flags, so its value depends on the last instruction that
// wrote them.
Operand* GetCondition(EmitterContext& context, Ccc cond, int defaultCond) {
    auto z = [&] { return GetFlag(context, FlagZero); };
    auto n = [&] { return GetFlag(context, FlagNegative); };
    auto c = [&] { return GetFlag(context, FlagCarry); };
    auto v = [&] { return GetFlag(context, FlagOverflow); };
    // Where a formula nests operations, the inner results get a local each. C++ leaves the
    // evaluation order of arguments open, so two emitting calls inside one argument list could
    // come out in a different order from one compiler to the next.
    auto Not = [&](Operand* a) { return context.BitwiseNot(a); };
    auto And = [&](Operand* a, Operand* b) { return context.BitwiseAnd(a, b); };
    auto Or = [&](Operand* a, Operand* b) { return context.BitwiseOr(a, b); };
    auto Xor = [&](Operand* a, Operand* b) { return context.BitwiseExclusiveOr(a, b); };

    // The codes form complementary pairs, which helps when checking a change: n and 15 - n for 0
    // to 15, n and 39 - n for 16 to 23, and 30 with 31. Code 3, for instance, is N xor (Z or V),
    // and code 12 is its inverse.
    switch (static_cast<int>(cond) & 0x1F) {
    case 0: return Const(context, 0);
    case 1: {
        // Differs from code 9 when N and Z are both set: with V clear this gives false, whereas N
        // xor V gives true.
        Operand* notZ = Not(z());
        Operand* nAndNotZ = And(n(), notZ);
        return Xor(nAndNotZ, v());
    }
    case 2: {
        // Z alone isn't enough here. If N is set as well, the state that code 8 tests for, this is
        // false, while code 10 is still true.
        Operand* notN = Not(n());
        return And(notN, z());
    }
    case 3: {
        Operand* zOrV = Or(z(), v());
        return Xor(n(), zOrV);
    }
    case 4: {
        Operand* nXorV = Xor(n(), v());
        Operand* lessOrEqual = Or(nXorV, z());
        return Not(lessOrEqual);
    }
    case 5: return Not(z());
    case 6: {
        Operand* nXorV = Xor(n(), v());
        return Not(nXorV);
    }
    case 7: {
        Operand* nAndZ = And(n(), z());
        return Not(nAndZ);
    }
    case 8: return And(n(), z());
    // N xor V is signed less-than after a subtraction. For 0x80000000 - 1 the result 0x7FFFFFFF
    // has N clear, but the overflow sets V, so the smaller operand is still recognised.
    case 9: return Xor(n(), v());
    case 10: return z();
    case 11: {
        Operand* nXorV = Xor(n(), v());
        return Or(nXorV, z());
    }
    case 12: {
        Operand* notN = Not(n());
        Operand* vOrZ = Or(v(), z());
        return Xor(notN, vOrZ);
    }
    case 13: {
        Operand* notZ = Not(z());
        return Or(n(), notZ);
    }
    case 14: {
        Operand* notN = Not(n());
        Operand* notNOrZ = Or(notN, z());
        return Xor(notNOrZ, v());
    }
    case 15: return Const(context, -1);
    case 16: return Not(v());
    case 17: return Not(c());
    case 18: return Not(n());
    case 19: {
        // Unsigned less-or-equal after a subtraction: a borrow leaves C clear, and equal operands
        // set Z. For 3 - 3 C is set, so only Z makes this true.
        Operand* notC = Not(c());
        return Or(z(), notC);
    }
    case 20: {
        Operand* notZ = Not(z());
        return And(c(), notZ);
    }
    case 21: return n();
    case 22: return c();
    case 23: return v();
    case 30: return Or(n(), z());
    case 31: {
        Operand* nOrZ = Or(n(), z());
        return Not(nOrZ);
    }
    // Reached by codes 24 to 29, for which the caller chooses the constant.
    default: return Const(context, defaultCond);
    }
}

namespace {

// Tests C against 0 and writes A to rd if the condition holds, else B. The value tested is never
// written itself.
void EmitIcmp(EmitterContext& context, IComp cond, Operand* srcA, Operand* srcB, Operand* srcC, int rd,
              bool isSigned) {
    // isSigned applies to C alone. With C = 0xFFFFFFFF, Ge is false when signed, which selects B,
    // and true when unsigned, which selects A.
    Operand* cmp = GetIntComparison(context, cond, srcC, Const(context, 0), isSigned);
    Operand* res = context.ConditionalSelect(cmp, srcA, srcB);
    SetDest(context, res, rd, false);
}

// Lets ISET and ISETP share the choice between a plain comparison and the high half of a 64-bit
// one. In the extended case the flags are an extra input.
Operand* Compare(EmitterContext& context, IComp cond, Operand* srcA, Operand* srcB, bool isSigned, bool extended) {
    return extended ? GetIntComparisonExtended(context, cond, srcA, srcB, isSigned)
                    : GetIntComparison(context, cond, srcA, srcB, isSigned);
}

// Compares A with B, combines the outcome with a predicate, and writes it to a general register,
// either as an integer mask or as a float. Z and C are read by an extended comparison before any
// flags are written, so one instruction can do both.
void EmitIset(EmitterContext& context, IComp cond, BoolOp logicOp, Operand* srcA, Operand* srcB, int srcPred,
              bool srcPredInv, int rd, bool boolFloat, bool isSigned, bool extended, bool writeFlags) {
    Operand* res = Compare(context, cond, srcA, srcB, isSigned, extended);
    Operand* pred = GetPredicate(context, srcPred, srcPredInv);
    // The predicate is all ones or 0 just like the comparison, so the logical operation can work
    // on all the bits at once.
    res = GetPredLogicalOp(context, logicOp, res, pred);
    if (!boolFloat) {
        SetDest(context, res, rd, false);
        // extended is passed on so that the flag helper knows that this is the upper part of a
        // longer value.
        SetZnFlags(context, res, writeFlags, extended);
        return;
    }
    // With boolFloat set, true becomes 0x3F800000, which is 1.0 as a 32-bit float, and false
    // becomes 0.0. The flags then come from the float helper, since the register holds a float.
    Operand* value = context.ConditionalSelect(res, Const(context, 0x3F800000), Const(context, 0));
    SetDest(context, value, rd, false);
    SetFPZnFlags(context, value, writeFlags);
}

void EmitIsetp(EmitterContext& context, IComp cond, BoolOp logicOp, Operand* srcA, Operand* srcB, int srcPred,
               bool srcPredInv, int destPred, int destPredInv, bool isSigned, bool extended) {
    Operand* cmp = Compare(context, cond, srcA, srcB, isSigned, extended);
    // The complement is taken of the bare comparison, before the predicate joins in, so the second
    // destination is not simply the inverse of the first. If the comparison is true, the predicate
    // false and the operation AND, both destinations receive false.
    Operand* notCmp = context.BitwiseNot(cmp);
    Operand* pred = GetPredicate(context, srcPred, srcPredInv);
    Operand* first = GetPredLogicalOp(context, logicOp, cmp, pred);
    SetPredicate(context, first, destPred);
    Operand* second = GetPredLogicalOp(context, logicOp, notCmp, pred);
    SetPredicate(context, second, destPredInv);
}

// The word mode of IMNMX (bits 43..44). Compiled code takes the minimum or maximum of 64-bit
// integers as a pair under one predicate: XHI (3) on the high words in the value's signedness,
// flags written, then XLO (1) on the low words, unsigned. XHI passes on in Z whether the high
// words were equal and in C whether A's differed and won; XLO (and a middle word, 2) takes the
// word of that winner, or its own minimum or maximum when the words above were equal, and with
// flags written passes the same two facts on to a word below.
constexpr int WordModeNone = 0;
constexpr int WordModeHigh = 3;

// Handles a single-word minimum or maximum and all the word modes of a longer one. Minimum and
// maximum are both computed, and selectMin picks one when the shader runs, as it can be a
// predicate unknown during translation.
void EmitImnmx(EmitterContext& context, Operand* srcA, Operand* srcB, Operand* selectMin, int rd, bool isSigned,
               bool writeFlags, int wordMode) {
    Operand* min = isSigned ? context.IMinimumS32(srcA, srcB) : context.IMinimumU32(srcA, srcB);
    Operand* max = isSigned ? context.IMaximumS32(srcA, srcB) : context.IMaximumU32(srcA, srcB);
    // A true selectMin gives the minimum. PT therefore always means minimum, and inverted PT
    // always maximum.
    Operand* own = context.ConditionalSelect(selectMin, min, max);
    if (wordMode == WordModeNone) {
        SetDest(context, own, rd, false);
        SetZnFlags(context, own, writeFlags);
        return;
    }
    // There is no word above this one, so its own choice stands. If the words are equal, minimum
    // and maximum coincide and either is right.
    if (wordMode == WordModeHigh) {
        SetDest(context, own, rd, false);
        if (!writeFlags) return;
        Operand* equal = context.ICompareEqual(srcA, srcB);
        Operand* aWon = context.ICompareNotEqual(own, srcB);
        SetFlag(context, FlagZero, equal);
        SetFlag(context, FlagCarry, aWon);
        return;
    }
    // In these modes the flags are inputs, left by the instruction on the word above, so nothing
    // in between may write Z or C.
    Operand* equalAbove = GetFlag(context, FlagZero);
    Operand* aWonAbove = GetFlag(context, FlagCarry);
    // The lower word has to follow the number that won above, even against its own comparison. For
    // the minimum of 0x1_00000009 and 0x2_00000003 the high words choose A, so the low word is 9,
    // although 3 is the smaller.
    Operand* winner = context.ConditionalSelect(aWonAbove, srcA, srcB);
    Operand* res = context.ConditionalSelect(equalAbove, own, winner);
    SetDest(context, res, rd, false);
    if (!writeFlags) return;
    Operand* equal = context.ICompareEqual(srcA, srcB);
    Operand* allEqual = context.BitwiseAnd(equalAbove, equal);
    Operand* aWonHere = context.ICompareNotEqual(own, srcB);
    Operand* aWon = context.ConditionalSelect(equalAbove, aWonHere, aWonAbove);
    SetFlag(context, FlagZero, allEqual);
    SetFlag(context, FlagCarry, aWon);
}

} // namespace

void IcmpR(EmitterContext& context) {
    auto op = context.GetOp<InstIcmpR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    Operand* srcC = GetReg(context, op.SrcC());
    // Signed applies to the test of C against 0, not to the two values being selected.
    EmitIcmp(context, op.IComp(), srcA, srcB, srcC, op.Dest(), op.Signed());
}

void IcmpI(EmitterContext& context) {
    auto op = context.GetOp<InstIcmpI>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm(context, op.Imm20());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitIcmp(context, op.IComp(), srcA, srcB, srcC, op.Dest(), op.Signed());
}

void IcmpC(EmitterContext& context) {
    auto op = context.GetOp<InstIcmpC>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitIcmp(context, op.IComp(), srcA, srcB, srcC, op.Dest(), op.Signed());
}

void IcmpRc(EmitterContext& context) {
    auto op = context.GetOp<InstIcmpRc>();
    Operand* srcA = GetReg(context, op.SrcA());
    // The constant buffer holds the tested value in this form, so the alternative result comes
    // from the C register field.
    Operand* srcB = GetReg(context, op.SrcC());
    Operand* srcC = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitIcmp(context, op.IComp(), srcA, srcB, srcC, op.Dest(), op.Signed());
}

// The three ISET forms differ only in the source of B. X turns the comparison into the high half
// of a 64-bit one, and BVal asks for a float result.
void IsetR(EmitterContext& context) {
    auto op = context.GetOp<InstIsetR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    EmitIset(context, op.IComp(), op.Bop(), srcA, srcB, op.SrcPred(), op.SrcPredInv(), op.Dest(), op.BVal(),
             op.Signed(), op.X(), op.WriteCC());
}

void IsetI(EmitterContext& context) {
    auto op = context.GetOp<InstIsetI>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm(context, op.Imm20());
    EmitIset(context, op.IComp(), op.Bop(), srcA, srcB, op.SrcPred(), op.SrcPredInv(), op.Dest(), op.BVal(),
             op.Signed(), op.X(), op.WriteCC());
}

void IsetC(EmitterContext& context) {
    auto op = context.GetOp<InstIsetC>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitIset(context, op.IComp(), op.Bop(), srcA, srcB, op.SrcPred(), op.SrcPredInv(), op.Dest(), op.BVal(),
             op.Signed(), op.X(), op.WriteCC());
}

void IsetpR(EmitterContext& context) {
    auto op = context.GetOp<InstIsetpR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    EmitIsetp(context, op.IComp(), op.Bop(), srcA, srcB, op.SrcPred(), op.SrcPredInv(), op.DestPred(),
              op.DestPredInv(), op.Signed(), op.X());
}

void IsetpI(EmitterContext& context) {
    auto op = context.GetOp<InstIsetpI>();
    Operand* srcA = GetReg(context, op.SrcA());
    // Sign-extended even for an unsigned comparison, so an immediate of -1 compares as 0xFFFFFFFF.
    Operand* srcB = GetImm(context, op.Imm20());
    EmitIsetp(context, op.IComp(), op.Bop(), srcA, srcB, op.SrcPred(), op.SrcPredInv(), op.DestPred(),
              op.DestPredInv(), op.Signed(), op.X());
}

void IsetpC(EmitterContext& context) {
    auto op = context.GetOp<InstIsetpC>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitIsetp(context, op.IComp(), op.Bop(), srcA, srcB, op.SrcPred(), op.SrcPredInv(), op.DestPred(),
              op.DestPredInv(), op.Signed(), op.X());
}

void ImnmxR(EmitterContext& context) {
    auto op = context.GetOp<InstImnmxR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    // The source predicate is not combined with a comparison here: it decides between minimum and
    // maximum.
    Operand* pred = GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    EmitImnmx(context, srcA, srcB, pred, op.Dest(), op.Signed(), op.WriteCC(), op.XMode());
}

void ImnmxI(EmitterContext& context) {
    auto op = context.GetOp<InstImnmxI>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm(context, op.Imm20());
    Operand* pred = GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    EmitImnmx(context, srcA, srcB, pred, op.Dest(), op.Signed(), op.WriteCC(), op.XMode());
}

void ImnmxC(EmitterContext& context) {
    auto op = context.GetOp<InstImnmxC>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    Operand* pred = GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    EmitImnmx(context, srcA, srcB, pred, op.Dest(), op.Signed(), op.WriteCC(), op.XMode());
}

void Cset(EmitterContext& context) {
    auto op = context.GetOp<InstCset>();
    // The comparison has already taken place in an earlier instruction; here its flags are turned
    // into a mask, which is combined with the predicate as in ISET.
    Operand* test = GetCondition(context, op.Ccc(), -1);
    Operand* pred = GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    Operand* res = GetPredLogicalOp(context, op.Bop(), test, pred);
    // A logical result becomes 1.0 or 0.0 for shaders that go on to use it in float arithmetic;
    // otherwise the mask itself is written.
    if (op.BVal()) res = context.ConditionalSelect(res, Const(context, 0x3F800000), Const(context, 0));
    SetDest(context, res, op.Dest(), false);
}

void Csetp(EmitterContext& context) {
    auto op = context.GetOp<InstCsetp>();
    Operand* test = GetCondition(context, op.Ccc(), -1);
    // As in EmitIsetp, the second destination works from the complement of the test alone, so both
    // destinations can be false under AND and both true under OR.
    Operand* notTest = context.BitwiseNot(test);
    Operand* pred = GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    Operand* first = GetPredLogicalOp(context, op.Bop(), test, pred);
    SetPredicate(context, first, op.DestPred());
    Operand* second = GetPredLogicalOp(context, op.Bop(), notTest, pred);
    SetPredicate(context, second, op.DestPredInv());
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
