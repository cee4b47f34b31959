// 8- and 16-bit stores to shared memory, which become compare-and-swap loops on the host, in
// assembled compute shaders run on the CPU Vulkan driver: bytes and half-words of one thread's own
// words, and of words that neighbouring threads write at the same time. The expected results are
// computed here.
#include "common/Asm.h"
#include "common/CorpusRun.h"
#include "common/SpirvVal.h"
#include "common/VkCompute.h"
#include "AssembledKit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Kestrov::Test::Asm;
using namespace Kestrov::Testing;
using namespace Kestrov::Testing::AssembledKit;

// Sizes of LDG/STG and LDS/STS below 32 bits.
constexpr int U8 = 0;
constexpr int U16 = 2;

// R6 = in[g]; at the end out[g] = R12 ^ R13.
void LoadInput(Asm& a) {
    GlobalIndex(a);
    Address(a, 4, 0);
    a.Op("Ldg", {{"Dest", 6}, {"SrcA", 4}, {"E", 1}, {"LsSize", B32}});
}

void StoreOutput(Asm& a) {
    a.Op("LopR", {{"Dest", 14}, {"SrcA", 12}, {"SrcB", 13}, {"LogicOp", 2}});
    Address(a, 8, 1);
    a.Op("Stg", {{"Dest", 14}, {"SrcA", 8}, {"E", 1}, {"LsSize", B32}}).Op("Exit");
}

std::vector<uint32_t> Inputs(uint32_t seed) {
    std::vector<uint32_t> words(Lanes);
    uint32_t x = seed;
    for (uint32_t& word : words) {
        x = x * 1664525u + 1013904223u;
        word = x;
    }
    return words;
}

struct SmallStoreShader {
    std::string Name;
    Asm Code;
    uint32_t SharedBytes = 0;
    std::vector<uint32_t> In;
    std::vector<uint32_t> Expected;
};

uint32_t Rotate16(uint32_t x) {
    return (x << 16) | (x >> 16);
}

// Each thread writes its two words a byte or a half-word at a time, then reads them back:
// word 0 byte by byte (in[g] again), word 1 with the halves swapped.
SmallStoreShader OwnWords() {
    SmallStoreShader s;
    s.Name = "OwnWords";
    s.SharedBytes = Local * 8;
    s.In = Inputs(5);
    LoadInput(s.Code);
    s.Code.Op("ShlI", {{"Dest", 10}, {"SrcA", Tid}, {"Imm20", 3}});
    for (int k = 0; k < 4; k++) {
        s.Code.Op("ShrI", {{"Dest", 7}, {"SrcA", 6}, {"Imm20", 8 * k}})
            .Op("Sts", {{"Dest", 7}, {"SrcA", 10}, {"Offset", k}, {"LsSize2", U8}});
    }
    s.Code.Op("ShrI", {{"Dest", 7}, {"SrcA", 6}, {"Imm20", 16}})
        .Op("Sts", {{"Dest", 7}, {"SrcA", 10}, {"Offset", 4}, {"LsSize2", U16}})
        .Op("Sts", {{"Dest", 6}, {"SrcA", 10}, {"Offset", 6}, {"LsSize2", U16}})
        .Op("Lds", {{"Dest", 12}, {"SrcA", 10}, {"LsSize2", B32}})
        .Op("Lds", {{"Dest", 13}, {"SrcA", 10}, {"Offset", 4}, {"LsSize2", B32}});
    StoreOutput(s.Code);
    for (uint32_t g = 0; g < Lanes; g++) s.Expected.push_back(s.In[g] ^ Rotate16(s.In[g]));
    return s;
}

// Four threads write the four bytes of one word, and two threads the two halves of another, at the
// same time; after a barrier each thread reads both words that it took part in.
SmallStoreShader SharedWords() {
    SmallStoreShader s;
    s.Name = "SharedWords";
    s.SharedBytes = 64 + 2 * Local;
    s.In = Inputs(6);
    LoadInput(s.Code);
    s.Code.Op("Sts", {{"Dest", 6}, {"SrcA", Tid}, {"LsSize2", U8}})
        .Op("ShlI", {{"Dest", 10}, {"SrcA", Tid}, {"Imm20", 1}})
        .Op("ShrI", {{"Dest", 7}, {"SrcA", 6}, {"Imm20", 16}})
        .Op("Sts", {{"Dest", 7}, {"SrcA", 10}, {"Offset", 64}, {"LsSize2", U16}})
        .Op("Bar", {{"BarOp", 0}})
        .Op("Lop32i", {{"Dest", 11}, {"SrcA", Tid}, {"Imm32", 0xFFFFFFFC}, {"LogicOp", 0}})
        .Op("Lds", {{"Dest", 12}, {"SrcA", 11}, {"LsSize2", B32}})
        .Op("Lop32i", {{"Dest", 11}, {"SrcA", 10}, {"Imm32", 0xFFFFFFFC}, {"LogicOp", 0}})
        .Op("Lds", {{"Dest", 13}, {"SrcA", 11}, {"Offset", 64}, {"LsSize2", B32}});
    StoreOutput(s.Code);
    for (uint32_t g = 0; g < Lanes; g++) {
        uint32_t group = g / Local * Local;
        uint32_t t = g % Local;
        uint32_t bytes = 0;
        for (uint32_t k = 0; k < 4; k++) bytes |= (s.In[group + (t & ~3u) + k] & 0xFF) << (8 * k);
        uint32_t first = group + (t & ~1u);
        uint32_t halves = (s.In[first] >> 16) | (s.In[first + 1] & 0xFFFF0000u);
        s.Expected.push_back(bytes ^ halves);
    }
    return s;
}

std::vector<std::function<SmallStoreShader()>> Shaders() {
    return {OwnWords, SharedWords};
}

// Each shader is translated with debug statements and without them.
class SharedSmallStoreRunTest : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(SharedSmallStoreRunTest, WordsHoldEveryByteWritten) {
    auto [index, debug] = GetParam();
    SmallStoreShader shader = Shaders()[index]();
    nlohmann::json job = {{"key", shader.Name}, {"code", "code.bin"}, {"stage", "cs"}, {"c1", ""},
                          {"local", {Local, 1, 1}}, {"shared", shader.SharedBytes}, {"subgroup", 8},
                          {"debug", debug}};
    TranslateOutcome outcome = TranslateCode(XLATE_BINARY, job, shader.Code.Bytes());
    // The compare-and-swap loops need the atomic and barrier generators of the back end.
    if (outcome.Error == "NotImplementedException: AtomicCompareAndSwap" ||
        outcome.Error == "NotImplementedException: Barrier") {
        GTEST_SKIP() << "not generated yet: " << outcome.Error;
    }
    ASSERT_TRUE(outcome.Success) << outcome.Error;
    const Translated& translated = *outcome.Success;
    ASSERT_TRUE(IsValidSpirv(translated.Module));

    RunDescription run;
    run.Dispatch = {Groups, 1, 1};
    run.Local = {Local, 1, 1};
    run.Buffers.push_back(Storage(0, shader.In));
    run.Buffers.push_back(InOut(1, std::vector<uint32_t>(Lanes, 0xCDCDCDCD), shader.Expected));

    KESTROV_VK_RUNNER_OR_SKIP(runner);
    std::vector<std::string> problems = RunAndCompare(*runner, translated, run);
    std::string lines;
    for (const std::string& problem : problems) lines += "\n  " + problem;
    EXPECT_TRUE(problems.empty()) << lines;
}

INSTANTIATE_TEST_SUITE_P(SmallStores, SharedSmallStoreRunTest,
                         ::testing::Combine(::testing::Range(size_t(0), Shaders().size()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
                             return Shaders()[std::get<0>(info.param)]().Name +
                                    (std::get<1>(info.param) ? "" : "_debug_off");
                         });

} // namespace
