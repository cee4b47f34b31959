// MUFU, RRO and NOP.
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

// The high word of op applied to the double whose high word is high (low word 0).
template <typename Op>
Operand* HighWordOp(EmitterContext& context, Operand* high, Op op) {
    // The low word is not available to the instruction, so it is taken as 0. For 2.0 the high word
    // is 0x40000000; its reciprocal 0.5 gives back 0x3FE00000.
    Operand* value = context.PackDouble2x32(Const(context, 0), high);
    Operand* res = op(value);
    // Index 1 is the high word; the low word of the result is dropped.
    return context.UnpackDouble2x32(res, 1);
}

void EmitRro(EmitterContext& context, Operand* srcB, int rd, bool absolute, bool negate) {
    // No range reduction: the MUFU that follows works on the value itself.
    Operand* res = FPAbsNeg(context, srcB, absolute, negate);
    SetDest(context, res, rd, false);
}

} // namespace

// The order is fixed: source modifiers, then the operation, then saturation, then the write to
// Dest.
void Mufu(EmitterContext& context) {
    auto op = context.GetOp<InstMufu>();
    Operand* srcA = GetReg(context, op.SrcA());
    // For Rcp64h and Rsq64h srcA is the high word of a double, whose sign is bit 31 just as in a
    // float.
    srcA = FPAbsNeg(context, srcA, op.AbsA(), op.NegA());
    Operand* res = nullptr;
    switch (op.MufuOp()) {
    case MufuOp::Cos: res = context.FPCosine(srcA); break;
    case MufuOp::Sin: res = context.FPSine(srcA); break;
    case MufuOp::Ex2: res = context.FPExponentB2(srcA); break;
    case MufuOp::Lg2: res = context.FPLogarithmB2(srcA); break;
    case MufuOp::Rcp: res = context.FPDivide(context.ConstantFloat(1.0f), srcA, Instruction::FP32); break;
    case MufuOp::Rsq: res = context.FPReciprocalSquareRoot(srcA, Instruction::FP32); break;
    case MufuOp::Rcp64h:
        res = HighWordOp(context, srcA, [&](Operand* value) {
            // The dividend must be a double as well, since the division is done in FP64.
            Operand* one = context.PackDouble2x32(1.0);
            return context.FPDivide(one, value, Instruction::FP64);
        });
        break;
    case MufuOp::Rsq64h:
        res = HighWordOp(context, srcA,
                         [&](Operand* value) { return context.FPReciprocalSquareRoot(value, Instruction::FP64); });
        break;
    case MufuOp::Sqrt: res = context.FPSquareRoot(srcA); break;
    default: InvalidEncoding(context, "Invalid MUFU operation \"" + std::to_string(static_cast<int>(op.MufuOp())) + "\"");
    }
    // Saturation clamps the result, not the source: Rcp of 0.5 gives 2.0, which becomes 1.0.
    if (op.Sat()) res = context.FPSaturate(res, Instruction::FP32);
    SetDest(context, res, op.Dest(), false);
}

// Only the absolute value and negation of the source reach Dest, so a following Sin or Cos
// receives the angle unscaled.
void RroR(EmitterContext& context) {
    auto op = context.GetOp<InstRroR>();
    EmitRro(context, GetReg(context, op.SrcB()), op.Dest(), op.AbsB(), op.NegB());
}

void RroI(EmitterContext& context) {
    auto op = context.GetOp<InstRroI>();
    // The immediate is read as a float because EmitRro applies float modifiers to it.
    EmitRro(context, GetImmFp32(context, op.Imm20()), op.Dest(), op.AbsB(), op.NegB());
}

void RroC(EmitterContext& context) {
    auto op = context.GetOp<InstRroC>();
    EmitRro(context, GetCbuf(context, op.CbufSlot(), op.CbufOffset()), op.Dest(), op.AbsB(), op.NegB());
}

// Fetches the instruction view and discards it, so no code is emitted.
void Nop(EmitterContext& context) { (void)context.GetOp<InstNop>(); }

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
