// FCMP, FSET, DSET, FSETP, DSETP, HSET2 and HSETP2: floating-point comparisons.
#include <array>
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

// The comparison cond of A and B as an IR boolean; the unordered forms (bit 3) are also true when
// either operand is a NaN.
Operand* GetFPComparison(EmitterContext& context, FComp cond, Operand* srcA, Operand* srcB, Instruction fpType) {
    // The condition is handled as a number so that its range can be checked and bit 3 tested.
    // Codes outside 0 to 15 throw before anything is emitted.
    int code = static_cast<int>(cond);
    if (code < 0 || code > 15) throw ArgumentException("Unexpected condition \"" + std::to_string(code) + "\".");
    // F and T ignore both operands, even NaNs. True is -1, all bits set, because the callers
    // combine these values with bitwise operations: NOT -1 is 0, whereas NOT 1 would be -2, which
    // is still not zero.
    if (cond == FComp::F) return Const(context, 0);
    if (cond == FComp::T) return Const(context, -1);
    // These two conditions ask only whether a NaN is present and have no case in the switch below,
    // so they must be dealt with first. Num is the exact complement of Nan.
    if (cond == FComp::Nan || cond == FComp::Num) {
        Operand* nanA = context.IsNan(srcA, fpType);
        Operand* nanB = context.IsNan(srcB, fpType);
        Operand* anyNan = context.BitwiseOr(nanA, nanB);
        if (cond == FComp::Num) anyNan = context.BitwiseNot(anyNan);
        return anyNan;
    }
    Instruction inst;
    // Clearing bit 3 lets the ordered and unordered form of a relation share one case; code 9, for
    // example, becomes 1. The bit is looked at again after the comparison.
    switch (code & ~8) {
    case static_cast<int>(FComp::Lt): inst = Instruction::CompareLess; break;
    case static_cast<int>(FComp::Eq): inst = Instruction::CompareEqual; break;
    case static_cast<int>(FComp::Le): inst = Instruction::CompareLessOrEqual; break;
    case static_cast<int>(FComp::Gt): inst = Instruction::CompareGreater; break;
    case static_cast<int>(FComp::Ne): inst = Instruction::CompareNotEqual; break;
    case static_cast<int>(FComp::Ge): inst = Instruction::CompareGreaterOrEqual; break;
    default: throw ArgumentException("Unexpected condition \"" + std::to_string(code) + "\".");
    }
    Operand* res = context.LocalVariable();
    Operand* sources[] = {srcA, srcB};
    // The operation type is ORed into the opcode, so FP32 and FP64 share this path. res holds a
    // value only once the operation has been added, so the NaN steps must come after it.
    context.AddOperation(context.GetArena().New<Operation>(inst | fpType, res, Operation::Operands(sources)));
    // A less-than with a NaN operand is false, and ORing in the NaN tests turns it into true for
    // the unordered form. Both operands need a test, as either one may be the NaN.
    if ((code & 8) != 0) {
        Operand* nanA = context.IsNan(srcA, fpType);
        res = context.BitwiseOr(res, nanA);
        Operand* nanB = context.IsNan(srcB, fpType);
        res = context.BitwiseOr(res, nanB);
    }
    return res;
}

using HalfPair = std::array<Operand*, 2>;

void EmitFcmp(EmitterContext& context, FComp cond, Operand* srcA, Operand* srcB, Operand* srcC, int rd) {
    // The integer 0 has the same bits as +0.0f, so it can stand on the right of a float
    // comparison.
    Operand* zero = Const(context, 0);
    Operand* cmp = GetFPComparison(context, cond, srcC, zero, Instruction::FP32);
    // A and B are passed on without any float operation; only C is read as a number.
    Operand* res = context.ConditionalSelect(cmp, srcA, srcB);
    context.Copy(GetReg(context, rd), res);
}

// The 64-bit case needs a helper of its own, so isFP64 must agree with the getter that produced
// the operand.
Operand* AbsNeg(EmitterContext& context, Operand* operand, bool abs, bool neg, bool isFP64) {
    return isFP64 ? FPAbsNeg64(context, operand, abs, neg) : FPAbsNeg(context, operand, abs, neg);
}

// Shared by FSET and DSET. The modifiers are applied first, then the comparison, then the
// combination with the source predicate, and last the conversion to the output form. isFP64
// affects only the inputs: the result is a single 32-bit register in both cases.
void EmitFset(EmitterContext& context, FComp cond, BoolOp bop, Operand* srcA, Operand* srcB, int srcPred,
              bool srcPredInv, int rd, bool absA, bool absB, bool negA, bool negB, bool boolFloat, bool writeCC,
              bool isFP64) {
    Instruction type = isFP64 ? Instruction::FP64 : Instruction::FP32;
    srcA = AbsNeg(context, srcA, absA, negA, isFP64);
    srcB = AbsNeg(context, srcB, absB, negB, isFP64);
    Operand* res = GetFPComparison(context, cond, srcA, srcB, type);
    Operand* pred = GetPredicate(context, srcPred, srcPredInv);
    res = GetPredLogicalOp(context, bop, res, pred);
    Operand* dest = GetReg(context, rd);
    // A true result is either 1.0f or the all-ones mask, and a false one is zero bits in both
    // forms. The choice is made after the predicate logic, which needs the mask form.
    if (boolFloat) {
        Operand* one = context.ConstantFloat(1.0f);
        Operand* zero = Const(context, 0);
        res = context.ConditionalSelect(res, one, zero);
        context.Copy(dest, res);
        SetFPZnFlags(context, res, writeCC);
    } else {
        context.Copy(dest, res);
        // The mask needs the integer flag helper: read as a float, 0xFFFFFFFF is a NaN, not a
        // plain non-zero value.
        SetZnFlags(context, res, writeCC);
    }
}

// Writes two predicates from one comparison and no general register, which is why it takes no
// condition-code flag.
void EmitFsetp(EmitterContext& context, FComp cond, BoolOp bop, Operand* srcA, Operand* srcB, int srcPred,
               bool srcPredInv, int destPred, int destPredInv, bool absA, bool absB, bool negA, bool negB,
               bool isFP64) {
    Instruction type = isFP64 ? Instruction::FP64 : Instruction::FP32;
    srcA = AbsNeg(context, srcA, absA, negA, isFP64);
    srcB = AbsNeg(context, srcB, absB, negB, isFP64);
    Operand* p0 = GetFPComparison(context, cond, srcA, srcB, type);
    // The inversion is applied to the bare comparison, before the source predicate comes in, so
    // the two results are not always opposites. If the comparison is true and is ANDed with a
    // false predicate, both come out false. Inverting the combined p0 would give true for the
    // second.
    Operand* p1 = context.BitwiseNot(p0);
    Operand* pred = GetPredicate(context, srcPred, srcPredInv);
    p0 = GetPredLogicalOp(context, bop, p0, pred);
    // Both combinations are built before either predicate is written. Otherwise, with srcPred
    // equal to destPred, the second could pick up the new value.
    p1 = GetPredLogicalOp(context, bop, p1, pred);
    SetPredicate(context, p0, destPred);
    // This write comes last, so p1 is the later value if both destinations name the same
    // predicate.
    SetPredicate(context, p1, destPredInv);
}

// Compares the two halves independently and packs both answers into one register, replacing all of
// rd. The pairs hold 32-bit floats, hence the FP32 comparison, and no condition codes are written.
void EmitHset2(EmitterContext& context, FComp cond, BoolOp bop, HalfPair srcA, HalfPair srcB, int srcPred,
               bool srcPredInv, int rd, bool boolFloat) {
    HalfPair res{};
    // One source predicate serves both halves, so it is fetched once outside the loop.
    Operand* pred = GetPredicate(context, srcPred, srcPredInv);
    for (size_t i = 0; i < res.size(); i++) {
        res[i] = GetFPComparison(context, cond, srcA[i], srcB[i], Instruction::FP32);
        res[i] = GetPredLogicalOp(context, bop, res[i], pred);
    }
    Operand* dest = GetReg(context, rd);
    if (boolFloat) {
        // The reference replaces each mask in res with 1.0 or 0.0, because the packing below
        // expects floats and a mask of all ones would be a NaN.
        for (Operand*& value : res) {
            Operand* one = context.ConstantFloat(1.0f);
            Operand* zero = Const(context, 0);
            value = context.ConditionalSelect(value, one, zero);
        }
        // Element 0 goes to the low 16 bits. As a half float 1.0 is 0x3C00, so true and false pack
        // to 0x00003C00, and two trues to 0x3C003C00.
        Operand* packed = context.PackHalf2x16(res[0], res[1]);
        context.Copy(dest, packed);
    } else {
        // Without the mask, a true low half of 0xFFFFFFFF would also fill the high half. The high
        // half needs none, since the shift drops its upper bits. True and false give 0x0000FFFF,
        // false and true give 0xFFFF0000.
        Operand* low = context.BitwiseAnd(res[0], Const(context, 0xFFFF));
        Operand* high = context.ShiftLeft(res[1], Const(context, 16));
        Operand* packed = context.BitwiseOr(low, high);
        context.Copy(dest, packed);
    }
}

// Unlike EmitFsetp, the two destinations get the separate answers of the low and high elements
// unless hAnd is set.
void EmitHsetp2(EmitterContext& context, FComp cond, BoolOp bop, HalfPair srcA, HalfPair srcB, int srcPred,
                bool srcPredInv, int destPred, int destPredInv, bool hAnd) {
    Operand* p0 = GetFPComparison(context, cond, srcA[0], srcB[0], Instruction::FP32);
    Operand* p1 = GetFPComparison(context, cond, srcA[1], srcB[1], Instruction::FP32);
    // With hAnd the first result means that both halves passed and the second that at least one
    // failed. For halves true and false, the pair goes from (true, false) to (false, true). p1 has
    // to be set after p0, because it inverts the combined value.
    if (hAnd) {
        p0 = context.BitwiseAnd(p0, p1);
        p1 = context.BitwiseNot(p0);
    }
    // The predicate is combined after the hAnd step, so here too both results can be false at
    // once.
    Operand* pred = GetPredicate(context, srcPred, srcPredInv);
    p0 = GetPredLogicalOp(context, bop, p0, pred);
    p1 = GetPredLogicalOp(context, bop, p1, pred);
    SetPredicate(context, p0, destPred);
    SetPredicate(context, p1, destPredInv);
}

// Unpacks with the swizzle before applying abs and neg, so the modifiers work on 32-bit floats and
// cover both elements.
HalfPair HalfReg(EmitterContext& context, int reg, HalfSwizzle swizzle, bool abs, bool neg) {
    Operand* packed = GetReg(context, reg);
    HalfPair pair = GetHalfUnpacked(context, packed, swizzle);
    FPAbsNeg(context, pair, abs, neg);
    return pair;
}

HalfPair HalfCbuf(EmitterContext& context, int slot, int offset, bool abs, bool neg) {
    Operand* word = GetCbuf(context, slot, offset);
    // The F32 swizzle treats the word as one full float, so both halves are compared with the same
    // value.
    HalfPair pair = GetHalfUnpacked(context, word, HalfSwizzle::F32);
    FPAbsNeg(context, pair, abs, neg);
    return pair;
}

// Takes no modifiers, so any sign must already be in the two immediate fields.
HalfPair HalfImm(EmitterContext& context, int imm0, int imm1) {
    return GetHalfSrc(context, imm0, imm1);
}

} // namespace

// --- FCMP ---

void FcmpR(EmitterContext& context) {
    // A and B are the candidates and C is the value tested against zero. No modifiers are passed
    // for any of the three.
    auto op = context.GetOp<InstFcmpR>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetReg(context, op.SrcB());
    Operand* c = GetReg(context, op.SrcC());
    EmitFcmp(context, op.FComp(), a, b, c, op.Dest());
}

void FcmpI(EmitterContext& context) {
    auto op = context.GetOp<InstFcmpI>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetImmFp32(context, op.Imm20());
    Operand* c = GetReg(context, op.SrcC());
    EmitFcmp(context, op.FComp(), a, b, c, op.Dest());
}

void FcmpC(EmitterContext& context) {
    auto op = context.GetOp<InstFcmpC>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    Operand* c = GetReg(context, op.SrcC());
    EmitFcmp(context, op.FComp(), a, b, c, op.Dest());
}

void FcmpRc(EmitterContext& context) {
    auto op = context.GetOp<InstFcmpRc>();
    Operand* a = GetReg(context, op.SrcA());
    // Here the register from SrcC is the second candidate and the buffer word is what gets tested,
    // the reverse of FcmpC.
    Operand* b = GetReg(context, op.SrcC());
    Operand* c = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitFcmp(context, op.FComp(), a, b, c, op.Dest());
}

// --- FSET / DSET ---

void FsetR(EmitterContext& context) {
    auto op = context.GetOp<InstFsetR>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetReg(context, op.SrcB());
    // The abs flags of both operands come before the neg flags in this argument list, unlike in
    // the half helpers, where each operand has its own abs and neg side by side. All are plain
    // bools, so the compiler would not catch a swap.
    EmitFset(context, op.FComp(), op.Bop(), a, b, op.SrcPred(), op.SrcPredInv(), op.Dest(), op.AbsA(), op.AbsB(),
             op.NegA(), op.NegB(), op.BVal(), op.WriteCC(), false);
}

void FsetI(EmitterContext& context) {
    auto op = context.GetOp<InstFsetI>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetImmFp32(context, op.Imm20());
    EmitFset(context, op.FComp(), op.Bop(), a, b, op.SrcPred(), op.SrcPredInv(), op.Dest(), op.AbsA(), op.AbsB(),
             op.NegA(), op.NegB(), op.BVal(), op.WriteCC(), false);
}

void FsetC(EmitterContext& context) {
    auto op = context.GetOp<InstFsetC>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitFset(context, op.FComp(), op.Bop(), a, b, op.SrcPred(), op.SrcPredInv(), op.Dest(), op.AbsA(), op.AbsB(),
             op.NegA(), op.NegB(), op.BVal(), op.WriteCC(), false);
}

void DsetR(EmitterContext& context) {
    auto op = context.GetOp<InstDsetR>();
    // The 64-bit getters go with the final true argument, which selects the FP64 comparison and
    // modifiers. The two have to change together.
    Operand* a = GetReg64(context, op.SrcA());
    Operand* b = GetReg64(context, op.SrcB());
    EmitFset(context, op.FComp(), op.Bop(), a, b, op.SrcPred(), op.SrcPredInv(), op.Dest(), op.AbsA(), op.AbsB(),
             op.NegA(), op.NegB(), op.BVal(), op.WriteCC(), true);
}

void DsetI(EmitterContext& context) {
    auto op = context.GetOp<InstDsetI>();
    Operand* a = GetReg64(context, op.SrcA());
    Operand* b = GetImmFp64(context, op.Imm20());
    EmitFset(context, op.FComp(), op.Bop(), a, b, op.SrcPred(), op.SrcPredInv(), op.Dest(), op.AbsA(), op.AbsB(),
             op.NegA(), op.NegB(), op.BVal(), op.WriteCC(), true);
}

void DsetC(EmitterContext& context) {
    auto op = context.GetOp<InstDsetC>();
    Operand* a = GetReg64(context, op.SrcA());
    Operand* b = GetCbuf64(context, op.CbufSlot(), op.CbufOffset());
    EmitFset(context, op.FComp(), op.Bop(), a, b, op.SrcPred(), op.SrcPredInv(), op.Dest(), op.AbsA(), op.AbsB(),
             op.NegA(), op.NegB(), op.BVal(), op.WriteCC(), true);
}

// --- FSETP / DSETP (the condition-code bit of FSETP is ignored) ---

void FsetpR(EmitterContext& context) {
    auto op = context.GetOp<InstFsetpR>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetReg(context, op.SrcB());
    // Two destination predicates follow the source predicate here, where FSET has a single
    // register. They are plain ints, so swapping them would compile and exchange the result with
    // its inverse.
    EmitFsetp(context, op.FComp(), op.Bop(), a, b, op.SrcPred(), op.SrcPredInv(), op.DestPred(), op.DestPredInv(),
              op.AbsA(), op.AbsB(), op.NegA(), op.NegB(), false);
}

void FsetpI(EmitterContext& context) {
    auto op = context.GetOp<InstFsetpI>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetImmFp32(context, op.Imm20());
    EmitFsetp(context, op.FComp(), op.Bop(), a, b, op.SrcPred(), op.SrcPredInv(), op.DestPred(), op.DestPredInv(),
              op.AbsA(), op.AbsB(), op.NegA(), op.NegB(), false);
}

void FsetpC(EmitterContext& context) {
    auto op = context.GetOp<InstFsetpC>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitFsetp(context, op.FComp(), op.Bop(), a, b, op.SrcPred(), op.SrcPredInv(), op.DestPred(), op.DestPredInv(),
              op.AbsA(), op.AbsB(), op.NegA(), op.NegB(), false);
}

void DsetpR(EmitterContext& context) {
    auto op = context.GetOp<InstDsetpR>();
    Operand* a = GetReg64(context, op.SrcA());
    Operand* b = GetReg64(context, op.SrcB());
    EmitFsetp(context, op.FComp(), op.Bop(), a, b, op.SrcPred(), op.SrcPredInv(), op.DestPred(), op.DestPredInv(),
              op.AbsA(), op.AbsB(), op.NegA(), op.NegB(), true);
}

void DsetpI(EmitterContext& context) {
    auto op = context.GetOp<InstDsetpI>();
    Operand* a = GetReg64(context, op.SrcA());
    // The immediate has to become a double, since EmitFsetp compares both operands as FP64.
    Operand* b = GetImmFp64(context, op.Imm20());
    EmitFsetp(context, op.FComp(), op.Bop(), a, b, op.SrcPred(), op.SrcPredInv(), op.DestPred(), op.DestPredInv(),
              op.AbsA(), op.AbsB(), op.NegA(), op.NegB(), true);
}

void DsetpC(EmitterContext& context) {
    auto op = context.GetOp<InstDsetpC>();
    Operand* a = GetReg64(context, op.SrcA());
    Operand* b = GetCbuf64(context, op.CbufSlot(), op.CbufOffset());
    EmitFsetp(context, op.FComp(), op.Bop(), a, b, op.SrcPred(), op.SrcPredInv(), op.DestPred(), op.DestPredInv(),
              op.AbsA(), op.AbsB(), op.NegA(), op.NegB(), true);
}

// --- HSET2 / HSETP2 ---

void Hset2R(EmitterContext& context) {
    auto op = context.GetOp<InstHset2R>();
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), op.AbsA(), op.NegA());
    HalfPair b = HalfReg(context, op.SrcB(), op.BSwizzle(), op.AbsB(), op.NegB());
    // Bval chooses between packed half floats and 16-bit masks as the output.
    EmitHset2(context, op.FComp(), op.Bop(), a, b, op.SrcPred(), op.SrcPredInv(), op.Dest(), op.Bval());
}

void Hset2I(EmitterContext& context) {
    auto op = context.GetOp<InstHset2I>();
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), op.AbsA(), op.NegA());
    // Only A carries modifiers here; the immediate pair is compared as encoded.
    HalfPair b = HalfImm(context, op.BimmH0(), op.BimmH1());
    EmitHset2(context, op.FComp(), op.Bop(), a, b, op.SrcPred(), op.SrcPredInv(), op.Dest(), op.Bval());
}

void Hset2C(EmitterContext& context) {
    auto op = context.GetOp<InstHset2C>();
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), op.AbsA(), op.NegA());
    HalfPair b = HalfCbuf(context, op.CbufSlot(), op.CbufOffset(), false, op.NegB());
    EmitHset2(context, op.FComp(), op.Bop(), a, b, op.SrcPred(), op.SrcPredInv(), op.Dest(), op.Bval());
}

void Hsetp2R(EmitterContext& context) {
    auto op = context.GetOp<InstHsetp2R>();
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), op.AbsA(), op.NegA());
    HalfPair b = HalfReg(context, op.SrcB(), op.BSwizzle(), op.AbsB(), op.NegB());
    // HAnd chooses between one answer per half and one joint answer with its inverse.
    EmitHsetp2(context, op.FComp(), op.Bop(), a, b, op.SrcPred(), op.SrcPredInv(), op.DestPred(), op.DestPredInv(),
               op.HAnd());
}

void Hsetp2I(EmitterContext& context) {
    auto op = context.GetOp<InstHsetp2I>();
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), op.AbsA(), op.NegA());
    HalfPair b = HalfImm(context, op.BimmH0(), op.BimmH1());
    EmitHsetp2(context, op.FComp(), op.Bop(), a, b, op.SrcPred(), op.SrcPredInv(), op.DestPred(), op.DestPredInv(),
               op.HAnd());
}

void Hsetp2C(EmitterContext& context) {
    auto op = context.GetOp<InstHsetp2C>();
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), op.AbsA(), op.NegA());
    // Each half of A is compared with the same buffer float, so with HAnd set the first result
    // asks whether both halves satisfy one common bound.
    HalfPair b = HalfCbuf(context, op.CbufSlot(), op.CbufOffset(), op.AbsB(), op.NegB());
    EmitHsetp2(context, op.FComp(), op.Bop(), a, b, op.SrcPred(), op.SrcPredInv(), op.DestPred(), op.DestPredInv(),
               op.HAnd());
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
