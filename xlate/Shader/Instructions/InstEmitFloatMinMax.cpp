// FMNMX and DMNMX: the minimum when the selecting predicate is true, else the maximum.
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

// The caller builds both operands at the width isFP64 states, 32-bit values or packed 64-bit ones,
// because every step below picks its operation from that flag. Minimum and maximum are both
// computed and one is selected afterwards, so the instruction needs no branch.
void EmitFmnmx(EmitterContext& context, Operand* srcA, Operand* srcB, int srcPred, bool srcPredInv, int rd,
               bool absA, bool negA, bool absB, bool negB, bool writeCC, bool isFP64) {
    Instruction type = isFP64 ? Instruction::FP64 : Instruction::FP32;
    // The inversion is folded in here, so a true predicate with srcPredInv set ends up selecting
    // the maximum.
    Operand* pred = GetPredicate(context, srcPred, srcPredInv);
    // The modifiers apply before the comparison, so the result carries them. With a = -5 under
    // absA and b = 3, the minimum is 3 and the maximum is 5.
    srcA = isFP64 ? FPAbsNeg64(context, srcA, absA, negA) : FPAbsNeg(context, srcA, absA, negA);
    srcB = isFP64 ? FPAbsNeg64(context, srcB, absB, negB) : FPAbsNeg(context, srcB, absB, negB);
    Operand* min = context.FPMinimum(srcA, srcB, type);
    Operand* max = context.FPMaximum(srcA, srcB, type);
    Operand* res = context.ConditionalSelect(pred, min, max);
    // The destination is written only after both sources have been used, so rd may name the same
    // register as a source. The flags are then taken from res and not from the register.
    SetDest(context, res, rd, isFP64);
    SetFPZnFlags(context, res, writeCC, type);
}

} // namespace

void FmnmxR(EmitterContext& context) {
    auto op = context.GetOp<InstFmnmxR>();
    Operand* a = GetReg(context, op.SrcA());
    Operand* b = GetReg(context, op.SrcB());
    EmitFmnmx(context, a, b, op.SrcPred(), op.SrcPredInv(), op.Dest(), op.AbsA(), op.NegA(), op.AbsB(), op.NegB(),
              op.WriteCC(), false);
}

void FmnmxI(EmitterContext& context) {
    auto op = context.GetOp<InstFmnmxI>();
    Operand* a = GetReg(context, op.SrcA());
    // The immediate supplies the top 20 bits of the float.
    Operand* b = GetImmFp32(context, op.Imm20());
    EmitFmnmx(context, a, b, op.SrcPred(), op.SrcPredInv(), op.Dest(), op.AbsA(), op.NegA(), op.AbsB(), op.NegB(),
              op.WriteCC(), false);
}

void FmnmxC(EmitterContext& context) {
    auto op = context.GetOp<InstFmnmxC>();
    Operand* a = GetReg(context, op.SrcA());
    // An out-of-range slot throws here, before any arithmetic is emitted.
    Operand* b = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitFmnmx(context, a, b, op.SrcPred(), op.SrcPredInv(), op.Dest(), op.AbsA(), op.NegA(), op.AbsB(), op.NegB(),
              op.WriteCC(), false);
}

void DmnmxR(EmitterContext& context) {
    auto op = context.GetOp<InstDmnmxR>();
    // Each source is a register pair joined into one 64-bit value, which is what passing true for
    // isFP64 requires.
    Operand* a = GetReg64(context, op.SrcA());
    Operand* b = GetReg64(context, op.SrcB());
    EmitFmnmx(context, a, b, op.SrcPred(), op.SrcPredInv(), op.Dest(), op.AbsA(), op.NegA(), op.AbsB(), op.NegB(),
              op.WriteCC(), true);
}

void DmnmxI(EmitterContext& context) {
    auto op = context.GetOp<InstDmnmxI>();
    Operand* a = GetReg64(context, op.SrcA());
    Operand* b = GetImmFp64(context, op.Imm20());
    EmitFmnmx(context, a, b, op.SrcPred(), op.SrcPredInv(), op.Dest(), op.AbsA(), op.NegA(), op.AbsB(), op.NegB(),
              op.WriteCC(), true);
}

void DmnmxC(EmitterContext& context) {
    auto op = context.GetOp<InstDmnmxC>();
    Operand* a = GetReg64(context, op.SrcA());
    // The 64-bit operand spans two neighbouring constant buffer words, the low word first.
    Operand* b = GetCbuf64(context, op.CbufSlot(), op.CbufOffset());
    EmitFmnmx(context, a, b, op.SrcPred(), op.SrcPredInv(), op.Dest(), op.AbsA(), op.NegA(), op.AbsB(), op.NegB(),
              op.WriteCC(), true);
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
