// F2F, F2I, I2F and I2I.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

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

// The rounding of a conversion that can be inexact (RoundMode2, and F2F's modes 0 to 3): to
// nearest even, toward minus infinity, toward plus infinity, toward zero.
enum class FloatRound { Nearest = 0, Down = 1, Up = 2, Zero = 3 };

// Whether the value r that rounding to nearest gave (back: r converted back to x's type, exactly)
// must move to its neighbour for the directed rounding: it lies above x for rounding down, below x
// for rounding up, farther from zero than x for rounding toward zero. NaN never moves.
Operand* MustMove(EmitterContext& context, Operand* back, Operand* x, FloatRound round, Instruction fpType) {
    switch (round) {
    case FloatRound::Down: return FPCompare(context, Instruction::CompareGreater, back, x, fpType);
    case FloatRound::Up: return FPCompare(context, Instruction::CompareLess, back, x, fpType);
    default: {
        Operand* backSize = context.FPAbsolute(back, fpType);
        Operand* size = context.FPAbsolute(x, fpType);
        return FPCompare(context, Instruction::CompareGreater, backSize, size, fpType);
    }
    }
}

// The bits of a float (sign and magnitude, so one more is the next value away from zero) moved to
// the neighbour in the rounding's direction where move holds: down is toward zero for a positive
// value and away from it for a negative one, up the other way round, toward zero always toward it.
Operand* StepBits(EmitterContext& context, Operand* bits, Operand* negative, Operand* move, FloatRound round) {
    Operand* delta = nullptr;
    switch (round) {
    case FloatRound::Down: delta = context.ConditionalSelect(negative, Const(context, 1), Const(context, -1)); break;
    case FloatRound::Up: delta = context.ConditionalSelect(negative, Const(context, -1), Const(context, 1)); break;
    default: delta = Const(context, -1); break;
    }
    Operand* stepped = context.IAdd(bits, delta);
    return context.ConditionalSelect(move, stepped, bits);
}

// A double narrowed to a float with the rounding.
Operand* NarrowToFloat(EmitterContext& context, Operand* x, FloatRound round) {
    Operand* r = context.FP64ConvertToFP32(x);
    if (round == FloatRound::Nearest) return r;
    Operand* back = context.FP32ConvertToFP64(r);
    Operand* move = MustMove(context, back, x, round, Instruction::FP64);
    Operand* negative = context.ICompareLess(r, Const(context, 0));
    return StepBits(context, r, negative, move, round);
}

// A double narrowed to a float rounded to odd: toward zero, with the lowest bit set when anything
// was lost. A float of 24 bits keeps enough to round once more to a half (11 bits) as the double
// itself would round; rounding to nearest twice would not (1 + 2^-11 + 2^-40 would become 1.0).
Operand* NarrowToOddFloat(EmitterContext& context, Operand* x) {
    Operand* r = context.FP64ConvertToFP32(x);
    Operand* back = context.FP32ConvertToFP64(r);
    Operand* backSize = context.FPAbsolute(back, Instruction::FP64);
    Operand* size = context.FPAbsolute(x, Instruction::FP64);
    Operand* roundedAway = FPCompare(context, Instruction::CompareGreater, backSize, size, Instruction::FP64);
    Operand* roundedToward = FPCompare(context, Instruction::CompareLess, backSize, size, Instruction::FP64);
    Operand* previous = context.IAdd(r, Const(context, -1));
    Operand* truncated = context.ConditionalSelect(roundedAway, previous, r);
    Operand* inexact = context.BitwiseOr(roundedAway, roundedToward);
    Operand* odd = context.BitwiseAnd(inexact, Const(context, 1));
    return context.BitwiseOr(truncated, odd);
}

// A float narrowed to a half with the rounding: the half's bits in the low 16 bits, 0 above.
Operand* NarrowToHalf(EmitterContext& context, Operand* x, FloatRound round) {
    Operand* packed = context.PackHalf2x16(x, Const(context, 0));
    if (round == FloatRound::Nearest) return packed;
    // The optimiser takes a half unpacked straight from a pack for the float packed, which is what
    // the comparison must not see: the unpack reads the half through a mask.
    Operand* half = context.BitwiseAnd(packed, Const(context, 0xFFFF));
    Operand* back = context.UnpackHalf2x16(half, 0);
    Operand* move = MustMove(context, back, x, round, Instruction::FP32);
    Operand* sign = context.BitwiseAnd(packed, Const(context, 0x8000));
    Operand* negative = context.ICompareNotEqual(sign, Const(context, 0));
    return StepBits(context, packed, negative, move, round);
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

const char* FormatName(DstFmt format) {
    switch (format) {
    case DstFmt::F16: return "F16";
    case DstFmt::F32: return "F32";
    default: return "F64";
    }
}

// Modes 0 to 3 round a narrowing conversion (to nearest even, down, up, toward zero); a widening
// one and one between equal formats is exact. Modes 4 to 7 round to an integer (nearest even,
// floor, ceiling, truncation) between equal formats; between two formats it is not known whether
// the machine rounds to an integer too, or before or after converting, so that fails the job.
void EmitF2F(EmitterContext& context, DstFmt srcType, DstFmt dstType, IntegerRound roundingMode, Operand* src,
             int rd, bool absolute, bool negate, bool saturate) {
    int mode = static_cast<int>(roundingMode);
    if (mode >= 4 && srcType != dstType) {
        NotSupported(context, fmt::format("F2F.{}.{} with integer rounding {}", FormatName(dstType),
                                          FormatName(srcType), mode));
    }
    Instruction srcFpType = TypeOf(srcType);
    if (absolute) src = context.FPAbsolute(src, srcFpType);
    if (negate) src = context.FPNegate(src, srcFpType);
    Instruction dstFpType = TypeOf(dstType);
    bool narrowing = (srcType == DstFmt::F64 && dstType != DstFmt::F64) ||
                     (srcType == DstFmt::F32 && dstType == DstFmt::F16);
    if (narrowing) {
        auto round = static_cast<FloatRound>(mode);
        if (dstType == DstFmt::F32) {
            src = NarrowToFloat(context, src, round);
            if (saturate) src = context.FPSaturate(src, Instruction::FP32);
            WriteFP(context, dstType, src, rd);
            return;
        }
        if (srcType == DstFmt::F64) src = NarrowToOddFloat(context, src);
        if (saturate) src = context.FPSaturate(src, Instruction::FP32);
        SetDest(context, NarrowToHalf(context, src, round), rd, false);
        return;
    }
    switch (mode) {
    case 4: src = context.FPRound(src, dstFpType); break;
    case 5: src = context.FPFloor(src, dstFpType); break;
    case 6: src = context.FPCeiling(src, dstFpType); break;
    case 7: src = context.FPTruncate(src, dstFpType); break;
    default: break;
    }
    // A half travels as a 32-bit float, so F16 -> F64 widens like F32 -> F64.
    if (srcFpType == Instruction::FP32 && dstFpType == Instruction::FP64) src = context.FP32ConvertToFP64(src);
    if (saturate) src = context.FPSaturate(src, dstFpType);
    WriteFP(context, dstType, src, rd);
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

// An unsigned word converted to a float that rounds toward zero or, where away holds (a boolean
// operand), away from it: the 24 bits from the highest set bit down, one more when away holds and
// any bit below them is set, converted (exactly) and scaled by the power of two that the shift
// took off (exactly).
Operand* DirectedU32ToFP32(EmitterContext& context, Operand* word, Operand* away) {
    Operand* msb = context.FindMSBU32(word); // -1 for 0, which then keeps every bit
    Operand* belowKept = context.ISubtract(msb, Const(context, 23));
    Operand* shift = context.IMaximumS32(belowKept, Const(context, 0));
    Operand* kept = context.ShiftRightU32(word, shift);
    Operand* restored = context.ShiftLeft(kept, shift);
    Operand* dropped = context.ICompareNotEqual(restored, word);
    Operand* bumps = context.BitwiseAnd(dropped, away);
    Operand* bump = context.BitwiseAnd(bumps, Const(context, 1));
    Operand* rounded = context.IAdd(kept, bump);
    Operand* value = context.IConvertU32ToFP32(rounded);
    Operand* exponent = context.IAdd(shift, Const(context, 127));
    Operand* scale = context.ShiftLeft(exponent, Const(context, 23));
    return context.FPMultiply(value, scale, Instruction::FP32);
}

// A word converted to a float: to nearest when away is null, else as DirectedU32ToFP32.
Operand* U32ToFP32(EmitterContext& context, Operand* word, Operand* away) {
    return away == nullptr ? context.IConvertU32ToFP32(word) : DirectedU32ToFP32(context, word, away);
}

// An unsigned 64-bit value converted to a float from 32-bit operations, to nearest (away null) or
// directed: the 32 bits from the highest set bit down, with every bit below them folded into bit
// 0, round as the whole value does (past a float's rounding bit only whether any bit is set
// matters); the word's float is then scaled by the power of two that the fold took off, which is
// exact.
Operand* U64ToFP32(EmitterContext& context, Words value, Operand* away) {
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
    Operand* wordFloat = U32ToFP32(context, word, away);
    // 2^(msb + 1): the float's exponent field is 127 + msb + 1.
    Operand* exponent = context.IAdd(msb, Const(context, 128));
    Operand* scale = context.ShiftLeft(exponent, Const(context, 23));
    Operand* wide = context.FPMultiply(wordFloat, scale, Instruction::FP32);
    Operand* narrow = U32ToFP32(context, value.Low, away);
    Operand* highIsZero = context.ICompareEqual(value.High, Const(context, 0));
    return context.ConditionalSelect(highIsZero, narrow, wide);
}

// An unsigned 64-bit value converted to a double that rounds toward zero or, where away holds, away
// from it: the 53 bits from the highest set bit down (one more when away holds and a bit below
// them is set), which the double of high * 2^32 + low holds exactly, scaled by the power of two
// that the shift took off.
Operand* DirectedU64ToFP64(EmitterContext& context, Words value, Operand* away) {
    Operand* msbHigh = context.FindMSBU32(value.High);
    Operand* msbLow = context.FindMSBU32(value.Low);
    Operand* highIsZero = context.ICompareEqual(value.High, Const(context, 0));
    Operand* msbInHigh = context.IAdd(msbHigh, Const(context, 32));
    Operand* msb = context.ConditionalSelect(highIsZero, msbLow, msbInHigh);
    Operand* belowKept = context.ISubtract(msb, Const(context, 52));
    Operand* shift = context.IMaximumS32(belowKept, Const(context, 0)); // 0 to 11
    // The pair shifted right; (high << 1) << (31 - shift) keeps every shift below 32.
    Operand* lowPart = context.ShiftRightU32(value.Low, shift);
    Operand* highDoubled = context.ShiftLeft(value.High, Const(context, 1));
    Operand* leftShift = context.ISubtract(Const(context, 31), shift);
    Operand* highPart = context.ShiftLeft(highDoubled, leftShift);
    Operand* joined = context.BitwiseOr(lowPart, highPart);
    Operand* noShift = context.ICompareEqual(shift, Const(context, 0));
    Operand* keptLow = context.ConditionalSelect(noShift, value.Low, joined);
    Operand* keptHigh = context.ShiftRightU32(value.High, shift);
    Operand* one = Const(context, 1);
    Operand* limit = context.ShiftLeft(one, shift);
    Operand* mask = context.ISubtract(limit, one);
    Operand* droppedBits = context.BitwiseAnd(value.Low, mask);
    Operand* dropped = context.ICompareNotEqual(droppedBits, Const(context, 0));
    Operand* bumps = context.BitwiseAnd(dropped, away);
    Operand* bump = context.BitwiseAnd(bumps, one);
    Operand* carry = nullptr;
    Operand* roundedLow = AddWithCarry(context, keptLow, bump, carry);
    Operand* roundedHigh = context.IAdd(keptHigh, carry);
    Operand* highFloat = context.IConvertU32ToFP64(roundedHigh);
    Operand* up = FloatConst(context, 0x1p32, Instruction::FP64);
    Operand* highValue = context.FPMultiply(highFloat, up, Instruction::FP64);
    Operand* lowFloat = context.IConvertU32ToFP64(roundedLow);
    Operand* sum = context.FPAdd(highValue, lowFloat, Instruction::FP64);
    Operand* exponent = context.IAdd(shift, Const(context, 1023));
    Operand* scaleHigh = context.ShiftLeft(exponent, Const(context, 20));
    Operand* scale = context.PackDouble2x32(Const(context, 0), scaleHigh);
    return context.FPMultiply(sum, scale, Instruction::FP64);
}

// Whether the magnitude of a value rounds away from zero: rounding up takes positive values away,
// rounding down negative ones, rounding toward zero none. Null for rounding to nearest.
Operand* AwayFromZero(EmitterContext& context, FloatRound round, Operand* negative) {
    switch (round) {
    case FloatRound::Nearest: return nullptr;
    case FloatRound::Down: return negative;
    case FloatRound::Up: return context.BitwiseNot(negative);
    default: return Const(context, 0);
    }
}

// A non-negative double made negative where negative holds: the sign bit of the high word set,
// selected as a word (selects take 32-bit values).
Operand* WithSign(EmitterContext& context, Operand* magnitude, Operand* negative) {
    Operand* low = context.UnpackDouble2x32(magnitude, 0);
    Operand* high = context.UnpackDouble2x32(magnitude, 1);
    Operand* signBit = context.ConditionalSelect(negative, Const(context, INT32_MIN), Const(context, 0));
    Operand* signedHigh = context.BitwiseOr(high, signBit);
    return context.PackDouble2x32(low, signedHigh);
}

// A 64-bit source: the register pair (or the two constant buffer words, or the immediate
// sign-extended). A double rounded to nearest takes the high word times 2^32 plus the low word,
// both exact, so the one rounding is the sum's; a directed one, and a float, is converted from the
// magnitude.
Operand* I2FFrom64(EmitterContext& context, bool isSigned, DstFmt dstType, Words src, bool absolute, bool negate,
                   FloatRound round) {
    if (absolute) {
        Operand* negative = context.ICompareLess(src.High, Const(context, 0));
        Words negated = Negate(context, src);
        src = Select(context, negative, negated, src);
    }
    if (negate) src = Negate(context, src);
    if (dstType == DstFmt::F64 && round == FloatRound::Nearest) {
        Operand* highFloat = isSigned ? context.IConvertS32ToFP64(src.High) : context.IConvertU32ToFP64(src.High);
        Operand* up = FloatConst(context, 0x1p32, Instruction::FP64);
        Operand* highPart = context.FPMultiply(highFloat, up, Instruction::FP64);
        Operand* lowFloat = context.IConvertU32ToFP64(src.Low);
        return context.FPAdd(highPart, lowFloat, Instruction::FP64);
    }
    Operand* negative = isSigned ? context.ICompareLess(src.High, Const(context, 0)) : Const(context, 0);
    Words magnitude = src;
    if (isSigned) {
        Words negated = Negate(context, src);
        magnitude = Select(context, negative, negated, src);
    }
    Operand* away = AwayFromZero(context, round, negative);
    if (dstType == DstFmt::F64) {
        Operand* res = DirectedU64ToFP64(context, magnitude, away);
        return isSigned ? WithSign(context, res, negative) : res;
    }
    Operand* res = U64ToFP32(context, magnitude, away);
    if (!isSigned) return res;
    Operand* negatedRes = context.FPNegate(res, Instruction::FP32);
    return context.ConditionalSelect(negative, negatedRes, res);
}

// A 32-bit source converted to a float with a directed rounding (beyond 2^24 a float cannot hold
// every integer).
Operand* DirectedI32ToFP32(EmitterContext& context, bool isSigned, Operand* src, FloatRound round) {
    if (!isSigned) return DirectedU32ToFP32(context, src, AwayFromZero(context, round, Const(context, 0)));
    Operand* negative = context.ICompareLess(src, Const(context, 0));
    Operand* magnitude = context.IAbsolute(src); // INT_MIN gives 2^31, as an unsigned word
    Operand* res = DirectedU32ToFP32(context, magnitude, AwayFromZero(context, round, negative));
    Operand* negatedRes = context.FPNegate(res, Instruction::FP32);
    return context.ConditionalSelect(negative, negatedRes, res);
}

// Writes a conversion's float result: a half is narrowed with the same rounding (a directed
// rounding twice in one direction is that rounding once; to nearest, the float is exact wherever a
// half is finite).
void WriteRounded(EmitterContext& context, DstFmt dstType, Operand* value, int rd, FloatRound round) {
    if (dstType == DstFmt::F16 && round != FloatRound::Nearest) {
        SetDest(context, NarrowToHalf(context, value, round), rd, false);
        return;
    }
    WriteFP(context, dstType, value, rd);
}

void EmitI2F(EmitterContext& context, int srcType, DstFmt dstType, Words source, ByteSel byteSelection, int rd,
             bool absolute, bool negate, FloatRound round) {
    bool isSigned = IsSignedFormat(srcType);
    if (Is64BitFormat(srcType)) {
        Operand* res = I2FFrom64(context, isSigned, dstType, source, absolute, negate, round);
        WriteRounded(context, dstType, res, rd, round);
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
    } else if (size == 32 && round != FloatRound::Nearest) {
        res = DirectedI32ToFP32(context, isSigned, src, round);
    } else {
        res = isSigned ? context.IConvertS32ToFP32(src) : context.IConvertU32ToFP32(src);
    }
    WriteRounded(context, dstType, res, rd, round);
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

// I2F's rounding, in bits 39..40 as F2I's: the operand views leave it out.
FloatRound I2fRound(uint64_t word) {
    return static_cast<FloatRound>((word >> 39) & 3);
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
    EmitI2F(context, format, op.DstFmt(), src, op.ByteSel(), op.Dest(), op.AbsB(), op.NegB(), I2fRound(op.RawOpCode));
}

void I2fI(EmitterContext& context) {
    auto op = context.GetOp<InstI2fI>();
    CheckFloatFormat(op.DstFmt());
    int format = static_cast<int>(op.ISrcFmt());
    Words src = ImmWords(context, op.Imm20(), Is64BitFormat(format));
    EmitI2F(context, format, op.DstFmt(), src, op.ByteSel(), op.Dest(), op.AbsB(), op.NegB(), I2fRound(op.RawOpCode));
}

void I2fC(EmitterContext& context) {
    auto op = context.GetOp<InstI2fC>();
    CheckFloatFormat(op.DstFmt());
    int format = static_cast<int>(op.ISrcFmt());
    Words src = CbufWords(context, op.CbufSlot(), op.CbufOffset(), Is64BitFormat(format));
    EmitI2F(context, format, op.DstFmt(), src, op.ByteSel(), op.Dest(), op.AbsB(), op.NegB(), I2fRound(op.RawOpCode));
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
