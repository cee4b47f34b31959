// F2F, F2I, I2F and I2I. The evaluator also checks that every operation gets values of its own
// type (a double where it takes one, a 32-bit value elsewhere).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Common/Failures.h"
#include "EmitIntKit.h"
#include "common/IrInterpreterFloat.h"

namespace Kestrov::EmitInt {
namespace {

// Registers hold raw 32-bit words, so floats go in and come out as bit patterns. Comparing bits is
// also stricter than comparing values: +0.0 and -0.0 differ here, though they compare equal as
// floats.
std::uint32_t FloatBits(float f) { return std::bit_cast<std::uint32_t>(f); }
std::uint64_t DoubleBits(double d) { return std::bit_cast<std::uint64_t>(d); }

// Formats: F16 1, F32 2, F64 3.
TEST(FloatToFloat, ConvertsBetweenEveryPairOfFormats) {
    struct Case {
        int Src, Dst;
        bool High;
    };
    // The ten rows cover the nine pairs of formats, with F16 to F64 run from both halves of the
    // register. 1.5 is exact in the three formats, so a mismatch points to field selection or
    // register layout and not to rounding.
    const Case cases[] = {{2, 3, false}, {3, 2, false}, {1, 2, true}, {2, 1, false}, {1, 3, false}, {1, 3, true},
                          {3, 1, false}, {1, 1, true},  {3, 3, false}, {2, 2, false}};
    for (const Case& c : cases) {
        State s;
        // Source 1.5: as F32 in R2, as F64 in R2:R3, as a half 0x3E00 in the low or high half of R2.
        if (c.Src == 2) s.Gpr[2] = FloatBits(1.5f);
        if (c.Src == 3) {
            s.Gpr[2] = static_cast<std::uint32_t>(DoubleBits(1.5));
            s.Gpr[3] = static_cast<std::uint32_t>(DoubleBits(1.5) >> 32);
        }
        if (c.Src == 1) s.Gpr[2] = c.High ? 0x3E000000u : 0x00003E00u;
        // Markers in the destination pair. An F16 or F32 result must leave R5 at 0xBBBBBBBB, while
        // an F64 result has to replace both words.
        s.Gpr[4] = 0xAAAAAAAAu;
        s.Gpr[5] = 0xBBBBBBBBu;
        EmitAndRun(Asm::Encode("F2fR", {{"Dest", 4}, {"SrcB", 2}, {"SrcFmt", c.Src}, {"DstFmt", c.Dst}, {"Sh", c.High}}),
                   s);
        SCOPED_TRACE(testing::Message() << "F" << c.Src << " -> F" << c.Dst);
        switch (c.Dst) {
        case 1:
            EXPECT_EQ(s.R(4), 0x3E00u); // the half in the low 16 bits, zero above
            EXPECT_EQ(s.R(5), 0xBBBBBBBBu);
            break;
        case 2:
            EXPECT_EQ(s.R(4), FloatBits(1.5f));
            EXPECT_EQ(s.R(5), 0xBBBBBBBBu);
            break;
        default:
            EXPECT_EQ(s.R(4), static_cast<std::uint32_t>(DoubleBits(1.5)));
            EXPECT_EQ(s.R(5), static_cast<std::uint32_t>(DoubleBits(1.5) >> 32));
            break;
        }
    }
}

TEST(FloatToFloat, RoundingOnlyBetweenEqualFormatsThenSaturation) {
    struct Case {
        int Src, Dst, Round;
        bool Neg, Abs, Sat;
        float In, Out;
    };
    // Rounding codes 4 to 7 round to a whole number: nearest even (2.5 to 2), floor, ceiling and
    // truncate (-2.7 to -2, where floor would give -3). Code 1 leaves 2.7 as it is. Absolute value
    // comes before negation, so 2.5 with both gives -2.5. Saturation comes last and clamps to
    // 0..1, so a negated 2.5 ends at 0.
    const Case cases[] = {
        {2, 2, 5, false, false, false, 2.7f, 2.0f},  {2, 2, 6, false, false, false, 2.2f, 3.0f},
        {2, 2, 7, false, false, false, -2.7f, -2.0f}, {2, 2, 4, false, false, false, 2.5f, 2.0f},
        {2, 2, 1, false, false, false, 2.7f, 2.7f},  {2, 2, 0, true, true, false, 2.5f, -2.5f},
        {2, 2, 0, false, false, true, 2.5f, 1.0f},   {2, 2, 0, true, false, true, 2.5f, 0.0f},
    };
    for (const Case& c : cases) {
        State s;
        s.Gpr[2] = FloatBits(c.In);
        EmitAndRun(Asm::Encode("F2fR", {{"Dest", 0}, {"SrcB", 2}, {"SrcFmt", c.Src}, {"DstFmt", c.Dst},
                                        {"RoundMode", c.Round}, {"NegB", c.Neg}, {"AbsB", c.Abs}, {"Sat", c.Sat}}),
                   s);
        EXPECT_EQ(std::bit_cast<float>(s.R(0)), c.Out) << c.In << " round " << c.Round;
    }
    // Between two formats a rounding to an integer may come before or after the conversion, or not
    // at all: the job fails rather than guess.
    EXPECT_EQ(FailureOf(Asm::Encode("F2fR", {{"Dest", 0}, {"SrcB", 2}, {"SrcFmt", 2}, {"DstFmt", 3}, {"RoundMode", 5}})),
              "NotImplementedException: F2F.F64.F32 with integer rounding 5 at 0x0 is not supported.");
    // The refusal covers narrowing as well as widening. The message names the destination format
    // before the source.
    EXPECT_EQ(FailureOf(Asm::Encode("F2fR", {{"Dest", 0}, {"SrcB", 2}, {"SrcFmt", 3}, {"DstFmt", 1}, {"RoundMode", 7}})),
              "NotImplementedException: F2F.F16.F64 with integer rounding 7 at 0x0 is not supported.");
}

TEST(FloatToFloat, ImmediateF64SourceIsTheHighWord) {
    State s;
    // 1.0 as a double: high word 0x3FF00000, so Imm20 = 0x3FF00.
    EmitAndRun(Asm::Encode("F2fI", {{"Dest", 0}, {"Imm20", 0x3FF00}, {"SrcFmt", 3}, {"DstFmt", 2}}), s);
    // If the immediate were taken as the low word, the double would be a tiny denormal and the
    // float result 0.
    EXPECT_EQ(std::bit_cast<float>(s.R(0)), 1.0f);
}

TEST(Conversions, FormatFieldThatNamesNoFormatFailsTheTranslation) {
    // Both the source and the destination field are tried with 0, across register, constant buffer
    // and immediate forms. F2I has a floating point format on its source side and I2F on its
    // destination side, so those are the fields set to 0 there.
    const std::uint64_t words[] = {
        Asm::Encode("F2fR", {{"SrcFmt", 0}, {"DstFmt", 2}}),
        Asm::Encode("F2fR", {{"SrcFmt", 2}, {"DstFmt", 0}}),
        Asm::Encode("F2fC", {{"SrcFmt", 0}, {"DstFmt", 0}}),
        Asm::Encode("F2iI", {{"SrcFmt", 0}, {"IDstFmt", 6}}),
        Asm::Encode("I2fR", {{"ISrcFmt", 6}, {"DstFmt", 0}}),
    };
    for (std::uint64_t word : words) {
        // A new Emission for each word keeps the operation count below from including work done
        // for an earlier word.
        Emission emission;
        try {
            emission.Emit(word);
            // Without this line a word that translates without an exception would let the test
            // pass.
            ADD_FAILURE() << "no failure for " << std::hex << word;
        } catch (const ArgumentException& e) {
            EXPECT_STREQ(e.what(), "Invalid floating point type \"0\".");
            // The format must be rejected before the first operation is added, so a failed
            // translation leaves no half-built instruction in the context.
            EXPECT_EQ(emission.context.OperationsCount(), 0);
        }
    }
}

TEST(FloatToInteger, RoundsThenClampsToTheDestination) {
    // IDstFmt: U16 1, U32 2, S16 5, S32 6; RoundMode2: 0 nearest, 1 floor, 2 ceiling, 3 truncate.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int Dst, Round;
        float In;
        std::uint32_t Out;
    };
    // Rounding happens before the clamp: -1.5 goes to -2 and then to 0 for U32. The limits are
    // tried from both sides: 2147483648 is one past the S32 maximum and clamps, -2147483648 fits
    // exactly, and 4294967040, the largest float below 2^32, passes unchanged. Negative S16
    // results are sign-extended, so -32768 reads back as 0xFFFF8000.
    const Case cases[] = {
        {2, 0, -1.5f, 0u},        {5, 3, 40000.0f, 32767u},     {1, 3, 70000.0f, 65535u},
        {6, 2, 1.2f, 2u},         {6, 3, -1.7f, 0xFFFFFFFFu},   {6, 1, -1.2f, 0xFFFFFFFEu},
        {6, 0, 2.5f, 2u},         {5, 3, -40000.0f, 0xFFFF8000u},
        // Past the 32-bit range the conversion saturates, and NaN gives 0.
        {6, 3, 3e9f, 0x7FFFFFFFu}, {6, 3, -3e9f, 0x80000000u}, {6, 3, 2147483648.0f, 0x7FFFFFFFu},
        {6, 3, -2147483648.0f, 0x80000000u}, {2, 3, 5e9f, 0xFFFFFFFFu}, {2, 3, 4294967296.0f, 0xFFFFFFFFu},
        {2, 3, 4294967040.0f, 4294967040u}, {6, 3, nan, 0u}, {2, 3, nan, 0u}, {5, 3, nan, 0u},
        {6, 3, inf, 0x7FFFFFFFu}, {6, 3, -inf, 0x80000000u}, {2, 3, inf, 0xFFFFFFFFu}, {2, 3, -inf, 0u},
        {5, 3, -inf, 0xFFFF8000u}, {1, 3, inf, 65535u}, {2, 1, -0.5f, 0u}, {2, 3, -0.5f, 0u},
    };
    for (const Case& c : cases) {
        State s;
        s.Gpr[2] = FloatBits(c.In);
        s.Gpr[1] = 0x5555u;
        EmitAndRun(Asm::Encode("F2iR", {{"Dest", 0}, {"SrcB", 2}, {"SrcFmt", 2}, {"IDstFmt", c.Dst},
                                        {"RoundMode", c.Round}}),
                   s);
        EXPECT_EQ(s.R(0), c.Out) << c.In << " to " << c.Dst;
        EXPECT_EQ(s.R(1), 0x5555u); // a 32-bit destination writes Rd only
    }
}

TEST(FloatToInteger, DoubleSourceReadsTheRegisterPair) {
    State s;
    s.Gpr[4] = static_cast<std::uint32_t>(DoubleBits(-3.75));
    s.Gpr[5] = static_cast<std::uint32_t>(DoubleBits(-3.75) >> 32);
    // Absolute value is applied before rounding and clamping: -3.75 becomes 3.75 and truncates to
    // 3.
    EmitAndRun(Asm::Encode("F2iR", {{"Dest", 0}, {"SrcB", 4}, {"SrcFmt", 3}, {"IDstFmt", 6}, {"RoundMode", 3},
                                    {"AbsB", 1}}),
               s);
    EXPECT_EQ(s.R(0), 3u);
    // The state is reused, which works because the first run wrote R0 and left the source pair
    // R4:R5 alone. Without AbsB the value truncates to -3, and the unsigned destination clamps it
    // to 0.
    EmitAndRun(Asm::Encode("F2iR", {{"Dest", 0}, {"SrcB", 4}, {"SrcFmt", 3}, {"IDstFmt", 2}, {"RoundMode", 3}}), s);
    EXPECT_EQ(s.R(0), 0u);
}

TEST(IntegerToFloat, SelectsTheFieldAfterNegatingTheWholeRegister) {
    // ISrcFmt: 0 U8, 1 U16, 2 U32, 4 S8, 5 S16, 6 S32.
    struct Case {
        int Src, ByteSel, Dst;
        bool Neg;
        std::uint32_t In;
        double Out;
    };
    // The row with ByteSel 1 and NegB shows the order: 0x00000100 negated as a whole register is
    // 0xFFFFFF00, whose byte 1 is 0xFF, so U8 gives 255. Selecting the byte first and negating it
    // would give -1. A 16-bit field can start at byte 1: 0x00FFFF00 then yields 0xFFFF, which is
    // -1 as S16.
    const Case cases[] = {
        {4, 2, 2, false, 0x00800000u, -128.0}, {0, 2, 2, false, 0x00800000u, 128.0},
        {5, 1, 2, false, 0x00FFFF00u, -1.0},   {6, 0, 3, false, 0xFFFFFFFFu, -1.0},
        {2, 0, 3, false, 0xFFFFFFFFu, 4294967295.0}, {4, 0, 2, true, 0x00000001u, -1.0},
        {0, 1, 2, true, 0x00000100u, 255.0},   {6, 0, 1, false, 3u, 3.0},
    };
    for (const Case& c : cases) {
        State s;
        s.Gpr[2] = c.In;
        EmitAndRun(Asm::Encode("I2fR", {{"Dest", 6}, {"SrcB", 2}, {"ISrcFmt", c.Src}, {"ByteSel", c.ByteSel},
                                        {"DstFmt", c.Dst}, {"NegB", c.Neg}}),
                   s);
        SCOPED_TRACE(testing::Message() << "fmt " << c.Src << " sel " << c.ByteSel << " in " << c.In);
        if (c.Dst == 3) {
            std::uint64_t bits = (std::uint64_t{s.R(7)} << 32) | s.R(6);
            EXPECT_EQ(std::bit_cast<double>(bits), c.Out);
        } else if (c.Dst == 2) {
            EXPECT_EQ(std::bit_cast<float>(s.R(6)), static_cast<float>(c.Out));
        } else {
            // A fixed value works because a single row has Dst 1. Another half row with a
            // different value would need its expectation derived from Out.
            EXPECT_EQ(s.R(6), 0x4200u); // 3.0 as a half
        }
    }
}

TEST(IntegerToInteger, SaturationClampsInTheSourceSignedness) {
    // ISrcDstFmt: U8 0, U16 1, U32 2, S8 4, S16 5, S32 6.
    struct Case {
        int Src, Dst, ByteSel;
        bool Sat;
        std::uint32_t In, Out;
    };
    // The source format decides how the input is read before the clamp: 0xFFFFFFFF is a huge
    // number as U32 and becomes 127 in S8, but is -1 as S32 and becomes 0 in U32. The last two
    // rows have equal source and destination ranges, so saturation must leave their limit values
    // unchanged.
    const Case cases[] = {
        {6, 0, 0, true, 0xFFFFFFFBu, 0u},           // S32 -5 to U8
        {2, 6, 0, true, 0x80000000u, 0x7FFFFFFFu},  // U32 above INT_MAX to S32
        {6, 2, 0, true, 0xFFFFFFFFu, 0u},           // S32 -1 to U32
        {2, 4, 0, true, 0xFFFFFFFFu, 127u},         // U32 max to S8
        {6, 4, 0, true, 0xFFFFFF00u, 0xFFFFFF80u},  // S32 -256 to S8
        {6, 4, 0, true, 300u, 127u},
        {6, 4, 0, false, 300u, 300u},               // no saturation, no narrowing
        {2, 0, 0, true, 300u, 255u},
        {4, 6, 2, false, 0x00800000u, 0xFFFFFF80u}, // S8 byte 2 sign-extended
        {1, 6, 1, false, 0x00ABCD00u, 0xABCDu},     // U16 from byte 1
        {5, 1, 0, true, 0x00008000u, 0u},           // S16 -32768 to U16
        {2, 2, 0, true, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {6, 6, 0, true, 0x80000000u, 0x80000000u},
    };
    for (const Case& c : cases) {
        State s;
        s.Gpr[2] = c.In;
        EmitAndRun(Asm::Encode("I2iR", {{"Dest", 0}, {"SrcB", 2}, {"ISrcFmt", c.Src}, {"IDstFmt", c.Dst},
                                        {"ByteSel", c.ByteSel}, {"Sat", c.Sat}, {"WriteCC", 1}}),
                   s);
        EXPECT_EQ(s.R(0), c.Out) << c.Src << " -> " << c.Dst << " of " << c.In;
        // The flags follow the whole 32-bit result, not the destination field: flag 0 means zero
        // and flag 1 is bit 31. So 0xFFFFFF80 sets the sign flag, while 0xABCD leaves it clear
        // although its bit 15 is set.
        EXPECT_EQ(s.FlagSet(0), c.Out == 0);
        EXPECT_EQ(s.FlagSet(1), static_cast<std::int32_t>(c.Out) < 0);
    }
}

TEST(IntegerToInteger, AbsoluteAndNegateFollowTheFieldSelection) {
    State s;
    s.Gpr[2] = 0x0000FF00u; // byte 1 as S8 is -1
    EmitAndRun(Asm::Encode("I2iR", {{"Dest", 0}, {"SrcB", 2}, {"ISrcFmt", 4}, {"IDstFmt", 6}, {"ByteSel", 1},
                                    {"AbsB", 1}}),
               s);
    // Taking the absolute value of the whole register first would leave 0x0000FF00 as it is, and
    // byte 1 would then give 0xFFFFFFFF instead of 1.
    EXPECT_EQ(s.R(0), 1u);
    EmitAndRun(Asm::Encode("I2iR", {{"Dest", 0}, {"SrcB", 2}, {"ISrcFmt", 4}, {"IDstFmt", 6}, {"ByteSel", 1},
                                    {"NegB", 1}}),
               s);
    EXPECT_EQ(s.R(0), 1u);
}

// ---- 64-bit integer sides ----

std::uint32_t Lo(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
std::uint32_t Hi(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }

// Models the four RoundMode values for the expected results. nearbyint follows the current
// rounding mode, by default nearest with ties to even, so 2.5 gives 2 and 0.49999999999999994
// gives 0; floor(x + 0.5) would turn the latter into 1. NaN and infinities pass through and are
// left to Saturated.
double RoundAs(double x, int mode) {
    switch (mode) {
    case 0: return std::nearbyint(x);
    case 1: return std::floor(x);
    case 2: return std::ceil(x);
    default: return std::trunc(x);
    }
}

// What Maxwell's F2I gives for the whole number r: the destination's limit past either end of its
// range, 0 for NaN. IDstFmt: U16 1, U32 2, U64 3, S16 5, S32 6, S64 7.
std::uint64_t Saturated(double r, int dst) {
    // NaN has to be handled first. It fails the range comparisons below and would reach a cast to
    // an integer, which C++ leaves undefined.
    if (std::isnan(r)) return 0;
    // The low two bits of the format give the width and bit 2 the signedness: 5 is 4 + 1, a signed
    // 16-bit destination. The 8-bit formats 0 and 4 would fall into the 64-bit case, so they must
    // not be passed in.
    int bits = (dst & 3) == 1 ? 16 : (dst & 3) == 2 ? 32 : 64;
    if ((dst & 4) != 0) {
        // The bound is the power of two just past the maximum, because 2^63 - 1 has no exact
        // double. Hence >= at the top, and a strict < at the bottom, where -2^63 itself still
        // fits.
        double limit = std::ldexp(1.0, bits - 1);
        auto max = static_cast<std::int64_t>((std::uint64_t{1} << (bits - 1)) - 1);
        if (r >= limit) return static_cast<std::uint64_t>(max);
        if (r < -limit) return static_cast<std::uint64_t>(-max - 1);
        // Casting through a signed integer sign-extends negatives over 64 bits. A direct cast of a
        // negative double to an unsigned type would be undefined.
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(r));
    }
    // Shifting a 64-bit one by 64 is undefined, so the U64 maximum is written out separately.
    if (r >= std::ldexp(1.0, bits)) return bits == 64 ? ~0ull : (std::uint64_t{1} << bits) - 1;
    if (r <= 0) return 0;
    return static_cast<std::uint64_t>(r);
}

// The 32-bit results as the register holds them: a negative 16- or 32-bit value sign-extended.
std::uint32_t Word(std::uint64_t saturated) { return static_cast<std::uint32_t>(saturated); }

// Values past 2^24, 2^31, 2^32, 2^53 and 2^63, their negatives, the halves between whole numbers,
// infinities and NaN.
std::vector<double> FloatToIntegerInputs() {
    // Some literals change before they are used: 9007199254740993 is 2^53 + 1 and is stored as
    // 2^53. 0x1p63 - 1024 and 0x1p64 - 2048 are the largest doubles below the S64 and U64 limits,
    // and -0x1p63 - 2048 is the first one below the S64 minimum.
    std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994,
                                  16777217.0, -16777219.0, 2147483647.5, 2147483648.0, -2147483648.5,
                                  -2147483649.0, 4294967295.5, 4294967296.0, 9007199254740993.0,
                                  -9007199254740995.0, 0x1p63 - 1024, 0x1p63, -0x1p63, -0x1p63 - 2048,
                                  0x1p64 - 2048, 0x1p64, 1e30, -1e30, 123456789012.75, -98765432109.25,
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    return values;
}

TEST(FloatToInteger, EveryWidthSaturatesAndA64BitDestinationIsThePair) {
    const int dsts[] = {1, 2, 3, 5, 6, 7};
    for (double input : FloatToIntegerInputs()) {
        for (int srcFmt : {1, 2, 3}) {
            // One state serves the 24 runs for this source. That holds because the instruction
            // writes R4 and R5 and leaves the source in R2:R3 alone.
            State s;
            double value = input;
            if (srcFmt == 3) {
                std::uint64_t bits = DoubleBits(input);
                s.Gpr[2] = Lo(bits);
                s.Gpr[3] = Hi(bits);
            } else if (srcFmt == 2) {
                // The expected result must start from what the register holds, not from the
                // original double: 16777217 becomes 16777216 as a float.
                value = static_cast<float>(input);
                s.Gpr[2] = FloatBits(static_cast<float>(input));
            } else {
                // The half in the high half of R2 (Sh); something else in the low half.
                std::uint16_t half = TestKit::FloatToHalf(static_cast<float>(input));
                value = TestKit::HalfToFloat(half);
                // 0x3C00 is 1.0 as a half, so reading the wrong half gives a plausible but
                // different number for most inputs.
                s.Gpr[2] = (std::uint32_t{half} << 16) | 0x3C00u;
            }
            for (int dst : dsts) {
                for (int round = 0; round < 4; round++) {
                    // The markers are restored before each run, since a previous 64-bit
                    // destination has overwritten both registers.
                    s.Gpr[4] = 0xAAAAAAAAu;
                    s.Gpr[5] = 0xBBBBBBBBu;
                    EmitAndRun(Asm::Encode("F2iR", {{"Dest", 4}, {"SrcB", 2}, {"SrcFmt", srcFmt}, {"IDstFmt", dst},
                                                    {"RoundMode", round}, {"Sh", srcFmt == 1}}),
                               s);
                    std::uint64_t expected = Saturated(RoundAs(value, round), dst);
                    SCOPED_TRACE(testing::Message() << input << " F" << srcFmt << " to " << dst << " round " << round);
                    if ((dst & 3) == 3) {
                        EXPECT_EQ((std::uint64_t{s.R(5)} << 32) | s.R(4), expected);
                    } else {
                        EXPECT_EQ(s.R(4), Word(expected));
                        EXPECT_EQ(s.R(5), 0xBBBBBBBBu);
                    }
                }
            }
        }
    }
}

TEST(FloatToInteger, CompiledWordConvertsTheDoubleToTheRegisterPair) {
    // F2I.S64.F64.TRUNC R0, R2 (bits 8..9 and 12 give 7, a signed 64-bit destination).
    for (double input : {3.75, -3.75, 0x1p62 + 4096, -0x1p62 - 4096, 1e300, -1e300}) {
        State s;
        s.Gpr[2] = Lo(DoubleBits(input));
        s.Gpr[3] = Hi(DoubleBits(input));
        // A literal instruction word checks the field positions without relying on Asm::Encode.
        // The inputs near 2^62 need both result words: 0x1p62 + 4096 gives 0x4000000000001000. The
        // values of size 1e300 must clamp to the S64 limits.
        EmitAndRun(0x5CB0018000271F00ull, s);
        EXPECT_EQ((std::uint64_t{s.R(1)} << 32) | s.R(0), Saturated(std::trunc(input), 7)) << input;
    }
}

// 64-bit values with their highest bit at every distance from the low word, with and without bits
// below a float's rounding bit, and exactly halfway between two floats.
std::vector<std::uint64_t> IntegerToFloatInputs() {
    // A float near 2^39 has a spacing of 2^16, so 0x8000008000 lies halfway and rounds down to the
    // even neighbour, 0x8000008001 rounds up, and the tie 0x8000018000 also rounds up, as its even
    // neighbour is above. 0x7FFFFFBFFFFFFFFF lies just under a halfway point and exposes a
    // conversion that goes through a double first.
    std::vector<std::uint64_t> values = {0, 1, ~0ull, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull,
                                         0x8000000000000001ull, 0xFFFFFFFFull, 0x100000000ull, 0x1000001ull,
                                         0x1000003ull, 0x20000010000000ull, 0x20000000000001ull,
                                         0x20000000000003ull, 0xFFFFFFFF00000000ull, 0x0000008000008000ull,
                                         0x0000008000008001ull, 0x0000008000018000ull, 0x8000008000000000ull,
                                         0x7FFFFF8000000000ull, 0x7FFFFFBFFFFFFFFFull};
    // A fixed seed gives the same inputs on every run. It must not be zero, because these shift
    // and xor steps would then keep producing zero.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 200; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The shift applies to the stored copy alone, so x keeps its full width for the next step
        // while the samples range from 64 significant bits down to very few.
        values.push_back(x >> (i % 64));
    }
    return values;
}

// I2F from a 64-bit integer (ISrcFmt 3 unsigned, 7 signed) reads the pair Rb, Rb | 1 and rounds to
// the nearest float, half or double; absolute value and negation act on the 64-bit value.
TEST(IntegerToFloat, SixtyFourBitSourcesAreThePairRoundedOnce) {
    for (std::uint64_t v : IntegerToFloatInputs()) {
        for (int src : {3, 7}) {
            for (int dst : {1, 2, 3}) {
                for (int absNeg = 0; absNeg < 3; absNeg++) {
                    bool isSigned = src == 7;
                    std::uint64_t w = v;
                    // Absolute value looks at bit 63 even for an unsigned source, so U64 ~0
                    // becomes 1. The unsigned subtraction wraps without overflow and leaves
                    // 0x8000000000000000 unchanged.
                    if (absNeg == 1 && static_cast<std::int64_t>(w) < 0) w = 0 - w;
                    if (absNeg == 2) w = 0 - w;
                    double d = isSigned ? static_cast<double>(static_cast<std::int64_t>(w)) : static_cast<double>(w);
                    // Converted from the integer and not from d, so that rounding happens once.
                    // For 0x7FFFFFBFFFFFFFFF the double is already rounded up to the halfway
                    // point, and a second rounding would give 2^63 instead of the float below it.
                    float f = isSigned ? static_cast<float>(static_cast<std::int64_t>(w)) : static_cast<float>(w);
                    State s;
                    s.Gpr = {{2, Lo(v)}, {3, Hi(v)}, {7, 0x7777u}};
                    EmitAndRun(Asm::Encode("I2fR", {{"Dest", 6}, {"SrcB", 2}, {"ISrcFmt", src}, {"DstFmt", dst},
                                                    {"AbsB", absNeg == 1}, {"NegB", absNeg == 2}}),
                               s);
                    SCOPED_TRACE(testing::Message() << std::hex << v << " fmt " << src << " to F" << dst << " absneg "
                                                    << absNeg);
                    if (dst == 3) {
                        EXPECT_EQ((std::uint64_t{s.R(7)} << 32) | s.R(6), DoubleBits(d));
                    } else if (dst == 2) {
                        EXPECT_EQ(s.R(6), FloatBits(f));
                        EXPECT_EQ(s.R(7), 0x7777u);
                    } else {
                        // Going through a float adds no second rounding here: whole numbers up to
                        // 2^24 are exact in a float, and that is far above 65504, the largest
                        // finite half.
                        EXPECT_EQ(s.R(6), TestKit::FloatToHalf(f));
                    }
                }
            }
        }
    }
}

TEST(IntegerToFloat, SixtyFourBitImmediateAndConstantBufferSources) {
    // The immediate is sign-extended over both words; the constant buffer gives two words.
    State s;
    // 0xFFFFB is -5 in 20 bits.
    EmitAndRun(Asm::Encode("I2fI", {{"Dest", 0}, {"Imm20", 0xFFFFB}, {"ISrcFmt", 7}, {"DstFmt", 3}}), s);
    EXPECT_EQ((std::uint64_t{s.R(1)} << 32) | s.R(0), DoubleBits(-5.0));
    // The immediate is sign-extended for the unsigned format too, giving 2^64 - 5. Zero extension
    // would give 1048571.
    EmitAndRun(Asm::Encode("I2fI", {{"Dest", 0}, {"Imm20", 0xFFFFB}, {"ISrcFmt", 3}, {"DstFmt", 2}}), s);
    EXPECT_EQ(s.R(0), FloatBits(static_cast<float>(0xFFFFFFFFFFFFFFFBull)));
    // Buffer offsets count 32-bit words: word 4 is the low half and word 5 the high half of
    // 0x8000000000000001. As S64 that is -(2^63 - 1), which rounds to -2^63 as a double.
    s.Cbuf[{3, 4}] = 0x00000001u;
    s.Cbuf[{3, 5}] = 0x80000000u;
    EmitAndRun(Asm::Encode("I2fC", {{"Dest", 0}, {"CbufSlot", 3}, {"CbufOffset", 4}, {"ISrcFmt", 7}, {"DstFmt", 3}}),
               s);
    EXPECT_EQ((std::uint64_t{s.R(1)} << 32) | s.R(0),
              DoubleBits(static_cast<double>(static_cast<std::int64_t>(0x8000000000000001ull))));
    // The compiler's I2F.F64.U64 R0, R2.
    s.Gpr = {{2, 0xFFFFFFFFu}, {3, 0xFFFFFFFFu}};
    EmitAndRun(0x5CB8000000270F00ull, s);
    // 2^64 - 1 has no exact double and rounds up to 2^64. Read as signed, the pair would give
    // -1.0.
    EXPECT_EQ((std::uint64_t{s.R(1)} << 32) | s.R(0), DoubleBits(0x1p64));
}

// I2I with a 64-bit side (format 3 unsigned, 7 signed): a narrower source widens in its own
// signedness, absolute value, negation and saturation act on the 64-bit value, and a 64-bit
// destination receives the pair. ISrcDstFmt: U8 0, U16 1, U32 2, U64 3, S8 4, S16 5, S32 6, S64 7.
std::uint64_t I2IReference(std::uint64_t in, int src, int dst, int byteSel, bool abs, bool neg, bool sat) {
    bool srcSigned = (src & 4) != 0;
    int srcBits = (src & 3) == 0 ? 8 : (src & 3) == 1 ? 16 : (src & 3) == 2 ? 32 : 64;
    std::uint64_t w = in;
    // A 64-bit source skips this block, as its mask would need a shift by 64. Narrower ones ignore
    // the high word, and the byte selection moves 8- and 16-bit fields only. For example, 0x8081
    // as S8 from byte 1 gives 0x80, whose top bit is set, so it widens to 0xFFFFFFFFFFFFFF80.
    if (srcBits < 64) {
        std::uint32_t word = static_cast<std::uint32_t>(in);
        if (srcBits < 32) word >>= byteSel * 8;
        std::uint64_t mask = (std::uint64_t{1} << srcBits) - 1;
        w = word & mask;
        if (srcSigned && (w >> (srcBits - 1)) != 0) w |= ~mask;
    }
    // Absolute value comes before negation, so both together give the negated magnitude.
    if (abs && static_cast<std::int64_t>(w) < 0) w = 0 - w;
    if (neg) w = 0 - w;
    if (sat) {
        bool dstSigned = (dst & 4) != 0;
        int dstBits = (dst & 3) == 0 ? 8 : (dst & 3) == 1 ? 16 : (dst & 3) == 2 ? 32 : 64;
        // 128 bits hold the S64 and the U64 range at once, so one clamp serves the mixed cases.
        // The source format still decides how w is read after negation: a U32 1 negated becomes
        // 2^64 - 1, and saturating to S64 gives 2^63 - 1.
        __int128 value = srcSigned ? static_cast<__int128>(static_cast<std::int64_t>(w)) : static_cast<__int128>(w);
        __int128 min = dstSigned ? -(static_cast<__int128>(1) << (dstBits - 1)) : 0;
        __int128 max = (static_cast<__int128>(1) << (dstSigned ? dstBits - 1 : dstBits)) - 1;
        value = std::clamp(value, min, max);
        w = static_cast<std::uint64_t>(value);
    }
    // Without saturation a narrow destination takes the low word unchanged, even for the 8- and
    // 16-bit formats. A clamped negative keeps its sign extension in that word.
    return (dst & 3) == 3 ? w : Lo(w);
}

TEST(IntegerToInteger, SixtyFourBitFormatsReadAndWriteThePair) {
    // Several inputs have a low word that looks in range while the whole value is not:
    // 0xFFFFFFFF7FFFFFFF is one below the S32 minimum and must saturate to 0x80000000, not to its
    // low word 0x7FFFFFFF.
    const std::uint64_t inputs[] = {0,          1,          ~0ull,      0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull,
                                    0x80000000ull, 0xFFFFFFFFull, 0x17FFFFFFFull, 0xFFFFFFFF80000000ull,
                                    0xFFFFFFFF7FFFFFFFull, 0x0000000000008081ull, 0x123456789ABCDEF0ull};
    const std::pair<int, int> formats[] = {{6, 7}, {2, 7}, {6, 3}, {2, 3}, {4, 7}, {1, 3}, {5, 7}, {7, 6}, {7, 2},
                                           {3, 6}, {3, 2}, {7, 4}, {3, 0}, {7, 3}, {3, 7}, {7, 7}, {3, 3}, {7, 1}};
    for (std::uint64_t in : inputs) {
        for (auto [src, dst] : formats) {
            for (int variant = 0; variant < 8; variant++) {
                // The three bits of variant run through the eight combinations of absolute value,
                // negation and saturation.
                bool abs = (variant & 1) != 0, neg = (variant & 2) != 0, sat = (variant & 4) != 0;
                // Byte 1 is selected for 8- and 16-bit sources, to show that the selection takes
                // part in widening. Wider sources use 0.
                int byteSel = (src & 3) < 2 ? 1 : 0;
                State s;
                s.Gpr = {{2, Lo(in)}, {3, Hi(in)}, {5, 0x5555u}};
                EmitAndRun(Asm::Encode("I2iR", {{"Dest", 4}, {"SrcB", 2}, {"ISrcFmt", src}, {"IDstFmt", dst},
                                                {"ByteSel", byteSel}, {"AbsB", abs}, {"NegB", neg}, {"Sat", sat},
                                                {"WriteCC", 1}}),
                           s);
                std::uint64_t expected = I2IReference(in, src, dst, byteSel, abs, neg, sat);
                SCOPED_TRACE(testing::Message() << std::hex << in << " " << src << " -> " << dst << " variant "
                                                << variant);
                if ((dst & 3) == 3) {
                    EXPECT_EQ((std::uint64_t{s.R(5)} << 32) | s.R(4), expected);
                    // The flags must cover both words: 0x8000000000000000 has a zero low word but
                    // is not zero, and its sign is bit 63.
                    EXPECT_EQ(s.FlagSet(0), expected == 0);
                    EXPECT_EQ(s.FlagSet(1), static_cast<std::int64_t>(expected) < 0);
                } else {
                    EXPECT_EQ(s.R(4), expected);
                    EXPECT_EQ(s.R(5), 0x5555u);
                    EXPECT_EQ(s.FlagSet(0), expected == 0);
                    EXPECT_EQ(s.FlagSet(1), static_cast<std::int32_t>(expected) < 0);
                }
            }
        }
    }
    // Immediate (sign-extended over both words) and constant buffer sources.
    State s;
    // 0x80000 is the most negative 20-bit immediate, so the high word has to be filled with ones.
    EmitAndRun(Asm::Encode("I2iI", {{"Dest", 0}, {"Imm20", 0x80000}, {"ISrcFmt", 7}, {"IDstFmt", 7}}), s);
    EXPECT_EQ((std::uint64_t{s.R(1)} << 32) | s.R(0), static_cast<std::uint64_t>(-0x80000));
    s.Cbuf[{2, 6}] = 0x89ABCDEFu;
    s.Cbuf[{2, 7}] = 0x01234567u;
    // The two buffer words form 0x0123456789ABCDEF, which is above the S32 maximum and therefore
    // clamps to it.
    EmitAndRun(Asm::Encode("I2iC", {{"Dest", 0}, {"CbufSlot", 2}, {"CbufOffset", 6}, {"ISrcFmt", 3}, {"IDstFmt", 6},
                                    {"Sat", 1}}),
               s);
    EXPECT_EQ(s.R(0), 0x7FFFFFFFu);
}

} // namespace
} // namespace Kestrov::EmitInt
