// Assembled compute shaders in the shape of compiled control flow, translated by the program with
// debug statements and without them, checked by spirv-val and run on the CPU Vulkan driver against
// the same loops run here: an early return from inside a loop (PRET pushes the scheduling word in
// front of the EXIT's bundle, as the compiler places it) and a switch inside a loop whose case
// breaks out with a predicated BRK while the default sets a value (the join's phi tells the two
// breaks apart, which only the run without debug statements used to lose), and every other kind
// of branch target on such a scheduling word.
#include "common/Asm.h"
#include "common/CorpusRun.h"
#include "common/SpirvVal.h"
#include "common/VkCompute.h"
#include "AssembledKit.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using Kestrov::Test::Asm;
using namespace Kestrov::Testing;
using namespace Kestrov::Testing::AssembledKit;

constexpr int ICompLt = 1;
constexpr int ICompEq = 2;
constexpr int ICompGt = 4;
constexpr int BopAnd = 0;
constexpr int LogicAnd = 0;
// The condition-code test of BRK (bits 0..4), which its operand view does not name: T.
constexpr uint64_t ConditionAlways = 0xF;

struct Shader {
    std::string Name;
    Asm Code;
    std::vector<RunBuffer> Buffers;
    std::vector<uint32_t> C1; // constant buffer 1, also given to the job
};

// Small values, one per lane, that send the lanes different ways through the loops.
std::vector<uint32_t> LaneValues() {
    std::vector<uint32_t> values(Lanes);
    for (uint32_t g = 0; g < Lanes; g++) values[g] = (g * 37u + 11u) % 256u;
    return values;
}

// Pads with NOPs until the next instruction starts a bundle.
void PadToBundle(Asm& a) {
    while ((a.Here() & 0x1F) != 8) a.Op("Nop");
}

// acc = 0; for k in 1..8: acc += in; out = acc; if acc > 1000: return. out = 0xFFFFFFFF.
// The return goes through PRET/RET, with PRET aimed at the scheduling word before the EXIT.
Shader EarlyReturnFromLoop() {
    Shader s;
    s.Name = "EarlyReturnFromLoop";
    Asm& a = s.Code;
    GlobalIndex(a);
    Address(a, 4, 0);
    Address(a, 8, 1);
    Load(a, 6, 4);
    a.Op("Pret", "end")
        .Op("Mov32i", {{"Dest", 7}, {"Imm32", 0}})
        .Op("Mov32i", {{"Dest", 10}, {"Imm32", 0}})
        .Label("loop")
        .Op("IaddR", {{"Dest", 7}, {"SrcA", 7}, {"SrcB", 6}});
    Store(a, 7, 8);
    a.Op("IsetpI", {{"DestPred", 0}, {"DestPredInv", PT}, {"SrcA", 7}, {"Imm20", 1000}, {"IComp", ICompGt},
                    {"Signed", 1}, {"SrcPred", PT}})
        .Op("Ret", {{"Pred", 0}})
        .Op("Iadd32i", {{"Dest", 10}, {"SrcA", 10}, {"Imm32", 1}})
        .Op("IsetpI", {{"DestPred", 1}, {"DestPredInv", PT}, {"SrcA", 10}, {"Imm20", 8}, {"IComp", ICompLt},
                       {"Signed", 1}, {"SrcPred", PT}})
        .Op("Bra", "loop", {{"Pred", 1}})
        .Op("Mov32i", {{"Dest", 11}, {"Imm32", 0xFFFFFFFF}});
    Store(a, 11, 8);
    PadToBundle(a);
    a.BundleLabel("end").Op("Exit");

    std::vector<uint32_t> in = LaneValues();
    std::vector<uint32_t> expected(Lanes);
    for (uint32_t g = 0; g < Lanes; g++) {
        uint32_t acc = 0;
        uint32_t out = 0xFFFFFFFFu;
        for (int k = 1; k <= 8; k++) {
            acc += in[g];
            if (static_cast<int32_t>(acc) > 1000) {
                out = acc;
                break;
            }
        }
        expected[g] = out;
    }
    s.Buffers.push_back(Storage(0, in));
    s.Buffers.push_back(InOut(1, std::vector<uint32_t>(Lanes, 0xCDCDCDCDu), expected));
    return s;
}

// acc = 0; i = 0; do { switch ((in + i) & 7) { case 7: value = 0x11; done = true; break;
// case 3: value = 0x33; break; default: value = 0x22; break; } acc += value; i++; }
// while (i < 8 && !done); out = acc, i.
// The switch's breaks are BRKs of a PBK in the loop; case 7's is predicated and falls through to
// the default, whose BRK jumps over case 3 to the join: once the default's value is folded into
// the join's phi, its block is a bare branch to where case 7's BRK goes.
Shader SwitchBreakInLoop() {
    Shader s;
    s.Name = "SwitchBreakInLoop";
    Asm& a = s.Code;
    GlobalIndex(a);
    Address(a, 4, 0);
    Address(a, 8, 1);
    Load(a, 6, 4);
    a.Op("Mov32i", {{"Dest", 12}, {"Imm32", 0}})
        .Op("Mov32i", {{"Dest", 7}, {"Imm32", 0}})
        .Label("loop")
        .Op("Pbk", "join")
        .Op("IaddR", {{"Dest", 10}, {"SrcA", 6}, {"SrcB", 7}})
        .Op("Lop32i", {{"Dest", 10}, {"SrcA", 10}, {"Imm32", 7}, {"LogicOp", LogicAnd}})
        .Op("IsetpI", {{"DestPred", 2}, {"DestPredInv", PT}, {"SrcA", 10}, {"Imm20", 3}, {"IComp", ICompEq},
                       {"SrcPred", PT}})
        .Op("IsetpI", {{"DestPred", 0}, {"DestPredInv", PT}, {"SrcA", 10}, {"Imm20", 7}, {"IComp", ICompEq},
                       {"SrcPred", PT}})
        .Op("Bra", "case3", {{"Pred", 2}})
        .Op("Mov32i", {{"Dest", 13}, {"Imm32", 0x11}})
        .Word(Asm::Encode("Brk", {{"Pred", 0}}) | ConditionAlways)
        .Op("Mov32i", {{"Dest", 13}, {"Imm32", 0x22}})
        .Word(Asm::Encode("Brk") | ConditionAlways)
        .Label("case3")
        .Op("Mov32i", {{"Dest", 13}, {"Imm32", 0x33}})
        .Word(Asm::Encode("Brk") | ConditionAlways)
        .Label("join")
        .Op("IaddR", {{"Dest", 12}, {"SrcA", 12}, {"SrcB", 13}})
        .Op("Iadd32i", {{"Dest", 7}, {"SrcA", 7}, {"Imm32", 1}})
        // P1 = i < 8 && !P0
        .Op("IsetpI", {{"DestPred", 1}, {"DestPredInv", PT}, {"SrcA", 7}, {"Imm20", 8}, {"IComp", ICompLt},
                       {"Signed", 1}, {"Bop", BopAnd}, {"SrcPred", 0}, {"SrcPredInv", 1}})
        .Op("Bra", "loop", {{"Pred", 1}});
    Store(a, 12, 8);
    Store(a, 7, 8, static_cast<int>(Lanes * 4));
    a.Op("Exit");

    std::vector<uint32_t> in = LaneValues();
    std::vector<uint32_t> expected(2 * Lanes);
    for (uint32_t g = 0; g < Lanes; g++) {
        uint32_t acc = 0;
        uint32_t i = 0;
        bool done = false;
        do {
            uint32_t x = (in[g] + i) & 7u;
            uint32_t value = x == 7u ? 0x11u : x == 3u ? 0x33u : 0x22u;
            done = x == 7u;
            acc += value;
            i++;
        } while (i < 8 && !done);
        expected[g] = acc;
        expected[Lanes + g] = i;
    }
    s.Buffers.push_back(Storage(0, in));
    s.Buffers.push_back(InOut(1, std::vector<uint32_t>(2 * Lanes, 0xCDCDCDCDu), expected));
    return s;
}

// Every kind of branch target aimed at the scheduling word that starts a bundle, which means the
// instruction after it: an SSY/SYNC if, a BRA if, a PCNT/CONT and PBK/BRK loop, a CAL and a BRX
// through a jump table in constant buffer 1. With x = in[g]:
//   acc = (x & 1 ? 1 : 0) + (x & 2 ? 2 : 0) + sum of 4 * (i + 1) for i in 0..3 but (x >> 2) & 3
//       + 16 (the callee) + 32 * (min((x >> 4) & 3, 2) + 1) (the jump table's case)
Shader TargetsOnSchedulingWords() {
    Shader s;
    s.Name = "TargetsOnSchedulingWords";
    Asm& a = s.Code;
    GlobalIndex(a);
    Address(a, 4, 0);
    Address(a, 8, 1);
    Load(a, 6, 4);
    a.Op("Mov32i", {{"Dest", 12}, {"Imm32", 0}})
        // SSY/SYNC: if (x & 1) acc += 1
        .Op("Ssy", "afterSync")
        .Op("Lop32i", {{"Dest", 10}, {"SrcA", 6}, {"Imm32", 1}, {"LogicOp", LogicAnd}})
        .Op("IsetpI", {{"DestPred", 0}, {"DestPredInv", PT}, {"SrcA", 10}, {"Imm20", 0}, {"IComp", ICompEq},
                       {"SrcPred", PT}})
        .Word(Asm::Encode("Sync", {{"Pred", 0}}) | ConditionAlways)
        .Op("Iadd32i", {{"Dest", 12}, {"SrcA", 12}, {"Imm32", 1}})
        .Word(Asm::Encode("Sync") | ConditionAlways);
    PadToBundle(a);
    // BRA: if (x & 2) acc += 2
    a.BundleLabel("afterSync")
        .Op("Lop32i", {{"Dest", 10}, {"SrcA", 6}, {"Imm32", 2}, {"LogicOp", LogicAnd}})
        .Op("IsetpI", {{"DestPred", 0}, {"DestPredInv", PT}, {"SrcA", 10}, {"Imm20", 0}, {"IComp", ICompEq},
                       {"SrcPred", PT}})
        .Op("Bra", "afterBra", {{"Pred", 0}})
        .Op("Iadd32i", {{"Dest", 12}, {"SrcA", 12}, {"Imm32", 2}});
    PadToBundle(a);
    // PBK/BRK around a loop over i = 0..3 whose PCNT/CONT skips i == k.
    a.BundleLabel("afterBra")
        .Op("ShrI", {{"Dest", 13}, {"SrcA", 6}, {"Imm20", 2}})
        .Op("Lop32i", {{"Dest", 13}, {"SrcA", 13}, {"Imm32", 3}, {"LogicOp", LogicAnd}})
        .Op("Mov32i", {{"Dest", 7}, {"Imm32", 0}})
        .Op("Pbk", "afterLoop")
        .Label("loop")
        .Op("Pcnt", "next")
        .Op("IsetpR", {{"DestPred", 0}, {"DestPredInv", PT}, {"SrcA", 7}, {"SrcB", 13}, {"IComp", ICompEq},
                       {"SrcPred", PT}})
        .Word(Asm::Encode("Cont", {{"Pred", 0}}) | ConditionAlways)
        .Op("ShlI", {{"Dest", 14}, {"SrcA", 7}, {"Imm20", 2}})
        .Op("IaddR", {{"Dest", 12}, {"SrcA", 12}, {"SrcB", 14}})
        .Op("Iadd32i", {{"Dest", 12}, {"SrcA", 12}, {"Imm32", 4}})
        .Word(Asm::Encode("Cont") | ConditionAlways);
    PadToBundle(a);
    a.BundleLabel("next")
        .Op("Iadd32i", {{"Dest", 7}, {"SrcA", 7}, {"Imm32", 1}})
        .Op("IsetpI", {{"DestPred", 1}, {"DestPredInv", PT}, {"SrcA", 7}, {"Imm20", 4}, {"IComp", ICompLt},
                       {"Signed", 1}, {"SrcPred", PT}})
        .Op("Bra", "loop", {{"Pred", 1}})
        .Word(Asm::Encode("Brk") | ConditionAlways);
    PadToBundle(a);
    // CAL, then BRX through c1[min((x >> 4) & 3, 2)].
    a.BundleLabel("afterLoop")
        // Compiled code leaves CAL's predicate bits clear, which gives it its fall-through.
        .Op("Cal", "callee", {{"Pred", 0}})
        .Op("ShrI", {{"Dest", 9}, {"SrcA", 6}, {"Imm20", 4}})
        .Op("Lop32i", {{"Dest", 9}, {"SrcA", 9}, {"Imm32", 3}, {"LogicOp", LogicAnd}})
        .Op("ImnmxI", {{"Dest", 10}, {"SrcA", 9}, {"Imm20", 2}, {"SrcPred", PT}})
        .Op("ShlI", {{"Dest", 11}, {"SrcA", 10}, {"Imm20", 2}})
        .Op("Ldc", {{"Dest", 12 + 3}, {"SrcA", 11}, {"CbufSlot", 1}, {"LsSize", 4}});
    uint64_t brx = a.Here();
    a.Op("Brx", {{"SrcA", 15}});
    const char* cases[] = {"case0", "case1", "case2"};
    for (int k = 0; k < 3; k++) {
        PadToBundle(a);
        a.BundleLabel(cases[k]).Op("Iadd32i", {{"Dest", 12}, {"SrcA", 12}, {"Imm32", 32 * (k + 1)}});
        if (k != 2) a.Op("Bra", "store");
    }
    a.Label("store");
    Store(a, 12, 8);
    a.Op("Exit");
    PadToBundle(a);
    a.BundleLabel("callee").Op("Iadd32i", {{"Dest", 12}, {"SrcA", 12}, {"Imm32", 16}}).Op("Ret");
    // The table's entries are offsets from the instruction after the BRX.
    for (const char* name : cases) s.C1.push_back(static_cast<uint32_t>(a.AddressOf(name) - (brx + 8)));

    std::vector<uint32_t> in = LaneValues();
    std::vector<uint32_t> expected(Lanes);
    for (uint32_t g = 0; g < Lanes; g++) {
        uint32_t x = in[g];
        uint32_t acc = (x & 1) + (x & 2);
        for (uint32_t i = 0; i < 4; i++) {
            if (i != ((x >> 2) & 3)) acc += 4 * (i + 1);
        }
        acc += 16 + 32 * (std::min((x >> 4) & 3u, 2u) + 1);
        expected[g] = acc;
    }
    s.Buffers.push_back(Storage(0, in));
    s.Buffers.push_back(InOut(1, std::vector<uint32_t>(Lanes, 0xCDCDCDCDu), expected));
    return s;
}

std::vector<std::function<Shader()>> Shaders() {
    return {EarlyReturnFromLoop, SwitchBreakInLoop, TargetsOnSchedulingWords};
}

std::string Hex(const std::vector<uint32_t>& words) {
    std::string text;
    for (uint32_t word : words) {
        for (int byte = 0; byte < 4; byte++) text += fmt::format("{:02X}", (word >> (8 * byte)) & 0xFF);
    }
    return text;
}

struct Case {
    size_t Shader;
    bool Debug;
};

class FlowControlRunTest : public ::testing::TestWithParam<Case> {};

TEST_P(FlowControlRunTest, OutputsMatchTheHostLoop) {
    Shader shader = Shaders()[GetParam().Shader]();
    nlohmann::json job = {{"key", shader.Name}, {"code", "code.bin"}, {"stage", "cs"},
                          {"local", {Local, 1, 1}}, {"shared", 0}, {"subgroup", 8}, {"debug", GetParam().Debug},
                          {"c1", Hex(shader.C1)}};
    TranslateOutcome outcome = TranslateCode(XLATE_BINARY, job, shader.Code.Bytes());
    ASSERT_TRUE(outcome.Success) << outcome.Error;
    const Translated& translated = *outcome.Success;
    ASSERT_TRUE(IsValidSpirv(translated.Module));

    RunDescription run;
    run.Dispatch = {Groups, 1, 1};
    run.Local = {Local, 1, 1};
    run.NumWorkGroupsCb0Offset = NumWorkGroupsXWord * 4;
    run.Buffers = shader.Buffers;
    if (!shader.C1.empty()) {
        run.C1Slot = 1;
        run.C1 = WordBytes(shader.C1);
    }
    KESTROV_VK_RUNNER_OR_SKIP(runner);
    std::vector<std::string> problems = RunAndCompare(*runner, translated, run);
    std::string lines;
    for (size_t i = 0; i < problems.size() && i < 8; i++) lines += "\n  " + problems[i];
    EXPECT_TRUE(problems.empty()) << shader.Name << ":" << lines;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (size_t i = 0; i < Shaders().size(); i++) {
        cases.push_back({i, true});
        cases.push_back({i, false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Assembled, FlowControlRunTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return Shaders()[info.param.Shader]().Name + (info.param.Debug ? "" : "_debug_off");
                         });

} // namespace
