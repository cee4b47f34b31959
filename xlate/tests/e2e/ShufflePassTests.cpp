// The shuffle pass: a machine shuffle (value, lane operand, control word; result and validity)
// becomes a call of the shuffle helper for the host's subgroup size; other shapes stay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/Function.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/Translation/HelperFunctionManager.h"
#include "Shader/Translation/Transforms/ShufflePass.h"
#include "Shader/Translation/Transforms/TransformPasses.h"
#include "common/AsmAccessor.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {
namespace {

namespace IR = IntermediateRepresentation;
using IR::BasicBlock;
using IR::Instruction;
using IR::Operand;
using IR::OperandHelper;
using IR::Operation;

struct SubgroupAccessor : ::Kestrov::Test::AsmAccessor {
    explicit SubgroupAccessor(int size) : AsmAccessor({}), Size(size) {}
    int Size;
    int QueryHostSubgroupSize() override { return Size; }
};

struct Program {
    explicit Program(int subgroupSize) : accessor(subgroupSize) {
        block = arena.New<BasicBlock>(0);
        functions.push_back(arena.New<IR::Function>(std::vector<BasicBlock*>{block}, "fun0", false, 0, 0));
    }

    // A shuffle of R0 with lane operand R1 and control word R2 into (result, valid), each copied
    // to a register.
    void MachineShuffle(Instruction inst) {
        Operand* result = OperandHelper::LocalVariable(arena);
        Operand* valid = OperandHelper::LocalVariable(arena);
        Operand* dests[] = {result, valid};
        Operand* sources[] = {Register(0), Register(1), Register(2)};
        block->Operations.AddLast(arena.New<Operation>(inst, 0, Operation::Operands(dests), Operation::Operands(sources)));
        Copy(Register(3), result);
        Copy(OperandHelper::Register(arena, Decoders::Register(0, Decoders::RegisterType::Predicate)), valid);
    }

    // The helpers' own form: value and source lane, one result.
    void PlainShuffle() {
        Operand* result = OperandHelper::LocalVariable(arena);
        block->Operations.AddLast(
            arena.New<Operation>(Instruction::Shuffle, result, std::initializer_list<Operand*>{Register(0), Register(1)}));
        Copy(Register(3), result);
    }

    void Run(FeatureFlags usedFeatures) {
        HelperFunctionManager helpers(arena, functions, ShaderStage::Compute);
        std::vector<BasicBlock*> blocks{block};
        TransformContext context(arena, &helpers, blocks, nullptr, nullptr, &accessor, usedFeatures, HostApi::Vulkan,
                                 TargetLanguage::Spirv, ShaderStage::Compute);
        TransformPasses::RunPass<ShufflePass>(context);
    }

    std::string Text() const { return IR::PrintIr(std::vector<BasicBlock*>{block}); }

    Operand* Register(int index) {
        return OperandHelper::Register(arena, Decoders::Register(index, Decoders::RegisterType::Gpr));
    }
    void Copy(Operand* dest, Operand* source) {
        block->Operations.AddLast(arena.New<Operation>(Instruction::Copy, dest, std::initializer_list<Operand*>{source}));
    }

    Arena arena;
    SubgroupAccessor accessor;
    BasicBlock* block;
    std::vector<IR::Function*> functions;
};

TEST(ShufflePassTest, MachineShufflesCallTheirHelperWithTheValidityAsOutArgument) {
    Program program(32);
    program.MachineShuffle(Instruction::ShuffleXor);
    program.MachineShuffle(Instruction::ShuffleUp);
    program.MachineShuffle(Instruction::ShuffleXor);
    program.Run(FeatureFlags::Shuffle);
    EXPECT_EQ(program.Text(),
              "block 0\n"
              "  %0 = Call 1, R0, R1, R2, %1\n"
              "  R3 = Copy %0\n"
              "  P0 = Copy %1\n"
              "  %2 = Call 2, R0, R1, R2, %3\n"
              "  R3 = Copy %2\n"
              "  P0 = Copy %3\n"
              "  %4 = Call 1, R0, R1, R2, %5\n"
              "  R3 = Copy %4\n"
              "  P0 = Copy %5\n");
    // One helper per kind, after the translated function.
    ASSERT_EQ(program.functions.size(), 3u);
    EXPECT_EQ(program.functions[1]->Name, "ShuffleXor");
    EXPECT_EQ(program.functions[2]->Name, "ShuffleUp");
    EXPECT_EQ(program.functions[1]->InArgumentsCount, 3);
    EXPECT_EQ(program.functions[1]->OutArgumentsCount, 1);
}

TEST(ShufflePassTest, OtherShapesAndProgramsWithoutShufflesStay) {
    Program plain(32);
    plain.PlainShuffle();
    std::string before = plain.Text();
    plain.Run(FeatureFlags::Shuffle);
    EXPECT_EQ(plain.Text(), before);
    EXPECT_EQ(plain.functions.size(), 1u);

    Program disabled(32);
    disabled.MachineShuffle(Instruction::Shuffle);
    before = disabled.Text();
    disabled.Run(FeatureFlags::None);
    EXPECT_EQ(disabled.Text(), before);
    EXPECT_EQ(disabled.functions.size(), 1u);
}

// The helper is built for the accessor's subgroup size: above 32 lanes it keeps the lane index to
// its group of 32.
TEST(ShufflePassTest, HelperFollowsTheHostSubgroupSize) {
    for (int size : {8, 64}) {
        Program program(size);
        program.MachineShuffle(Instruction::Shuffle);
        program.Run(FeatureFlags::Shuffle);
        ASSERT_EQ(program.functions.size(), 2u);
        std::string helper = IR::PrintIr(program.functions[1]->Blocks);
        // The source lane goes back into the invocation's group: lane index AND 0x60.
        EXPECT_EQ(helper.find(", 96\n") != std::string::npos, size == 64) << helper;
    }
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Translation::Transforms
