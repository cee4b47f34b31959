// PRMT: each byte of the result is a byte of the eight that Ra (bytes 0-3) and Rc (bytes 4-7)
// hold. In the default mode (0, bits 48..50) nibble i of operand B picks result byte i: bits 0..2
// the byte, bit 3 replaces it by copies of its sign bit. The other modes take only bits 0..1 of B
// (c below) and pick the byte of result byte i by a fixed rule:
//   1 forward extract    (c + i) mod 8       4 clamp to the left    max(c, i)
//   2 backward extract   (c - i) mod 8       5 clamp to the right   min(c, i)
//   3 replicate a byte   c                   6 replicate a half     2 * (c mod 2) + i mod 2
// Mode 7 names no rule and fails the job.
#include <algorithm>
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

constexpr int ModeIndex = 0;
constexpr int ModeForward = 1;
constexpr int ModeBackward = 2;
constexpr int ModeReplicate8 = 3;
constexpr int ModeClampLeft = 4;
constexpr int ModeClampRight = 5;
constexpr int ModeReplicate16 = 6;

void CheckMode(EmitterContext& context, int mode) {
    if (mode > ModeReplicate16) NotSupported(context, "PRMT with mode " + std::to_string(mode));
}

// The byte (0..7) that result byte i takes in a mode other than the default, for c = bits 0..1 of B.
int ModeByte(int mode, int c, int i) {
    switch (mode) {
    case ModeForward: return (c + i) & 7;
    case ModeBackward: return (c - i) & 7;
    case ModeReplicate8: return c;
    case ModeClampLeft: return std::max(c, i);
    case ModeClampRight: return std::min(c, i);
    case ModeReplicate16: return (c & 1) * 2 + (i & 1);
    default: throw NotImplementedException("PRMT with mode " + std::to_string(mode) + " is not supported.");
    }
}

// The same with c known only at run time.
Operand* ModeByteOperand(EmitterContext& context, int mode, Operand* c, int i) {
    switch (mode) {
    case ModeForward: {
        Operand* sum = context.IAdd(c, Const(context, i));
        return context.BitwiseAnd(sum, Const(context, 7));
    }
    case ModeBackward: {
        Operand* difference = context.ISubtract(c, Const(context, i));
        return context.BitwiseAnd(difference, Const(context, 7));
    }
    case ModeReplicate8: return c;
    case ModeClampLeft: return context.IMaximumU32(c, Const(context, i));
    case ModeClampRight: return context.IMinimumU32(c, Const(context, i));
    case ModeReplicate16: {
        Operand* half = context.BitwiseAnd(c, Const(context, 1));
        Operand* first = context.ShiftLeft(half, Const(context, 1));
        return context.BitwiseOr(first, Const(context, i & 1));
    }
    default: throw NotImplementedException("PRMT with mode " + std::to_string(mode) + " is not supported.");
    }
}

// Byte index (0..7, known only at run time) of the eight.
Operand* ByteAt(EmitterContext& context, Operand* a, Operand* c, Operand* index) {
    Operand* high = context.BitwiseAnd(index, Const(context, 4));
    Operand* fromC = context.ICompareNotEqual(high, Const(context, 0));
    Operand* source = context.ConditionalSelect(fromC, c, a);
    Operand* byteIndex = context.BitwiseAnd(index, Const(context, 3));
    Operand* shift = context.ShiftLeft(byteIndex, Const(context, 3));
    return context.BitfieldExtractU32(source, shift, Const(context, 8));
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

void EmitPrmt(EmitterContext& context, int mode, Operand* a, Operand* selector, Operand* c, int rd) {
    bool known = selector->Type == OperandType::Constant;
    auto bits = static_cast<uint32_t>(selector->Value);
    Operand* control = nullptr;
    if (mode != ModeIndex && !known) control = context.BitwiseAnd(selector, Const(context, 3));
    Operand* result = nullptr;
    for (int i = 0; i < 4; i++) {
        Operand* byte = nullptr;
        if (mode == ModeIndex) {
            byte = known ? ConstantByte(context, a, c, static_cast<int>((bits >> (i * 4)) & 0xFu))
                         : SelectedByte(context, a, selector, c, i);
        } else if (known) {
            byte = ConstantByte(context, a, c, ModeByte(mode, static_cast<int>(bits & 3), i));
        } else {
            Operand* index = ModeByteOperand(context, mode, control, i);
            byte = ByteAt(context, a, c, index);
        }
        result = i == 0 ? byte : context.BitfieldInsert(result, byte, Const(context, i * 8), Const(context, 8));
    }
    context.Copy(GetReg(context, rd), result);
}

} // namespace

void PrmtR(EmitterContext& context) {
    auto op = context.GetOp<InstPrmtR>();
    CheckMode(context, op.PMode());
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitPrmt(context, op.PMode(), srcA, srcB, srcC, op.Dest());
}

void PrmtI(EmitterContext& context) {
    auto op = context.GetOp<InstPrmtI>();
    CheckMode(context, op.PMode());
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm(context, op.Imm20());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitPrmt(context, op.PMode(), srcA, srcB, srcC, op.Dest());
}

void PrmtC(EmitterContext& context) {
    auto op = context.GetOp<InstPrmtC>();
    CheckMode(context, op.PMode());
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitPrmt(context, op.PMode(), srcA, srcB, srcC, op.Dest());
}

void PrmtRc(EmitterContext& context) {
    auto op = context.GetOp<InstPrmtRc>();
    CheckMode(context, op.PMode());
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcC());
    Operand* srcC = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitPrmt(context, op.PMode(), srcA, srcB, srcC, op.Dest());
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
