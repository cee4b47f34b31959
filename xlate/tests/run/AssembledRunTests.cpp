// Assembled compute shaders in the shape of compiled code, translated by the program and run on
// the CPU Vulkan driver: buffer addresses and sizes come from constant buffer 0, results go out
// through global memory stores, with constant buffers 1 and 2, shared memory and integer and
// float arithmetic in between. The expected results are computed here.
#include "common/Asm.h"
#include "common/CorpusRun.h"
#include "common/SpirvVal.h"
#include "common/VkCompute.h"
#include "AssembledKit.h"
#include "KnownCases.h"

#include <gtest/gtest.h>

#include <bit>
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

std::string Hex(const std::vector<uint32_t>& words) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint32_t word : words) {
        for (int byte = 0; byte < 4; byte++) {
            uint32_t value = (word >> (8 * byte)) & 0xFF;
            text += digits[value >> 4];
            text += digits[value & 15];
        }
    }
    return text;
}

struct AssembledShader {
    std::string Name;
    Asm Code;
    std::vector<uint32_t> C1;      // constant buffer 1, also given to the job as hex
    std::vector<uint32_t> C2;      // constant buffer 2: uniform buffer binding 0 of the source
    uint32_t SharedBytes = 0;
    std::vector<RunBuffer> Buffers;
};

std::vector<uint32_t> Inputs(uint32_t seed) {
    std::vector<uint32_t> words(Lanes);
    uint32_t x = seed;
    for (uint32_t& word : words) {
        x = x * 1664525u + 1013904223u;
        word = x;
    }
    return words;
}

// out[g] = ((in[g] * c2[0] + g) + c1[0]) ^ 0x5A5A0000
AssembledShader IntegerArithmetic() {
    AssembledShader s;
    s.Name = "IntegerArithmetic";
    s.C1 = {0x1234, 7};
    s.C2 = {3, 0x55};
    GlobalIndex(s.Code);
    Address(s.Code, 4, 0);
    s.Code.Op("Ldg", {{"Dest", 6}, {"SrcA", 4}, {"E", 1}, {"LsSize", B32}})
        .Op("ImadC", {{"Dest", 7}, {"SrcA", 6}, {"CbufSlot", 2}, {"CbufOffset", 0}, {"SrcC", Gid}})
        .Op("IaddC", {{"Dest", 7}, {"SrcA", 7}, {"CbufSlot", 1}, {"CbufOffset", 0}})
        .Op("Lop32i", {{"Dest", 7}, {"SrcA", 7}, {"Imm32", 0x5A5A0000}, {"LogicOp", 2}});
    Address(s.Code, 8, 1);
    s.Code.Op("Stg", {{"Dest", 7}, {"SrcA", 8}, {"E", 1}, {"LsSize", B32}}).Op("Exit");

    std::vector<uint32_t> in = Inputs(1);
    std::vector<uint32_t> expected(Lanes);
    for (uint32_t g = 0; g < Lanes; g++) expected[g] = ((in[g] * s.C2[0] + g) + s.C1[0]) ^ 0x5A5A0000u;
    s.Buffers.push_back(Storage(0, in));
    s.Buffers.push_back(InOut(1, std::vector<uint32_t>(Lanes, 0xCDCDCDCD), expected));
    return s;
}

// out[g] = (in[g] * c2[0] + in[g])^2 + c2[1], on values whose results are exact in float.
AssembledShader FloatArithmetic() {
    AssembledShader s;
    s.Name = "FloatArithmetic";
    s.C2 = {Bits(1.5f), Bits(-0.25f)};
    GlobalIndex(s.Code);
    Address(s.Code, 4, 0);
    s.Code.Op("Ldg", {{"Dest", 6}, {"SrcA", 4}, {"E", 1}, {"LsSize", B32}})
        .Op("FfmaC", {{"Dest", 7}, {"SrcA", 6}, {"CbufSlot", 2}, {"CbufOffset", 0}, {"SrcC", 6}})
        .Op("FmulR", {{"Dest", 7}, {"SrcA", 7}, {"SrcB", 7}})
        .Op("FaddC", {{"Dest", 7}, {"SrcA", 7}, {"CbufSlot", 2}, {"CbufOffset", 1}});
    Address(s.Code, 8, 1);
    s.Code.Op("Stg", {{"Dest", 7}, {"SrcA", 8}, {"E", 1}, {"LsSize", B32}}).Op("Exit");

    std::vector<uint32_t> in(Lanes);
    std::vector<uint32_t> expected(Lanes);
    for (uint32_t g = 0; g < Lanes; g++) {
        float x = (static_cast<float>(g) - 64.0f) * 0.5f;
        float y = x * 1.5f + x;
        in[g] = Bits(x);
        expected[g] = Bits(y * y - 0.25f);
    }
    s.Buffers.push_back(Storage(0, in));
    s.Buffers.push_back(InOut(1, std::vector<uint32_t>(Lanes, 0), expected, CompareType::F32));
    return s;
}

// Each thread keeps two words in shared memory and reads them back: out[g] = in[g] + 3 * in[g].
AssembledShader SharedMemoryRoundTrip() {
    AssembledShader s;
    s.Name = "SharedMemoryRoundTrip";
    s.SharedBytes = 512;
    GlobalIndex(s.Code);
    Address(s.Code, 4, 0);
    s.Code.Op("Ldg", {{"Dest", 6}, {"SrcA", 4}, {"E", 1}, {"LsSize", B32}})
        .Op("ShlI", {{"Dest", 10}, {"SrcA", Tid}, {"Imm20", 2}})
        .Op("IscaddR", {{"Dest", 11}, {"SrcA", 6}, {"SrcB", 6}, {"Shift", 1}})
        .Op("Sts", {{"Dest", 6}, {"SrcA", 10}, {"LsSize2", B32}})
        .Op("Sts", {{"Dest", 11}, {"SrcA", 10}, {"Offset", 256}, {"LsSize2", B32}})
        .Op("Lds", {{"Dest", 12}, {"SrcA", 10}, {"Offset", 256}, {"LsSize2", B32}})
        .Op("Lds", {{"Dest", 13}, {"SrcA", 10}, {"LsSize2", B32}})
        .Op("IaddR", {{"Dest", 14}, {"SrcA", 12}, {"SrcB", 13}});
    Address(s.Code, 8, 1);
    s.Code.Op("Stg", {{"Dest", 14}, {"SrcA", 8}, {"E", 1}, {"LsSize", B32}}).Op("Exit");

    std::vector<uint32_t> in = Inputs(2);
    std::vector<uint32_t> expected(Lanes);
    for (uint32_t g = 0; g < Lanes; g++) expected[g] = in[g] * 4u;
    s.Buffers.push_back(Storage(0, in));
    s.Buffers.push_back(InOut(1, std::vector<uint32_t>(Lanes, 0), expected));
    return s;
}

// Each group reverses its words through shared memory: out[g] = in[group * 64 + 63 - thread].
AssembledShader SharedReverseAcrossBarrier() {
    AssembledShader s;
    s.Name = "SharedReverseAcrossBarrier";
    s.SharedBytes = 256;
    GlobalIndex(s.Code);
    Address(s.Code, 4, 0);
    s.Code.Op("Ldg", {{"Dest", 6}, {"SrcA", 4}, {"E", 1}, {"LsSize", B32}})
        .Op("ShlI", {{"Dest", 10}, {"SrcA", Tid}, {"Imm20", 2}})
        .Op("Sts", {{"Dest", 6}, {"SrcA", 10}, {"LsSize2", B32}})
        .Op("Bar", {{"BarOp", 0}})
        // (63 - thread) * 4 == thread * 4 ^ 252 for threads 0 to 63.
        .Op("Lop32i", {{"Dest", 11}, {"SrcA", 10}, {"Imm32", 252}, {"LogicOp", 2}})
        .Op("Lds", {{"Dest", 12}, {"SrcA", 11}, {"LsSize2", B32}});
    Address(s.Code, 8, 1);
    s.Code.Op("Stg", {{"Dest", 12}, {"SrcA", 8}, {"E", 1}, {"LsSize", B32}}).Op("Exit");

    std::vector<uint32_t> in = Inputs(3);
    std::vector<uint32_t> expected(Lanes);
    for (uint32_t g = 0; g < Lanes; g++) expected[g] = in[g / Local * Local + (Local - 1 - g % Local)];
    s.Buffers.push_back(Storage(0, in));
    s.Buffers.push_back(InOut(1, std::vector<uint32_t>(Lanes, 0), expected));
    return s;
}

// In place, even threads only: buf[g] += size of buf + (number of groups << 16). The size and the
// group count are read from constant buffer 0 as well as the address.
AssembledShader SizeAndGroupCountInPlace() {
    AssembledShader s;
    s.Name = "SizeAndGroupCountInPlace";
    GlobalIndex(s.Code);
    Address(s.Code, 4, 0);
    s.Code.Op("Ldg", {{"Dest", 6}, {"SrcA", 4}, {"E", 1}, {"LsSize", B32}})
        .Op("IaddC", {{"Dest", 7}, {"SrcA", 6}, {"CbufSlot", 0}, {"CbufOffset", StorageRecordWord(0) + 2}})
        .Op("MovC", {{"Dest", 8}, {"CbufSlot", 0}, {"CbufOffset", NumWorkGroupsXWord}})
        .Op("ShlI", {{"Dest", 8}, {"SrcA", 8}, {"Imm20", 16}})
        .Op("IaddR", {{"Dest", 7}, {"SrcA", 7}, {"SrcB", 8}})
        .Op("Lop32i", {{"Dest", 9}, {"SrcA", Gid}, {"Imm32", 1}, {"LogicOp", 0}})
        // P0 = (g & 1) == 0; the second destination predicate is PT.
        .Op("IsetpI", {{"DestPred", 0}, {"DestPredInv", 7}, {"SrcA", 9}, {"Imm20", 0}, {"IComp", 2}, {"SrcPred", 7}})
        .Op("Stg", {{"Dest", 7}, {"SrcA", 4}, {"E", 1}, {"LsSize", B32}, {"Pred", 0}})
        .Op("Exit");

    std::vector<uint32_t> in = Inputs(4);
    std::vector<uint32_t> expected = in;
    for (uint32_t g = 0; g < Lanes; g += 2) expected[g] = in[g] + Lanes * 4 + (Groups << 16);
    s.Buffers.push_back(InOut(0, in, expected));
    return s;
}

// PRMT: result byte i is byte (nibble i & 7) of c:a, or its sign when nibble i has bit 3.
uint32_t Permute(uint32_t a, uint32_t selector, uint32_t c) {
    uint64_t bytes = (static_cast<uint64_t>(c) << 32) | a;
    uint32_t result = 0;
    for (int i = 0; i < 4; i++) {
        uint32_t nibble = (selector >> (4 * i)) & 15;
        auto byte = static_cast<uint32_t>(bytes >> (8 * (nibble & 7))) & 0xFF;
        if ((nibble & 8) != 0) byte = (byte & 0x80) != 0 ? 0xFF : 0;
        result |= byte << (8 * i);
    }
    return result;
}

// out[k * Lanes + g] = PRMT of a = in[g] and c = in[Lanes + g] with, for k = 0..3: the selector
// in[2 * Lanes + g] (a register), the immediates 0x5410 and 0x8B3F, and c2[0].
AssembledShader BytePermute() {
    AssembledShader s;
    s.Name = "BytePermute";
    s.C2 = {0xC6E1};
    const int lanes = static_cast<int>(Lanes);
    GlobalIndex(s.Code);
    Address(s.Code, 4, 0);
    s.Code.Op("Ldg", {{"Dest", 6}, {"SrcA", 4}, {"E", 1}, {"LsSize", B32}})
        .Op("Ldg", {{"Dest", 7}, {"SrcA", 4}, {"Offset", lanes * 4}, {"E", 1}, {"LsSize", B32}})
        .Op("Ldg", {{"Dest", 8}, {"SrcA", 4}, {"Offset", lanes * 8}, {"E", 1}, {"LsSize", B32}})
        .Op("PrmtR", {{"Dest", 10}, {"SrcA", 6}, {"SrcB", 8}, {"SrcC", 7}})
        .Op("PrmtI", {{"Dest", 11}, {"SrcA", 6}, {"Imm20", 0x5410}, {"SrcC", 7}})
        .Op("PrmtI", {{"Dest", 12}, {"SrcA", 6}, {"Imm20", 0x8B3F}, {"SrcC", 7}})
        .Op("PrmtC", {{"Dest", 13}, {"SrcA", 6}, {"CbufSlot", 2}, {"CbufOffset", 0}, {"SrcC", 7}});
    Address(s.Code, 14, 1);
    for (int k = 0; k < 4; k++) {
        s.Code.Op("Stg", {{"Dest", 10 + k}, {"SrcA", 14}, {"Offset", k * lanes * 4}, {"E", 1}, {"LsSize", B32}});
    }
    s.Code.Op("Exit");

    std::vector<uint32_t> in = Inputs(5), c = Inputs(6), selectors = Inputs(7);
    in.insert(in.end(), c.begin(), c.end());
    in.insert(in.end(), selectors.begin(), selectors.end());
    std::vector<uint32_t> expected(4 * Lanes);
    for (uint32_t g = 0; g < Lanes; g++) {
        const uint32_t used[] = {in[2 * Lanes + g], 0x5410, 0x8B3F, s.C2[0]};
        for (uint32_t k = 0; k < 4; k++) expected[k * Lanes + g] = Permute(in[g], used[k], in[Lanes + g]);
    }
    s.Buffers.push_back(Storage(0, in));
    s.Buffers.push_back(InOut(1, std::vector<uint32_t>(4 * Lanes, 0), expected));
    return s;
}

std::vector<std::function<AssembledShader()>> Shaders() {
    return {IntegerArithmetic,          FloatArithmetic,          SharedMemoryRoundTrip,
            SharedReverseAcrossBarrier, SizeAndGroupCountInPlace, BytePermute};
}

nlohmann::json JobOf(const AssembledShader& s) {
    return {{"key", s.Name}, {"code", "code.bin"},        {"stage", "cs"},     {"c1", Hex(s.C1)},
            {"local", {Local, 1, 1}}, {"shared", s.SharedBytes}, {"subgroup", 8}};
}

RunDescription RunOf(const AssembledShader& s) {
    RunDescription run;
    run.Dispatch = {Groups, 1, 1};
    run.Local = {Local, 1, 1};
    run.NumWorkGroupsCb0Offset = NumWorkGroupsXWord * 4;
    if (!s.C1.empty()) {
        run.C1Slot = 1;
        run.C1 = WordBytes(s.C1);
    }
    run.Buffers = s.Buffers;
    if (!s.C2.empty()) {
        RunBuffer ubo;
        ubo.Name = "ubo0";
        ubo.Data = WordBytes(s.C2);
        ubo.Size = static_cast<uint32_t>(ubo.Data.size());
        ubo.CbSlot = 2;
        run.Buffers.push_back(ubo);
    }
    return run;
}

// Each shader is translated with debug statements and without them, where comment nodes no
// longer stand between the optimiser and the code.
class AssembledRunTest : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(AssembledRunTest, OutputsMatchTheHostComputation) {
    auto [index, debug] = GetParam();
    AssembledShader shader = Shaders()[index]();
    nlohmann::json job = JobOf(shader);
    job["debug"] = debug;
    TranslateOutcome outcome = TranslateCode(XLATE_BINARY, job, shader.Code.Bytes());
    RUN_TESTS_APPLY(RunTests::JudgeTranslation(shader.Name, outcome));
    const Translated& translated = *outcome.Success;
    ASSERT_TRUE(IsValidSpirv(translated.Module));

    KESTROV_VK_RUNNER_OR_SKIP(runner);
    RUN_TESTS_APPLY(RunTests::JudgeRun(shader.Name, RunAndCompare(*runner, translated, RunOf(shader))));
}

INSTANTIATE_TEST_SUITE_P(Assembled, AssembledRunTest,
                         ::testing::Combine(::testing::Range(size_t(0), Shaders().size()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
                             return Shaders()[std::get<0>(info.param)]().Name +
                                    (std::get<1>(info.param) ? "" : "_debug_off");
                         });

uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t word = 0;
    std::memcpy(&word, bytes.data() + offset, 4);
    return word;
}

bool HasFault(const std::vector<std::string>& faults, const std::string& part) {
    for (const std::string& fault : faults) {
        if (fault.find(part) != std::string::npos) return true;
    }
    return false;
}

// What the harness binds for a translated shader, and the faults it finds in a result file that
// does not fit the module.
TEST(BindBuffersTest, BuildsTheEnvironmentAndNamesMisfits) {
    AssembledShader shader = SizeAndGroupCountInPlace();
    TranslateOutcome outcome = TranslateCode(XLATE_BINARY, JobOf(shader), shader.Code.Bytes());
    ASSERT_TRUE(outcome.Success) << outcome.Error;
    const Translated& translated = *outcome.Success;
    RunDescription run = RunOf(shader);

    std::vector<std::string> faults;
    std::vector<BoundBuffer> bound = BindBuffers(translated, run, faults);
    EXPECT_TRUE(faults.empty()) << faults.front();
    ASSERT_FALSE(bound.empty());
    // The support buffer at set 0, binding 0, with every scale factor 1.
    EXPECT_EQ(bound[0].What, "support buffer");
    EXPECT_EQ(bound[0].Binding.Kind, VkBufferKind::Uniform);
    EXPECT_EQ(WordAt(bound[0].Binding.Data, 192), Bits(1.0f));
    EXPECT_EQ(WordAt(bound[0].Binding.Data, 192 + 16 * 72), Bits(1.0f));
    const BoundBuffer* c0 = nullptr;
    const BoundBuffer* data = nullptr;
    for (const BoundBuffer& b : bound) {
        if (b.What == "c0") c0 = &b;
        if (b.RunBufferIndex == 0) data = &b;
    }
    ASSERT_NE(c0, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->Binding.Kind, VkBufferKind::Storage);
    EXPECT_EQ(data->Binding.Data, run.Buffers[0].Data);
    // Constant buffer 0: work-group size, group count, the buffer's address and size.
    EXPECT_EQ(WordAt(c0->Binding.Data, 0), Local);
    EXPECT_EQ(WordAt(c0->Binding.Data, 4), 1u);
    EXPECT_EQ(WordAt(c0->Binding.Data, 0x0C), Groups);
    EXPECT_EQ(WordAt(c0->Binding.Data, 0x10), 1u);
    EXPECT_EQ(WordAt(c0->Binding.Data, 0x140), static_cast<uint32_t>(FakeBufferAddress(0)));
    EXPECT_EQ(WordAt(c0->Binding.Data, 0x144), static_cast<uint32_t>(FakeBufferAddress(0) >> 32));
    EXPECT_EQ(WordAt(c0->Binding.Data, 0x148), Lanes * 4);

    // A storage buffer whose address word no run buffer has.
    Translated moved = translated;
    ASSERT_FALSE(moved.Result.StorageBuffers.empty());
    moved.Result.StorageBuffers[0].CbOffset += 4;
    faults.clear();
    BindBuffers(moved, run, faults);
    EXPECT_TRUE(HasFault(faults, "where the run has none"));

    // A buffer the module reads that the result file leaves out.
    Translated unlisted = translated;
    unlisted.Result.StorageBuffers.clear();
    faults.clear();
    BindBuffers(unlisted, run, faults);
    EXPECT_TRUE(HasFault(faults, "which the result file does not list"));

    // A binding the result file lists that the module does not declare.
    Translated extra = translated;
    extra.Result.ConstantBuffers.push_back({99, 3});
    faults.clear();
    BindBuffers(extra, run, faults);
    EXPECT_TRUE(HasFault(faults, "which the module does not declare"));

    // A constant buffer listed as a storage buffer.
    Translated swapped = translated;
    ASSERT_FALSE(swapped.Result.ConstantBuffers.empty());
    ResultConstantBuffer cb = swapped.Result.ConstantBuffers[0];
    swapped.Result.ConstantBuffers.clear();
    swapped.Result.StorageBuffers.push_back({cb.Binding, 1, 0, StorageRecordWord(0), 0});
    faults.clear();
    BindBuffers(swapped, run, faults);
    EXPECT_TRUE(HasFault(faults, "the module declares a uniform buffer"));
}

} // namespace

std::vector<std::string> RunTests::AssembledShaderNames() {
    std::vector<std::string> names;
    for (const auto& make : Shaders()) names.push_back(make().Name);
    return names;
}
