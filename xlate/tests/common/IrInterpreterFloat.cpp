/*
 * Evaluates one float, conversion or packing instruction on raw 64-bit words, using the host's own
 * float and double arithmetic. EvaluateFloatIrInstruction first asks whether the instruction
 * carries a type modifier: modified forms go to the sign-bit operations or to the Arithmetic
 * template, which reads its sources through F or D, and the rest go to a switch of conversions.
 * Results come back through Bits, Bool, ToInt or plain masks, so a 32-bit result leaves the upper
 * word zero. Nothing is kept between calls.
 */
#include "common/IrInterpreterFloat.h"

#include <bit>
#include <cmath>
#include <limits>

namespace Kestrov::TestKit {

namespace IR = Graphics::Shader::IntermediateRepresentation;
using IR::Instruction;

// Rebiases the exponent from 127 to 15 and cuts the 23-bit mantissa to 10 bits, the dropped bits
// deciding the rounding. For 1.0f the stored exponent 127 gives e = 15 and the result 0x3C00.
std::uint16_t FloatToHalf(float value) {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    std::uint32_t sign = (bits >> 16) & 0x8000u;
    std::uint32_t exponent = (bits >> 23) & 0xFFu;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent == 0xFF) {
        if (mantissa == 0) return static_cast<std::uint16_t>(sign | 0x7C00u);
        // Bit 0x200 keeps the mantissa nonzero. A payload held in the low 13 bits alone would
        // otherwise shift out and leave the pattern of infinity.
        return static_cast<std::uint16_t>(sign | 0x7E00u | (mantissa >> 13));
    }
    int e = static_cast<int>(exponent) - 127 + 15;
    // Magnitudes of 65536 and above end here. Those from 65520 up to it become infinity through
    // the rounding carry at the end, 0x7BFF + 1 = 0x7C00.
    if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
    if (e <= 0) {
        // Subnormal half (or zero): shift the full significand and round to nearest even.
        if (e < -10) return static_cast<std::uint16_t>(sign);
        // A subnormal half has no implied leading one, so it is made explicit before the shift. At
        // e = -10 the shift is 24 and the whole significand is the remainder: exactly 2^-25 is a
        // tie and stays 0, anything larger rounds up to 1.
        std::uint32_t significand = mantissa | 0x800000u;
        int shift = 14 - e;
        std::uint32_t half = significand >> shift;
        std::uint32_t rest = significand & ((1u << shift) - 1);
        std::uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u) != 0)) half++;
        return static_cast<std::uint16_t>(sign | half);
    }
    std::uint32_t half = (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
    std::uint32_t rest = mantissa & 0x1FFFu;
    // A carry out of the mantissa moves into the exponent, up to infinity: that is the rounding.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u) != 0)) half++;
    return static_cast<std::uint16_t>(sign | half);
}

float HalfToFloat(std::uint16_t half) {
    bool negative = (half & 0x8000u) != 0;
    int exponent = (half >> 10) & 0x1F;
    int mantissa = half & 0x3FF;
    if (exponent == 0x1F) {
        if (mantissa == 0) return negative ? -std::numeric_limits<float>::infinity()
                                           : std::numeric_limits<float>::infinity();
        // The shift by 13 puts the half's quiet bit 9 on the float's quiet bit 22, so the payload
        // and the kind of NaN carry over.
        std::uint32_t bits = (negative ? 0x80000000u : 0u) | 0x7F800000u | (static_cast<std::uint32_t>(mantissa) << 13);
        return std::bit_cast<float>(bits);
    }
    // Value arithmetic instead of bit moves: every half is exact in a float.
    float magnitude = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                                    : std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
    // The sign is applied to the float, not to the integer mantissa, so that 0x8000 gives -0.
    return negative ? -magnitude : magnitude;
}

namespace {

// Drops the upper word, so a 32-bit source may carry anything there.
float F(std::uint64_t v) { return std::bit_cast<float>(static_cast<std::uint32_t>(v)); }
double D(std::uint64_t v) { return std::bit_cast<double>(v); }
std::uint64_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }
std::uint64_t Bits(double d) { return std::bit_cast<std::uint64_t>(d); }
// The boolean -1 is 32 bits wide here, not sign-extended to 64.
std::uint64_t Bool(bool b) { return b ? 0xFFFFFFFFu : 0u; }

// With two NaNs the result is b. The equal case matters for zeros alone: -0 == +0 holds, so the
// sign bit has to choose.
template <typename T>
T MinNum(T a, T b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    if (a == b) return std::signbit(a) ? a : b;
    return a < b ? a : b;
}

template <typename T>
T MaxNum(T a, T b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    if (a == b) return std::signbit(a) ? b : a;
    return a > b ? a : b;
}

// Truncates toward zero and saturates. The range checks come before the casts because casting a
// NaN or an out-of-range value is undefined in C++.
template <typename T>
std::uint64_t ToInt(T value, bool isSigned) {
    if (std::isnan(value)) return 0;
    if (isSigned) {
        if (value <= T(INT32_MIN)) return static_cast<std::uint32_t>(INT32_MIN);
        // As a float, INT32_MAX rounds up to 2147483648, so >= catches the first value that would
        // not fit; the largest float below it is 2147483520.
        if (value >= T(INT32_MAX)) return static_cast<std::uint32_t>(INT32_MAX);
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    }
    if (value <= T(0)) return 0;
    if (value >= T(UINT32_MAX)) return UINT32_MAX;
    return static_cast<std::uint32_t>(value);
}

// One body for both widths: get turns a source word into T, and the Bits overload for T turns the
// result back. The caller must have checked the source count, as s is indexed without a test.
template <typename T>
std::uint64_t Arithmetic(Instruction base, std::span<const std::uint64_t> s, T (*get)(std::uint64_t), bool& ok) {
    auto at = [&](size_t i) { return get(s[i]); };
    ok = true;
    switch (base) {
    // With two NaNs the first one's payload, quieted (x + x): left alone, the compiler may compute
    // x + y as y + x, and the answer would change with the build.
    case Instruction::Add: return std::isnan(at(0)) ? Bits(at(0) + at(0)) : Bits(at(0) + at(1));
    case Instruction::Subtract: return Bits(at(0) - at(1));
    case Instruction::Multiply: return std::isnan(at(0)) ? Bits(at(0) * at(0)) : Bits(at(0) * at(1));
    case Instruction::Divide: return Bits(at(0) / at(1));
    case Instruction::FusedMultiplyAdd: return Bits(std::fma(at(0), at(1), at(2)));
    case Instruction::Minimum: return Bits(MinNum(at(0), at(1)));
    case Instruction::Maximum: return Bits(MaxNum(at(0), at(1)));
    // A NaN in source 0 becomes source 1 in the inner step, so clamping NaN to 0..1 gives 0.
    case Instruction::Clamp: return Bits(MinNum(MaxNum(at(0), at(1)), at(2)));
    case Instruction::CompareEqual: return Bool(at(0) == at(1));
    // C++ != is true when an operand is NaN; less or greater is false then, as an ordered
    // comparison needs.
    case Instruction::CompareNotEqual: return Bool(at(0) < at(1) || at(0) > at(1));
    case Instruction::CompareLess: return Bool(at(0) < at(1));
    case Instruction::CompareLessOrEqual: return Bool(at(0) <= at(1));
    case Instruction::CompareGreater: return Bool(at(0) > at(1));
    case Instruction::CompareGreaterOrEqual: return Bool(at(0) >= at(1));
    case Instruction::IsNan: return Bool(std::isnan(at(0)));
    default: ok = false; return 0;
    }
}

} // namespace

bool EvaluateFloatIrInstruction(Instruction inst, int index, std::span<const std::uint64_t> s,
                                std::uint64_t& result) {
    Instruction base = IR::BaseInstruction(inst);
    bool is64 = (inst & Instruction::FP64) == Instruction::FP64;
    // An instruction equal to its own base form has no type modifier, so a plain integer Add ends
    // in the default of the switch below and returns false.
    bool isFloat = base != inst;
    auto need = [&](size_t count) { return s.size() >= count; };
    if (isFloat) {
        // Sign operations touch the sign bit alone.
        if (base == Instruction::Negate && need(1)) {
            result = is64 ? s[0] ^ 0x8000000000000000ull : (s[0] ^ 0x80000000u) & 0xFFFFFFFFu;
            return true;
        }
        if (base == Instruction::Absolute && need(1)) {
            result = is64 ? s[0] & 0x7FFFFFFFFFFFFFFFull : s[0] & 0x7FFFFFFFu;
            return true;
        }
        // Instructions that Arithmetic does not know also get 2 here; its default case then clears
        // ok. In that case result has been overwritten with 0, so callers may use it only after a
        // true return.
        size_t arity = base == Instruction::FusedMultiplyAdd || base == Instruction::Clamp ? 3
                       : base == Instruction::IsNan                                          ? 1
                                                                                             : 2;
        if (!need(arity)) return false;
        bool ok = false;
        result = is64 ? Arithmetic<double>(base, s, D, ok) : Arithmetic<float>(base, s, F, ok);
        return ok;
    }
    if (!need(1)) return false;
    switch (inst) {
    case Instruction::PackDouble2x32:
        if (!need(2)) return false;
        // Masking source 0 keeps its upper bits out of the high word. Sources 0 and 0x3FF00000
        // give 1.0.
        result = (s[1] << 32) | (s[0] & 0xFFFFFFFFu);
        return true;
    case Instruction::UnpackDouble2x32:
        // Destination 0 takes the low word and any other index the high one.
        result = index == 0 ? (s[0] & 0xFFFFFFFFu) : (s[0] >> 32);
        return true;
    case Instruction::PackHalf2x16:
        if (!need(2)) return false;
        result = FloatToHalf(F(s[0])) | (std::uint64_t{FloatToHalf(F(s[1]))} << 16);
        return true;
    case Instruction::UnpackHalf2x16:
        result = Bits(HalfToFloat(static_cast<std::uint16_t>(index == 0 ? s[0] : s[0] >> 16)));
        return true;
    case Instruction::ConvertFP32ToFP64: result = Bits(static_cast<double>(F(s[0]))); return true;
    case Instruction::ConvertFP64ToFP32: result = Bits(static_cast<float>(D(s[0]))); return true;
    case Instruction::ConvertFP32ToS32: result = ToInt(F(s[0]), true); return true;
    case Instruction::ConvertFP32ToU32: result = ToInt(F(s[0]), false); return true;
    case Instruction::ConvertFP64ToS32: result = ToInt(D(s[0]), true); return true;
    case Instruction::ConvertFP64ToU32: result = ToInt(D(s[0]), false); return true;
    // The cast to int32_t takes the low word with its sign. Above 2^24 a float cannot hold every
    // integer, so 16777217 becomes 16777216; the FP64 forms below are exact.
    case Instruction::ConvertS32ToFP32: result = Bits(static_cast<float>(static_cast<std::int32_t>(s[0]))); return true;
    case Instruction::ConvertU32ToFP32: result = Bits(static_cast<float>(static_cast<std::uint32_t>(s[0]))); return true;
    case Instruction::ConvertS32ToFP64: result = Bits(static_cast<double>(static_cast<std::int32_t>(s[0]))); return true;
    case Instruction::ConvertU32ToFP64: result = Bits(static_cast<double>(static_cast<std::uint32_t>(s[0]))); return true;
    default: return false;
    }
}

} // namespace Kestrov::TestKit
