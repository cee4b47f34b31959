// Expressions as deep as the input makes them: a chain of dependent operations is one expression,
// and generating it must not need a native stack as deep. Each chain is generated on a thread with
// a 1 MB stack (the usual main-thread stack on Windows); the order of the emitted instructions is
// the order of a depth-first walk of the sources, and a failure deep down unwinds every waiting
// generator.
#include "ProgramBuilder.h"

#include "Common/Failures.h"
#include "common/SmallStack.h"
#include "common/SpirvVal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace SpirvTests {
namespace {

namespace Spec = spv;
using Kestrov::Testing::IsValidSpirv;
using Kestrov::Testing::OnSmallStack;
using Kestrov::Testing::SpirvInstructions;

// Several times as deep as recursive generation could go on such a stack.
constexpr int Depth = 20000;

size_t CountOf(const std::vector<uint8_t>& module, Spec::Op op) {
    size_t count = 0;
    for (const auto& words : SpirvInstructions(module)) count += (words[0] & 0xFFFF) == static_cast<uint32_t>(op);
    return count;
}

// A compute program with storage words at binding 0 whose main function stores one value.
struct Compute : ProgramBuilder {
    Compute() {
        AddStorageWords(0);
        main = AddFunction();
    }
    void StoreResult(Ast::IAstNode* value) { main->MainBlock->AddLast(StoreWord(0, Const(0), value)); }
    Ast::StructuredFunction* main;
};

struct ChainCase {
    const char* Name;
    // One more level on top of the chain so far.
    std::function<Ast::IAstNode*(Compute&, Ast::IAstNode* inner, int level)> Level;
    // The instruction that each level emits once.
    Spec::Op PerLevel;
};

std::vector<ChainCase> ChainCases() {
    return {
        {"IntegerAdds", [](Compute& b, Ast::IAstNode* x, int) { return b.Op(Instruction::Add, {x, b.Const(3)}); },
         Spec::Op::OpIAdd},
        // Float and integer levels alternate: every source read converts the level below.
        {"FloatAndIntegerAdds",
         [](Compute& b, Ast::IAstNode* x, int level) {
             Instruction add = level % 2 == 0 ? Instruction::Add | Instruction::FP32 : Instruction::Add;
             return b.Op(add, {x, b.Const(1)});
         },
         Spec::Op::OpBitcast},
        // Each load's index is the load below: the storage pointer waits for its index.
        {"LoadsIndexedByLoads",
         [](Compute& b, Ast::IAstNode* x, int) {
             return b.Load(StorageKind::StorageBuffer, {b.Const(0), b.Const(0), x});
         },
         Spec::Op::OpAccessChain},
        // The atomic's value waits for the level below, after the storage pointer.
        {"AtomicValues",
         [](Compute& b, Ast::IAstNode* x, int level) {
             return b.Memory(Instruction::AtomicAdd, StorageKind::StorageBuffer,
                             {b.Const(0), b.Const(0), b.Const(level % 8), x});
         },
         Spec::Op::OpAtomicIAdd},
        {"Shuffles", [](Compute& b, Ast::IAstNode* x, int) { return b.Op(Instruction::ShuffleXor, {x, b.Const(1)}); },
         Spec::Op::OpGroupNonUniformShuffleXor},
        {"Votes", [](Compute& b, Ast::IAstNode* x, int) { return b.Op(Instruction::VoteAny, {x}); },
         Spec::Op::OpGroupNonUniformAny},
        {"SwizzleAdds",
         [](Compute& b, Ast::IAstNode* x, int) {
             b.info.UsedHelperFunctions |= Ast::UsedHelperFunctions::SwizzleAdd;
             return b.Op(Instruction::SwizzleAdd, {x, b.ConstF(1.0f), b.Const(0xE4)});
         },
         Spec::Op::OpFAdd},
        // A condition as deep as the chain, read by an if block rather than by an operation.
        {"ConditionOfAnIf",
         [](Compute& b, Ast::IAstNode* x, int) { return b.Op(Instruction::LogicalNot, {x}); },
         Spec::Op::OpLogicalNot},
    };
}

class DeepChain : public ::testing::TestWithParam<ChainCase> {};

// The program that stores a chain of the given depth (an if block on it, for a condition).
std::vector<uint8_t> ChainModule(const ChainCase& c, int depth) {
    Compute b;
    bool condition = c.PerLevel == Spec::Op::OpLogicalNot;
    Ast::IAstNode* chain = condition ? static_cast<Ast::IAstNode*>(b.Const(-1)) : b.GlobalIdX();
    for (int level = 0; level < depth; level++) chain = c.Level(b, chain, level);
    if (condition) {
        b.main->MainBlock->AddLast(ProgramBuilder::Fill(b.Block(Ast::AstBlockType::If, chain),
                                                        {b.StoreWord(0, b.Const(0), b.Const(1))}));
    } else {
        b.StoreResult(chain);
    }
    std::vector<uint8_t> module;
    OnSmallStack([&] { module = b.Generate(); });
    return module;
}

TEST_P(DeepChain, GeneratesOnASmallStack) {
    const ChainCase& c = GetParam();
    std::vector<uint8_t> shallow = ChainModule(c, 2);
    std::vector<uint8_t> deep = ChainModule(c, Depth);
    ASSERT_TRUE(IsValidSpirv(shallow));
    ASSERT_TRUE(IsValidSpirv(deep));
    EXPECT_EQ(CountOf(deep, c.PerLevel), CountOf(shallow, c.PerLevel) + Depth - 2);
}

INSTANTIATE_TEST_SUITE_P(Generator, DeepChain, ::testing::ValuesIn(ChainCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// The opcodes of the main function's body, between its first label and its return.
std::vector<Spec::Op> BodyOpcodes(const std::vector<uint8_t>& module) {
    std::vector<Spec::Op> body;
    bool inside = false;
    for (const auto& words : SpirvInstructions(module)) {
        auto op = static_cast<Spec::Op>(words[0] & 0xFFFF);
        if (op == Spec::Op::OpLabel) {
            inside = true;
        } else if (op == Spec::Op::OpReturn) {
            break;
        } else if (inside && op != Spec::Op::OpVariable) {
            body.push_back(op);
        }
    }
    return body;
}

TEST(DeepExpression, InstructionsComeInDepthFirstSourceOrder) {
    // word[0] := bits((float)(x + y) - -z) with x, y integer locals and z a float local: the
    // pointer first, then each source completely (its loads, its operation, its conversion)
    // before the next source begins.
    Compute b;
    Ast::AstOperand* x = b.Local(b.main, AggregateType::S32);
    Ast::AstOperand* y = b.Local(b.main, AggregateType::S32);
    Ast::AstOperand* z = b.Local(b.main, AggregateType::FP32);
    Ast::AstOperation* sum = b.Op(Instruction::Add, {x, y});
    Ast::AstOperation* negated = b.Op(Instruction::Negate | Instruction::FP32, {z});
    b.StoreResult(b.Op(Instruction::Subtract | Instruction::FP32, {sum, negated}));
    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    using O = Spec::Op;
    std::vector<O> expected = {O::OpAccessChain, O::OpLoad,    O::OpLoad, O::OpIAdd,    O::OpBitcast,
                               O::OpLoad,        O::OpFNegate, O::OpFSub, O::OpBitcast, O::OpStore};
    EXPECT_EQ(BodyOpcodes(module), expected);
}

TEST(DeepExpression, FailureAtTheBottomUnwindsEveryLevel) {
    // A Copy has no generator. Below a deep chain its failure must reach the caller as it would
    // from the top, with every waiting generator destroyed (the sanitizer build checks for leaks),
    // and the next generation must work as before.
    Compute failing;
    Ast::IAstNode* chain = failing.Op(Instruction::Copy, {failing.Const(1)});
    for (int level = 0; level < Depth; level++) chain = failing.Op(Instruction::Add, {failing.Const(2), chain});
    failing.StoreResult(chain);
    std::string message;
    OnSmallStack([&] {
        try {
            failing.Generate();
        } catch (const Kestrov::NotImplementedException& e) {
            message = e.what();
        }
    });
    EXPECT_EQ(message, "Copy");

    Compute ok;
    ok.StoreResult(ok.Op(Instruction::Add, {ok.GlobalIdX(), ok.Const(1)}));
    std::vector<uint8_t> module;
    OnSmallStack([&] { module = ok.Generate(); });
    EXPECT_TRUE(IsValidSpirv(module));
}

} // namespace
} // namespace SpirvTests
