// The IR interpreter of the test kit is what later passes are judged by, so it is checked here too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IrTestUtil.h"
#include "common/IrInterpreter.h"

namespace Kestrov::IrTest {
namespace {

using namespace Graphics::Shader::IntermediateRepresentation;
using Tr::ControlFlowGraph;
using Tr::EmitterContext;

// Sources and results are raw 32-bit words, and the instruction decides whether they are signed.
// Comparisons give all ones for true and 0 for false: 0xFFFFFFFF < 0 holds for CompareLess, which
// sees -1, and fails for CompareLessU32.
TEST(IrInterpreterTest, IntegerInstructions) {
    struct Case {
        Instruction inst;
        std::vector<uint32_t> sources;
        uint32_t expected;
    };
    // The rows sit on edges: Add wraps (0xFFFFFFFF + 2 = 1), a shift count is taken modulo 32 (1
    // << 33 acts as 1 << 1 = 2), and the 32-bit-wide extract must not build its mask as 1 << 32.
    // BitfieldInsert of 0 at offset 4, width 8, clears bits 4 to 11.
    const Case cases[] = {
        {Instruction::Add, {0xFFFFFFFF, 2}, 1},
        {Instruction::Subtract, {1, 2}, 0xFFFFFFFF},
        {Instruction::Absolute, {0x80000000}, 0x80000000},
        {Instruction::MultiplyHighS32, {0xFFFFFFFF, 0xFFFFFFFF}, 0},
        {Instruction::MultiplyHighU32, {0xFFFFFFFF, 0xFFFFFFFF}, 0xFFFFFFFE},
        {Instruction::Minimum, {0xFFFFFFFF, 1}, 0xFFFFFFFF},
        {Instruction::MinimumU32, {0xFFFFFFFF, 1}, 1},
        {Instruction::Clamp, {0xFFFFFFF0, 0, 10}, 0},
        {Instruction::ShiftLeft, {1, 33}, 2},
        {Instruction::ShiftRightS32, {0x80000000, 31}, 0xFFFFFFFF},
        {Instruction::ShiftRightU32, {0x80000000, 31}, 1},
        {Instruction::BitfieldExtractU32, {0xABCD1234, 8, 8}, 0x12},
        {Instruction::BitfieldExtractS32, {0x0000F000, 12, 4}, 0xFFFFFFFF},
        {Instruction::BitfieldExtractU32, {0xFFFFFFFF, 0, 32}, 0xFFFFFFFF},
        {Instruction::BitfieldInsert, {0xFFFFFFFF, 0, 4, 8}, 0xFFFFF00F},
        {Instruction::BitfieldReverse, {1}, 0x80000000},
        {Instruction::FindLSB, {0}, 0xFFFFFFFF},
        {Instruction::FindMSBU32, {0x00010000}, 16},
        {Instruction::FindMSBS32, {0xFFFFFFFE}, 0},
        {Instruction::CompareLess, {0xFFFFFFFF, 0}, 0xFFFFFFFF},
        {Instruction::CompareLessU32, {0xFFFFFFFF, 0}, 0},
        {Instruction::ConditionalSelect, {0, 5, 6}, 6},
        {Instruction::LogicalNot, {0}, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TestKit::EvaluateIrInstruction(c.inst, c.sources), c.expected) << InstructionName(c.inst);
    }
    uint32_t two[] = {1, 2};
    // The source count is right for Add, so the error has to come from the FP32 flag; float work
    // is refused here, not computed as integers.
    EXPECT_THROW(TestKit::EvaluateIrInstruction(Instruction::Add | Instruction::FP32, two), TestKit::IrInterpreterError);
}

TEST(IrInterpreterTest, MemoryCallsAndDiscard) {
    Arena arena;
    EmitterContext main(arena);
    Operand* input = main.Load(StorageKind::StorageBuffer, 1, main.Constant(4));
    main.Store(StorageKind::LocalMemory, 0, input);
    Operand* back = main.Load(StorageKind::LocalMemory, 0);
    // Source 0 of a call is the index of the function, here 1 for f1; the arguments follow.
    Operand* sources[] = {main.Constant(1), back};
    Operand* result = main.LocalVariable();
    // Destination 0 is the return value, left null as unused. Destination 1 receives what the
    // callee writes to Argument 1, which is numbered after the one input.
    Operand* dests[] = {nullptr, result};
    main.AddOperation(arena.New<Operation>(Instruction::Call, 0, Operation::Operands(dests), Operation::Operands(sources)));
    main.Store(StorageKind::Output, 0, result);
    main.Discard();
    EmitterContext callee(arena);
    // Nothing writes R0, and the expected Output equals the loaded value, so an unwritten register
    // must read as 0.
    Operand* sum = callee.IAdd(callee.Register(R(0)), OperandHelper::Argument(arena, 0));
    callee.Copy(OperandHelper::Argument(arena, 1), sum);
    callee.Return();
    ControlFlowGraph f0 = ControlFlowGraph::Create(arena, main.GetOperations());
    ControlFlowGraph f1 = ControlFlowGraph::Create(arena, callee.GetOperations());
    TestKit::IrProgram program{{f0.Blocks, f1.Blocks}};
    TestKit::IrRunResult result1 = TestKit::RunIr(program, {.Seed = 3});
    uint32_t address[] = {1, 4};
    // An input value depends only on seed, storage kind and address, so it can be computed without
    // a run.
    uint32_t value = TestKit::IrInputValue(3, StorageKind::StorageBuffer, address);
    // Stores appear in the trace in execution order; loads and the call leave no entry.
    EXPECT_EQ(result1.Trace, (std::vector<std::string>{"Store LocalMemory [0] = " + std::to_string(value),
                                                       "Store Output [0] = " + std::to_string(value)}));
    EXPECT_TRUE(result1.Discarded);
    EXPECT_FALSE(result1.Returned);
    EXPECT_NE(TestKit::RunIr(program, {.Seed = 4}), result1);
}

} // namespace
} // namespace Kestrov::IrTest
