// PRMT: each byte of the result is a byte of the eight that Ra (bytes 0-3) and Rc (bytes 4-7)
// hold, chosen by one selector nibble of operand B (nibble i for result byte i): bits 0..2 pick
// the byte, bit 3 replaces it by copies of its sign bit. The other modes of the instruction
// (bits 48..50) are not built; they fail the job.
#include <cstdint>
#include <string>

#include "Common/Failures.h"
#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstEmitAluHelper.h"
#include "Shader/Instructions/InstEmitHelper.h"
#include "Shader/Instructions/InstViews.h"
#include "Shader/IntermediateRepresentation/OperandType.h"
#include "Shader/Translation/EmitterContext.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

using namespace Decoders;
using namespace InstEmitHelper;
using namespace InstEmitAluHelper;
using IntermediateRepresentation::OperandType;
using Translation::EmitterContext;

namespace {

void CheckMode(int mode) {
    if (mode != 0) throw NotImplementedException("PRMT with mode " + std::to_string(mode) + " is not supported.");
}

// Result byte from a selector nibble known at translation time.
Operand* ConstantByte(EmitterContext& context, Operand* a, Operand* c, int nibble) {
    Operand* source = (nibble & 4) != 0 ? c : a;
    int shift = (nibble & 3) * 8;
    if ((nibble & 8) == 0) return context.BitfieldExtractU32(source, Const(context, shift), Const(context, 8));
    Operand* sign = context.BitfieldExtractS32(source, Const(context, shift + 7), Const(context, 1));
    return context.BitwiseAnd(sign, Const(context, 0xFF));
}

// Result byte i from the selector's nibble i at run time.
Operand* SelectedByte(EmitterContext& context, Operand* a, Operand* selector, Operand* c, int i) {
    Operand* nibble = context.BitfieldExtractU32(selector, Const(context, i * 4), Const(context, 4));
    Operand* high = context.BitwiseAnd(nibble, Const(context, 4));
    Operand* fromC = context.ICompareNotEqual(high, Const(context, 0));
    Operand* source = context.ConditionalSelect(fromC, c, a);
    Operand* byteIndex = context.BitwiseAnd(nibble, Const(context, 3));
    Operand* shift = context.ShiftLeft(byteIndex, Const(context, 3));
    Operand* plain = context.BitfieldExtractU32(source, shift, Const(context, 8));
    Operand* signBit = context.IAdd(shift, Const(context, 7));
    Operand* sign = context.BitfieldExtractS32(source, signBit, Const(context, 1));
    Operand* signByte = context.BitwiseAnd(sign, Const(context, 0xFF));
    Operand* replicate = context.BitwiseAnd(nibble, Const(context, 8));
    Operand* isReplicate = context.ICompareNotEqual(replicate, Const(context, 0));
    return context.ConditionalSelect(isReplicate, signByte, plain);
}

void EmitPrmt(EmitterContext& context, Operand* a, Operand* selector, Operand* c, int rd) {
    bool known = selector->Type == OperandType::Constant;
    auto bits = static_cast<uint32_t>(selector->Value);
    Operand* result = nullptr;
    for (int i = 0; i < 4; i++) {
        Operand* byte = known ? ConstantByte(context, a, c, static_cast<int>((bits >> (i * 4)) & 0xFu))
                              : SelectedByte(context, a, selector, c, i);
        result = i == 0 ? byte : context.BitfieldInsert(result, byte, Const(context, i * 8), Const(context, 8));
    }
    context.Copy(GetReg(context, rd), result);
}

} // namespace

void PrmtR(EmitterContext& context) {
    auto op = context.GetOp<InstPrmtR>();
    CheckMode(op.PMode());
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitPrmt(context, srcA, srcB, srcC, op.Dest());
}

void PrmtI(EmitterContext& context) {
    auto op = context.GetOp<InstPrmtI>();
    CheckMode(op.PMode());
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm(context, op.Imm20());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitPrmt(context, srcA, srcB, srcC, op.Dest());
}

void PrmtC(EmitterContext& context) {
    auto op = context.GetOp<InstPrmtC>();
    CheckMode(op.PMode());
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitPrmt(context, srcA, srcB, srcC, op.Dest());
}

void PrmtRc(EmitterContext& context) {
    auto op = context.GetOp<InstPrmtRc>();
    CheckMode(op.PMode());
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcC());
    Operand* srcC = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitPrmt(context, srcA, srcB, srcC, op.Dest());
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
