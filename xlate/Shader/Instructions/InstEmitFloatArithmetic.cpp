// FADD, FFMA, FMUL and their 32-bit immediate forms; DADD, DFMA, DMUL; HADD2, HMUL2, HFMA2.
// No rounding mode or denormal control is applied: only negation, absolute value, saturation,
// the FMUL scale and the condition-code write are honoured.
#include <array>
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
using IntermediateRepresentation::Instruction;
using Translation::EmitterContext;

namespace {

using HalfPair = std::array<Operand*, 2>;

// Shared by the FADD and DADD handlers. Each operand gets its own abs and neg before the sum, so a
// subtraction is an addition with one side negated: A = 5, B = 3 with negB set gives 5 + (-3) = 2.
// The operands must already have the width that type names, because is64 picks the modifier helper
// and the size SetDest writes, and nothing here converts them.
void EmitFadd(EmitterContext& context, Instruction type, Operand* srcA, Operand* srcB, int rd, bool negA,
              bool negB, bool absA, bool absB, bool saturate, bool writeCC) {
    bool is64 = type == Instruction::FP64;
    Operand* a = is64 ? FPAbsNeg64(context, srcA, absA, negA) : FPAbsNeg(context, srcA, absA, negA);
    Operand* b = is64 ? FPAbsNeg64(context, srcB, absB, negB) : FPAbsNeg(context, srcB, absB, negB);
    Operand* res = context.FPAdd(a, b, type);
    // Saturation replaces res, so the register and the flags below both come from the clamped
    // value. Moving it after either call would let the two disagree.
    if (saturate) res = context.FPSaturate(res, type);
    SetDest(context, res, rd, is64);
    // The flags are worked out from res rather than read back from rd, and writeCC is handed on
    // instead of being tested here.
    SetFPZnFlags(context, res, writeCC, type);
}

// The product is negated through B; C is negated on its own.
void EmitFfma(EmitterContext& context, Instruction type, Operand* srcA, Operand* srcB, Operand* srcC, int rd,
              bool negateB, bool negateC, bool saturate, bool writeCC) {
    // Used for both FFMA and DFMA. One type governs the negations, the multiply-add, the
    // saturation and the destination size, so all three sources must arrive in that width.
    bool is64 = type == Instruction::FP64;
    // One negation is enough because -(A * B) equals A * (-B). With A = 2, B = 3 and C = 1,
    // negateB gives 2 * (-3) + 1 = -5, and negateC on top of it gives -7. Negating the finished
    // result instead would flip C as well.
    if (negateB) srcB = context.FPNegate(srcB, type);
    if (negateC) srcC = context.FPNegate(srcC, type);
    // The three sources go into a single operation. Splitting it into a multiply and an add would
    // bring in a separately rounded product and could change the last bits of the result.
    Operand* res = context.FPFusedMultiplyAdd(srcA, srcB, srcC, type);
    if (saturate) res = context.FPSaturate(res, type);
    SetDest(context, res, rd, is64);
    SetFPZnFlags(context, res, writeCC, type);
}

// Every factor is a power of two, so it is exact as a float and stays exact when EmitFmul widens
// it. NoScale and unknown values share the 1.0 of the default case; EmitFmul rules out NoScale
// before calling, which lets it read 1.0 as an unknown scale. A new scale needs a case both here
// and in ScaleName.
float ScaleFactor(MultiplyScale scale) {
    switch (scale) {
    case MultiplyScale::D2: return 0.5f;
    case MultiplyScale::D4: return 0.25f;
    case MultiplyScale::D8: return 0.125f;
    case MultiplyScale::M8: return 8.0f;
    case MultiplyScale::M4: return 4.0f;
    case MultiplyScale::M2: return 2.0f;
    default: return 1.0f;
    }
}

// Used for the error text in EmitFmul. The switch has no default, so an unnamed value drops out of
// it and yields null, which the caller must test because a std::string cannot be built from a null
// pointer.
const char* ScaleName(MultiplyScale scale) {
    switch (scale) {
    case MultiplyScale::NoScale: return "NoScale";
    case MultiplyScale::D2: return "D2";
    case MultiplyScale::D4: return "D4";
    case MultiplyScale::D8: return "D8";
    case MultiplyScale::M8: return "M8";
    case MultiplyScale::M4: return "M4";
    case MultiplyScale::M2: return "M2";
    }
    return nullptr;
}

// Shared by FMUL and DMUL. The sign of the product is put on B and the scale on A, after which one
// plain multiply is left. With A = 4, B = 3, D8 and negateB, B becomes -3, A becomes 4 * 0.125 =
// 0.5 and the result is -1.5. Callers without a scale field pass NoScale, which avoids the extra
// multiply.
void EmitFmul(EmitterContext& context, Instruction type, MultiplyScale scale, Operand* srcA, Operand* srcB, int rd,
              bool negateB, bool saturate, bool writeCC) {
    bool is64 = type == Instruction::FP64;
    if (negateB) srcB = context.FPNegate(srcB, type);
    if (scale != MultiplyScale::NoScale) {
        float factor = ScaleFactor(scale);
        // Exact comparison works because factor is one of the literals from ScaleFactor, not a
        // computed value. NoScale was excluded above, so 1.0 can only mean the default case.
        if (factor == 1.0f) {
            const char* name = ScaleName(scale);
            // A value without a name is reported by its number. Both arms end up as a std::string,
            // so the null pointer is never converted.
            std::string value = name != nullptr ? name : std::to_string(static_cast<int>(scale));
            // If this call returns, emission goes on with a factor of 1.0, which leaves the
            // product unscaled.
            InvalidEncoding(context, "Invalid FP multiply scale \"" + value + "\"");
        }
        Operand* scaleConst = context.ConstantFloat(factor);
        // The factor starts as a 32-bit constant, so it has to be widened for FP64; otherwise the
        // multiply below would mix two operand widths.
        if (is64) scaleConst = context.FP32ConvertToFP64(scaleConst);
        // The scale applies to A before the product, as a rounding step of its own.
        srcA = context.FPMultiply(srcA, scaleConst, type);
    }
    Operand* res = context.FPMultiply(srcA, srcB, type);
    // The clamp comes after the scale, so a product of 1.5 under D2 counts as 0.75 and is not
    // clamped.
    if (saturate) res = context.FPSaturate(res, type);
    SetDest(context, res, rd, is64);
    SetFPZnFlags(context, res, writeCC, type);
}

// HADD2 and HMUL2 differ only in the operation that isAdd picks. Each element is computed
// separately as FP32, so the pairs must hold 32-bit floats and not raw 16-bit patterns. Adding (1,
// 2) and (0.5, 4) gives (1.5, 6). Unlike the scalar emitters, this one writes no condition codes.
void EmitHadd2Hmul2(EmitterContext& context, OFmt format, HalfPair srcA, HalfPair srcB, bool isAdd, int rd,
                    bool saturate) {
    HalfPair res{};
    for (size_t i = 0; i < res.size(); i++) {
        res[i] = isAdd ? context.FPAdd(srcA[i], srcB[i], Instruction::FP32)
                       : context.FPMultiply(srcA[i], srcB[i], Instruction::FP32);
        // Clamping each element before packing lets one half saturate while the other keeps its
        // value.
        if (saturate) res[i] = context.FPSaturate(res[i], Instruction::FP32);
    }
    // rd is passed along with the format, and the copy into rd comes afterwards, so anything the
    // helper reads from that register is still its old value.
    Operand* packed = GetHalfPacked(context, format, res, rd);
    context.Copy(GetReg(context, rd), packed);
}

// The three-operand counterpart of EmitHadd2Hmul2. It takes no negation flags: callers must
// already have put the sign of the product on one factor and the sign of the addend on C. A = (1,
// 2), B = (3, 4), C = (5, 6) gives (8, 14).
void EmitHfma2(EmitterContext& context, OFmt format, HalfPair srcA, HalfPair srcB, HalfPair srcC, int rd,
               bool saturate) {
    HalfPair res{};
    for (size_t i = 0; i < res.size(); i++) {
        res[i] = context.FPFusedMultiplyAdd(srcA[i], srcB[i], srcC[i], Instruction::FP32);
        if (saturate) res[i] = context.FPSaturate(res[i], Instruction::FP32);
    }
    Operand* packed = GetHalfPacked(context, format, res, rd);
    // rd is written last because Hfma232i also passes it as the source of C.
    context.Copy(GetReg(context, rd), packed);
}

// A packed half register operand with its swizzle, abs and neg.
HalfPair HalfReg(EmitterContext& context, int reg, HalfSwizzle swizzle, bool abs, bool neg) {
    // The swizzle is applied to the whole register first and the modifiers second, so a single abs
    // or neg flag covers both elements. FPAbsNeg is called for its effect on pair; its result is
    // not used.
    Operand* packed = GetReg(context, reg);
    HalfPair pair = GetHalfUnpacked(context, packed, swizzle);
    FPAbsNeg(context, pair, abs, neg);
    return pair;
}

// A constant-buffer word used as one 32-bit float for both halves.
HalfPair HalfCbuf(EmitterContext& context, int slot, int offset, bool abs, bool neg) {
    Operand* word = GetCbuf(context, slot, offset);
    // A packed swizzle would cut the float in two: 1.0f is 0x3F800000, whose halves are 0x3F80 and
    // 0x0000.
    HalfPair pair = GetHalfUnpacked(context, word, HalfSwizzle::F32);
    FPAbsNeg(context, pair, abs, neg);
    return pair;
}

// Takes two separate immediate fields, one for each half. The immediate forms of HADD2, HMUL2 and
// HFMA2 pass false for both modifiers, so the sign of B is whatever the fields themselves hold.
HalfPair HalfImm(EmitterContext& context, int imm0, int imm1, bool abs, bool neg) {
    HalfPair pair = GetHalfSrc(context, imm0, imm1);
    FPAbsNeg(context, pair, abs, neg);
    return pair;
}

// Here a single 32-bit field supplies both halves, through the other overload of GetHalfSrc.
HalfPair HalfImm32(EmitterContext& context, int imm32, bool abs, bool neg) {
    HalfPair pair = GetHalfSrc(context, imm32);
    FPAbsNeg(context, pair, abs, neg);
    return pair;
}

} // namespace

// --- FADD ---

void FaddR(EmitterContext& context) {
    // The handlers below share this pattern: view the current instruction through its own type,
    // turn the source fields into operands of the right width, then let a shared emitter do the
    // arithmetic and the writes.
    auto op = context.GetOp<InstFaddR>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetReg(context, op.SrcB());
    EmitFadd(context, Instruction::FP32, a, b, op.Dest(), op.NegA(), op.NegB(), op.AbsA(), op.AbsB(), op.Sat(),
             op.WriteCC());
}

void FaddI(EmitterContext& context) {
    auto op = context.GetOp<InstFaddI>();
    Operand* a = GetReg(context, op.SrcA());
    // The shortened 20-bit field needs GetImmFp32 to become a float operand, whereas Fadd32i
    // passes its full 32-bit field to GetImm32. The two helpers are not interchangeable.
    Operand* b = GetImmFp32(context, op.Imm20());
    EmitFadd(context, Instruction::FP32, a, b, op.Dest(), op.NegA(), op.NegB(), op.AbsA(), op.AbsB(), op.Sat(),
             op.WriteCC());
}

void FaddC(EmitterContext& context) {
    auto op = context.GetOp<InstFaddC>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitFadd(context, Instruction::FP32, a, b, op.Dest(), op.NegA(), op.NegB(), op.AbsA(), op.AbsB(), op.Sat(),
             op.WriteCC());
}

// Saturation is fixed to false for this form, while the abs and neg flags of both operands still
// apply.
void Fadd32i(EmitterContext& context) {
    auto op = context.GetOp<InstFadd32i>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetImm32(context, op.Imm32());
    EmitFadd(context, Instruction::FP32, a, b, op.Dest(), op.NegA(), op.NegB(), op.AbsA(), op.AbsB(), false,
             op.WriteCC());
}

// --- FFMA ---

void FfmaR(EmitterContext& context) {
    // NegA is passed as negateB: it acts as the sign of the product, and flipping B gives the same
    // value as flipping A. The same holds for every FFMA and DFMA form below.
    auto op = context.GetOp<InstFfmaR>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetReg(context, op.SrcB());
    Operand* c = GetReg(context, op.SrcC());
    EmitFfma(context, Instruction::FP32, a, b, c, op.Dest(), op.NegA(), op.NegC(), op.Sat(), op.WriteCC());
}

void FfmaI(EmitterContext& context) {
    auto op = context.GetOp<InstFfmaI>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetImmFp32(context, op.Imm20());
    Operand* c = GetReg(context, op.SrcC());
    EmitFfma(context, Instruction::FP32, a, b, c, op.Dest(), op.NegA(), op.NegC(), op.Sat(), op.WriteCC());
}

void FfmaC(EmitterContext& context) {
    auto op = context.GetOp<InstFfmaC>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    Operand* c = GetReg(context, op.SrcC());
    EmitFfma(context, Instruction::FP32, a, b, c, op.Dest(), op.NegA(), op.NegC(), op.Sat(), op.WriteCC());
}

void FfmaRc(EmitterContext& context) {
    auto op = context.GetOp<InstFfmaRc>();
    Operand* a = GetReg(context, op.SrcA());
    // The roles of the last two sources are swapped compared with FfmaC: the SrcC register is a
    // factor and the buffer word is the addend. With A = 2, register 3 and buffer 10 this gives 2
    // * 3 + 10 = 16; the other order would give 23.
    Operand* b = GetReg(context, op.SrcC());
    Operand* c = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitFfma(context, Instruction::FP32, a, b, c, op.Dest(), op.NegA(), op.NegC(), op.Sat(), op.WriteCC());
}

void Ffma32i(EmitterContext& context) {
    auto op = context.GetOp<InstFfma32i>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetImm32(context, op.Imm32());
    // The addend is the old value of the destination, so the instruction accumulates: rd = 1, A =
    // 2 and an immediate of 3 leave 7. This works because EmitFfma writes rd only after the
    // multiply-add has used it.
    Operand* c = GetReg(context, op.Dest());
    EmitFfma(context, Instruction::FP32, a, b, c, op.Dest(), op.NegA(), op.NegC(), op.Sat(), op.WriteCC());
}

// --- FMUL ---

void FmulR(EmitterContext& context) {
    auto op = context.GetOp<InstFmulR>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetReg(context, op.SrcB());
    // NegA again ends up on B, while the scale acts on A. The scale field is passed on unchecked,
    // since EmitFmul reports the values it does not know.
    EmitFmul(context, Instruction::FP32, op.Scale(), a, b, op.Dest(), op.NegA(), op.Sat(), op.WriteCC());
}

void FmulI(EmitterContext& context) {
    auto op = context.GetOp<InstFmulI>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetImmFp32(context, op.Imm20());
    EmitFmul(context, Instruction::FP32, op.Scale(), a, b, op.Dest(), op.NegA(), op.Sat(), op.WriteCC());
}

void FmulC(EmitterContext& context) {
    auto op = context.GetOp<InstFmulC>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitFmul(context, Instruction::FP32, op.Scale(), a, b, op.Dest(), op.NegA(), op.Sat(), op.WriteCC());
}

void Fmul32i(EmitterContext& context) {
    auto op = context.GetOp<InstFmul32i>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetImm32(context, op.Imm32());
    // With no scale and no negation passed, the sign of the product comes only from the values of
    // A and the immediate.
    EmitFmul(context, Instruction::FP32, MultiplyScale::NoScale, a, b, op.Dest(), false, op.Sat(), op.WriteCC());
}

// --- DADD ---

void DaddR(EmitterContext& context) {
    auto op = context.GetOp<InstDaddR>();
    // The 64-bit getters and Instruction::FP64 belong together. EmitFadd cannot tell the width of
    // an operand, so changing one without the other would mix sizes.
    Operand* a = GetReg64(context, op.SrcA());
    Operand* b = GetReg64(context, op.SrcB());
    EmitFadd(context, Instruction::FP64, a, b, op.Dest(), op.NegA(), op.NegB(), op.AbsA(), op.AbsB(), false,
             op.WriteCC());
}

void DaddI(EmitterContext& context) {
    auto op = context.GetOp<InstDaddI>();
    Operand* a = GetReg64(context, op.SrcA());
    // The field is 20 bits wide as in FaddI, but it must become a double to match A.
    Operand* b = GetImmFp64(context, op.Imm20());
    EmitFadd(context, Instruction::FP64, a, b, op.Dest(), op.NegA(), op.NegB(), op.AbsA(), op.AbsB(), false,
             op.WriteCC());
}

void DaddC(EmitterContext& context) {
    auto op = context.GetOp<InstDaddC>();
    Operand* a = GetReg64(context, op.SrcA());
    Operand* b = GetCbuf64(context, op.CbufSlot(), op.CbufOffset());
    EmitFadd(context, Instruction::FP64, a, b, op.Dest(), op.NegA(), op.NegB(), op.AbsA(), op.AbsB(), false,
             op.WriteCC());
}

// --- DFMA ---

void DfmaR(EmitterContext& context) {
    // DFMA mirrors FFMA source for source, with saturation fixed to false.
    auto op = context.GetOp<InstDfmaR>();
    Operand* a = GetReg64(context, op.SrcA());
    Operand* b = GetReg64(context, op.SrcB());
    Operand* c = GetReg64(context, op.SrcC());
    EmitFfma(context, Instruction::FP64, a, b, c, op.Dest(), op.NegA(), op.NegC(), false, op.WriteCC());
}

void DfmaI(EmitterContext& context) {
    auto op = context.GetOp<InstDfmaI>();
    Operand* a = GetReg64(context, op.SrcA());
    Operand* b = GetImmFp64(context, op.Imm20());
    Operand* c = GetReg64(context, op.SrcC());
    EmitFfma(context, Instruction::FP64, a, b, c, op.Dest(), op.NegA(), op.NegC(), false, op.WriteCC());
}

void DfmaC(EmitterContext& context) {
    auto op = context.GetOp<InstDfmaC>();
    Operand* a = GetReg64(context, op.SrcA());
    Operand* b = GetCbuf64(context, op.CbufSlot(), op.CbufOffset());
    Operand* c = GetReg64(context, op.SrcC());
    EmitFfma(context, Instruction::FP64, a, b, c, op.Dest(), op.NegA(), op.NegC(), false, op.WriteCC());
}

void DfmaRc(EmitterContext& context) {
    auto op = context.GetOp<InstDfmaRc>();
    Operand* a = GetReg64(context, op.SrcA());
    // As in FfmaRc, the register is the second factor and the buffer value is the addend.
    Operand* b = GetReg64(context, op.SrcC());
    Operand* c = GetCbuf64(context, op.CbufSlot(), op.CbufOffset());
    EmitFfma(context, Instruction::FP64, a, b, c, op.Dest(), op.NegA(), op.NegC(), false, op.WriteCC());
}

// --- DMUL ---

void DmulR(EmitterContext& context) {
    auto op = context.GetOp<InstDmulR>();
    Operand* a = GetReg64(context, op.SrcA());
    Operand* b = GetReg64(context, op.SrcB());
    // NoScale and no saturation leave just an optional negation of B and one multiply before the
    // writes.
    EmitFmul(context, Instruction::FP64, MultiplyScale::NoScale, a, b, op.Dest(), op.NegA(), false, op.WriteCC());
}

void DmulI(EmitterContext& context) {
    auto op = context.GetOp<InstDmulI>();
    Operand* a = GetReg64(context, op.SrcA());
    Operand* b = GetImmFp64(context, op.Imm20());
    EmitFmul(context, Instruction::FP64, MultiplyScale::NoScale, a, b, op.Dest(), op.NegA(), false, op.WriteCC());
}

void DmulC(EmitterContext& context) {
    auto op = context.GetOp<InstDmulC>();
    Operand* a = GetReg64(context, op.SrcA());
    Operand* b = GetCbuf64(context, op.CbufSlot(), op.CbufOffset());
    EmitFmul(context, Instruction::FP64, MultiplyScale::NoScale, a, b, op.Dest(), op.NegA(), false, op.WriteCC());
}

// --- HADD2 ---

void Hadd2R(EmitterContext& context) {
    auto op = context.GetOp<InstHadd2R>();
    // Each source has its own swizzle and modifiers, so A and B can draw on different halves of
    // their registers.
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), op.AbsA(), op.NegA());
    HalfPair b = HalfReg(context, op.SrcB(), op.BSwizzle(), op.AbsB(), op.NegB());
    EmitHadd2Hmul2(context, op.OFmt(), a, b, true, op.Dest(), op.Sat());
}

void Hadd2I(EmitterContext& context) {
    auto op = context.GetOp<InstHadd2I>();
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), op.AbsA(), op.NegA());
    HalfPair b = HalfImm(context, op.BimmH0(), op.BimmH1(), false, false);
    EmitHadd2Hmul2(context, op.OFmt(), a, b, true, op.Dest(), op.Sat());
}

void Hadd2C(EmitterContext& context) {
    auto op = context.GetOp<InstHadd2C>();
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), op.AbsA(), op.NegA());
    // Both halves of B are the same float: A = (1, 2) with a buffer value of 0.5 gives (1.5, 2.5).
    HalfPair b = HalfCbuf(context, op.CbufSlot(), op.CbufOffset(), op.AbsB(), op.NegB());
    EmitHadd2Hmul2(context, op.OFmt(), a, b, true, op.Dest(), op.Sat());
}

void Hadd232i(EmitterContext& context) {
    auto op = context.GetOp<InstHadd232i>();
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), false, op.NegA());
    HalfPair b = HalfImm32(context, op.Imm32(), false, false);
    // The output format is fixed to F16 here instead of being read from the instruction, as in the
    // other 32-bit immediate half forms.
    EmitHadd2Hmul2(context, OFmt::F16, a, b, true, op.Dest(), op.Sat());
}

// --- HMUL2 ---

void Hmul2R(EmitterContext& context) {
    auto op = context.GetOp<InstHmul2R>();
    // One negation is enough for a product, and this form puts it on B. Hmul2I puts it on A
    // instead, because its immediate pair gets no modifiers.
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), op.AbsA(), false);
    HalfPair b = HalfReg(context, op.SrcB(), op.BSwizzle(), op.AbsB(), op.NegB());
    EmitHadd2Hmul2(context, op.OFmt(), a, b, false, op.Dest(), op.Sat());
}

void Hmul2I(EmitterContext& context) {
    auto op = context.GetOp<InstHmul2I>();
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), op.AbsA(), op.NegA());
    HalfPair b = HalfImm(context, op.BimmH0(), op.BimmH1(), false, false);
    EmitHadd2Hmul2(context, op.OFmt(), a, b, false, op.Dest(), op.Sat());
}

void Hmul2C(EmitterContext& context) {
    auto op = context.GetOp<InstHmul2C>();
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), op.AbsA(), false);
    // The form's negation bit negates B.
    HalfPair b = HalfCbuf(context, op.CbufSlot(), op.CbufOffset(), op.AbsB(), op.NegA());
    EmitHadd2Hmul2(context, op.OFmt(), a, b, false, op.Dest(), op.Sat());
}

void Hmul232i(EmitterContext& context) {
    auto op = context.GetOp<InstHmul232i>();
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), false, false);
    HalfPair b = HalfImm32(context, op.Imm32(), false, false);
    EmitHadd2Hmul2(context, OFmt::F16, a, b, false, op.Dest(), op.Sat());
}

// --- HFMA2 ---

void Hfma2R(EmitterContext& context) {
    auto op = context.GetOp<InstHfma2R>();
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), false, false);
    // Negating B flips the sign of the product, so A needs no modifier; NegC acts on the addend
    // alone.
    HalfPair b = HalfReg(context, op.SrcB(), op.BSwizzle(), false, op.NegB());
    HalfPair c = HalfReg(context, op.SrcC(), op.CSwizzle(), false, op.NegC());
    EmitHfma2(context, op.OFmt(), a, b, c, op.Dest(), op.Sat());
}

void Hfma2I(EmitterContext& context) {
    auto op = context.GetOp<InstHfma2I>();
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), false, false);
    HalfPair b = HalfImm(context, op.BimmH0(), op.BimmH1(), false, false);
    HalfPair c = HalfReg(context, op.SrcC(), op.CSwizzle(), false, op.NegC());
    EmitHfma2(context, op.OFmt(), a, b, c, op.Dest(), op.Sat());
}

void Hfma2C(EmitterContext& context) {
    auto op = context.GetOp<InstHfma2C>();
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), false, false);
    // NegA is applied to the B pair, which gives the same product as negating A.
    HalfPair b = HalfCbuf(context, op.CbufSlot(), op.CbufOffset(), false, op.NegA());
    HalfPair c = HalfReg(context, op.SrcC(), op.CSwizzle(), false, op.NegC());
    EmitHfma2(context, op.OFmt(), a, b, c, op.Dest(), op.Sat());
}

void Hfma2Rc(EmitterContext& context) {
    auto op = context.GetOp<InstHfma2Rc>();
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), false, false);
    // The SrcC register serves as the second factor and takes the product's sign from NegA, while
    // the buffer word below is the addend and takes NegC.
    HalfPair b = HalfReg(context, op.SrcC(), op.CSwizzle(), false, op.NegA());
    HalfPair c = HalfCbuf(context, op.CbufSlot(), op.CbufOffset(), false, op.NegC());
    EmitHfma2(context, op.OFmt(), a, b, c, op.Dest(), op.Sat());
}

// HFMA2's 32-bit immediate form: the addend is the destination register itself.
void Hfma232i(EmitterContext& context) {
    auto op = context.GetOp<InstHfma232i>();
    HalfPair a = HalfReg(context, op.SrcA(), op.ASwizzle(), false, false);
    HalfPair b = HalfImm32(context, op.Imm32(), false, false);
    // The destination is read and written with matching F16 layouts, so the result of one such
    // instruction can be the addend of the next.
    HalfPair c = HalfReg(context, op.Dest(), HalfSwizzle::F16, false, op.NegC());
    EmitHfma2(context, OFmt::F16, a, b, c, op.Dest(), false);
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
