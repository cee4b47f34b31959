// Assembled compute shaders in the shape of compiled code for 64-bit right shifts (the low word
// from SHF.R, the high word from SHF.R.HI) and for FMNMX and DMNMX selected by every predicate,
// translated by the program, checked by spirv-val and run on the CPU Vulkan driver against the
// same computations done here.
#include "common/Asm.h"
#include "common/CorpusRun.h"
#include "common/SpirvVal.h"
#include "common/VkCompute.h"
#include "AssembledKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Kestrov::Test::Asm;
using namespace Kestrov::Testing;
using namespace Kestrov::Testing::AssembledKit;

// An output buffer, each value 0xCD until the shader writes it.
template <typename T>
RunBuffer Output(int buffer, const std::vector<T>& expected, CompareType type) {
    return InOut(buffer, std::vector<T>(expected.size(), T(0xCD)), expected, type);
}

struct Shader {
    std::string Name;
    uint32_t Groups = 2;
    Asm Code;
    std::vector<RunBuffer> Buffers;
};

// Translates (with debug statements or without them), validates and runs the shader; every
// output must equal the host's.
void TranslateAndRunOnce(Shader& shader, bool debug) {
    SCOPED_TRACE(debug ? "debug on" : "debug off");
    nlohmann::json job = {{"key", shader.Name}, {"code", "code.bin"}, {"stage", "cs"},
                          {"local", {Local, 1, 1}}, {"shared", 0}, {"subgroup", 8}, {"debug", debug}};
    TranslateOutcome outcome = TranslateCode(XLATE_BINARY, job, shader.Code.Bytes());
    ASSERT_TRUE(outcome.Success) << outcome.Error;
    const Translated& translated = *outcome.Success;
    ASSERT_TRUE(IsValidSpirv(translated.Module));

    RunDescription run;
    run.Dispatch = {shader.Groups, 1, 1};
    run.Local = {Local, 1, 1};
    run.NumWorkGroupsCb0Offset = NumWorkGroupsXWord * 4;
    run.Buffers = shader.Buffers;
    KESTROV_VK_RUNNER_OR_SKIP(runner);
    std::vector<std::string> problems = RunAndCompare(*runner, translated, run);
    std::string lines;
    for (size_t i = 0; i < problems.size() && i < 8; i++) lines += "\n  " + problems[i];
    EXPECT_TRUE(problems.empty()) << shader.Name << ":" << lines;
}

void TranslateAndRun(Shader& shader) {
    for (bool debug : {true, false}) TranslateAndRunOnce(shader, debug);
}

// ---- 64-bit right shifts ----

// Eight values, each shifted by 0 to 127 (one lane per amount): the edges of both words and of the
// sign, and two mixed patterns.
const uint64_t ShiftValues[] = {0,
                                1,
                                0x8000000000000000ull,
                                0xFFFFFFFFFFFFFFFFull,
                                0x7FFFFFFFFFFFFFFFull,
                                0x00000000FFFFFFFFull,
                                0x0123456789ABCDEFull,
                                0xFEDCBA9876543210ull};
constexpr uint32_t ShiftLanes = 8 * 128;

// Outputs, word k of lane g at out[k * lanes + g]:
//   0, 1: a >> s unsigned, s clamped (SHF.R.U64 without W): the low word, then the high word
//   2, 3: a >> s signed, s wrapped to 0..63 (SHF.R.S64.W): low, high
//   4, 5: a >> 40 signed, immediate amount: low, high
// The high words come from SHF.R.HI with RZ as the low source, as compiled code has them.
Shader WideRightShifts() {
    Shader s;
    s.Name = "WideRightShifts";
    s.Groups = ShiftLanes / Local;
    GlobalIndex(s.Code);
    s.Code.Op("ShlI", {{"Dest", 4}, {"SrcA", Gid}, {"Imm20", 3}});
    Address(s.Code, 6, 0, 4);
    Load(s.Code, 8, 6);     // low word
    Load(s.Code, 9, 6, 4);  // high word
    Address(s.Code, 10, 1);
    Load(s.Code, 12, 10);   // shift amount
    auto shf = [&](int dest, int low, int maxShift, bool wrap, bool high) {
        s.Code.Op("ShfRR", {{"Dest", dest}, {"SrcA", low}, {"SrcB", 12}, {"SrcC", 9}, {"MaxShift", maxShift},
                            {"M", wrap}, {"XMode", high ? 1 : 0}});
    };
    shf(13, 8, 2, false, false);
    shf(14, RZ, 2, false, true);
    shf(15, 8, 3, true, false);
    shf(16, RZ, 3, true, true);
    s.Code.Op("ShfRI", {{"Dest", 17}, {"SrcA", 8}, {"Imm6", 40}, {"SrcC", 9}, {"MaxShift", 3}})
        .Op("ShfRI", {{"Dest", 18}, {"SrcA", RZ}, {"Imm6", 40}, {"SrcC", 9}, {"MaxShift", 3}, {"XMode", 1}});
    Address(s.Code, 20, 2);
    for (int k = 0; k < 6; k++) Store(s.Code, 13 + k, 20, static_cast<int>(k * ShiftLanes * 4));
    s.Code.Op("Exit");

    std::vector<uint32_t> words(ShiftLanes * 2);
    std::vector<uint32_t> shifts(ShiftLanes);
    std::vector<uint32_t> expected(ShiftLanes * 6);
    for (uint32_t g = 0; g < ShiftLanes; g++) {
        uint64_t value = ShiftValues[g / 128];
        uint32_t shift = g % 128;
        words[2 * g] = static_cast<uint32_t>(value);
        words[2 * g + 1] = static_cast<uint32_t>(value >> 32);
        shifts[g] = shift;
        uint64_t clamped = shift < 64 ? value >> shift : 0;
        auto arithmetic = [&](uint32_t amount) {
            return static_cast<uint64_t>(static_cast<int64_t>(value) >> amount);
        };
        uint64_t wrapped = arithmetic(shift & 63);
        uint64_t by40 = arithmetic(40);
        const uint64_t results[] = {clamped, wrapped, by40};
        for (int r = 0; r < 3; r++) {
            expected[(2 * r) * ShiftLanes + g] = static_cast<uint32_t>(results[r]);
            expected[(2 * r + 1) * ShiftLanes + g] = static_cast<uint32_t>(results[r] >> 32);
        }
    }
    s.Buffers.push_back(Storage(0, words));
    s.Buffers.push_back(Storage(1, shifts));
    s.Buffers.push_back(Output(2, expected, CompareType::U32));
    return s;
}

TEST(WideShiftRun, RightShiftWordsMatchThe64BitShift) {
    Shader shader = WideRightShifts();
    TranslateAndRun(shader);
}

// ---- FMNMX and DMNMX by predicate ----

constexpr uint32_t MinMaxLanes = 128;
constexpr int Slots = 16; // P0..P6 and PT, each plain and inverted

// Whether slot (predicate k = slot / 2, inverted when odd) is true in lane g: P0..P6 hold bits
// 0..6 of the global index.
bool PredicateOf(int slot, uint32_t g) {
    int k = slot / 2;
    bool value = k == PT ? true : ((g >> k) & 1) != 0;
    return (slot & 1) != 0 ? !value : value;
}

// Sets P0..P6 from the bits of the global index.
void PredicatesFromIndex(Asm& a) {
    for (int k = 0; k < PT; k++) {
        a.Op("Lop32i", {{"Dest", 30}, {"SrcA", Gid}, {"Imm32", 1 << k}, {"LogicOp", 0}})
            .Op("IsetpI", {{"DestPred", k}, {"DestPredInv", PT}, {"SrcA", 30}, {"Imm20", 0}, {"IComp", 5},
                           {"SrcPred", PT}});
    }
}

float FloatA(uint32_t g) {
    return static_cast<float>(static_cast<int>(g % 13) - 6) * 0.75f;
}
float FloatB(uint32_t g) {
    return static_cast<float>(static_cast<int>(g % 7) - 3) * 1.25f;
}
// Values that a float cannot hold, so that a pass through 32 bits would show.
double DoubleA(uint32_t g) {
    return (static_cast<double>(g % 11) - 5.0) * (1.0 + 0x1p-40);
}
double DoubleB(uint32_t g) {
    return (static_cast<double>(g % 5) - 2.0) * (1.0 + 0x1p-45) + 0x1p-30;
}

// out[slot * lanes + g] = the slot's predicate ? min(a, b) : max(a, b), for floats and doubles.
Shader MinMaxByPredicate() {
    Shader s;
    s.Name = "MinMaxByPredicate";
    s.Groups = MinMaxLanes / Local;
    GlobalIndex(s.Code);
    PredicatesFromIndex(s.Code);
    Address(s.Code, 4, 0);
    Load(s.Code, 6, 4);
    Address(s.Code, 4, 1);
    Load(s.Code, 7, 4);
    Address(s.Code, 8, 4);
    for (int slot = 0; slot < Slots; slot++) {
        s.Code.Op("FmnmxR", {{"Dest", 10}, {"SrcA", 6}, {"SrcB", 7}, {"SrcPred", slot / 2}, {"SrcPredInv", slot & 1}});
        Store(s.Code, 10, 8, static_cast<int>(slot * MinMaxLanes * 4));
    }
    s.Code.Op("ShlI", {{"Dest", 11}, {"SrcA", Gid}, {"Imm20", 3}});
    Address(s.Code, 12, 2, 11);
    Load(s.Code, 14, 12);
    Load(s.Code, 15, 12, 4);
    Address(s.Code, 12, 3, 11);
    Load(s.Code, 16, 12);
    Load(s.Code, 17, 12, 4);
    Address(s.Code, 18, 5, 11);
    for (int slot = 0; slot < Slots; slot++) {
        s.Code.Op("DmnmxR", {{"Dest", 20}, {"SrcA", 14}, {"SrcB", 16}, {"SrcPred", slot / 2}, {"SrcPredInv", slot & 1}});
        Store(s.Code, 20, 18, static_cast<int>(slot * MinMaxLanes * 8));
        Store(s.Code, 21, 18, static_cast<int>(slot * MinMaxLanes * 8 + 4));
    }
    s.Code.Op("Exit");

    std::vector<float> fa(MinMaxLanes), fb(MinMaxLanes), fexpected(Slots * MinMaxLanes);
    std::vector<double> da(MinMaxLanes), db(MinMaxLanes), dexpected(Slots * MinMaxLanes);
    for (uint32_t g = 0; g < MinMaxLanes; g++) {
        fa[g] = FloatA(g);
        fb[g] = FloatB(g);
        da[g] = DoubleA(g);
        db[g] = DoubleB(g);
        for (int slot = 0; slot < Slots; slot++) {
            bool min = PredicateOf(slot, g);
            fexpected[slot * MinMaxLanes + g] = min ? std::min(fa[g], fb[g]) : std::max(fa[g], fb[g]);
            dexpected[slot * MinMaxLanes + g] = min ? std::min(da[g], db[g]) : std::max(da[g], db[g]);
        }
    }
    s.Buffers.push_back(Storage(0, fa));
    s.Buffers.push_back(Storage(1, fb));
    s.Buffers.push_back(Storage(2, da));
    s.Buffers.push_back(Storage(3, db));
    s.Buffers.push_back(Output(4, fexpected, CompareType::F32));
    s.Buffers.push_back(Output(5, dexpected, CompareType::F64));
    return s;
}

TEST(MinMaxRun, FmnmxAndDmnmxSelectByEveryPredicate) {
    Shader shader = MinMaxByPredicate();
    TranslateAndRun(shader);
}

} // namespace
