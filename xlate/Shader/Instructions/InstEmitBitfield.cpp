// BFE, BFI, FLO and POPC.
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

// Keeps the field inside the word: size <= 32 - min(position, 32), position <= 31.
void ClampBitfield(EmitterContext& context, Operand*& position, Operand*& size) {
    // A position past the word counts as 32, so the subtraction that follows cannot go below zero:
    // position 40 leaves room for 0 bits, position 28 for 4.
    Operand* start = context.IMinimumU32(position, Const(context, 32));
    Operand* room = context.ISubtract(Const(context, 32), start);
    size = context.IMinimumU32(size, room);
    // This comes last because the room must be worked out from the position before it is held to
    // 31. With position 40 and size 8, clamping to 31 first would leave a field of one bit instead
    // of an empty one.
    position = context.IMinimumU32(position, Const(context, 31));
}

// B packs the position in bits 0..7 and the size in bits 8..15.
bool FieldFits(const Operand* srcB) {
    // Only a constant can be judged while translating. A false answer is no error: it makes the
    // callers emit the clamps.
    if (srcB->Type != OperandType::Constant) return false;
    auto value = static_cast<uint32_t>(srcB->Value);
    // 0x0808 is position 8 and size 8, ends at bit 16 and fits; 0x081C is position 28 and size 8,
    // would end at bit 36 and does not. Bits 16 and up are ignored, as the emitters ignore them.
    return (value & 0xFFu) + ((value >> 8) & 0xFFu) <= 32;
}

// Extracts the field of srcA that srcB describes. Clamping alone serves the unsigned form, whose
// bits beyond the word read as 0; the signed form needs a further select for fields that start
// outside the word.
void EmitBfe(EmitterContext& context, Operand* srcA, Operand* srcB, int rd, bool bitReverse, bool isSigned) {
    // Reversal comes before everything else, so the position counts from the top bit of the
    // original value, and the sign fill below uses the reversed word too.
    if (bitReverse) srcA = context.BitfieldReverse(srcA);
    Operand* position = context.BitwiseAnd(srcB, Const(context, 0xFF));
    Operand* size = context.BitfieldExtractU32(srcB, Const(context, 8), Const(context, 8));
    bool fits = FieldFits(srcB);
    // ClampBitfield replaces both operands through its references, and the tests for a field
    // outside the word need the values from before.
    Operand* unclampedPosition = position;
    Operand* unclampedSize = size;
    if (!fits) ClampBitfield(context, position, size);
    Operand* res = isSigned ? context.BitfieldExtractS32(srcA, position, size)
                            : context.BitfieldExtractU32(srcA, position, size);
    // A signed field that only runs over the end needs no help from this: position 28 and size 8
    // become size 4, whose top bit is already bit 31.
    if (!fits && isSigned) {
        // A signed field that starts at bit 32 or above is all sign bits (nothing when empty).
        Operand* outside = context.ICompareGreaterOrEqualUnsigned(unclampedPosition, Const(context, 32));
        Operand* empty = context.ICompareEqual(unclampedSize, Const(context, 0));
        Operand* sign = context.ShiftRightS32(srcA, Const(context, 31));
        Operand* fill = context.ConditionalSelect(empty, Const(context, 0), sign);
        // For position 40 and size 8 the clamped extraction has size 0 and gives 0; the select
        // puts 0 or -1 in its place, by bit 31 of srcA.
        res = context.ConditionalSelect(outside, fill, res);
    }
    SetDest(context, res, rd, false);
}

// srcC is the base word, and the low bits of srcA replace its field. A field that starts at bit 32
// or above is clamped to size 0, so srcC passes through unchanged.
void EmitBfi(EmitterContext& context, Operand* srcA, Operand* srcB, Operand* srcC, int rd) {
    Operand* position = context.BitwiseAnd(srcB, Const(context, 0xFF));
    Operand* size = context.BitfieldExtractU32(srcB, Const(context, 8), Const(context, 8));
    if (!FieldFits(srcB)) ClampBitfield(context, position, size);
    Operand* res = context.BitfieldInsert(srcC, srcA, position, size);
    SetDest(context, res, rd, false);
}

// Gives the index of the highest significant bit, or with shiftAmount the left shift that would
// bring the highest set bit to bit 31.
void EmitFlo(EmitterContext& context, Operand* src, int rd, bool invert, bool shiftAmount, bool isSigned) {
    if (invert) src = context.BitwiseNot(src);
    Operand* res = nullptr;
    if (shiftAmount) {
        // Reversal turns the highest set bit into the lowest: 0x00010000 has bit 16 set, reversed
        // it has bit 15, and 15 is the shift that moves bit 16 to bit 31.
        Operand* reversed = context.BitfieldReverse(src);
        res = context.FindLSB(reversed);
    } else {
        // The signed search looks for the highest 0 bit of a negative value: 0xFFFF0000 gives 15
        // signed and 31 unsigned.
        res = isSigned ? context.FindMSBS32(src) : context.FindMSBU32(src);
    }
    SetDest(context, res, rd, false);
}

void EmitPopc(EmitterContext& context, Operand* src, int rd, bool invert) {
    // The complement makes the count one of clear bits: 0x0000000F gives 4 as it stands and 28
    // inverted.
    if (invert) src = context.BitwiseNot(src);
    Operand* res = context.BitCount(src);
    SetDest(context, res, rd, false);
}

} // namespace

void BfeR(EmitterContext& context) {
    auto op = context.GetOp<InstBfeR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    EmitBfe(context, srcA, srcB, op.Dest(), op.Brev(), op.Signed());
}

void BfeI(EmitterContext& context) {
    auto op = context.GetOp<InstBfeI>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm(context, op.Imm20());
    EmitBfe(context, srcA, srcB, op.Dest(), op.Brev(), op.Signed());
}

void BfeC(EmitterContext& context) {
    auto op = context.GetOp<InstBfeC>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitBfe(context, srcA, srcB, op.Dest(), op.Brev(), op.Signed());
}

void BfiR(EmitterContext& context) {
    auto op = context.GetOp<InstBfiR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitBfi(context, srcA, srcB, srcC, op.Dest());
}

void BfiI(EmitterContext& context) {
    auto op = context.GetOp<InstBfiI>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm(context, op.Imm20());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitBfi(context, srcA, srcB, srcC, op.Dest());
}

void BfiC(EmitterContext& context) {
    auto op = context.GetOp<InstBfiC>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    Operand* srcC = GetReg(context, op.SrcC());
    EmitBfi(context, srcA, srcB, srcC, op.Dest());
}

// Here the register SrcC holds the packed position and size and the constant buffer supplies the
// base word, the reverse of BfiC.
void BfiRc(EmitterContext& context) {
    auto op = context.GetOp<InstBfiRc>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcC());
    Operand* srcC = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitBfi(context, srcA, srcB, srcC, op.Dest());
}

void FloR(EmitterContext& context) {
    auto op = context.GetOp<InstFloR>();
    Operand* src = GetReg(context, op.SrcB());
    // NegB asks for a bitwise complement in EmitFlo, not an arithmetic negation; the same holds
    // for the POPC forms.
    EmitFlo(context, src, op.Dest(), op.NegB(), op.Sh(), op.Signed());
}

void FloI(EmitterContext& context) {
    auto op = context.GetOp<InstFloI>();
    Operand* src = GetImm(context, op.Imm20());
    EmitFlo(context, src, op.Dest(), op.NegB(), op.Sh(), op.Signed());
}

void FloC(EmitterContext& context) {
    auto op = context.GetOp<InstFloC>();
    Operand* src = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitFlo(context, src, op.Dest(), op.NegB(), op.Sh(), op.Signed());
}

void PopcR(EmitterContext& context) {
    auto op = context.GetOp<InstPopcR>();
    Operand* src = GetReg(context, op.SrcB());
    EmitPopc(context, src, op.Dest(), op.NegB());
}

void PopcI(EmitterContext& context) {
    auto op = context.GetOp<InstPopcI>();
    Operand* src = GetImm(context, op.Imm20());
    EmitPopc(context, src, op.Dest(), op.NegB());
}

void PopcC(EmitterContext& context) {
    auto op = context.GetOp<InstPopcC>();
    Operand* src = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitPopc(context, src, op.Dest(), op.NegB());
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
