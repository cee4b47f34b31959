// F2F, F2I, I2F and I2I.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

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

// A 64-bit integer as its two words: registers n and n | 1, constant buffer words offset and
// offset + 1, or a 20-bit immediate sign-extended over both. High is null for a 32-bit operand.
struct Words {
    Operand* Low = nullptr;
    Operand* High = nullptr;
};

Words RegWords(EmitterContext& context, int reg, bool wide) {
    Operand* low = GetReg(context, reg);
    if (!wide) return {low, nullptr};
    Operand* high = GetReg(context, reg | 1);
    return {low, high};
}

Words ImmWords(EmitterContext& context, int imm20, bool wide) {
    Operand* low = GetImm(context, imm20);
    if (!wide) return {low, nullptr};
    return {low, Const(context, low->Value < 0 ? -1 : 0)};
}

Words CbufWords(EmitterContext& context, int slot, int offset, bool wide) {
    Operand* low = GetCbuf(context, slot, offset);
    if (!wide) return {low, nullptr};
    Operand* high = GetCbuf(context, slot, offset + 1);
    return {low, high};
}

void SetDestWords(EmitterContext& context, Words value, int rd) {
    context.Copy(GetReg(context, rd), value.Low);
    context.Copy(GetReg(context, rd | 1), value.High);
}

Words Select(EmitterContext& context, Operand* condition, Words a, Words b) {
    Operand* low = context.ConditionalSelect(condition, a.Low, b.Low);
    Operand* high = context.ConditionalSelect(condition, a.High, b.High);
    return {low, high};
}

Words Negate(EmitterContext& context, Words value) {
    auto [low, high] = NegateLong(context, value.Low, value.High);
    return {low, high};
}

Words ConstWords(EmitterContext& context, uint64_t value) {
    Operand* low = Const(context, static_cast<int32_t>(static_cast<uint32_t>(value)));
    Operand* high = Const(context, static_cast<int32_t>(static_cast<uint32_t>(value >> 32)));
    return {low, high};
}

// a < b for 64-bit values: the high words decide in the value's signedness, the low words
// (unsigned) when the high words are equal.
Operand* Less64(EmitterContext& context, Words a, Words b, bool isSigned) {
    Operand* highLess = isSigned ? context.ICompareLess(a.High, b.High) : context.ICompareLessUnsigned(a.High, b.High);
    Operand* highEqual = context.ICompareEqual(a.High, b.High);
    Operand* lowLess = context.ICompareLessUnsigned(a.Low, b.Low);
    Operand* tie = context.BitwiseAnd(highEqual, lowLess);
    return context.BitwiseOr(highLess, tie);
}

// A float constant of the type: a 32-bit float's bits, or a double built from its two words.
Operand* FloatConst(EmitterContext& context, double value, Instruction fpType) {
    if (fpType == Instruction::FP64) return context.PackDouble2x32(value);
    return Const(context, std::bit_cast<int32_t>(static_cast<float>(value)));
}

// An ordered float comparison: false when either side is NaN.
Operand* FPCompare(EmitterContext& context, Instruction compare, Operand* a, Operand* b, Instruction fpType) {
    Operand* res = context.LocalVariable();
    Operand* sources[] = {a, b};
    context.AddOperation(context.GetArena().New<Operation>(compare | fpType, res, Operation::Operands(sources)));
    return res;
}

// value where keep holds, else +0.0. A double is selected word by word: selects take 32-bit values.
Operand* FloatOrZero(EmitterContext& context, Operand* keep, Operand* value, Instruction fpType) {
    Operand* zero = Const(context, 0);
    if (fpType != Instruction::FP64) return context.ConditionalSelect(keep, value, zero);
    Operand* low = context.UnpackDouble2x32(value, 0);
    Operand* high = context.UnpackDouble2x32(value, 1);
    Operand* keptLow = context.ConditionalSelect(keep, low, zero);
    Operand* keptHigh = context.ConditionalSelect(keep, high, zero);
    return context.PackDouble2x32(keptLow, keptHigh);
}

Operand* ToU32(EmitterContext& context, Operand* value, Instruction fpType) {
    return fpType == Instruction::FP64 ? context.FP64ConvertToU32(value) : context.FP32ConvertToU32(value);
}

// The words of a whole, non-negative float below 2^64: the high word is the float scaled by 2^-32
// and converted (which truncates), the low word what remains. Every step is exact: the remainder
// is a whole number below 2^32 made of bits that the float itself holds.
Words SplitWhole(EmitterContext& context, Operand* value, Instruction fpType) {
    Operand* down = FloatConst(context, 0x1p-32, fpType);
    Operand* scaled = context.FPMultiply(value, down, fpType);
    Operand* high = ToU32(context, scaled, fpType);
    Operand* highFloat =
        fpType == Instruction::FP64 ? context.IConvertU32ToFP64(high) : context.IConvertU32ToFP32(high);
    Operand* up = FloatConst(context, 0x1p32, fpType);
    Operand* highPart = context.FPMultiply(highFloat, up, fpType);
    Operand* rest = context.FPSubtract(value, highPart, fpType);
    Operand* low = ToU32(context, rest, fpType);
    return {low, high};
}

// The conversion saturates as Maxwell's does: a value past either end of the destination's range
// gives that end, NaN gives 0. The value converted is replaced by 0 outside the range, so that the
// conversion itself only sees values that it can represent.
void EmitF2I(EmitterContext& context, DstFmt srcType, IDstFmt dstType, RoundMode2 roundingMode, Operand* src,
             int rd, bool absolute, bool negate) {
    Instruction fpType = TypeOf(srcType);
    bool isSigned = IsSignedDst(dstType);
    bool wide = dstType == IDstFmt::U64 || dstType == IDstFmt::S64;
    if (absolute) src = context.FPAbsolute(src, fpType);
    if (negate) src = context.FPNegate(src, fpType);
    switch (static_cast<int>(roundingMode) & 3) {
    case 0: src = context.FPRound(src, fpType); break;
    case 1: src = context.FPFloor(src, fpType); break;
    case 2: src = context.FPCeiling(src, fpType); break;
    default: src = context.FPTruncate(src, fpType); break;
    }
    int bits = wide ? 64 : 32;
    double lowest = isSigned ? -std::ldexp(1.0, bits - 1) : 0.0;
    double limit = std::ldexp(1.0, isSigned ? bits - 1 : bits);
    Operand* lowestConst = FloatConst(context, lowest, fpType);
    Operand* limitConst = FloatConst(context, limit, fpType);
    Operand* notBelow = FPCompare(context, Instruction::CompareGreaterOrEqual, src, lowestConst, fpType);
    Operand* belowLimit = FPCompare(context, Instruction::CompareLess, src, limitConst, fpType);
    Operand* inRange = context.BitwiseAnd(notBelow, belowLimit);
    Operand* tooHigh = FPCompare(context, Instruction::CompareGreaterOrEqual, src, limitConst, fpType);
    Operand* tooLow = isSigned ? FPCompare(context, Instruction::CompareLess, src, lowestConst, fpType) : nullptr;
    Operand* value = FloatOrZero(context, inRange, src, fpType);

    if (wide) {
        Words res;
        if (isSigned) {
            Operand* magnitude = context.FPAbsolute(value, fpType);
            Words split = SplitWhole(context, magnitude, fpType);
            Operand* zero = FloatConst(context, 0.0, fpType);
            Operand* negative = FPCompare(context, Instruction::CompareLess, value, zero, fpType);
            Words negated = Negate(context, split);
            res = Select(context, negative, negated, split);
            Words max = ConstWords(context, static_cast<uint64_t>(INT64_MAX));
            res = Select(context, tooHigh, max, res);
            Words min = ConstWords(context, static_cast<uint64_t>(INT64_MIN));
            res = Select(context, tooLow, min, res);
        } else {
            res = SplitWhole(context, value, fpType);
            Words max = ConstWords(context, UINT64_MAX);
            res = Select(context, tooHigh, max, res);
        }
        SetDestWords(context, res, rd);
        return;
    }

    Operand* res = nullptr;
    if (fpType == Instruction::FP64) {
        res = isSigned ? context.FP64ConvertToS32(value) : context.FP64ConvertToU32(value);
    } else {
        res = isSigned ? context.FP32ConvertToS32(value) : context.FP32ConvertToU32(value);
    }
    res = context.ConditionalSelect(tooHigh, Const(context, isSigned ? INT32_MAX : -1), res);
    if (isSigned) res = context.ConditionalSelect(tooLow, Const(context, INT32_MIN), res);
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
bool Is64BitFormat(int format) { return (format & 3) == 3; }
int FormatBits(int format) {
    switch (format & 3) {
    case 0: return 8;
    case 1: return 16;
    case 2: return 32;
    default: return 64;
    }
}

// The nearest float to an unsigned 64-bit value (RN), from 32-bit operations: the 32 bits from the
// highest set bit down, with every bit below them folded into bit 0, round as the whole value does
// (past a float's rounding bit only whether any bit is set matters); the word's float is then
// scaled by the power of two that the fold took off, which is exact.
Operand* U64ToFP32(EmitterContext& context, Words value) {
    Operand* msb = context.FindMSBU32(value.High); // -1 when the high word is 0, handled below
    Operand* unused = context.ISubtract(Const(context, 31), msb);
    Operand* up = context.BitwiseAnd(unused, Const(context, 31));
    Operand* down = context.BitwiseAnd(msb, Const(context, 31));
    Operand* fromHigh = context.ShiftLeft(value.High, up);
    Operand* halfLow = context.ShiftRightU32(value.Low, Const(context, 1));
    Operand* fromLow = context.ShiftRightU32(halfLow, down);
    Operand* top = context.BitwiseOr(fromHigh, fromLow);
    Operand* rest = context.ShiftLeft(value.Low, up);
    Operand* inexact = context.ICompareNotEqual(rest, Const(context, 0));
    Operand* sticky = context.BitwiseAnd(inexact, Const(context, 1));
    Operand* word = context.BitwiseOr(top, sticky);
    Operand* wordFloat = context.IConvertU32ToFP32(word);
    // 2^(msb + 1): the float's exponent field is 127 + msb + 1.
    Operand* exponent = context.IAdd(msb, Const(context, 128));
    Operand* scale = context.ShiftLeft(exponent, Const(context, 23));
    Operand* wide = context.FPMultiply(wordFloat, scale, Instruction::FP32);
    Operand* narrow = context.IConvertU32ToFP32(value.Low);
    Operand* highIsZero = context.ICompareEqual(value.High, Const(context, 0));
    return context.ConditionalSelect(highIsZero, narrow, wide);
}

// A 64-bit source: the register pair (or the two constant buffer words, or the immediate
// sign-extended). A double takes the high word times 2^32 plus the low word, both exact, so the
// one rounding is the sum's; a float is converted from the magnitude.
Operand* I2FFrom64(EmitterContext& context, bool isSigned, DstFmt dstType, Words src, bool absolute, bool negate) {
    if (absolute) {
        Operand* negative = context.ICompareLess(src.High, Const(context, 0));
        Words negated = Negate(context, src);
        src = Select(context, negative, negated, src);
    }
    if (negate) src = Negate(context, src);
    if (dstType == DstFmt::F64) {
        Operand* highFloat = isSigned ? context.IConvertS32ToFP64(src.High) : context.IConvertU32ToFP64(src.High);
        Operand* up = FloatConst(context, 0x1p32, Instruction::FP64);
        Operand* highPart = context.FPMultiply(highFloat, up, Instruction::FP64);
        Operand* lowFloat = context.IConvertU32ToFP64(src.Low);
        return context.FPAdd(highPart, lowFloat, Instruction::FP64);
    }
    if (!isSigned) return U64ToFP32(context, src);
    Operand* negative = context.ICompareLess(src.High, Const(context, 0));
    Words negated = Negate(context, src);
    Words magnitude = Select(context, negative, negated, src);
    Operand* res = U64ToFP32(context, magnitude);
    Operand* negatedRes = context.FPNegate(res, Instruction::FP32);
    return context.ConditionalSelect(negative, negatedRes, res);
}

void EmitI2F(EmitterContext& context, int srcType, DstFmt dstType, Words source, ByteSel byteSelection, int rd,
             bool absolute, bool negate) {
    bool isSigned = IsSignedFormat(srcType);
    if (Is64BitFormat(srcType)) {
        Operand* res = I2FFrom64(context, isSigned, dstType, source, absolute, negate);
        WriteFP(context, dstType, res, rd);
        return;
    }
    Operand* src = source.Low;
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

// The 8- or 16-bit field at the selected byte, or the whole 32-bit word.
Operand* SelectField(EmitterContext& context, int format, Operand* src, ByteSel byteSelection) {
    int size = FormatBits(format);
    if (size == 32) return src;
    Operand* offset = Const(context, static_cast<int>(byteSelection) * 8);
    Operand* bits = Const(context, size);
    return IsSignedFormat(format) ? context.BitfieldExtractS32(src, offset, bits)
                                  : context.BitfieldExtractU32(src, offset, bits);
}

// I2I with a 64-bit side: a narrower source is widened in its own signedness, absolute value,
// negation and saturation act on the 64-bit value, and a 64-bit destination receives the pair;
// a narrower one the low word (narrowed only by saturation, as the 32-bit forms).
void EmitI2I64(EmitterContext& context, ISrcDstFmt srcType, ISrcDstFmt dstType, Words src, ByteSel byteSelection,
               int rd, bool absolute, bool negate, bool saturate, bool writeFlags) {
    int srcFormat = static_cast<int>(srcType);
    int dstFormat = static_cast<int>(dstType);
    bool srcSigned = IsSignedFormat(srcFormat);
    bool dstSigned = IsSignedFormat(dstFormat);
    Words value = src;
    if (!Is64BitFormat(srcFormat)) {
        value.Low = SelectField(context, srcFormat, src.Low, byteSelection);
        value.High = srcSigned ? context.ShiftRightS32(value.Low, Const(context, 31)) : Const(context, 0);
    }
    if (absolute) {
        Operand* negative = context.ICompareLess(value.High, Const(context, 0));
        Words negated = Negate(context, value);
        value = Select(context, negative, negated, value);
    }
    if (negate) value = Negate(context, value);
    if (saturate) {
        // The range of the destination, compared in the source's signedness.
        bool wideDst = Is64BitFormat(dstFormat);
        int64_t min = wideDst ? (dstSigned ? INT64_MIN : 0) : GetIntMin(dstType);
        uint64_t max = wideDst ? (dstSigned ? static_cast<uint64_t>(INT64_MAX) : UINT64_MAX)
                               : static_cast<uint64_t>(GetIntMax(dstType));
        if (srcSigned && min > INT64_MIN) {
            Words limit = ConstWords(context, static_cast<uint64_t>(min));
            Operand* below = Less64(context, value, limit, true);
            value = Select(context, below, limit, value);
        }
        bool maxCuts = srcSigned ? max < static_cast<uint64_t>(INT64_MAX) : max < UINT64_MAX;
        if (maxCuts) {
            Words limit = ConstWords(context, max);
            Operand* above = Less64(context, limit, value, srcSigned);
            value = Select(context, above, limit, value);
        }
    }
    if (Is64BitFormat(dstFormat)) {
        SetDestWords(context, value, rd);
        SetZnFlags(context, value.Low, writeFlags);
        SetZnFlags(context, value.High, writeFlags, true);
        return;
    }
    SetDest(context, value.Low, rd, false);
    SetZnFlags(context, value.Low, writeFlags);
}

void EmitI2I(EmitterContext& context, ISrcDstFmt srcType, ISrcDstFmt dstType, Words source, ByteSel byteSelection,
             int rd, bool absolute, bool negate, bool saturate, bool writeFlags) {
    int srcFormat = static_cast<int>(srcType);
    int dstFormat = static_cast<int>(dstType);
    if (Is64BitFormat(srcFormat) || Is64BitFormat(dstFormat)) {
        EmitI2I64(context, srcType, dstType, source, byteSelection, rd, absolute, negate, saturate, writeFlags);
        return;
    }
    bool srcSigned = IsSignedFormat(srcFormat);
    Operand* src = SelectField(context, srcFormat, source.Low, byteSelection);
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
    int format = static_cast<int>(op.ISrcFmt());
    Words src = RegWords(context, op.SrcB(), Is64BitFormat(format));
    EmitI2F(context, format, op.DstFmt(), src, op.ByteSel(), op.Dest(), op.AbsB(), op.NegB());
}

void I2fI(EmitterContext& context) {
    auto op = context.GetOp<InstI2fI>();
    CheckFloatFormat(op.DstFmt());
    int format = static_cast<int>(op.ISrcFmt());
    Words src = ImmWords(context, op.Imm20(), Is64BitFormat(format));
    EmitI2F(context, format, op.DstFmt(), src, op.ByteSel(), op.Dest(), op.AbsB(), op.NegB());
}

void I2fC(EmitterContext& context) {
    auto op = context.GetOp<InstI2fC>();
    CheckFloatFormat(op.DstFmt());
    int format = static_cast<int>(op.ISrcFmt());
    Words src = CbufWords(context, op.CbufSlot(), op.CbufOffset(), Is64BitFormat(format));
    EmitI2F(context, format, op.DstFmt(), src, op.ByteSel(), op.Dest(), op.AbsB(), op.NegB());
}

void I2iR(EmitterContext& context) {
    auto op = context.GetOp<InstI2iR>();
    Words src = RegWords(context, op.SrcB(), Is64BitFormat(static_cast<int>(op.ISrcFmt())));
    EmitI2I(context, op.ISrcFmt(), op.IDstFmt(), src, op.ByteSel(), op.Dest(), op.AbsB(), op.NegB(), op.Sat(),
            op.WriteCC());
}

void I2iI(EmitterContext& context) {
    auto op = context.GetOp<InstI2iI>();
    Words src = ImmWords(context, op.Imm20(), Is64BitFormat(static_cast<int>(op.ISrcFmt())));
    EmitI2I(context, op.ISrcFmt(), op.IDstFmt(), src, op.ByteSel(), op.Dest(), op.AbsB(), op.NegB(), op.Sat(),
            op.WriteCC());
}

void I2iC(EmitterContext& context) {
    auto op = context.GetOp<InstI2iC>();
    Words src = CbufWords(context, op.CbufSlot(), op.CbufOffset(), Is64BitFormat(static_cast<int>(op.ISrcFmt())));
    EmitI2I(context, op.ISrcFmt(), op.IDstFmt(), src, op.ByteSel(), op.Dest(), op.AbsB(), op.NegB(), op.Sat(),
            op.WriteCC());
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
