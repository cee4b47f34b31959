// What the corpus does not run: the helper sources (high halves of products, the quad swizzle add)
// and the subgroup operations of both host kinds, in a small compute program whose GLSL runs on the
// CPU Vulkan driver against values computed here. Each invocation writes its subgroup lane too, so
// the expected values follow the driver's subgroup size, whatever it is.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "GlslKit.h"
#include "GlslProgram.h"
#include "common/VkCompute.h"

namespace GlslTests {
namespace {

constexpr int Invocations = 64;
constexpr int Words = 8; // per invocation

// The program: x and y from the invocation index; out[8 i + k] as listed in Expected.
std::unique_ptr<GlslProgram> HelperProgram(bool ballot) {
    auto program = std::make_unique<GlslProgram>(Invocations, 1, 1);
    GlslProgram& p = *program;
    p.Capabilities().SupportsShaderBallot = ballot;
    p.AddStorageWords(1, "results");
    p.info.UsedHelperFunctions = Ast::UsedHelperFunctions::MultiplyHighS32 |
                                 Ast::UsedHelperFunctions::MultiplyHighU32 | Ast::UsedHelperFunctions::SwizzleAdd;
    auto k = [&](int v) { return p.Const(v); };
    auto io = [&](IoVariable v) { return p.Const(static_cast<int>(v)); };
    Ast::AstOperand* index = p.Local(AggregateType::S32);
    Ast::AstOperand* lane = p.Local(AggregateType::U32);
    Ast::AstOperand* x = p.Local(AggregateType::S32);
    Ast::AstOperand* y = p.Local(AggregateType::S32);
    Ast::AstOperand* base = p.Local(AggregateType::S32);
    Ast::AstOperation* ballotOp = p.Op(Instruction::Ballot, {p.Op(Instruction::CompareLessU32, {lane, k(2)})});
    ballotOp->Index = 0;
    auto store = [&](int word, Ast::IAstNode* value) {
        return p.Store(StorageKind::StorageBuffer, {k(1), k(0), p.Op(Instruction::Add, {base, k(word)}), value});
    };
    p.Add({
        p.Assign(index, p.Load(StorageKind::Input, {io(IoVariable::GlobalId), k(0)})),
        p.Assign(lane, p.Load(StorageKind::Input, {io(IoVariable::SubgroupLaneId)})),
        p.Assign(x, p.Op(Instruction::Multiply, {index, k(-1640531527)})),
        p.Assign(y, p.Op(Instruction::BitwiseExclusiveOr, {x, k(0x5BD1E995)})),
        p.Assign(base, p.Op(Instruction::Multiply, {index, k(Words)})),
        store(0, lane),
        store(1, p.Op(Instruction::MultiplyHighS32, {x, y})),
        store(2, p.Op(Instruction::MultiplyHighU32, {x, y})),
        store(3, p.Op(Instruction::SwizzleAdd, {p.Op(Instruction::ConvertS32ToFP32, {index}), p.ConstF(0.5f),
                                                p.Op(Instruction::Multiply, {index, k(0x1B)})})),
        store(4, p.Op(Instruction::Shuffle, {p.Op(Instruction::ConvertU32ToFP32, {lane}),
                                             p.Op(Instruction::BitwiseExclusiveOr, {lane, k(1)})})),
        store(5, ballotOp),
        store(6, p.Op(Instruction::PackHalf2x16, {p.ConstF(1.5f), p.ConstF(-2.0f)})),
        store(7, p.Op(Instruction::VoteAll, {p.Op(Instruction::CompareLess, {index, k(Invocations)})})),
    });
    return program;
}

float SwizzleAdd(float x, float y, int mask, uint32_t lane) {
    const float xLut[] = {1.0f, -1.0f, 1.0f, 0.0f};
    const float yLut[] = {1.0f, 1.0f, -1.0f, 1.0f};
    int lut = (mask >> (static_cast<int>(lane & 3u) * 2)) & 3;
    return x * xLut[lut] + y * yLut[lut];
}

std::vector<uint32_t> RunProgram(Kestrov::Testing::VkComputeRunner& runner, bool ballot) {
    std::string text = HelperProgram(ballot)->Generate();
    GlslangResult compiled = CompileForVulkan(text, ShaderStage::Compute);
    EXPECT_TRUE(compiled.Success) << compiled.Output << text;
    if (!compiled.Success) return {};
    std::vector<Kestrov::Testing::VkBufferBinding> buffers(1);
    buffers[0].Binding = 1;
    buffers[0].Data.assign(Invocations * Words * 4, 0xCD);
    runner.Run(compiled.Spirv, buffers, 1);
    return Kestrov::Testing::FromBytes<uint32_t>(buffers[0].Data);
}

TEST(HelperRun, HelpersAndSubgroupOperationsOnBothHosts) {
    KESTROV_VK_RUNNER_OR_SKIP(runner);
    for (bool ballot : {false, true}) {
        SCOPED_TRACE(ballot ? "shader ballot" : "subgroup extensions");
        std::vector<uint32_t> out = RunProgram(*runner, ballot);
        ASSERT_EQ(out.size(), static_cast<size_t>(Invocations * Words));
        for (int i = 0; i < Invocations; i++) {
            SCOPED_TRACE("invocation " + std::to_string(i));
            const uint32_t* w = &out[static_cast<size_t>(i * Words)];
            uint32_t lane = w[0];
            int32_t x = static_cast<int32_t>(static_cast<uint32_t>(i) * 0x9E3779B9u);
            int32_t y = x ^ 0x5BD1E995;
            EXPECT_EQ(w[1], static_cast<uint32_t>((int64_t{x} * y) >> 32));
            EXPECT_EQ(w[2], static_cast<uint32_t>((uint64_t{static_cast<uint32_t>(x)} * static_cast<uint32_t>(y)) >> 32));
            EXPECT_EQ(w[3], std::bit_cast<uint32_t>(SwizzleAdd(static_cast<float>(i), 0.5f, i * 0x1B, lane)));
            // A shuffle whose lane differs between invocations is defined for the subgroup
            // extensions only (readInvocationARB wants one lane for all).
            if (!ballot) {
                EXPECT_EQ(w[4], std::bit_cast<uint32_t>(static_cast<float>(lane ^ 1u)));
            }
            EXPECT_EQ(w[5], 3u);
            EXPECT_EQ(w[6], 0xC0003E00u);
            EXPECT_EQ(w[7], 0xFFFFFFFFu);
        }
    }
}

} // namespace
} // namespace GlslTests
