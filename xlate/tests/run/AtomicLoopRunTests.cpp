// Assembled compute shaders for the atomics that the translation builds as compare-and-swap loops:
// ATOM and RED with INC and DEC (which wrap at the operand: INC gives old >= b ? 0 : old + 1, DEC
// gives old == 0 || old > b ? b : old - 1), with ADD.F32 and with ADD.F16x2 (each half added in
// its own half), and ATOMS with INC and DEC. Each runs on storage buffers (addresses traced to one
// buffer), on global addresses that only a run-time range check resolves, and on shared memory:
// every lane on its own word with edge values (old values and results exact), and all lanes on one
// word, where only an atomic loop gives every lane its own old value and loses no update (a loop
// that read the word anew in every iteration gave lanes that left it early a stale value there, on
// lavapipe). Each is
// translated with and without debug comments, checked by spirv-val and run on the CPU Vulkan
// driver against the same arithmetic done here (the halves in the compiler's _Float16).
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
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace {

using Kestrov::Test::Asm;
using namespace Kestrov::Testing;
using namespace Kestrov::Testing::AssembledKit;

constexpr int OpAdd = 0, OpInc = 3, OpDec = 4;
constexpr int SizeU32 = 0, SizeF32 = 3, SizeF16x2 = 4;

uint32_t Inc(uint32_t old, uint32_t b) {
    return old >= b ? 0 : old + 1;
}

uint32_t Dec(uint32_t old, uint32_t b) {
    return old == 0 || old > b ? b : old - 1;
}

uint32_t AddF32(uint32_t old, uint32_t v) {
    return Bits(std::bit_cast<float>(old) + std::bit_cast<float>(v));
}

uint16_t AddF16(uint16_t a, uint16_t b) {
    _Float16 sum = std::bit_cast<_Float16>(a) + std::bit_cast<_Float16>(b);
    return std::bit_cast<uint16_t>(sum);
}

uint32_t AddF16x2(uint32_t old, uint32_t v) {
    uint32_t low = AddF16(static_cast<uint16_t>(old), static_cast<uint16_t>(v));
    uint32_t high = AddF16(static_cast<uint16_t>(old >> 16), static_cast<uint16_t>(v >> 16));
    return low | high << 16;
}

// Memory words and operands of INC and DEC that meet every case of the wrap: old below, at and
// above the operand, old 0, operand 0, operand all ones, old all ones.
void IntegerCase(uint32_t g, uint32_t& old, uint32_t& b, uint32_t random) {
    uint32_t small = random % 1000;
    switch (g % 8) {
    case 0: old = small, b = small + 1 + (random >> 20); break;
    case 1: old = small, b = small; break;
    case 2: old = small + 5, b = small; break;
    case 3: old = 0, b = small; break;
    case 4: old = random >> 8, b = 0; break;
    case 5: old = random, b = 0xFFFFFFFFu; break;
    case 6: old = 0xFFFFFFFFu, b = random; break;
    default: old = random, b = random * 2654435761u; break;
    }
}

// Float pairs: ordinary sums, infinities, cancellation to +0, a sum of negative zeros, a large and
// a tiny value (rounding), and a sum past the largest float. No NaN (its bits may differ) and no
// denormal (a host may flush it).
void FloatCase(uint32_t g, uint32_t& old, uint32_t& v, uint32_t random) {
    float a = static_cast<float>(static_cast<int32_t>(random)) * 0x1p-20f;
    float b = static_cast<float>(static_cast<int32_t>(random * 2654435761u)) * 0x1p-24f;
    switch (g % 8) {
    case 1: b = std::numeric_limits<float>::infinity(); break;
    case 2: b = -a; break;
    case 3: a = -0.0f, b = -0.0f; break;
    case 4: a = 0x1p24f + 3.0f, b = 0.5f + static_cast<float>(random % 2); break;
    case 5: a = 3.0e38f, b = 3.0e38f; break;
    default: break;
    }
    old = Bits(a);
    v = Bits(b);
}

// A half that is not a NaN: random bits, every fourth one a denormal, and infinities now and then.
uint16_t HalfOf(uint32_t random, uint32_t g) {
    auto h = static_cast<uint16_t>(random);
    if ((h & 0x7C00) == 0x7C00) h = static_cast<uint16_t>(h & 0xFC00);
    if (g % 4 == 1) h = static_cast<uint16_t>(h & 0x83FF);
    return h;
}

struct Shader {
    std::string Name;
    Asm Code;
    uint32_t SharedBytes = 0;
    std::vector<RunBuffer> Buffers;
    // The output buffer whose words, one per lane, must be a permutation of First, First + 1, ...
    // within each group of Group lanes: the old values that lanes contending for one word got.
    int ContendedBuffer = -1;
    uint32_t Group = Lanes;
    uint32_t First = 0;
};

// The forms on each lane's own words: the ATOM forms return old values, the RED forms only change
// memory; both take their operands from the same words of buffer 1.
struct OwnForm {
    int Op;
    int Size;
};
constexpr OwnForm OwnForms[] = {{OpInc, SizeU32}, {OpDec, SizeU32}, {OpAdd, SizeF32}, {OpAdd, SizeF16x2}};
constexpr int OwnCount = 4;

uint32_t ApplyOwn(int form, uint32_t old, uint32_t value) {
    switch (form) {
    case 0: return Inc(old, value);
    case 1: return Dec(old, value);
    case 2: return AddF32(old, value);
    default: return AddF16x2(old, value);
    }
}

// Memory (buffer 0) and operands (buffer 1) of the own-word forms: OwnCount * Lanes words each,
// form-major, for the ATOM forms; the RED forms use memory words OwnCount * Lanes on.
void OwnWords(std::vector<uint32_t>& memory, std::vector<uint32_t>& operands) {
    std::vector<uint32_t> random = Inputs(101, OwnCount * Lanes);
    memory.assign(2 * OwnCount * Lanes, 0);
    operands.assign(OwnCount * Lanes, 0);
    for (int k = 0; k < OwnCount; k++) {
        for (uint32_t g = 0; g < Lanes; g++) {
            uint32_t r = random[k * Lanes + g];
            uint32_t& old = memory[k * Lanes + g];
            uint32_t& value = operands[k * Lanes + g];
            if (k < 2) {
                IntegerCase(g, old, value, r);
            } else if (k == 2) {
                FloatCase(g, old, value, r);
            } else {
                old = HalfOf(r, g) | static_cast<uint32_t>(HalfOf(r >> 16, g + 1)) << 16;
                uint32_t s = r * 2654435761u;
                value = HalfOf(s, g + 2) | static_cast<uint32_t>(HalfOf(s >> 16, g + 3)) << 16;
            }
            memory[(OwnCount + k) * Lanes + g] = old;
        }
    }
}

// Contended words of the storage buffer shader, after the own words: RED.INC and RED.DEC with the
// operand 1000, RED.ADD.F32 of lane + 1, RED.ADD.F16x2 of 1.0 (low) and 0.5 (high), and ATOM.INC
// with an operand of all ones, whose old values go to buffer 3.
constexpr uint32_t Contended = 2 * OwnCount * Lanes;
constexpr uint32_t WrapAt = 1000;
constexpr uint32_t HalvesOneAndHalf = 0x38003C00u;
const uint32_t ContendedInit[] = {950, 40, Bits(0.5f), 0x00003C00u, 0xFFFFFF80u};

Shader LoopAtomicsOnStorageBuffers() {
    Shader s;
    s.Name = "LoopAtomicsOnStorageBuffers";
    Asm& a = s.Code;
    GlobalIndex(a);
    Address(a, 4, 1);
    for (int k = 0; k < OwnCount; k++) Load(a, 6 + k, 4, k * static_cast<int>(Lanes) * 4);
    Load(a, 10, 4, OwnCount * static_cast<int>(Lanes) * 4); // lane + 1 as a float
    Address(a, 12, 0);
    Address(a, 14, 2);
    for (int k = 0; k < OwnCount; k++) {
        int offset = k * static_cast<int>(Lanes) * 4;
        a.Op("Atom", {{"Dest", 16}, {"SrcA", 12}, {"SrcB", 6 + k}, {"Offset", offset}, {"E", 1},
                      {"AtomSize", OwnForms[k].Size}, {"AtomOp", OwnForms[k].Op}});
        Store(a, 16, 14, offset);
        a.Op("Red", {{"Dest", 6 + k}, {"SrcA", 12}, {"Offset", offset + OwnCount * static_cast<int>(Lanes) * 4},
                     {"E", 1}, {"RedSize", OwnForms[k].Size}, {"RedOp", OwnForms[k].Op}});
    }
    // All lanes on the words of buffer 0 from Contended on.
    a.Op("MovC", {{"Dest", 18}, {"CbufSlot", 0}, {"CbufOffset", StorageRecordWord(0)}})
        .Op("MovC", {{"Dest", 19}, {"CbufSlot", 0}, {"CbufOffset", StorageRecordWord(0) + 1}})
        .Op("Mov32i", {{"Dest", 20}, {"Imm32", WrapAt}})
        .Op("Mov32i", {{"Dest", 21}, {"Imm32", -1}})
        .Op("Mov32i", {{"Dest", 22}, {"Imm32", static_cast<int64_t>(HalvesOneAndHalf)}});
    const int base = static_cast<int>(Contended) * 4;
    a.Op("Red", {{"Dest", 20}, {"SrcA", 18}, {"Offset", base}, {"E", 1}, {"RedSize", SizeU32}, {"RedOp", OpInc}})
        .Op("Red", {{"Dest", 20}, {"SrcA", 18}, {"Offset", base + 4}, {"E", 1}, {"RedSize", SizeU32}, {"RedOp", OpDec}})
        .Op("Red", {{"Dest", 10}, {"SrcA", 18}, {"Offset", base + 8}, {"E", 1}, {"RedSize", SizeF32}, {"RedOp", OpAdd}})
        .Op("Red",
            {{"Dest", 22}, {"SrcA", 18}, {"Offset", base + 12}, {"E", 1}, {"RedSize", SizeF16x2}, {"RedOp", OpAdd}})
        .Op("Atom", {{"Dest", 23}, {"SrcA", 18}, {"SrcB", 21}, {"Offset", base + 16}, {"E", 1}, {"AtomSize", SizeU32},
                     {"AtomOp", OpInc}});
    Address(a, 24, 3);
    Store(a, 23, 24);
    a.Op("Exit");

    std::vector<uint32_t> memory, operands;
    OwnWords(memory, operands);
    for (uint32_t g = 0; g < Lanes; g++) operands.push_back(Bits(static_cast<float>(g + 1)));
    memory.insert(memory.end(), std::begin(ContendedInit), std::end(ContendedInit));
    std::vector<uint32_t> finalMemory = memory, old(OwnCount * Lanes, 0);
    for (int k = 0; k < OwnCount; k++) {
        for (uint32_t g = 0; g < Lanes; g++) {
            uint32_t value = operands[k * Lanes + g];
            old[k * Lanes + g] = memory[k * Lanes + g];
            finalMemory[k * Lanes + g] = ApplyOwn(k, memory[k * Lanes + g], value);
            uint32_t& red = finalMemory[(OwnCount + k) * Lanes + g];
            red = ApplyOwn(k, red, value);
        }
    }
    // The contended results do not depend on the order of the lanes: one operand for all, or
    // exact sums.
    uint32_t* c = &finalMemory[Contended];
    for (uint32_t g = 0; g < Lanes; g++) {
        c[0] = Inc(c[0], WrapAt);
        c[1] = Dec(c[1], WrapAt);
        c[2] = AddF32(c[2], Bits(static_cast<float>(g + 1)));
        c[3] = AddF16x2(c[3], HalvesOneAndHalf);
        c[4] = Inc(c[4], 0xFFFFFFFFu);
    }
    s.Buffers.push_back(InOut(0, memory, finalMemory));
    s.Buffers.push_back(Storage(1, operands));
    s.Buffers.push_back(InOut(2, std::vector<uint32_t>(old.size(), 0xCDCDCDCD), old));
    RunBuffer olds = Storage(3, std::vector<uint32_t>(Lanes, 0xCDCDCDCD));
    olds.Output = true;
    s.Buffers.push_back(olds);
    s.ContendedBuffer = 3;
    s.First = ContendedInit[4];
    return s;
}

// The ATOM forms through an address that only a run-time range check resolves: the loop's load
// and its compare-and-swap each call the checking helper.
Shader LoopAtomicsOnMergedGlobalAddresses() {
    Shader s;
    s.Name = "LoopAtomicsOnMergedGlobalAddresses";
    Asm& a = s.Code;
    GlobalIndex(a);
    Address(a, 4, 1);
    for (int k = 0; k < OwnCount; k++) Load(a, 6 + k, 4, k * static_cast<int>(Lanes) * 4);
    Address(a, 14, 2);
    EvenOrOddAddress(a);
    for (int k = 0; k < OwnCount; k++) {
        int offset = k * static_cast<int>(Lanes) * 4;
        a.Op("Atom", {{"Dest", 20}, {"SrcA", 18}, {"SrcB", 6 + k}, {"Offset", offset}, {"E", 1},
                      {"AtomSize", OwnForms[k].Size}, {"AtomOp", OwnForms[k].Op}});
        Store(a, 20, 14, offset);
    }
    a.Op("Exit");

    std::vector<uint32_t> memory, operands;
    OwnWords(memory, operands);
    memory.resize(OwnCount * Lanes);
    std::vector<uint32_t> other = Inputs(103, memory.size());
    std::vector<uint32_t> even = other, odd = other, old(memory.size(), 0);
    for (int k = 0; k < OwnCount; k++) {
        for (uint32_t g = 0; g < Lanes; g++) (g % 2 == 0 ? even : odd)[k * Lanes + g] = memory[k * Lanes + g];
    }
    std::vector<uint32_t> finalEven = even, finalOdd = odd;
    for (int k = 0; k < OwnCount; k++) {
        for (uint32_t g = 0; g < Lanes; g++) {
            uint32_t& word = (g % 2 == 0 ? finalEven : finalOdd)[k * Lanes + g];
            old[k * Lanes + g] = word;
            word = ApplyOwn(k, word, operands[k * Lanes + g]);
        }
    }
    s.Buffers.push_back(InOut(0, even, finalEven));
    s.Buffers.push_back(Storage(1, operands));
    s.Buffers.push_back(InOut(2, std::vector<uint32_t>(old.size(), 0xCDCDCDCD), old));
    s.Buffers.push_back(InOut(3, odd, finalOdd));
    return s;
}

// ATOMS.INC and ATOMS.DEC: each group copies its lanes' words from buffer 0 into shared memory
// (thread 0 also sets the two contended words), waits, works on them, waits, and copies them back;
// the old values go to buffer 2, those of the contended ATOMS.INC (operand all ones) to buffer 3,
// and thread 0 writes the group's contended words to buffer 4.
Shader LoopAtomicsOnSharedMemory() {
    Shader s;
    s.Name = "LoopAtomicsOnSharedMemory";
    const int local = static_cast<int>(Local);
    const int contended = 2 * local;
    s.SharedBytes = 256 * 3;
    constexpr uint32_t IncInit = 7, DecInit = 30;
    Asm& a = s.Code;
    GlobalIndex(a);
    Address(a, 4, 1);
    Load(a, 6, 4);
    Load(a, 7, 4, static_cast<int>(Lanes) * 4);
    Address(a, 8, 0);
    Address(a, 10, 2);
    a.Op("ShlI", {{"Dest", 12}, {"SrcA", Tid}, {"Imm20", 2}})
        .Op("IsetpI", {{"DestPred", 0}, {"DestPredInv", PT}, {"SrcA", Tid}, {"Imm20", 0}, {"IComp", 2}, {"SrcPred", PT}});
    for (int k = 0; k < 2; k++) {
        Load(a, 13, 8, k * static_cast<int>(Lanes) * 4);
        a.Op("Sts", {{"Dest", 13}, {"SrcA", 12}, {"Offset", k * local * 4}, {"LsSize2", B32}});
    }
    a.Op("Mov32i", {{"Dest", 13}, {"Imm32", IncInit}})
        .Op("Sts", {{"Dest", 13}, {"SrcA", RZ}, {"Offset", contended * 4}, {"LsSize2", B32}, {"Pred", 0}})
        .Op("Mov32i", {{"Dest", 13}, {"Imm32", DecInit}})
        .Op("Sts", {{"Dest", 13}, {"SrcA", RZ}, {"Offset", (contended + 1) * 4}, {"LsSize2", B32}, {"Pred", 0}})
        .Op("Bar", {{"BarOp", 0}});
    // The immediate of ATOMS is a word offset.
    a.Op("Atoms", {{"Dest", 13}, {"SrcA", 12}, {"SrcB", 6}, {"AtomsSize", SizeU32}, {"AtomOp", OpInc}});
    Store(a, 13, 10);
    a.Op("Atoms", {{"Dest", 13}, {"SrcA", 12}, {"SrcB", 7}, {"Offset", local}, {"AtomsSize", SizeU32}, {"AtomOp", OpDec}});
    Store(a, 13, 10, static_cast<int>(Lanes) * 4);
    a.Op("Mov32i", {{"Dest", 14}, {"Imm32", -1}})
        .Op("Mov32i", {{"Dest", 15}, {"Imm32", WrapAt}})
        .Op("Atoms", {{"Dest", 13}, {"SrcA", RZ}, {"SrcB", 14}, {"Offset", contended}, {"AtomsSize", SizeU32},
                      {"AtomOp", OpInc}});
    Address(a, 16, 3);
    Store(a, 13, 16);
    a.Op("Atoms", {{"Dest", RZ}, {"SrcA", RZ}, {"SrcB", 15}, {"Offset", contended + 1}, {"AtomsSize", SizeU32},
                   {"AtomOp", OpDec}})
        .Op("Bar", {{"BarOp", 0}});
    for (int k = 0; k < 2; k++) {
        a.Op("Lds", {{"Dest", 13}, {"SrcA", 12}, {"Offset", k * local * 4}, {"LsSize2", B32}});
        Store(a, 13, 8, k * static_cast<int>(Lanes) * 4);
    }
    a.Op("Lds", {{"Dest", 13}, {"SrcA", RZ}, {"Offset", contended * 4}, {"LsSize2", B32}, {"Pred", 0}})
        .Op("Lds", {{"Dest", 18}, {"SrcA", RZ}, {"Offset", (contended + 1) * 4}, {"LsSize2", B32}, {"Pred", 0}})
        .Op("ShlI", {{"Dest", 19}, {"SrcA", CtaId}, {"Imm20", 3}});
    Address(a, 20, 4, 19);
    Store(a, 13, 20, 0, 0);
    Store(a, 18, 20, 4, 0);
    a.Op("Exit");

    std::vector<uint32_t> memory, operands;
    OwnWords(memory, operands);
    memory.resize(2 * Lanes);
    operands.resize(2 * Lanes);
    std::vector<uint32_t> finalMemory = memory, old(2 * Lanes, 0);
    for (int k = 0; k < 2; k++) {
        for (uint32_t g = 0; g < Lanes; g++) {
            old[k * Lanes + g] = memory[k * Lanes + g];
            finalMemory[k * Lanes + g] = ApplyOwn(k, memory[k * Lanes + g], operands[k * Lanes + g]);
        }
    }
    uint32_t inc = IncInit, dec = DecInit;
    for (uint32_t t = 0; t < Local; t++) {
        inc = Inc(inc, 0xFFFFFFFFu);
        dec = Dec(dec, WrapAt);
    }
    std::vector<uint32_t> groups;
    for (uint32_t group = 0; group < Groups; group++) groups.insert(groups.end(), {inc, dec});
    s.Buffers.push_back(InOut(0, memory, finalMemory));
    s.Buffers.push_back(Storage(1, operands));
    s.Buffers.push_back(InOut(2, std::vector<uint32_t>(old.size(), 0xCDCDCDCD), old));
    RunBuffer olds = Storage(3, std::vector<uint32_t>(Lanes, 0xCDCDCDCD));
    olds.Output = true;
    s.Buffers.push_back(olds);
    s.Buffers.push_back(InOut(4, std::vector<uint32_t>(groups.size(), 0xCDCDCDCD), groups));
    s.ContendedBuffer = 3;
    s.Group = Local;
    s.First = IncInit;
    return s;
}

using MakeShader = Shader (*)();
const MakeShader Shaders[] = {LoopAtomicsOnStorageBuffers, LoopAtomicsOnMergedGlobalAddresses,
                              LoopAtomicsOnSharedMemory};

// Each shader through both back ends (the SPIR-V of the program, the GLSL compiled here), with
// debug comments and without.
class AtomicLoopRunTest : public ::testing::TestWithParam<std::tuple<size_t, bool, bool>> {};

TEST_P(AtomicLoopRunTest, OutputsMatchTheHostComputation) {
    auto [index, debug, glsl] = GetParam();
    Shader shader = Shaders[index]();
    nlohmann::json job = {{"key", shader.Name}, {"code", "code.bin"}, {"stage", "cs"}, {"c1", ""},
                          {"local", {Local, 1, 1}}, {"shared", shader.SharedBytes}, {"subgroup", 8},
                          {"debug", debug}};
    std::vector<uint8_t> code = shader.Code.Bytes();
    TranslateOutcome outcome = glsl ? TranslateGlsl(job, code) : TranslateCode(XLATE_BINARY, job, code);
    ASSERT_TRUE(outcome.Success) << outcome.Error;
    ASSERT_TRUE(IsValidSpirv(outcome.Success->Module));

    KESTROV_VK_RUNNER_OR_SKIP(runner);
    RunDescription run;
    run.Dispatch = {Groups, 1, 1};
    run.Local = {Local, 1, 1};
    run.NumWorkGroupsCb0Offset = 0x0C;
    run.Buffers = shader.Buffers;
    std::vector<std::string> problems;
    RunContents contents = RunTranslated(*runner, *outcome.Success, run, problems);
    for (std::string& line : CompareOutputs(run, contents)) problems.push_back(std::move(line));

    // Every lane that contended for one word got an old value of its own.
    std::vector<uint32_t> olds;
    if (shader.ContendedBuffer >= 0) {
        const std::vector<uint8_t>& bytes = contents.at(static_cast<size_t>(shader.ContendedBuffer));
        ASSERT_EQ(bytes.size(), Lanes * 4);
        olds.resize(Lanes);
        std::memcpy(olds.data(), bytes.data(), bytes.size());
    }
    for (uint32_t first = 0; first < olds.size(); first += shader.Group) {
        std::vector<uint32_t> group(olds.begin() + first, olds.begin() + first + shader.Group);
        std::sort(group.begin(), group.end());
        for (uint32_t i = 0; i < shader.Group; i++) {
            if (group[i] != shader.First + i) {
                problems.push_back(fmt::format("contended old values of lanes {}..{}: the {}th smallest is {:#x}, "
                                               "expected {:#x} (all: {:#x})",
                                               first, first + shader.Group - 1, i, group[i], shader.First + i,
                                               fmt::join(olds.begin() + first, olds.begin() + first + shader.Group, " ")));
                break;
            }
        }
    }
    std::string lines;
    for (const std::string& problem : problems) lines += "\n  " + problem;
    EXPECT_TRUE(problems.empty()) << lines;
}

INSTANTIATE_TEST_SUITE_P(Assembled, AtomicLoopRunTest,
                         ::testing::Combine(::testing::Range(size_t(0), std::size(Shaders)), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool, bool>>& info) {
                             return Shaders[std::get<0>(info.param)]().Name +
                                    (std::get<1>(info.param) ? "" : "_debug_off") +
                                    (std::get<2>(info.param) ? "_glsl" : "");
                         });

} // namespace
