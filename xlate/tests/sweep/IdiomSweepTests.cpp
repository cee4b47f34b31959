// Code shapes that the translator recognises and turns into something of one stage: the quad
// shuffle-and-swizzle pairs (screen-space derivatives) and the fragment shader interlock helpers.
// Compiled code of another stage may hold the same shapes; there they must translate as the
// ordinary code they are. Each idiom goes through every stage, with and without debug comments and
// with the rest of the job varied: a job that reports success must give a valid module, one that
// fails must fail with one of the translator's own failures, and a fragment shader must still get
// what the idiom stands for.
#include <gtest/gtest.h>
#include <spirv/unified1/spirv.hpp11>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Accessor.h"
#include "Pipeline.h"
#include "common/InterlockCode.h"
#include "common/SpirvVal.h"
#include "sweep/SweepKit.h"

namespace SweepTests {
namespace {

// v = R6 from constant buffer 3; R7 = v of the quad neighbour (lane xor lane), R8 = the swizzled
// add of both; R8 goes to memory.
Asm QuadPair(int lane, int swizzle) {
    Asm a;
    a.Op("MovC", {{"Dest", 6}, {"CbufSlot", 3}, {"CbufOffset", 0}});
    a.Op("Shfl", {{"Dest", 7}, {"SrcA", 6}, {"ShflMode", 3}, {"Imm5", lane}, {"BFixShfl", 1}, {"Imm13", 0x1C03},
                  {"CFixShfl", 1}, {"DestPred", PT}});
    a.Op("Fswzadd", {{"Dest", 8}, {"SrcA", 7}, {"SrcB", 6}, {"Imm8", swizzle}});
    constexpr int Record = 0x140 / 4;
    a.Op("IaddC", {{"Dest", 20}, {"SrcA", RZ}, {"CbufSlot", 0}, {"CbufOffset", Record}, {"WriteCC", 1}});
    a.Op("IaddC", {{"Dest", 21}, {"SrcA", RZ}, {"CbufSlot", 0}, {"CbufOffset", Record + 1}, {"X", 1}});
    a.Op("Stg", {{"Dest", 8}, {"SrcA", 20}, {"E", 1}, {"LsSize", 4}});
    a.Op("Exit");
    return a;
}

// The interlock begin helper as compiled code calls it: the get-address helper (lock word address
// in R4:R5, the expected value in R6), then the wait until the high half of the lock word is R6,
// guarded by the last-thread-of-the-warp helper.
Asm InterlockBegin() {
    Asm a;
    a.Op("Cal", "address", {{"Pred", 0}}).Op("Cal", "begin", {{"Pred", 0}}).Op("Exit");
    Kestrov::Test::AppendInterlockBegin(a);
    Kestrov::Test::AppendIsLastWarpThread(a);
    Kestrov::Test::AppendGetAddressHelper(a, "address");
    return a;
}

struct Idiom {
    const char* Name;
    std::function<Asm()> Code;
    spv::Op FragmentOp; // what a fragment shader gets for it
};

// Whether a valid module holds the operation.
bool Holds(const std::vector<uint8_t>& module, spv::Op op) {
    for (const auto& words : Kestrov::Testing::SpirvInstructions(module)) {
        if (static_cast<spv::Op>(words[0] & 0xFFFF) == op) return true;
    }
    return false;
}

TEST(IdiomSweep, StageBoundIdiomsInEveryStage) {
    const Idiom idioms[] = {
        {"quad pair of lane 1 and swizzle 0x99", [] { return QuadPair(1, 0x99); }, spv::Op::OpDPdx},
        {"quad pair of lane 2 and swizzle 0xA5", [] { return QuadPair(2, 0xA5); }, spv::Op::OpDPdy},
        {"interlock begin helper", InterlockBegin, spv::Op::OpBeginInvocationInterlockEXT},
    };
    Findings findings;
    for (const Idiom& idiom : idioms) {
        for (ShaderStage stage : AllStages) {
            for (int variant = 0; variant < 8; variant++) {
                Xlate::Json job = StageJob(stage);
                if (variant >= 2) VaryJob(job, variant);
                job["debug"] = variant % 2 == 0;
                std::string name =
                    fmt::format("{} in a {} shader (job variant {})", idiom.Name, ToString(stage), variant);
                std::vector<uint8_t> code = StageCode(stage, idiom.Code());
                Outcome outcome = Translate(code, job);
                findings.Add(name, outcome);
                if (stage != ShaderStage::Fragment || outcome.Result != Verdict::Valid) continue;
                // What the idiom stands for, where it stands for something.
                Xlate::Accessor accessor(code, job);
                namespace Tr = Sh::Translation;
                Tr::TranslationOptions options{Tr::TargetLanguage::Spirv, Tr::HostApi::Vulkan,
                                               variant % 2 == 0 ? Tr::TranslationFlags::DebugMode
                                                                : Tr::TranslationFlags::None};
                Sh::ShaderProgram program = Xlate::RunPipeline(accessor, options);
                EXPECT_TRUE(Holds(*program.BinaryCode, idiom.FragmentOp)) << name;
            }
        }
    }
    std::printf("%d jobs: %d valid, %d failed\n%s", findings.Cases(), findings.Count(Verdict::Valid),
                findings.Count(Verdict::Failed), findings.FailureTexts().c_str());
    EXPECT_EQ(findings.Faults(), "");
}

} // namespace
} // namespace SweepTests
