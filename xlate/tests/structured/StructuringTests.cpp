// Structuring of small IR functions into structured programs, checked as printed text and by
// running both forms.
#include "common/AstInterpreter.h"
#include "common/AstPrinter.h"
#include "common/IrInterpreter.h"
#include "structured/StructuringFixture.h"

namespace Kestrov::StructuredTests {
namespace {

using TestKit::PrintAst;
using TestKit::RunAst;
using TestKit::RunIr;

class Structuring : public StructuringFixture {};

TEST_F(Structuring, IfBlockHoldsTheSkippedBlocks) {
    auto b = Blocks(3);
    IR::Operand* x = Load(b[0], 0);
    IR::Operand* c = Local();
    Op(b[0], Instruction::CompareLess, c, {x, Const(5)});
    Branch(b[0], Instruction::BranchIfTrue, b[2], c, b[1]);
    Store(b[1], 1, x);
    b[1]->SetNext(b[2]);
    Store(b[2], 2, Const(7));
    IR::Function* f = Function(b);
    auto before = RunIr({{f->Blocks}}, {.Seed = 1});
    SIR::StructuredProgramInfo* info = Structure({f});
    EXPECT_EQ(PrintAst(*info),
              "function fun0 () -> Void\n"
              "  %0 = Load.LocalMemory(0)\n"
              "  if LogicalNot(CompareLess(%0, 5)) {\n"
              "    Store.LocalMemory(1, %0)\n"
              "  }\n"
              "  Store.LocalMemory(2, 7)\n");
    EXPECT_EQ(before, RunAst(*info, {.Seed = 1}));
}

} // namespace
} // namespace Kestrov::StructuredTests

namespace Kestrov::StructuredTests {
namespace {

// Structures f and checks that it still behaves like its IR on a few seeds; returns the text.
class StructuringGolden : public StructuringFixture {
protected:
    std::string Structured(IR::Function* f, bool debug = false) {
        std::vector<TestKit::IrRunResult> before;
        for (uint64_t seed = 1; seed <= 4; seed++) before.push_back(TestKit::RunIr({{f->Blocks}}, {.Seed = seed}));
        SIR::StructuredProgramInfo* info = Structure({f}, Graphics::Shader::Translation::TargetLanguage::Spirv, debug);
        for (uint64_t seed = 1; seed <= 4; seed++) {
            EXPECT_EQ(before[seed - 1], TestKit::RunAst(*info, {.Seed = seed})) << TestKit::PrintAst(*info);
        }
        return TestKit::PrintAst(*info);
    }
};

TEST_F(StructuringGolden, BranchToTheNextBlockLeavesNoBlock) {
    auto b = Blocks(2);
    IR::Operand* x = Load(b[0], 0);
    Branch(b[0], Instruction::BranchIfFalse, b[1], x, b[1]);
    Store(b[1], 1, x);
    // The if block opened for the branch stays empty and is removed, even in debug mode.
    EXPECT_EQ(Structured(Function(b), true),
              "function fun0 () -> Void\n"
              "  %0 = Load.LocalMemory(0)\n"
              "  Store.LocalMemory(1, %0)\n");
}

TEST_F(StructuringGolden, UnconditionalForwardBranchSkipsInAFalseIf) {
    auto b = Blocks(3);
    Branch(b[0], Instruction::Branch, b[2]);
    Store(b[1], 1, Const(1));
    b[1]->SetNext(b[2]);
    Store(b[2], 2, Const(2));
    EXPECT_EQ(Structured(Function(b)),
              "function fun0 () -> Void\n"
              "  if 0 {\n"
              "    Store.LocalMemory(1, 1)\n"
              "  }\n"
              "  Store.LocalMemory(2, 2)\n");
}

TEST_F(StructuringGolden, SelfLoopIsADoWhileAroundItsBlock) {
    auto b = Blocks(2);
    b[0]->SetNext(b[1]);
    IR::Operand* x = Load(b[1], 0);
    Store(b[1], 0, Const(0));
    Branch(b[1], Instruction::BranchIfTrue, b[1], x, nullptr);
    EXPECT_EQ(Structured(Function(b)),
              "function fun0 () -> Void\n"
              "  do {\n"
              "    %0 = Load.LocalMemory(0)\n"
              "    Store.LocalMemory(0, 0)\n"
              "  } while %0\n");
}

TEST_F(StructuringGolden, SecondBackEdgeBecomesABackwardGoto) {
    // 0 -> 1; 1: header; 2: branch back to 1 if x; 3: branch back to 1 if y; 4: exit.
    auto b = Blocks(5);
    FallThrough(b, {});
    Store(b[1], 1, Const(1));
    IR::Operand* x = Load(b[2], 5);
    Store(b[2], 5, Const(0));
    Branch(b[2], Instruction::BranchIfTrue, b[1], x, b[3]);
    IR::Operand* y = Load(b[3], 6);
    Store(b[3], 6, Const(0));
    Branch(b[3], Instruction::BranchIfTrue, b[1], y, b[4]);
    Store(b[4], 4, Const(4));
    // The higher back edge closes the do-while; the other is a goto whose label starts the body
    // and whose flag is also cleared at the start of the function. The jump becomes a continue,
    // and the loop also repeats while the flag is set.
    EXPECT_EQ(Structured(Function(b)),
              "function fun0 () -> Void\n"
              "  %0 = 0\n"
              "  do {\n"
              "    %0 = 0\n"
              "    Store.LocalMemory(1, 1)\n"
              "    %1 = Load.LocalMemory(5)\n"
              "    Store.LocalMemory(5, 0)\n"
              "    %0 = %1\n"
              "    if %0 {\n"
              "      LoopContinue()\n"
              "    }\n"
              "    %2 = Load.LocalMemory(6)\n"
              "    Store.LocalMemory(6, 0)\n"
              "  } while LogicalOr(%2, %0)\n"
              "  Store.LocalMemory(4, 4)\n");
}

TEST_F(StructuringGolden, FirstBlockAsLoopHeaderGetsNoFlagReset) {
    // Two back edges to block 0: the label sits at the start of the loop, nothing before it.
    auto b = Blocks(3);
    FallThrough(b, {});
    IR::Operand* x = Load(b[0], 7);
    Store(b[0], 7, Const(0));
    Branch(b[0], Instruction::BranchIfTrue, b[0], x, b[1]);
    IR::Operand* y = Load(b[1], 8);
    Store(b[1], 8, Const(0));
    Branch(b[1], Instruction::BranchIfTrue, b[0], y, b[2]);
    Store(b[2], 9, Const(9));
    std::string text = Structured(Function(b));
    EXPECT_EQ(text.rfind("function fun0 () -> Void\n  do {\n", 0), 0u) << text;
}

TEST_F(StructuringGolden, BranchOutOfALoopIsAGotoWithABreak) {
    // 0 -> 1 (header); 1: leave to 3 if x; 2: back to 1 while y; 3: after the loop.
    auto b = Blocks(4);
    FallThrough(b, {});
    IR::Operand* x = Load(b[1], 1);
    Branch(b[1], Instruction::BranchIfTrue, b[3], x, b[2]);
    IR::Operand* y = Load(b[2], 2);
    Store(b[2], 2, Const(0));
    Branch(b[2], Instruction::BranchIfTrue, b[1], y, b[3]);
    Store(b[3], 3, Const(3));
    EXPECT_EQ(Structured(Function(b)),
              "function fun0 () -> Void\n"
              "  %0 = 0\n"
              "  do {\n"
              "    %0 = Load.LocalMemory(1)\n"
              "    if %0 {\n"
              "      LoopBreak()\n"
              "    }\n"
              "    %1 = Load.LocalMemory(2)\n"
              "    Store.LocalMemory(2, 0)\n"
              "  } while %1\n"
              "  %0 = 0\n"
              "  Store.LocalMemory(3, 3)\n");
}

TEST_F(StructuringGolden, GotoTargetReachedTwiceHasOneFlag) {
    // Blocks 1 and 2 both leave their if block for block 4.
    auto b = Blocks(5);
    FallThrough(b, {});
    IR::Operand* c = Load(b[0], 0);
    Branch(b[0], Instruction::BranchIfTrue, b[3], c, b[1]);
    IR::Operand* x = Load(b[1], 1);
    Branch(b[1], Instruction::BranchIfTrue, b[4], x, b[2]);
    Branch(b[2], Instruction::Branch, b[4]);
    Store(b[3], 3, Const(3));
    Store(b[4], 4, Const(4));
    b[2]->SetNext(nullptr);
    std::string text = Structured(Function(b), true);
    // One flag (%0): cleared at the start, set by both jumps, cleared again at the label. The
    // statements after the unconditional jump out of the if block become its else block.
    EXPECT_EQ(text,
              "function fun0 () -> Void\n"
              "  %0 = 0\n"
              "  %1 = Load.LocalMemory(0)\n"
              "  if LogicalNot(%1) {\n"
              "    %2 = Load.LocalMemory(1)\n"
              "    %0 = %2\n"
              "    if LogicalNot(%0) {\n"
              "      %0 = -1\n"
              "    }\n"
              "  }\n"
              "  else {\n"
              "    Store.LocalMemory(3, 3)\n"
              "  }\n"
              "  %0 = 0\n"
              "  Store.LocalMemory(4, 4)\n");
}

TEST_F(StructuringGolden, TypesComeFromUses) {
    auto b = Blocks(1);
    IR::Operand* x = Load(b[0], 0);
    IR::Operand* shiftCount = Local();
    IR::Operand* selector = Local();
    IR::Operand* unused = Local();
    IR::Operand* afterRow = Local();
    Op(b[0], Instruction::Copy, shiftCount, {x});
    Op(b[0], Instruction::Copy, selector, {x});
    Op(b[0], Instruction::Copy, unused, {x});
    Op(b[0], Instruction::Copy, afterRow, {x});
    IR::Operand* shifted = Local();
    Op(b[0], Instruction::ShiftRightU32, shifted, {x, shiftCount});
    IR::Operand* selected = Local();
    Op(b[0], Instruction::ConditionalSelect, selected, {selector, x, x});
    // A use past the row of Negate (one source) says nothing; the next use decides.
    IR::Operand* negated = Local();
    Op(b[0], Instruction::Negate | Instruction::FP32, negated, {x, afterRow});
    IR::Operand* converted = Local();
    Op(b[0], Instruction::ConvertU32ToFP32, converted, {afterRow});
    Store(b[0], 1, shifted);
    Store(b[0], 2, selected);
    Store(b[0], 3, negated);
    Store(b[0], 4, converted);
    IR::Function* f = Function(b);
    SIR::StructuredProgramInfo* info = Structure({f}, Graphics::Shader::Translation::TargetLanguage::Spirv, true);
    auto typeOf = [&](int position) {
        auto it = info->Functions[0]->MainBlock->begin();
        for (int i = 0; i < position; i++) ++it;
        return SIR::AsOperand(SIR::AsAssignment(*it)->Destination)->VarType;
    };
    using Graphics::Shader::Translation::AggregateType;
    EXPECT_EQ(typeOf(1), AggregateType::S32);  // second source of ShiftRightU32
    EXPECT_EQ(typeOf(2), AggregateType::Bool); // first source of ConditionalSelect
    EXPECT_EQ(typeOf(3), AggregateType::S32);  // unused
    EXPECT_EQ(typeOf(4), AggregateType::U32);  // Negate's second source skipped, then ConvertU32ToFP32
}

} // namespace
} // namespace Kestrov::StructuredTests
