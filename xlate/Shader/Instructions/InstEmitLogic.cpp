// LOP, LOP32I and LOP3.
#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstEmitAluHelper.h"
#include "Shader/Instructions/InstEmitHelper.h"
#include "Shader/Instructions/InstViews.h"
#include "Shader/Instructions/Lop3Expression.h"
#include "Shader/Translation/EmitterContext.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

using namespace Decoders;
using namespace InstEmitHelper;
using namespace InstEmitAluHelper;
using Translation::EmitterContext;

namespace {

// Translates the bitwise logic instructions into IR operations. Each public handler decodes its
// instruction view, fetches the operands from registers, an immediate or a constant buffer, and
// passes them to one of two shared emitters: EmitLop for two inputs and an operation code,
// EmitLop3 for three inputs and a truth table. Both emitters compute one result, then derive the
// optional predicate, the destination register and the condition flags from it, so a new operand
// form needs only a handler.
constexpr int PredicateTrue = 7;

// Tests the result as a whole word, not bit by bit: 0x00000100 gives false for Z and true for the
// default case. When pd is 7 nothing is emitted and predicateOp is not looked at.
void EmitLopPredWrite(EmitterContext& context, Operand* result, PredicateOp predicateOp, int pd) {
    if (pd == PredicateTrue) return;
    Operand* value = nullptr;
    switch (predicateOp) {
    case PredicateOp::F: value = Const(context, 0); break;
    // True is the constant with all bits set, false is 0.
    case PredicateOp::T: value = Const(context, -1); break;
    case PredicateOp::Z: value = context.ICompareEqual(result, Const(context, 0)); break;
    default: value = context.ICompareNotEqual(result, Const(context, 0)); break;
    }
    SetPredicate(context, value, pd);
}

// The inversions come before the operation, so And with invertB computes A & ~B: for A = 0xC and B
// = 0xA the result is 0xC & 0xFFFFFFF5 = 0x4.
void EmitLop(EmitterContext& context, LogicOp logicOp, PredicateOp predicateOp, Operand* srcA, Operand* srcB, int rd,
             int destPred, bool invertA, bool invertB, bool extended, bool writeFlags) {
    if (invertA) srcA = context.BitwiseNot(srcA);
    if (invertB) srcB = context.BitwiseNot(srcB);
    Operand* res = nullptr;
    switch (logicOp) {
    case LogicOp::And: res = context.BitwiseAnd(srcA, srcB); break;
    case LogicOp::Or: res = context.BitwiseOr(srcA, srcB); break;
    case LogicOp::Xor: res = context.BitwiseExclusiveOr(srcA, srcB); break;
    // Passes B through and ignores A; with invertB set this yields ~B.
    default: res = srcB; break;
    }
    EmitLopPredWrite(context, res, predicateOp, destPred);
    SetDest(context, res, rd, false);
    // The extended flag matters only here: it does not change the computed result.
    SetZnFlags(context, res, writeFlags, extended);
}

// There are no inversion arguments, as a truth table over three input bits can already express an
// inverted input.
void EmitLop3(EmitterContext& context, Operand* srcA, Operand* srcB, Operand* srcC, int table,
              PredicateOp predicateOp, int destPred, int rd, bool extended, bool writeFlags) {
    Operand* res = Lop3Expression::GetFromTruthTable(context, srcA, srcB, srcC, table);
    EmitLopPredWrite(context, res, predicateOp, destPred);
    SetDest(context, res, rd, false);
    SetZnFlags(context, res, writeFlags, extended);
}

} // namespace

void LopR(EmitterContext& context) {
    auto op = context.GetOp<InstLopR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    EmitLop(context, op.LogicOp(), op.PredicateOp(), srcA, srcB, op.Dest(), op.DestPred(), op.NegA(), op.NegB(),
            op.X(), op.WriteCC());
}

void LopI(EmitterContext& context) {
    auto op = context.GetOp<InstLopI>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm(context, op.Imm20());
    EmitLop(context, op.LogicOp(), op.PredicateOp(), srcA, srcB, op.Dest(), op.DestPred(), op.NegA(), op.NegB(),
            op.X(), op.WriteCC());
}

void LopC(EmitterContext& context) {
    auto op = context.GetOp<InstLopC>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitLop(context, op.LogicOp(), op.PredicateOp(), srcA, srcB, op.Dest(), op.DestPred(), op.NegA(), op.NegB(),
            op.X(), op.WriteCC());
}

void Lop32i(EmitterContext& context) {
    auto op = context.GetOp<InstLop32i>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm32(context, op.Imm32());
    // This form writes no predicate: destination 7 makes EmitLopPredWrite return early, so the F
    // passed here has no effect.
    EmitLop(context, op.LogicOp(), PredicateOp::F, srcA, srcB, op.Dest(), PredicateTrue, op.NegA(), op.NegB(),
            op.X(), op.WriteCC());
}

void Lop3R(EmitterContext& context) {
    auto op = context.GetOp<InstLop3R>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitLop3(context, srcA, srcB, srcC, op.Imm8(), op.PredicateOp(), op.DestPred(), op.Dest(), op.X(),
             op.WriteCC());
}

void Lop3I(EmitterContext& context) {
    auto op = context.GetOp<InstLop3I>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm(context, op.Imm20());
    Operand* srcC = GetReg(context, op.SrcC());
    // As in Lop32i, F is a mere filler beside destination 7. Extended is fixed to false, unlike in
    // Lop3R.
    EmitLop3(context, srcA, srcB, srcC, op.Imm8(), PredicateOp::F, PredicateTrue, op.Dest(), false, op.WriteCC());
}

void Lop3C(EmitterContext& context) {
    auto op = context.GetOp<InstLop3C>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitLop3(context, srcA, srcB, srcC, op.Imm8(), PredicateOp::F, PredicateTrue, op.Dest(), false, op.WriteCC());
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
