// Assembled compute shaders in the shape of compiled code for the integer forms that span a
// register pair or permute bytes: the minimum and maximum of 64-bit integers (IMNMX.XHI.CC on the
// high words, then IMNMX.XLO on the low words), conversions between floats and 64-bit integers
// (F2I, I2F, I2I) and PRMT in every mode. Each is translated with and without debug comments,
// checked by spirv-val and run on the CPU Vulkan driver against the same computations done here.
// The float-to-integer shaders also have their GLSL: where this host's driver rounds a float
// otherwise, the GLSL run on the same driver shows it, and those values are left out.
#include "common/Asm.h"
#include "common/CorpusRun.h"
#include "common/GlslRun.h"
#include "common/IrInterpreterFloat.h"
#include "common/SpirvVal.h"
#include "common/VkCompute.h"
#include "AssembledKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace {

using Kestrov::Test::Asm;
using namespace Kestrov::Testing;
using namespace Kestrov::Testing::AssembledKit;

struct Shader {
    std::string Name;
    uint32_t Lanes = 128;
    Asm Code;
    std::vector<uint32_t> C2; // constant buffer 2
    std::vector<RunBuffer> Buffers;
    std::string Glsl; // the same computation in GLSL, where the host's float rounding takes part
};

// A storage buffer of the run, bound by its GLSL binding as well.
template <typename T>
RunBuffer Input(int buffer, const std::vector<T>& values) {
    RunBuffer b = Storage(buffer, values);
    b.Kind = "ssbo";
    return b;
}

// An output of 64-bit slots, zero until the shader writes them (a 32-bit result fills the low word).
RunBuffer Slots(int buffer, const std::vector<uint64_t>& expected) {
    RunBuffer b = InOut(buffer, std::vector<uint64_t>(expected.size(), 0), expected, CompareType::U64);
    b.Kind = "ssbo";
    return b;
}

void TranslateAndRun(const Shader& shader, bool debug) {
    nlohmann::json job = {{"key", shader.Name}, {"code", "code.bin"}, {"stage", "cs"},
                          {"local", {Local, 1, 1}}, {"shared", 0}, {"subgroup", 8}};
    if (!debug) job["debug"] = false;
    TranslateOutcome outcome = TranslateCode(XLATE_BINARY, job, shader.Code.Bytes());
    ASSERT_TRUE(outcome.Success) << outcome.Error;
    const Translated& translated = *outcome.Success;
    ASSERT_TRUE(IsValidSpirv(translated.Module));

    RunDescription run;
    run.Dispatch = {shader.Lanes / Local, 1, 1};
    run.Local = {Local, 1, 1};
    run.NumWorkGroupsCb0Offset = NumWorkGroupsXWord * 4;
    run.Buffers = shader.Buffers;
    if (!shader.C2.empty()) {
        RunBuffer ubo;
        ubo.Name = "ubo0";
        ubo.Kind = "ubo";
        ubo.Binding = 15;
        ubo.Data = WordBytes(shader.C2);
        ubo.Size = static_cast<uint32_t>(ubo.Data.size());
        ubo.CbSlot = 2;
        run.Buffers.push_back(ubo);
    }
    KESTROV_VK_RUNNER_OR_SKIP(runner);
    std::vector<std::string> problems;
    std::string host;
    if (shader.Glsl.empty()) {
        problems = RunAndCompare(*runner, translated, run);
    } else {
        CheckedRun checked = RunAndCheck(*runner, translated, run, [&] { return CompileGlslSource(shader.Glsl); });
        problems = checked.Problems;
        if (!checked.HostDeviations.empty()) {
            host = "host deviation on " + runner->DeviceName() + ": the same conversions in GLSL give the same "
                   "deviation on this host's driver, so these values are left out:";
            for (const std::string& line : checked.HostDeviations) host += "\n  " + line;
        }
    }
    std::string lines;
    for (size_t i = 0; i < problems.size() && i < 8; i++) lines += "\n  " + problems[i];
    EXPECT_TRUE(problems.empty()) << shader.Name << (debug ? "" : " (debug off)") << ":" << lines;
    if (!host.empty()) GTEST_SKIP() << shader.Name << ", " << host;
}

uint32_t Lo(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t Hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

// Rlow:Rlow+1 = the address of lane g's 64-bit slot in storage buffer `buffer` (R2 must hold g).
void SlotAddress(Asm& a, int low, int buffer) {
    a.Op("ShlI", {{"Dest", 30}, {"SrcA", Gid}, {"Imm20", 3}});
    Address(a, low, buffer, 30);
}

// Stores the result pair lo:hi (hi < 0: a 32-bit result) in slot k of lane g at address Rout.
void StoreSlot(Asm& a, const Shader& s, int out, int k, int lo, int hi = -1) {
    int offset = static_cast<int>(k * s.Lanes * 8);
    Store(a, lo, out, offset);
    if (hi >= 0) Store(a, hi, out, offset + 4);
}

// ---- 64-bit minimum and maximum ----

// Words that meet every case of the pair: equal high words with low words on either side of the
// low word's sign bit, the signed and unsigned extremes, high words that differ only in sign.
const uint64_t WideEdges[] = {0,
                              1,
                              ~0ull,
                              0x8000000000000000ull,
                              0x7FFFFFFFFFFFFFFFull,
                              0x00000000FFFFFFFFull,
                              0x0000000100000000ull,
                              0x0000000180000000ull,
                              0x000000017FFFFFFFull,
                              0xFFFFFFFF00000000ull,
                              0xFFFFFFFF80000000ull,
                              0x80000000FFFFFFFFull,
                              0x7FFFFFFF00000000ull,
                              0x123456789ABCDEF0ull,
                              0x1234567812345678ull,
                              0xFFFFFFFE7FFFFFFFull};
constexpr uint32_t EdgeCount = sizeof(WideEdges) / sizeof(WideEdges[0]);

uint64_t WideMinMax(uint64_t a, uint64_t b, bool isSigned, bool max) {
    if (isSigned) {
        auto sa = static_cast<int64_t>(a), sb = static_cast<int64_t>(b);
        return static_cast<uint64_t>(max ? std::max(sa, sb) : std::min(sa, sb));
    }
    return max ? std::max(a, b) : std::min(a, b);
}

// Lane g takes every pair of edges, a = R4:R5 and b = R6:R7, as the compiled code has them.
// Results, each a 64-bit slot: 0 and 1 from the compiler's own words (unsigned minimum into
// R8 (high) and R9 (low); signed maximum into R2 and R3), 2 and 3 the other two register pairs,
// then every combination against three immediate and three constant-buffer values.
Shader WideMinMaxPairs() {
    Shader s;
    s.Name = "WideMinMaxPairs";
    s.Lanes = EdgeCount * EdgeCount;
    s.C2 = {0x00000001u, 0x80000000u, 0x9ABCDEF0u, 0x12345678u, 0x80000000u, 0xFFFFFFFFu};
    const uint64_t cbufValues[] = {0x8000000000000001ull, 0x123456789ABCDEF0ull, 0xFFFFFFFF80000000ull};
    // (high, low) immediates, each sign-extended from 20 bits.
    const int32_t immediates[][2] = {{0, 5}, {-1, -0x80000}, {0x7FFFF, -0x80000}};
    Asm& a = s.Code;
    GlobalIndex(a);
    SlotAddress(a, 10, 0);
    Load(a, 4, 10);
    Load(a, 5, 10, 4);
    SlotAddress(a, 10, 1);
    Load(a, 6, 10);
    Load(a, 7, 10, 4);
    SlotAddress(a, 14, 2);

    std::vector<std::function<uint64_t(uint64_t, uint64_t)>> results;
    int k = 0;
    a.Word(0x5C209B8000770508ull).Word(0x5C200B8000670409ull); // IMNMX.U32.XHI.CC / XLO, PT
    StoreSlot(a, s, 14, k++, 9, 8);
    results.push_back([](uint64_t x, uint64_t y) { return WideMinMax(x, y, false, false); });
    a.Word(0x5C219F8000770502ull).Word(0x5C200F8000670403ull); // IMNMX.XHI.CC / U32.XLO, !PT
    StoreSlot(a, s, 14, k++, 3, 2);
    results.push_back([](uint64_t x, uint64_t y) { return WideMinMax(x, y, true, true); });

    auto pair = [&](bool isSigned, bool max, const std::function<void(Asm&, bool, bool, bool)>& form) {
        form(a, true, isSigned, max);
        form(a, false, isSigned, max);
        StoreSlot(a, s, 14, k++, 9, 8);
    };
    for (auto [isSigned, max] : {std::pair{true, false}, std::pair{false, true}}) {
        pair(isSigned, max, [](Asm& code, bool high, bool sign, bool takeMax) {
            code.Op("ImnmxR", {{"Dest", high ? 8 : 9}, {"SrcA", high ? 5 : 4}, {"SrcB", high ? 7 : 6},
                               {"SrcPred", PT}, {"SrcPredInv", takeMax}, {"Signed", high && sign},
                               {"WriteCC", high}, {"XMode", high ? 3 : 1}});
        });
        results.push_back([=](uint64_t x, uint64_t y) { return WideMinMax(x, y, isSigned, max); });
    }
    for (const auto& imm : immediates) {
        uint64_t b = (static_cast<uint64_t>(static_cast<uint32_t>(imm[0])) << 32) | static_cast<uint32_t>(imm[1]);
        for (bool isSigned : {false, true}) {
            for (bool max : {false, true}) {
                pair(isSigned, max, [&](Asm& code, bool high, bool sign, bool takeMax) {
                    code.Op("ImnmxI", {{"Dest", high ? 8 : 9}, {"SrcA", high ? 5 : 4},
                                       {"Imm20", imm[high ? 0 : 1] & 0xFFFFF}, {"SrcPred", PT},
                                       {"SrcPredInv", takeMax}, {"Signed", high && sign}, {"WriteCC", high},
                                       {"XMode", high ? 3 : 1}});
                });
                results.push_back([=](uint64_t x, uint64_t) { return WideMinMax(x, b, isSigned, max); });
            }
        }
    }
    for (int c = 0; c < 3; c++) {
        uint64_t b = cbufValues[c];
        for (bool isSigned : {false, true}) {
            for (bool max : {false, true}) {
                pair(isSigned, max, [&](Asm& code, bool high, bool sign, bool takeMax) {
                    code.Op("ImnmxC", {{"Dest", high ? 8 : 9}, {"SrcA", high ? 5 : 4}, {"CbufSlot", 2},
                                       {"CbufOffset", 2 * c + (high ? 1 : 0)}, {"SrcPred", PT},
                                       {"SrcPredInv", takeMax}, {"Signed", high && sign}, {"WriteCC", high},
                                       {"XMode", high ? 3 : 1}});
                });
                results.push_back([=](uint64_t x, uint64_t) { return WideMinMax(x, b, isSigned, max); });
            }
        }
    }
    a.Op("Exit");

    std::vector<uint64_t> as(s.Lanes), bs(s.Lanes), expected(results.size() * s.Lanes);
    for (uint32_t g = 0; g < s.Lanes; g++) {
        as[g] = WideEdges[g / EdgeCount];
        bs[g] = WideEdges[g % EdgeCount];
        for (size_t r = 0; r < results.size(); r++) expected[r * s.Lanes + g] = results[r](as[g], bs[g]);
    }
    s.Buffers.push_back(Input(0, as));
    s.Buffers.push_back(Input(1, bs));
    s.Buffers.push_back(Slots(2, expected));
    return s;
}

// ---- Floats to integers ----

// Destinations (IDstFmt) and rounding modes (nearest, floor, ceiling, truncate) of every result.
const int IntegerDestinations[] = {1, 2, 3, 5, 6, 7}; // U16, U32, U64, S16, S32, S64

double RoundAs(double x, int mode) {
    switch (mode) {
    case 0: return std::nearbyint(x);
    case 1: return std::floor(x);
    case 2: return std::ceil(x);
    default: return std::trunc(x);
    }
}

// Maxwell's F2I of the whole number r: the destination's limit past either end of its range, 0
// for NaN; a 16- or 32-bit result as its register holds it.
uint64_t Saturated(double r, int dst) {
    if (std::isnan(r)) return 0;
    int bits = (dst & 3) == 1 ? 16 : (dst & 3) == 2 ? 32 : 64;
    uint64_t result = 0;
    if ((dst & 4) != 0) {
        double limit = std::ldexp(1.0, bits - 1);
        auto max = static_cast<int64_t>((uint64_t{1} << (bits - 1)) - 1);
        int64_t value = r >= limit ? max : r < -limit ? -max - 1 : static_cast<int64_t>(r);
        result = static_cast<uint64_t>(value);
    } else if (r >= std::ldexp(1.0, bits)) {
        result = bits == 64 ? ~0ull : (uint64_t{1} << bits) - 1;
    } else if (r > 0) {
        result = static_cast<uint64_t>(r);
    }
    return bits == 64 ? result : Lo(result);
}

// Whole numbers and halves between them near 2^24, 2^31, 2^32, 2^53, 2^63 and 2^64 and their
// negatives, infinities, NaN, then spread values.
std::vector<double> FloatInputs(uint32_t lanes) {
    std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 16777217.0, -16777219.0,
                                  2147483647.5, 2147483648.0, -2147483648.5, -2147483649.0, 4294967295.5,
                                  4294967296.0, 9007199254740993.0, -9007199254740995.0, 0x1p63 - 1024, 0x1p63,
                                  -0x1p63, -0x1p63 - 2048, 0x1p64 - 2048, 0x1p64, 1e30, -1e30, 123456789012.75,
                                  -98765432109.25, std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                                  65504.0};
    uint64_t x = 0x2545F4914F6CDD1Dull;
    while (values.size() < lanes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        int exponent = static_cast<int>(x % 140) - 70;
        double mantissa = static_cast<double>(x >> 11) * 0x1p-53;
        values.push_back(((x & 1) != 0 ? -1.0 : 1.0) * std::ldexp(1.0 + mantissa, exponent));
    }
    return values;
}

// GLSL of the same conversions: the source read as the shader reads it, rounded, then converted
// with the limits written out (GLSL leaves out-of-range conversions undefined).
std::string FloatToIntegerGlsl(int srcFmt, uint32_t lanes) {
    std::string type = srcFmt == 3 ? "double" : "float";
    std::string read = srcFmt == 3   ? "packDouble2x32(uvec2(src.v[2u * g], src.v[2u * g + 1u]))"
                       : srcFmt == 2 ? "uintBitsToFloat(src.v[g])"
                                     : "unpackHalf2x16(src.v[g]).y";
    std::string text = fmt::format(R"(#version 450
#extension GL_ARB_gpu_shader_int64 : require
layout(local_size_x = {0}) in;
layout(std430, binding = 0) readonly buffer In {{ uint v[]; }} src;
layout(std430, binding = 1) buffer Out {{ uvec2 r[]; }} dst;
{1} rounded({1} x, int mode) {{
    if (mode == 0) return roundEven(x);
    if (mode == 1) return floor(x);
    if (mode == 2) return ceil(x);
    return trunc(x);
}}
uvec2 convert({1} x, int dst) {{
    if (isnan(x)) return uvec2(0u);
    if (dst == 7) {{
        if (x >= {1}(9223372036854775808.0LF)) return uvec2(0xFFFFFFFFu, 0x7FFFFFFFu);
        if (x < {1}(-9223372036854775808.0LF)) return uvec2(0u, 0x80000000u);
        return unpackUint2x32(uint64_t(int64_t(x)));
    }}
    if (dst == 3) {{
        if (x >= {1}(18446744073709551616.0LF)) return uvec2(0xFFFFFFFFu);
        if (x <= {1}(0.0)) return uvec2(0u);
        return unpackUint2x32(uint64_t(x));
    }}
    int bits = (dst & 3) == 1 ? 16 : 32;
    if ((dst & 4) != 0) {{
        {1} limit = {1}(bits == 16 ? 32768.0LF : 2147483648.0LF);
        if (x >= limit) return uvec2(bits == 16 ? 32767u : 0x7FFFFFFFu, 0u);
        if (x < -limit) return uvec2(bits == 16 ? 0xFFFF8000u : 0x80000000u, 0u);
        return uvec2(uint(int(x)), 0u);
    }}
    {1} limit = {1}(bits == 16 ? 65536.0LF : 4294967296.0LF);
    if (x >= limit) return uvec2(bits == 16 ? 65535u : 0xFFFFFFFFu, 0u);
    if (x <= {1}(0.0)) return uvec2(0u);
    return uvec2(uint(x), 0u);
}}
void main() {{
    uint g = gl_GlobalInvocationID.x;
    {1} x = {2};
    const int dsts[6] = int[6](1, 2, 3, 5, 6, 7);
    for (int mode = 0; mode < 4; mode++) {{
        for (int d = 0; d < 6; d++) dst.r[uint(mode * 6 + d) * {3}u + g] = convert(rounded(x, mode), dsts[d]);
    }}
}}
)",
                                   Local, type, read, lanes);
    return text;
}

// Lane g converts one float (F64 from R4:R5, F32 from R4, F16 from the high half of R4) to every
// integer destination under every rounding mode; slot mode * 6 + destination.
Shader FloatToInteger(int srcFmt) {
    Shader s;
    s.Name = srcFmt == 3 ? "DoubleToInteger" : srcFmt == 2 ? "FloatToInteger" : "HalfToInteger";
    std::vector<double> values = FloatInputs(s.Lanes);
    std::vector<uint32_t> words;
    for (double& v : values) {
        if (srcFmt == 3) {
            words.push_back(Lo(std::bit_cast<uint64_t>(v)));
            words.push_back(Hi(std::bit_cast<uint64_t>(v)));
        } else if (srcFmt == 2) {
            v = static_cast<float>(v);
            words.push_back(std::bit_cast<uint32_t>(static_cast<float>(v)));
        } else {
            uint16_t half = Kestrov::TestKit::FloatToHalf(static_cast<float>(v));
            v = Kestrov::TestKit::HalfToFloat(half);
            words.push_back((uint32_t{half} << 16) | 0x3C00u);
        }
    }
    Asm& a = s.Code;
    GlobalIndex(a);
    if (srcFmt == 3) {
        SlotAddress(a, 10, 0);
        Load(a, 5, 10, 4);
    } else {
        Address(a, 10, 0);
    }
    Load(a, 4, 10);
    SlotAddress(a, 14, 1);
    int k = 0;
    for (int mode = 0; mode < 4; mode++) {
        for (int dst : IntegerDestinations) {
            a.Op("F2iR", {{"Dest", 8}, {"SrcB", 4}, {"SrcFmt", srcFmt}, {"IDstFmt", dst}, {"RoundMode", mode},
                          {"Sh", srcFmt == 1}});
            StoreSlot(a, s, 14, k++, 8, (dst & 3) == 3 ? 9 : -1);
        }
    }
    a.Op("Exit");

    std::vector<uint64_t> expected(24 * s.Lanes);
    for (uint32_t g = 0; g < s.Lanes; g++) {
        for (int mode = 0; mode < 4; mode++) {
            for (int d = 0; d < 6; d++) {
                expected[(mode * 6 + d) * s.Lanes + g] = Saturated(RoundAs(values[g], mode), IntegerDestinations[d]);
            }
        }
    }
    s.Buffers.push_back(Input(0, words));
    s.Buffers.push_back(Slots(1, expected));
    s.Glsl = FloatToIntegerGlsl(srcFmt, s.Lanes);
    return s;
}

// ---- Integers to floats ----

// 64-bit values with their highest bit at every distance from the low word, with and without bits
// below a float's rounding bit, and exactly halfway between two floats; then spread values.
std::vector<uint64_t> IntegerInputs(uint32_t lanes) {
    std::vector<uint64_t> values = {0, 1, ~0ull, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull,
                                    0x8000000000000001ull, 0xFFFFFFFFull, 0x100000000ull, 0x1000001ull, 0x1000003ull,
                                    0x20000010000000ull, 0x20000000000001ull, 0x20000000000003ull,
                                    0xFFFFFFFF00000000ull, 0x0000008000008000ull, 0x0000008000008001ull,
                                    0x0000008000018000ull, 0x8000008000000000ull, 0x7FFFFF8000000000ull,
                                    0x7FFFFFBFFFFFFFFFull, 0xFFFFFFFF80000000ull, 0x80000000ull, 0xFFFFFF00ull};
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint32_t i = 0; values.size() < lanes; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        values.push_back(x >> (i % 64));
    }
    return values;
}

uint64_t DoubleBits(double d) { return std::bit_cast<uint64_t>(d); }
uint64_t FloatBits(float f) { return std::bit_cast<uint32_t>(f); }

// One I2F result: the source format (ISrcFmt: 2 U32, 3 U64, 6 S32, 7 S64), the destination
// (1 F16, 2 F32, 3 F64), absolute value or negation, and what it computes from the lane's value.
struct IntegerToFloatCase {
    int Src, Dst;
    bool Abs, Neg;
};

uint64_t IntegerToFloatReference(const IntegerToFloatCase& c, uint64_t v) {
    bool wide = (c.Src & 3) == 3;
    bool isSigned = (c.Src & 4) != 0;
    uint64_t w = wide ? v : isSigned ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(Lo(v))))
                                     : Lo(v);
    if (c.Abs && static_cast<int64_t>(w) < 0) w = 0 - w;
    if (c.Neg) w = 0 - w;
    double d = isSigned ? static_cast<double>(static_cast<int64_t>(w)) : static_cast<double>(w);
    float f = isSigned ? static_cast<float>(static_cast<int64_t>(w)) : static_cast<float>(w);
    if (c.Dst == 3) return DoubleBits(d);
    if (c.Dst == 2) return FloatBits(f);
    return Kestrov::TestKit::FloatToHalf(f);
}

// Lane g converts its value in R4:R5 (the 32-bit sources read R4) to each case's format; then
// the compiler's I2F.F64.U64 R0, R2, and a signed 64-bit immediate and constant-buffer source.
Shader IntegerToFloat() {
    Shader s;
    s.Name = "IntegerToFloat";
    s.Lanes = 256;
    s.C2 = {0x00000001u, 0x80000000u};
    const IntegerToFloatCase cases[] = {
        {3, 3, false, false}, {7, 3, false, false}, {3, 2, false, false}, {7, 2, false, false},
        {3, 1, false, false}, {7, 1, false, false}, {2, 2, false, false}, {6, 2, false, false},
        {2, 3, false, false}, {6, 3, false, false}, {7, 3, true, false},  {7, 2, false, true},
        {3, 3, false, true},
    };
    std::vector<uint64_t> values = IntegerInputs(s.Lanes);
    Asm& a = s.Code;
    GlobalIndex(a);
    SlotAddress(a, 10, 0);
    Load(a, 4, 10);
    Load(a, 5, 10, 4);
    SlotAddress(a, 14, 1);
    int k = 0;
    for (const IntegerToFloatCase& c : cases) {
        a.Op("I2fR", {{"Dest", 8}, {"SrcB", 4}, {"ISrcFmt", c.Src}, {"DstFmt", c.Dst}, {"AbsB", c.Abs},
                      {"NegB", c.Neg}});
        StoreSlot(a, s, 14, k++, 8, c.Dst == 3 ? 9 : -1);
    }
    a.Op("I2fI", {{"Dest", 8}, {"Imm20", 0x80001}, {"ISrcFmt", 7}, {"DstFmt", 3}});
    StoreSlot(a, s, 14, k++, 8, 9);
    a.Op("I2fC", {{"Dest", 8}, {"CbufSlot", 2}, {"CbufOffset", 0}, {"ISrcFmt", 7}, {"DstFmt", 2}});
    StoreSlot(a, s, 14, k++, 8);
    a.Op("IaddR", {{"Dest", 2}, {"SrcA", 4}, {"SrcB", RZ}}).Op("IaddR", {{"Dest", 3}, {"SrcA", 5}, {"SrcB", RZ}});
    a.Word(0x5CB8000000270F00ull); // I2F.F64.U64 R0, R2
    StoreSlot(a, s, 14, k++, 0, 1);
    a.Op("Exit");

    std::vector<uint64_t> expected(static_cast<size_t>(k) * s.Lanes);
    for (uint32_t g = 0; g < s.Lanes; g++) {
        size_t r = 0;
        for (const IntegerToFloatCase& c : cases) expected[r++ * s.Lanes + g] = IntegerToFloatReference(c, values[g]);
        expected[r++ * s.Lanes + g] = DoubleBits(-524287.0);
        expected[r++ * s.Lanes + g] = FloatBits(static_cast<float>(static_cast<int64_t>(0x8000000000000001ull)));
        expected[r++ * s.Lanes + g] = DoubleBits(static_cast<double>(values[g]));
    }
    s.Buffers.push_back(Input(0, values));
    s.Buffers.push_back(Slots(1, expected));
    return s;
}

// ---- Integers to integers with a 64-bit side ----

// ISrcDstFmt: U8 0, U16 1, U32 2, U64 3, S8 4, S16 5, S32 6, S64 7. A narrower source widens in
// its own signedness; absolute value, negation and saturation act on the 64-bit value.
struct IntegerToIntegerCase {
    int Src, Dst, ByteSel;
    bool Abs, Neg, Sat;
};

uint64_t IntegerToIntegerReference(const IntegerToIntegerCase& c, uint64_t in) {
    bool srcSigned = (c.Src & 4) != 0;
    auto bitsOf = [](int format) { return 8 << (format & 3); };
    int srcBits = bitsOf(c.Src);
    uint64_t w = in;
    if (srcBits < 64) {
        uint32_t word = Lo(in) >> (srcBits < 32 ? c.ByteSel * 8 : 0);
        uint64_t mask = (uint64_t{1} << srcBits) - 1;
        w = word & mask;
        if (srcSigned && (w >> (srcBits - 1)) != 0) w |= ~mask;
    }
    if (c.Abs && static_cast<int64_t>(w) < 0) w = 0 - w;
    if (c.Neg) w = 0 - w;
    if (c.Sat) {
        bool dstSigned = (c.Dst & 4) != 0;
        int dstBits = bitsOf(c.Dst);
        __int128 value = srcSigned ? static_cast<__int128>(static_cast<int64_t>(w)) : static_cast<__int128>(w);
        __int128 min = dstSigned ? -(static_cast<__int128>(1) << (dstBits - 1)) : 0;
        __int128 max = (static_cast<__int128>(1) << (dstSigned ? dstBits - 1 : dstBits)) - 1;
        w = static_cast<uint64_t>(std::clamp(value, min, max));
    }
    return (c.Dst & 3) == 3 ? w : Lo(w);
}

Shader IntegerToInteger() {
    Shader s;
    s.Name = "IntegerToInteger";
    const IntegerToIntegerCase cases[] = {
        {6, 7, 0, false, false, false}, {2, 7, 0, false, false, false}, {2, 3, 0, false, false, false},
        {6, 3, 0, false, false, true},  {4, 7, 1, false, false, false}, {5, 7, 1, false, false, false},
        {7, 6, 0, false, false, false}, {7, 6, 0, false, false, true},  {3, 2, 0, false, false, true},
        {7, 3, 0, false, false, true},  {3, 7, 0, false, false, true},  {7, 7, 0, true, false, false},
        {7, 7, 0, false, true, false},  {7, 4, 0, false, false, true},  {3, 6, 0, false, true, true},
        {6, 7, 0, true, true, false},
    };
    std::vector<uint64_t> values = IntegerInputs(s.Lanes);
    Asm& a = s.Code;
    GlobalIndex(a);
    SlotAddress(a, 10, 0);
    Load(a, 4, 10);
    Load(a, 5, 10, 4);
    SlotAddress(a, 14, 1);
    int k = 0;
    for (const IntegerToIntegerCase& c : cases) {
        a.Op("I2iR", {{"Dest", 8}, {"SrcB", 4}, {"ISrcFmt", c.Src}, {"IDstFmt", c.Dst}, {"ByteSel", c.ByteSel},
                      {"AbsB", c.Abs}, {"NegB", c.Neg}, {"Sat", c.Sat}});
        StoreSlot(a, s, 14, k++, 8, (c.Dst & 3) == 3 ? 9 : -1);
    }
    a.Op("Exit");

    std::vector<uint64_t> expected(static_cast<size_t>(k) * s.Lanes);
    for (uint32_t g = 0; g < s.Lanes; g++) {
        for (size_t r = 0; r < std::size(cases); r++) {
            expected[r * s.Lanes + g] = IntegerToIntegerReference(cases[r], values[g]);
        }
    }
    s.Buffers.push_back(Input(0, values));
    s.Buffers.push_back(Slots(1, expected));
    return s;
}

// ---- PRMT in every mode ----

// The byte that result byte i takes in mode 1..6 for the selector's bits 0..1 (c).
int ModeByte(int mode, int c, int i) {
    switch (mode) {
    case 1: return (c + i) & 7;                 // forward 4 extract
    case 2: return (c - i) & 7;                 // backward 4 extract
    case 3: return c;                           // replicate 8
    case 4: return std::max(c, i);              // edge clamp left
    case 5: return std::min(c, i);              // edge clamp right
    default: return (c & 1) * 2 + (i & 1);      // replicate 16
    }
}

uint32_t PermuteMode(int mode, uint32_t a, uint32_t selector, uint32_t c) {
    uint64_t bytes = (uint64_t{c} << 32) | a;
    uint32_t result = 0;
    for (int i = 0; i < 4; i++) {
        int index = ModeByte(mode, static_cast<int>(selector & 3), i);
        result |= static_cast<uint32_t>((bytes >> (index * 8)) & 0xFF) << (i * 8);
    }
    return result;
}

// Lane g permutes a (R4) and c (R6) in every mode: the selector from R5, from the four immediates
// 0..3 (with bits above them set in two) and from constant buffer 2.
Shader PermuteModes() {
    Shader s;
    s.Name = "PermuteModes";
    s.C2 = {0xFFFFFFF2u};
    const uint32_t immediates[] = {0x0, 0x1, 0xFFF6, 0x3};
    std::vector<uint32_t> words;
    uint32_t x = 7;
    for (uint32_t i = 0; i < 3 * s.Lanes; i++) {
        x = x * 1664525u + 1013904223u;
        words.push_back(x);
    }
    Asm& a = s.Code;
    GlobalIndex(a);
    Address(a, 10, 0);
    Load(a, 4, 10);
    Load(a, 5, 10, static_cast<int>(s.Lanes * 4));
    Load(a, 6, 10, static_cast<int>(s.Lanes * 8));
    SlotAddress(a, 14, 1);
    int k = 0;
    for (int mode = 1; mode <= 6; mode++) {
        a.Op("PrmtR", {{"Dest", 8}, {"SrcA", 4}, {"SrcB", 5}, {"SrcC", 6}, {"PMode", mode}});
        StoreSlot(a, s, 14, k++, 8);
        for (uint32_t imm : immediates) {
            a.Op("PrmtI", {{"Dest", 8}, {"SrcA", 4}, {"Imm20", imm}, {"SrcC", 6}, {"PMode", mode}});
            StoreSlot(a, s, 14, k++, 8);
        }
        a.Op("PrmtC", {{"Dest", 8}, {"SrcA", 4}, {"CbufSlot", 2}, {"CbufOffset", 0}, {"SrcC", 6}, {"PMode", mode}});
        StoreSlot(a, s, 14, k++, 8);
    }
    a.Op("Exit");

    std::vector<uint64_t> expected(static_cast<size_t>(k) * s.Lanes);
    for (uint32_t g = 0; g < s.Lanes; g++) {
        uint32_t av = words[g], selector = words[s.Lanes + g], cv = words[2 * s.Lanes + g];
        size_t r = 0;
        for (int mode = 1; mode <= 6; mode++) {
            expected[r++ * s.Lanes + g] = PermuteMode(mode, av, selector, cv);
            for (uint32_t imm : immediates) expected[r++ * s.Lanes + g] = PermuteMode(mode, av, imm, cv);
            expected[r++ * s.Lanes + g] = PermuteMode(mode, av, s.C2[0], cv);
        }
    }
    s.Buffers.push_back(Input(0, words));
    s.Buffers.push_back(Slots(1, expected));
    return s;
}

// ---- The table ----

struct Entry {
    const char* Name;
    std::function<Shader()> Make;
};

const std::vector<Entry>& Shaders() {
    static const std::vector<Entry> shaders = {
        {"WideMinMaxPairs", WideMinMaxPairs},
        {"DoubleToInteger", [] { return FloatToInteger(3); }},
        {"FloatToInteger", [] { return FloatToInteger(2); }},
        {"HalfToInteger", [] { return FloatToInteger(1); }},
        {"IntegerToFloat", IntegerToFloat},
        {"IntegerToInteger", IntegerToInteger},
        {"PermuteModes", PermuteModes},
    };
    return shaders;
}

struct Param {
    size_t Index;
    bool Debug;
};

void PrintTo(const Param& param, std::ostream* os) {
    *os << Shaders()[param.Index].Name << (param.Debug ? "" : ", debug off");
}

class IntegerFormsRunTest : public ::testing::TestWithParam<Param> {};

TEST_P(IntegerFormsRunTest, OutputsMatchTheHostComputation) {
    Shader shader = Shaders()[GetParam().Index].Make();
    TranslateAndRun(shader, GetParam().Debug);
}

std::vector<Param> AllParams() {
    std::vector<Param> params;
    for (size_t i = 0; i < Shaders().size(); i++) {
        params.push_back({i, true});
        params.push_back({i, false});
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(IntegerForms, IntegerFormsRunTest, ::testing::ValuesIn(AllParams()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(Shaders()[info.param.Index].Name) +
                                    (info.param.Debug ? "" : "_NoDebug");
                         });

} // namespace
