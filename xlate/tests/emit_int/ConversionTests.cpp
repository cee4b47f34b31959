// F2F, F2I, I2F and I2I. The evaluator also checks that every operation gets values of its own
// type (a double where it takes one, a 32-bit value elsewhere).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "Common/Failures.h"
#include "EmitIntKit.h"

namespace Kestrov::EmitInt {
namespace {

std::uint32_t FloatBits(float f) { return std::bit_cast<std::uint32_t>(f); }
std::uint64_t DoubleBits(double d) { return std::bit_cast<std::uint64_t>(d); }

// Formats: F16 1, F32 2, F64 3.
TEST(FloatToFloat, ConvertsBetweenEveryPairOfFormats) {
    struct Case {
        int Src, Dst;
        bool High;
    };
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
    // F32 -> F64 with a rounding mode: the mode names the conversion's rounding, not a rounding step.
    std::string text = EmitText(Asm::Encode("F2fR", {{"Dest", 0}, {"SrcB", 2}, {"SrcFmt", 2}, {"DstFmt", 3},
                                                     {"RoundMode", 5}}));
    EXPECT_EQ(text.find("Floor"), std::string::npos) << text;
}

TEST(FloatToFloat, ImmediateF64SourceIsTheHighWord) {
    State s;
    // 1.0 as a double: high word 0x3FF00000, so Imm20 = 0x3FF00.
    EmitAndRun(Asm::Encode("F2fI", {{"Dest", 0}, {"Imm20", 0x3FF00}, {"SrcFmt", 3}, {"DstFmt", 2}}), s);
    EXPECT_EQ(std::bit_cast<float>(s.R(0)), 1.0f);
}

TEST(Conversions, FormatFieldThatNamesNoFormatFailsTheTranslation) {
    const std::uint64_t words[] = {
        Asm::Encode("F2fR", {{"SrcFmt", 0}, {"DstFmt", 2}}),
        Asm::Encode("F2fR", {{"SrcFmt", 2}, {"DstFmt", 0}}),
        Asm::Encode("F2fC", {{"SrcFmt", 0}, {"DstFmt", 0}}),
        Asm::Encode("F2iI", {{"SrcFmt", 0}, {"IDstFmt", 6}}),
        Asm::Encode("I2fR", {{"ISrcFmt", 6}, {"DstFmt", 0}}),
    };
    for (std::uint64_t word : words) {
        Emission emission;
        try {
            emission.Emit(word);
            ADD_FAILURE() << "no failure for " << std::hex << word;
        } catch (const ArgumentException& e) {
            EXPECT_STREQ(e.what(), "Invalid floating point type \"0\".");
            EXPECT_EQ(emission.context.OperationsCount(), 0);
        }
    }
}

TEST(FloatToInteger, RoundsThenClampsToTheDestination) {
    // IDstFmt: U16 1, U32 2, U64 3, S16 5, S32 6, S64 7; RoundMode2: 0 nearest, 1 floor, 2 ceiling, 3 truncate.
    struct Case {
        int Dst, Round;
        float In;
        std::uint32_t Out;
    };
    const Case cases[] = {
        {2, 0, -1.5f, 0u},        {5, 3, 40000.0f, 32767u},     {1, 3, 70000.0f, 65535u},
        {6, 2, 1.2f, 2u},         {6, 3, -1.7f, 0xFFFFFFFFu},   {6, 1, -1.2f, 0xFFFFFFFEu},
        {6, 0, 2.5f, 2u},         {5, 3, -40000.0f, 0xFFFF8000u}, {3, 3, 7.9f, 7u},
        {7, 1, -7.5f, 0xFFFFFFF8u},
    };
    for (const Case& c : cases) {
        State s;
        s.Gpr[2] = FloatBits(c.In);
        s.Gpr[1] = 0x5555u;
        EmitAndRun(Asm::Encode("F2iR", {{"Dest", 0}, {"SrcB", 2}, {"SrcFmt", 2}, {"IDstFmt", c.Dst},
                                        {"RoundMode", c.Round}}),
                   s);
        EXPECT_EQ(s.R(0), c.Out) << c.In << " to " << c.Dst;
        EXPECT_EQ(s.R(1), 0x5555u); // a 64-bit destination writes Rd only
    }
}

TEST(FloatToInteger, DoubleSourceReadsTheRegisterPair) {
    State s;
    s.Gpr[4] = static_cast<std::uint32_t>(DoubleBits(-3.75));
    s.Gpr[5] = static_cast<std::uint32_t>(DoubleBits(-3.75) >> 32);
    EmitAndRun(Asm::Encode("F2iR", {{"Dest", 0}, {"SrcB", 4}, {"SrcFmt", 3}, {"IDstFmt", 6}, {"RoundMode", 3},
                                    {"AbsB", 1}}),
               s);
    EXPECT_EQ(s.R(0), 3u);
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
    EXPECT_EQ(s.R(0), 1u);
    EmitAndRun(Asm::Encode("I2iR", {{"Dest", 0}, {"SrcB", 2}, {"ISrcFmt", 4}, {"IDstFmt", 6}, {"ByteSel", 1},
                                    {"NegB", 1}}),
               s);
    EXPECT_EQ(s.R(0), 1u);
}

TEST(IntegerToInteger, SixtyFourBitFormatsEmitNothing) {
    for (auto [src, dst] : {std::pair{3, 6}, std::pair{6, 7}, std::pair{7, 3}}) {
        EXPECT_EQ(EmitText(Asm::Encode("I2iR", {{"Dest", 0}, {"SrcB", 2}, {"ISrcFmt", src}, {"IDstFmt", dst},
                                                {"WriteCC", 1}})),
                  "");
    }
}

} // namespace
} // namespace Kestrov::EmitInt
