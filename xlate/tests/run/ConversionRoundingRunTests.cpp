// Assembled compute shaders for the roundings of conversions that can be inexact: F2F narrowing a
// double to a float or a half and a float to a half, and I2F of 32- and 64-bit integers to floats,
// doubles and halves, each to nearest even (RN), down (RM), up (RP) and toward zero (RZ). Each is
// translated with and without debug comments, checked by spirv-val and run on the CPU Vulkan
// driver against exact rounding done here in long double arithmetic (which holds every double and
// every 64-bit integer), itself checked against the host's own conversions in each rounding mode.
// The inputs meet ties, values just off ties, the ends of the finite range and values past them,
// zeros of both signs, denormal results, and doubles that round twice differently (1 + 2^-11 +
// 2^-40 to a half through a float).
#include "common/Asm.h"
#include "common/CorpusRun.h"
#include "common/IrInterpreterFloat.h"
#include "common/SpirvVal.h"
#include "common/VkCompute.h"
#include "AssembledKit.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

namespace {

using Kestrov::Test::Asm;
using namespace Kestrov::Testing;
using namespace Kestrov::Testing::AssembledKit;

constexpr uint32_t Lanes = 256;
enum Mode { RN = 0, RM = 1, RP = 2, RZ = 3 };
constexpr Mode Modes[] = {RN, RM, RP, RZ};

// A binary floating-point format: significant bits, exponent of the smallest normal value, largest
// finite value.
struct Format {
    int Digits;
    int MinExponent;
    long double Max;
};
constexpr Format Half{11, -14, 65504.0L};
constexpr Format Single{24, -126, static_cast<long double>(std::numeric_limits<float>::max())};
constexpr Format Double{53, -1022, static_cast<long double>(std::numeric_limits<double>::max())};

// x rounded to the format, exactly: the quotient by the format's unit in the last place at x is
// exact in long double, and so are its floor and the product back.
long double RoundTo(long double x, const Format& format, Mode mode) {
    if (std::isnan(x) || std::isinf(x) || x == 0) return x;
    bool negative = x < 0;
    long double a = std::fabs(x);
    int e = 0;
    std::frexp(a, &e); // a = m * 2^e, m in [0.5, 1)
    int exponent = std::max(e - 1, format.MinExponent);
    long double ulp = std::ldexp(1.0L, exponent - (format.Digits - 1));
    long double q = a / ulp;
    long double k = std::floor(q);
    long double fraction = q - k;
    bool away = false;
    switch (mode) {
    case RN: away = fraction > 0.5L || (fraction == 0.5L && std::fmod(k, 2.0L) != 0); break;
    case RM: away = negative && fraction != 0; break;
    case RP: away = !negative && fraction != 0; break;
    case RZ: away = false; break;
    }
    long double r = (k + (away ? 1 : 0)) * ulp;
    if (r > format.Max) {
        bool infinite = mode == RN || (mode == RP && !negative) || (mode == RM && negative);
        r = infinite ? std::numeric_limits<long double>::infinity() : format.Max;
    }
    return negative ? -r : r;
}

uint64_t FloatBits(long double value) {
    return std::bit_cast<uint32_t>(static_cast<float>(value));
}
uint64_t DoubleBits(long double value) {
    return std::bit_cast<uint64_t>(static_cast<double>(value));
}
uint64_t HalfBits(long double value) {
    return Kestrov::TestKit::FloatToHalf(static_cast<float>(value));
}

int HostMode(Mode mode) {
    switch (mode) {
    case RN: return FE_TONEAREST;
    case RM: return FE_DOWNWARD;
    case RP: return FE_UPWARD;
    default: return FE_TOWARDZERO;
    }
}

uint64_t Next(uint64_t& x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

std::vector<double> DoubleInputs() {
    const double f32Ulp = 0x1p-23, tie = 0x1p-24;
    std::vector<double> values = {
        0.0, -0.0, 1.0 + tie, 1.0 + 3 * tie, -(1.0 + tie), 1.0 + tie + 0x1p-50, 1.0 + tie - 0x1p-50,
        -(1.0 + tie - 0x1p-50), 1.0 + f32Ulp, 3.0e38, static_cast<double>(std::numeric_limits<float>::max()),
        static_cast<double>(std::numeric_limits<float>::max()) * (1 + 0x1p-30), 3.5e38, -3.5e38, 1e300, -1e300,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1e-300, -1e-300, 1e-40,
        -3e-39, 0x1p-149, 0x1p-150, 0x1p-150 + 0x1p-200, -0x1p-150, 0x1.8p-149,
        // Halves: a double that rounds to nearest twice otherwise, the ends of the range, denormals.
        1.0 + 0x1p-11 + 0x1p-40, -(1.0 + 0x1p-11 + 0x1p-40), 1.0 + 0x1p-11, 65519.99, 65520.0, 65520.0 - 0x1p-30,
        70000.0, -70000.0, 65504.0, 0x1p-25, 0x1p-25 + 0x1p-60, 0x1p-24 * 3, 1e-8, 6.1e-5, -2049.0, 2049.0 + 0x1p-30};
    uint64_t x = 0x9E3779B97F4A7C15ull;
    while (values.size() < Lanes) {
        double mantissa = static_cast<double>(Next(x) >> 11) * 0x1p-53 + 0.5;
        int exponent = static_cast<int>(Next(x) % 80) - 40;
        double value = std::ldexp(mantissa, exponent);
        values.push_back((Next(x) & 1) != 0 ? -value : value);
    }
    return values;
}

std::vector<float> FloatInputs() {
    std::vector<float> values = {0.0f, -0.0f, 1.0f + 0x1p-11f, 1.0f + 0x1p-11f + 0x1p-23f, -(1.0f + 0x1p-11f),
                                 1.0f + 3 * 0x1p-11f, 65519.0f, 65520.0f, 65536.0f, 1e10f, -70000.0f, -65520.0f,
                                 65504.0f, 0x1p-25f, 0x1p-25f + 0x1p-40f, 3 * 0x1p-26f, 1e-8f, 6.1e-5f,
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                 2.5f, -2.5f, 0.1f, -0.1f};
    uint64_t x = 0xD1B54A32D192ED03ull;
    while (values.size() < Lanes) {
        float mantissa = static_cast<float>(Next(x) >> 40) * 0x1p-24f + 0.5f;
        int exponent = static_cast<int>(Next(x) % 48) - 30;
        float value = std::ldexp(mantissa, exponent);
        values.push_back((Next(x) & 1) != 0 ? -value : value);
    }
    return values;
}

std::vector<uint64_t> IntegerInputs() {
    std::vector<uint64_t> values = {0, 1, ~0ull, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull, 0x1000001ull,
                                    0x1000003ull, 0x2000002ull, 0xFFFFFFFFull, 0x80000000ull, 0x7FFFFFFFull,
                                    0x80000001ull, 0xFFFFFF7Full, 0x20000000000001ull, 0x20000000000003ull,
                                    0x40000000000002ull, 0x8000000000000401ull, 0xFFFFFFFFFFFFF801ull,
                                    static_cast<uint64_t>(-0x1000001ll), static_cast<uint64_t>(-0x20000000000001ll),
                                    2049, 2051, 65519, 65520, 65535, 70000, static_cast<uint64_t>(-2049ll),
                                    0xFFFFFFFF00000001ull, 0x0000008000008000ull, 0x0000008000008001ull};
    uint64_t x = 0x2545F4914F6CDD1Dull;
    for (uint32_t i = 0; values.size() < Lanes; i++) values.push_back(Next(x) >> (i % 64));
    return values;
}

// Rlow:Rlow+1 = the address of lane g's slot of `size` bytes in storage buffer `buffer`.
void SlotAddress(Asm& a, int low, int buffer, int shift) {
    a.Op("ShlI", {{"Dest", 30}, {"SrcA", Gid}, {"Imm20", shift}});
    Address(a, low, buffer, 30);
}

void StoreSlot(Asm& a, int out, int k, int lo, int hi = -1) {
    int offset = static_cast<int>(k * Lanes * 8);
    Store(a, lo, out, offset);
    if (hi >= 0) Store(a, hi, out, offset + 4);
}

struct Shader {
    std::string Name;
    Asm Code;
    std::vector<RunBuffer> Buffers;
};

RunBuffer Slots(int buffer, const std::vector<uint64_t>& expected) {
    return InOut(buffer, std::vector<uint64_t>(expected.size(), 0), expected, CompareType::U64);
}

uint64_t WithMode(uint64_t word, int mode) {
    return word | static_cast<uint64_t>(mode) << 39;
}

// F2F with the formats of each case (DstFmt: 1 F16, 2 F32, 3 F64) in every rounding mode, on the
// lane's double (R4:R5) or float (R6).
Shader NarrowingConversions() {
    Shader s;
    s.Name = "NarrowingConversions";
    std::vector<double> doubles = DoubleInputs();
    std::vector<float> floats = FloatInputs();
    Asm& a = s.Code;
    GlobalIndex(a);
    SlotAddress(a, 10, 0, 3);
    Load(a, 4, 10);
    Load(a, 5, 10, 4);
    Address(a, 12, 1);
    Load(a, 6, 12);
    SlotAddress(a, 14, 2, 3);
    struct Case {
        int Src, Dst;
    };
    const Case cases[] = {{3, 2}, {3, 1}, {2, 1}};
    int k = 0;
    for (const Case& c : cases) {
        for (Mode mode : Modes) {
            a.Word(WithMode(Asm::Encode("F2fR", {{"Dest", 8}, {"SrcB", c.Src == 3 ? 4 : 6}, {"SrcFmt", c.Src},
                                                 {"DstFmt", c.Dst}}),
                            mode));
            StoreSlot(a, 14, k++, 8);
        }
    }
    a.Op("Exit");

    std::vector<uint64_t> expected(static_cast<size_t>(k) * Lanes);
    for (uint32_t g = 0; g < Lanes; g++) {
        size_t r = 0;
        for (const Case& c : cases) {
            for (Mode mode : Modes) {
                long double x = c.Src == 3 ? static_cast<long double>(doubles[g]) : static_cast<long double>(floats[g]);
                expected[r++ * Lanes + g] = c.Dst == 2 ? FloatBits(RoundTo(x, Single, mode)) : HalfBits(RoundTo(x, Half, mode));
            }
        }
    }
    std::vector<uint64_t> doubleBits;
    for (double d : doubles) doubleBits.push_back(std::bit_cast<uint64_t>(d));
    std::vector<uint32_t> floatBits;
    for (float f : floats) floatBits.push_back(std::bit_cast<uint32_t>(f));
    s.Buffers.push_back(Storage(0, doubleBits));
    s.Buffers.push_back(Storage(1, floatBits));
    s.Buffers.push_back(Slots(2, expected));
    return s;
}

// I2F of each source format (ISrcFmt: 1 U16, 2 U32, 3 U64, 6 S32, 7 S64) to each destination
// (DstFmt) in every rounding mode, on the lane's value (R4:R5; the 32-bit sources read R4).
struct IntegerCase {
    int Src, Dst;
};
constexpr IntegerCase IntegerCases[] = {{6, 2}, {2, 2}, {7, 2}, {3, 2}, {7, 3}, {3, 3}, {6, 1}, {3, 1}, {1, 1}};

long double IntegerValue(const IntegerCase& c, uint64_t v) {
    switch (c.Src) {
    case 1: return static_cast<long double>(v & 0xFFFF);
    case 2: return static_cast<long double>(static_cast<uint32_t>(v));
    case 3: return static_cast<long double>(v);
    case 6: return static_cast<long double>(static_cast<int32_t>(v));
    default: return static_cast<long double>(static_cast<int64_t>(v));
    }
}

uint64_t IntegerReference(const IntegerCase& c, uint64_t v, Mode mode) {
    long double x = IntegerValue(c, v);
    switch (c.Dst) {
    case 1: return HalfBits(RoundTo(x, Half, mode));
    case 2: return FloatBits(RoundTo(x, Single, mode));
    default: return DoubleBits(RoundTo(x, Double, mode));
    }
}

Shader IntegerConversions() {
    Shader s;
    s.Name = "IntegerConversions";
    std::vector<uint64_t> values = IntegerInputs();
    Asm& a = s.Code;
    GlobalIndex(a);
    SlotAddress(a, 10, 0, 3);
    Load(a, 4, 10);
    Load(a, 5, 10, 4);
    SlotAddress(a, 14, 1, 3);
    int k = 0;
    for (const IntegerCase& c : IntegerCases) {
        for (Mode mode : Modes) {
            a.Word(WithMode(Asm::Encode("I2fR", {{"Dest", 8}, {"SrcB", 4}, {"ISrcFmt", c.Src}, {"DstFmt", c.Dst}}), mode));
            StoreSlot(a, 14, k++, 8, c.Dst == 3 ? 9 : -1);
        }
    }
    a.Op("Exit");

    std::vector<uint64_t> expected(static_cast<size_t>(k) * Lanes);
    for (uint32_t g = 0; g < Lanes; g++) {
        size_t r = 0;
        for (const IntegerCase& c : IntegerCases) {
            for (Mode mode : Modes) expected[r++ * Lanes + g] = IntegerReference(c, values[g], mode);
        }
    }
    s.Buffers.push_back(Storage(0, values));
    s.Buffers.push_back(Slots(1, expected));
    return s;
}

// The exact rounding above agrees with the host's own conversions in each rounding mode, where the
// host converts in one step (doubles to floats, integers to floats and doubles).
TEST(ConversionRounding, ExactRoundingAgreesWithTheHost) {
    const int saved = std::fegetround();
    for (Mode mode : Modes) {
        ASSERT_EQ(std::fesetround(HostMode(mode)), 0);
        for (double d : DoubleInputs()) {
            volatile double in = d;
            float host = static_cast<float>(in);
            EXPECT_EQ(FloatBits(RoundTo(d, Single, mode)), std::bit_cast<uint32_t>(host)) << d << " mode " << mode;
        }
        for (uint64_t v : IntegerInputs()) {
            volatile int64_t s64 = static_cast<int64_t>(v);
            volatile int32_t s32 = static_cast<int32_t>(v);
            float f64 = static_cast<float>(s64);
            float f32 = static_cast<float>(s32);
            double d64 = static_cast<double>(s64);
            EXPECT_EQ(FloatBits(RoundTo(static_cast<long double>(static_cast<int64_t>(v)), Single, mode)),
                      std::bit_cast<uint32_t>(f64));
            EXPECT_EQ(FloatBits(RoundTo(static_cast<long double>(static_cast<int32_t>(v)), Single, mode)),
                      std::bit_cast<uint32_t>(f32));
            EXPECT_EQ(DoubleBits(RoundTo(static_cast<long double>(static_cast<int64_t>(v)), Double, mode)),
                      std::bit_cast<uint64_t>(d64));
        }
    }
    std::fesetround(saved);
}

using MakeShader = Shader (*)();
const MakeShader Shaders[] = {NarrowingConversions, IntegerConversions};

// Each shader through both back ends (the SPIR-V of the program, the GLSL compiled here), with
// debug comments and without.
class ConversionRoundingRunTest : public ::testing::TestWithParam<std::tuple<size_t, bool, bool>> {};

TEST_P(ConversionRoundingRunTest, OutputsMatchExactRounding) {
    auto [index, debug, glsl] = GetParam();
    Shader shader = Shaders[index]();
    nlohmann::json job = {{"key", shader.Name}, {"code", "code.bin"}, {"stage", "cs"}, {"c1", ""},
                          {"local", {Local, 1, 1}}, {"shared", 0}, {"subgroup", 8}, {"debug", debug}};
    std::vector<uint8_t> code = shader.Code.Bytes();
    TranslateOutcome outcome = glsl ? TranslateGlsl(job, code) : TranslateCode(XLATE_BINARY, job, code);
    ASSERT_TRUE(outcome.Success) << outcome.Error;
    ASSERT_TRUE(IsValidSpirv(outcome.Success->Module));

    KESTROV_VK_RUNNER_OR_SKIP(runner);
    RunDescription run;
    run.Dispatch = {Lanes / Local, 1, 1};
    run.Local = {Local, 1, 1};
    run.NumWorkGroupsCb0Offset = NumWorkGroupsXWord * 4;
    run.Buffers = shader.Buffers;
    std::vector<std::string> problems = RunAndCompare(*runner, *outcome.Success, run);
    std::string lines;
    for (const std::string& problem : problems) lines += "\n  " + problem;
    EXPECT_TRUE(problems.empty()) << lines;
}

INSTANTIATE_TEST_SUITE_P(Assembled, ConversionRoundingRunTest,
                         ::testing::Combine(::testing::Range(size_t(0), std::size(Shaders)), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool, bool>>& info) {
                             return Shaders[std::get<0>(info.param)]().Name +
                                    (std::get<1>(info.param) ? "" : "_debug_off") +
                                    (std::get<2>(info.param) ? "_glsl" : "");
                         });

} // namespace
