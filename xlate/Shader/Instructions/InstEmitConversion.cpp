// F2F, F2I, I2F and I2I.
#include <algorithm>
#include <array>
#include <string>

#include "Common/Failures.h"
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

[[noreturn]] void InvalidFloatType(DstFmt format) {
    throw ArgumentException("Invalid floating point type \"" + std::to_string(static_cast<int>(format)) + "\".");
}

// A format field of 0 names no float format; such an instruction fails the translation before
// anything is emitted for it.
void CheckFloatFormat(DstFmt format) {
    if (format != DstFmt::F16 && format != DstFmt::F32 && format != DstFmt::F64) InvalidFloatType(format);
}

Instruction TypeOf(DstFmt format) { return format == DstFmt::F64 ? Instruction::FP64 : Instruction::FP32; }

Operand* HalfOf(EmitterContext& context, Operand* packed, bool high) {
    std::array<Operand*, 2> halves = GetHalfUnpacked(context, packed, HalfSwizzle::F16);
    return halves[high ? 1 : 0];
}

Operand* UnpackReg(EmitterContext& context, DstFmt format, bool high, int reg) {
    switch (format) {
    case DstFmt::F32: return GetReg(context, reg);
    case DstFmt::F16: return HalfOf(context, GetReg(context, reg), high);
    case DstFmt::F64: return GetReg64(context, reg);
    default: InvalidFloatType(format);
    }
}

Operand* UnpackCbuf(EmitterContext& context, DstFmt format, bool high, int slot, int offset) {
    switch (format) {
    case DstFmt::F32: return GetCbuf(context, slot, offset);
    case DstFmt::F16: return HalfOf(context, GetCbuf(context, slot, offset), high);
    case DstFmt::F64: return GetCbuf64(context, slot, offset);
    default: InvalidFloatType(format);
    }
}

Operand* UnpackImm(EmitterContext& context, DstFmt format, bool high, int imm32) {
    switch (format) {
    case DstFmt::F32: return Const(context, imm32);
    case DstFmt::F16: return HalfOf(context, Const(context, imm32), high);
    case DstFmt::F64: return context.PackDouble2x32(Const(context, 0), Const(context, imm32));
    default: InvalidFloatType(format);
    }
}

void WriteFP(EmitterContext& context, DstFmt format, Operand* value, int rd) {
    switch (format) {
    case DstFmt::F32: SetDest(context, value, rd, false); break;
    case DstFmt::F16: {
        Operand* packed = context.PackHalf2x16(value, Const(context, 0));
        SetDest(context, packed, rd, false);
        break;
    }
    case DstFmt::F64: SetDest(context, value, rd, true); break;
    default: InvalidFloatType(format);
    }
}

int Imm20AsFloatBits(int imm20) { return static_cast<int>((static_cast<uint32_t>(imm20) & 0xFFFFFu) << 12); }

void EmitF2F(EmitterContext& context, DstFmt srcType, DstFmt dstType, IntegerRound roundingMode, Operand* src,
             int rd, bool absolute, bool negate, bool saturate) {
    Instruction srcFpType = TypeOf(srcType);
    if (absolute) src = context.FPAbsolute(src, srcFpType);
    if (negate) src = context.FPNegate(src, srcFpType);
    Instruction dstFpType = TypeOf(dstType);
    if (srcType == dstType) {
        switch (static_cast<int>(roundingMode)) {
        case 4: src = context.FPRound(src, dstFpType); break;
        case 5: src = context.FPFloor(src, dstFpType); break;
        case 6: src = context.FPCeiling(src, dstFpType); break;
        case 7: src = context.FPTruncate(src, dstFpType); break;
        default: break;
        }
    }
    // A half travels as a 32-bit float, so F16 <-> F64 converts through FP32 like F32 <-> F64.
    if (srcFpType == Instruction::FP32 && dstFpType == Instruction::FP64) {
        src = context.FP32ConvertToFP64(src);
    } else if (srcFpType == Instruction::FP64 && dstFpType == Instruction::FP32) {
        src = context.FP64ConvertToFP32(src);
    }
    if (saturate) src = context.FPSaturate(src, dstFpType);
    WriteFP(context, dstType, src, rd);
}

bool IsSignedDst(IDstFmt type) { return type == IDstFmt::S16 || type == IDstFmt::S32 || type == IDstFmt::S64; }

void EmitF2I(EmitterContext& context, DstFmt srcType, IDstFmt dstType, RoundMode2 roundingMode, Operand* src,
             int rd, bool absolute, bool negate) {
    if (dstType == IDstFmt::U64) Log(context, "Unimplemented 64-bits F2I.");
    Instruction fpType = TypeOf(srcType);
    bool isSigned = IsSignedDst(dstType);
    if (absolute) src = context.FPAbsolute(src, fpType);
    if (negate) src = context.FPNegate(src, fpType);
    switch (static_cast<int>(roundingMode) & 3) {
    case 0: src = context.FPRound(src, fpType); break;
    case 1: src = context.FPFloor(src, fpType); break;
    case 2: src = context.FPCeiling(src, fpType); break;
    default: src = context.FPTruncate(src, fpType); break;
    }
    if (!isSigned) {
        Operand* zero = fpType == Instruction::FP64 ? context.PackDouble2x32(0.0) : Const(context, 0);
        src = context.FPMaximum(src, zero, fpType);
    }
    Operand* res = nullptr;
    if (fpType == Instruction::FP64) {
        res = isSigned ? context.FP64ConvertToS32(src) : context.FP64ConvertToU32(src);
    } else {
        res = isSigned ? context.FP32ConvertToS32(src) : context.FP32ConvertToU32(src);
    }
    if (dstType == IDstFmt::S16 || dstType == IDstFmt::U16) {
        auto min = static_cast<int32_t>(GetIntMin(dstType));
        auto max = static_cast<int32_t>(GetIntMax(dstType));
        res = isSigned ? context.IClampS32(res, Const(context, min), Const(context, max))
                       : context.IClampU32(res, Const(context, min), Const(context, max));
    }
    SetDest(context, res, rd, false);
}

// The integer source formats of I2F and I2I: 0..2 unsigned 8, 16, 32 bits, 4..6 signed, and 3
// and 7 the 64-bit codes.
bool IsSignedFormat(int format) { return (format & 4) != 0; }
int FormatBits(int format) {
    switch (format & 3) {
    case 0: return 8;
    case 1: return 16;
    default: return 32;
    }
}

void EmitI2F(EmitterContext& context, int srcType, DstFmt dstType, Operand* src, ByteSel byteSelection, int rd,
             bool absolute, bool negate) {
    bool isSigned = IsSignedFormat(srcType);
    int size = FormatBits(srcType);
    if (absolute) src = context.IAbsolute(src);
    if (negate) src = context.INegate(src);
    if (size < 32) {
        Operand* offset = Const(context, static_cast<int>(byteSelection) * 8);
        Operand* bits = Const(context, size);
        src = isSigned ? context.BitfieldExtractS32(src, offset, bits) : context.BitfieldExtractU32(src, offset, bits);
    }
    Operand* res = nullptr;
    if (dstType == DstFmt::F64) {
        res = isSigned ? context.IConvertS32ToFP64(src) : context.IConvertU32ToFP64(src);
    } else {
        res = isSigned ? context.IConvertS32ToFP32(src) : context.IConvertU32ToFP32(src);
    }
    WriteFP(context, dstType, res, rd);
}

void EmitI2I(EmitterContext& context, ISrcDstFmt srcType, ISrcDstFmt dstType, Operand* src, ByteSel byteSelection,
             int rd, bool absolute, bool negate, bool saturate, bool writeFlags) {
    int srcFormat = static_cast<int>(srcType);
    int dstFormat = static_cast<int>(dstType);
    if ((srcFormat & 3) == 3 || (dstFormat & 3) == 3) {
        Log(context, "Unimplemented 64-bits I2I.");
        return;
    }
    bool srcSigned = IsSignedFormat(srcFormat);
    int size = FormatBits(srcFormat);
    if (size < 32) {
        Operand* offset = Const(context, static_cast<int>(byteSelection) * 8);
        Operand* bits = Const(context, size);
        src = srcSigned ? context.BitfieldExtractS32(src, offset, bits) : context.BitfieldExtractU32(src, offset, bits);
    }
    if (absolute) src = context.IAbsolute(src);
    if (negate) src = context.INegate(src);
    if (saturate) {
        int64_t min = GetIntMin(dstType);
        int64_t max = GetIntMax(dstType);
        // The clamp compares in the source's signedness: a negative signed value saturates to 0 in
        // an unsigned format, and an unsigned value above INT_MAX saturates to a signed format's
        // maximum.
        if (srcSigned) {
            min = std::max<int64_t>(min, INT32_MIN);
            max = std::min<int64_t>(max, INT32_MAX);
            src = context.IClampS32(src, Const(context, static_cast<int32_t>(min)),
                                    Const(context, static_cast<int32_t>(max)));
        } else {
            min = std::max<int64_t>(min, 0);
            src = context.IClampU32(src, Const(context, static_cast<int32_t>(min)),
                                    Const(context, static_cast<int32_t>(static_cast<uint32_t>(max))));
        }
    }
    SetDest(context, src, rd, false);
    SetZnFlags(context, src, writeFlags);
}

} // namespace

void F2fR(EmitterContext& context) {
    auto op = context.GetOp<InstF2fR>();
    CheckFloatFormat(op.SrcFmt());
    CheckFloatFormat(op.DstFmt());
    Operand* src = UnpackReg(context, op.SrcFmt(), op.Sh(), op.SrcB());
    EmitF2F(context, op.SrcFmt(), op.DstFmt(), op.RoundMode(), src, op.Dest(), op.AbsB(), op.NegB(), op.Sat());
}

void F2fI(EmitterContext& context) {
    auto op = context.GetOp<InstF2fI>();
    CheckFloatFormat(op.SrcFmt());
    CheckFloatFormat(op.DstFmt());
    Operand* src = UnpackImm(context, op.SrcFmt(), op.Sh(), Imm20AsFloatBits(op.Imm20()));
    EmitF2F(context, op.SrcFmt(), op.DstFmt(), op.RoundMode(), src, op.Dest(), op.AbsB(), op.NegB(), op.Sat());
}

void F2fC(EmitterContext& context) {
    auto op = context.GetOp<InstF2fC>();
    CheckFloatFormat(op.SrcFmt());
    CheckFloatFormat(op.DstFmt());
    Operand* src = UnpackCbuf(context, op.SrcFmt(), op.Sh(), op.CbufSlot(), op.CbufOffset());
    EmitF2F(context, op.SrcFmt(), op.DstFmt(), op.RoundMode(), src, op.Dest(), op.AbsB(), op.NegB(), op.Sat());
}

void F2iR(EmitterContext& context) {
    auto op = context.GetOp<InstF2iR>();
    CheckFloatFormat(op.SrcFmt());
    Operand* src = UnpackReg(context, op.SrcFmt(), op.Sh(), op.SrcB());
    EmitF2I(context, op.SrcFmt(), op.IDstFmt(), op.RoundMode(), src, op.Dest(), op.AbsB(), op.NegB());
}

void F2iI(EmitterContext& context) {
    auto op = context.GetOp<InstF2iI>();
    CheckFloatFormat(op.SrcFmt());
    Operand* src = UnpackImm(context, op.SrcFmt(), op.Sh(), Imm20AsFloatBits(op.Imm20()));
    EmitF2I(context, op.SrcFmt(), op.IDstFmt(), op.RoundMode(), src, op.Dest(), op.AbsB(), op.NegB());
}

void F2iC(EmitterContext& context) {
    auto op = context.GetOp<InstF2iC>();
    CheckFloatFormat(op.SrcFmt());
    Operand* src = UnpackCbuf(context, op.SrcFmt(), op.Sh(), op.CbufSlot(), op.CbufOffset());
    EmitF2I(context, op.SrcFmt(), op.IDstFmt(), op.RoundMode(), src, op.Dest(), op.AbsB(), op.NegB());
}

void I2fR(EmitterContext& context) {
    auto op = context.GetOp<InstI2fR>();
    CheckFloatFormat(op.DstFmt());
    Operand* src = GetReg(context, op.SrcB());
    EmitI2F(context, static_cast<int>(op.ISrcFmt()), op.DstFmt(), src, op.ByteSel(), op.Dest(), op.AbsB(),
            op.NegB());
}

void I2fI(EmitterContext& context) {
    auto op = context.GetOp<InstI2fI>();
    CheckFloatFormat(op.DstFmt());
    Operand* src = GetImm(context, op.Imm20());
    EmitI2F(context, static_cast<int>(op.ISrcFmt()), op.DstFmt(), src, op.ByteSel(), op.Dest(), op.AbsB(),
            op.NegB());
}

void I2fC(EmitterContext& context) {
    auto op = context.GetOp<InstI2fC>();
    CheckFloatFormat(op.DstFmt());
    Operand* src = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitI2F(context, static_cast<int>(op.ISrcFmt()), op.DstFmt(), src, op.ByteSel(), op.Dest(), op.AbsB(),
            op.NegB());
}

void I2iR(EmitterContext& context) {
    auto op = context.GetOp<InstI2iR>();
    Operand* src = GetReg(context, op.SrcB());
    EmitI2I(context, op.ISrcFmt(), op.IDstFmt(), src, op.ByteSel(), op.Dest(), op.AbsB(), op.NegB(), op.Sat(),
            op.WriteCC());
}

void I2iI(EmitterContext& context) {
    auto op = context.GetOp<InstI2iI>();
    Operand* src = GetImm(context, op.Imm20());
    EmitI2I(context, op.ISrcFmt(), op.IDstFmt(), src, op.ByteSel(), op.Dest(), op.AbsB(), op.NegB(), op.Sat(),
            op.WriteCC());
}

void I2iC(EmitterContext& context) {
    auto op = context.GetOp<InstI2iC>();
    Operand* src = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitI2I(context, op.ISrcFmt(), op.IDstFmt(), src, op.ByteSel(), op.Dest(), op.AbsB(), op.NegB(), op.Sat(),
            op.WriteCC());
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
