// The quad shuffle-and-swizzle pair that compiled fragment shaders use for screen-space
// derivatives (SHFL.BFLY of lane 1 or 2 with the quad mask 0x1C03, then FSWZADD 0x99 or 0xA5)
// also occurs outside fragment shaders, where there are no derivatives: there it is what it says,
// a butterfly shuffle within the quad and a swizzled add. A compute shader with both pairs runs on
// the CPU Vulkan driver and must give what the host computes from the machine's definition.
#include "common/Asm.h"
#include "common/CorpusRun.h"
#include "common/SpirvVal.h"
#include "common/VkCompute.h"
#include "AssembledKit.h"

#include <gtest/gtest.h>
#include <spirv/unified1/spirv.hpp11>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Kestrov::Test::Asm;
using namespace Kestrov::Testing;
using namespace Kestrov::Testing::AssembledKit;

constexpr int QuadMask = 0x1C03;
constexpr int ButterflyMode = 3;

// Rd = the value of lane (this lane xor lane) within the quad, then Rd2 = the swizzled add of it
// and the lane's own value.
void Pair(Asm& a, int shuffled, int sum, int value, int lane, int swizzle) {
    a.Op("Shfl", {{"Dest", shuffled}, {"SrcA", value}, {"ShflMode", ButterflyMode}, {"Imm5", lane}, {"BFixShfl", 1},
                  {"Imm13", QuadMask}, {"CFixShfl", 1}, {"DestPred", PT}});
    a.Op("Fswzadd", {{"Dest", sum}, {"SrcA", shuffled}, {"SrcB", value}, {"Imm8", swizzle}});
}

// FSWZADD: lane l of the quad takes the 2-bit operation (swizzle >> 2l) & 3, which adds or
// subtracts its operands (a + b, -a + b, a - b, b).
float SwizzleAdd(float a, float b, uint32_t swizzle, uint32_t lane) {
    static const float aSigns[] = {1.0f, -1.0f, 1.0f, 0.0f};
    static const float bSigns[] = {1.0f, 1.0f, -1.0f, 1.0f};
    uint32_t operation = (swizzle >> ((lane & 3) * 2)) & 3;
    return a * aSigns[operation] + b * bSigns[operation];
}

class QuadIdiomRunTest : public ::testing::TestWithParam<bool> {};

TEST_P(QuadIdiomRunTest, ComputeShaderShufflesAndAdds) {
    const bool debug = GetParam();
    Asm a;
    GlobalIndex(a);
    Address(a, 4, 0);
    Load(a, 6, 4);
    Pair(a, 7, 8, 6, 1, 0x99);
    Pair(a, 9, 10, 6, 2, 0xA5);
    a.Op("ShlI", {{"Dest", 17}, {"SrcA", Gid}, {"Imm20", 3}});
    Address(a, 22, 1, 17);
    Store(a, 8, 22, 0);
    Store(a, 10, 22, 4);
    a.Op("Exit");

    std::vector<uint32_t> in(Lanes);
    for (uint32_t g = 0; g < Lanes; g++) in[g] = Bits(static_cast<float>((g * 37) % 101) * 0.75f - 20.0f);
    std::vector<uint32_t> expected(Lanes * 2);
    for (uint32_t g = 0; g < Lanes; g++) {
        float own = std::bit_cast<float>(in[g]);
        expected[g * 2] = Bits(SwizzleAdd(std::bit_cast<float>(in[g ^ 1]), own, 0x99, g));
        expected[g * 2 + 1] = Bits(SwizzleAdd(std::bit_cast<float>(in[g ^ 2]), own, 0xA5, g));
    }

    nlohmann::json job = {{"key", "quad_idiom"}, {"code", "code.bin"}, {"stage", "cs"}, {"c1", ""},
                          {"local", {Local, 1, 1}}, {"shared", 0}, {"subgroup", 8}, {"debug", debug}};
    TranslateOutcome outcome = TranslateCode(XLATE_BINARY, job, a.Bytes());
    ASSERT_TRUE(outcome.Success) << outcome.Error;
    const Translated& translated = *outcome.Success;
    // A derivative in a compute shader is what the validator refused.
    ASSERT_TRUE(IsValidSpirv(translated.Module));
    for (const auto& words : SpirvInstructions(translated.Module)) {
        auto op = static_cast<spv::Op>(words[0] & 0xFFFF);
        EXPECT_TRUE(op != spv::Op::OpDPdx && op != spv::Op::OpDPdy) << "a derivative in a compute shader";
    }

    RunDescription run;
    run.Dispatch = {Groups, 1, 1};
    run.Local = {Local, 1, 1};
    run.NumWorkGroupsCb0Offset = NumWorkGroupsXWord * 4;
    run.Buffers.push_back(Storage(0, in));
    run.Buffers.push_back(InOut(1, std::vector<uint32_t>(Lanes * 2, 0), expected));
    KESTROV_VK_RUNNER_OR_SKIP(runner);
    std::vector<std::string> problems = RunAndCompare(*runner, translated, run);
    std::string lines;
    for (const std::string& problem : problems) lines += "\n  " + problem;
    EXPECT_TRUE(problems.empty()) << lines;
}

INSTANTIATE_TEST_SUITE_P(Debug, QuadIdiomRunTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "debug_on" : "debug_off");
                         });

} // namespace
