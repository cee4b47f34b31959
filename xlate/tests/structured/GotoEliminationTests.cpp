// Goto elimination on hand-made trees: the moves that each shape of jump and label needs.
#include <gtest/gtest.h>

#include "Common/Arena.h"
#include "Shader/StructuredIr/AstHelper.h"
#include "Shader/StructuredIr/GotoElimination.h"
#include "Shader/StructuredIr/StructuredFunction.h"
#include "common/AstPrinter.h"

namespace Kestrov::StructuredTests {
namespace {

namespace IR = Graphics::Shader::IntermediateRepresentation;
using namespace Graphics::Shader::StructuredIr;
using Graphics::Shader::Translation::AggregateType;
using IR::Instruction;
using IR::OperandType;

class GotoEliminationTest : public ::testing::Test {
protected:
    // Declared before main, whose initialiser already allocates from it. Members are initialised
    // in the order of their declaration.
    Arena arena;
    AstBlock* main = arena.New<AstBlock>(AstBlockType::Main);

    // Every local is made with the same value 0, so only the node itself tells two flags apart.
    // The printer numbers them in the order in which they first appear in the text: %0, %1 and so
    // on.
    AstOperand* Local() {
        auto* local = arena.New<AstOperand>(OperandType::LocalVariable, 0);
        local->VarType = AggregateType::Bool;
        return local;
    }
    AstOperand* C(int value) { return arena.New<AstOperand>(OperandType::Constant, value); }
    AstOperand* A(int index) { return arena.New<AstOperand>(OperandType::Argument, index); }
    // A comment node stands for an ordinary statement. It has no effect, and its text shows where
    // the elimination has put it and under which conditions.
    AstComment* S(const char* text) { return arena.New<AstComment>(text); }
    // Blocks are appended to the parent, so a test has to build its tree in program order. An else
    // block takes a null condition and must directly follow its if block.
    AstBlock* Block(AstBlock* parent, AstBlockType type, IAstNode* condition) {
        auto* block = arena.New<AstBlock>(type, condition);
        parent->AddLast(block);
        return block;
    }
    // The flag assignment and jump go into jumpBlock; the label is made, not placed.
    GotoStatement Goto(AstBlock* jumpBlock, AstOperand* flag, IAstNode* condition, bool backward,
                       Instruction inst = Instruction::BranchIfTrue) {
        // The condition goes into the flag, not into the jump, which has no sources. The flag
        // outlives the jump, so tests placed further on can still ask whether the jump was taken.
        jumpBlock->AddLast(arena.New<AstAssignment>(flag, condition));
        auto* jump = arena.New<AstOperation>(inst, IR::StorageKind::None, false, AstOperation::Sources(), 0);
        jumpBlock->AddLast(jump);
        // The label is itself a statement, the one that clears the flag, so a later pass over the
        // same code does not see a jump that has already arrived. The caller must place it in the
        // tree before Eliminated runs.
        return GotoStatement{jump, arena.New<AstAssignment>(flag, C(0)), backward};
    }
    // Elimination rewrites the tree under main in place. The function is made only afterwards, as
    // a wrapper for the printer.
    std::string Eliminated(std::vector<GotoStatement> gotos) {
        GotoElimination::Eliminate(arena, gotos);
        StructuredFunction function(main, "fun0", AggregateType::Void, {}, {});
        return TestKit::PrintAst(function);
    }
};

// Jump and label share a block, so it is enough to wrap what lies between them in a test of the
// flag. With a0 set, %0 is set, "skipped" does not run, and the label clears %0 before "after".
TEST_F(GotoEliminationTest, ForwardInTheSameBlock) {
    AstOperand* flag = Local();
    GotoStatement g = Goto(main, flag, A(0), false);
    main->AddLast(S("skipped"));
    main->AddLast(g.Target);
    main->AddLast(S("after"));
    EXPECT_EQ(Eliminated({g}), "function fun0 () -> Void\n"
                               "  %0 = a0\n"
                               "  if LogicalNot(%0) {\n"
                               "    // skipped\n"
                               "  }\n"
                               "  %0 = 0\n"
                               "  // after\n");
}

// With nothing between jump and label there is nothing to wrap, and no empty if block may appear.
// The jump goes and both flag assignments stay, though nothing reads them now.
TEST_F(GotoEliminationTest, ForwardStraightToItsLabel) {
    AstOperand* flag = Local();
    GotoStatement g = Goto(main, flag, A(0), false);
    main->AddLast(g.Target);
    EXPECT_EQ(Eliminated({g}), "function fun0 () -> Void\n"
                               "  %0 = a0\n"
                               "  %0 = 0\n");
}

TEST_F(GotoEliminationTest, BackwardInTheSameBlock) {
    AstOperand* flag = Local();
    main->AddLast(S("before"));
    // The label of a backward goto comes before its jump, so it is made and placed first, and the
    // jump is filled in later. Only the Jump of what Goto returns is used; the label made along
    // with it is never placed.
    GotoStatement g{nullptr, arena.New<AstAssignment>(flag, C(0)), true};
    main->AddLast(g.Target);
    main->AddLast(S("body"));
    // Everything from the label to this jump becomes the body of a do-while on the flag. Each pass
    // clears %0 at the top and sets it from a0 at the end, so the loop repeats exactly when the
    // jump would have been taken. "before" stays outside and runs once.
    GotoStatement jump = Goto(main, flag, A(0), true);
    g.Jump = jump.Jump;
    EXPECT_EQ(Eliminated({g}), "function fun0 () -> Void\n"
                               "  // before\n"
                               "  do {\n"
                               "    %0 = 0\n"
                               "    // body\n"
                               "    %0 = a0\n"
                               "  } while %0\n");
}

TEST_F(GotoEliminationTest, BackwardAtTheEndOfALoopThatBeginsWithTheLabel) {
    // A loop repeated while the flag is set already: no continue, but the condition is still
    // or-combined with the flag (flag or flag).
    AstOperand* flag = Local();
    AstBlock* loop = Block(main, AstBlockType::DoWhile, flag);
    GotoStatement g{nullptr, arena.New<AstAssignment>(flag, C(0)), true};
    loop->AddLast(g.Target);
    // The jump is the last statement of the loop, so control reaches the loop condition without a
    // continue. The condition is the bare flag, which does not count as already combined with it,
    // hence the doubled %0.
    g.Jump = Goto(loop, flag, A(0), true).Jump;
    EXPECT_EQ(Eliminated({g}), "function fun0 () -> Void\n"
                               "  do {\n"
                               "    %0 = 0\n"
                               "    %0 = a0\n"
                               "  } while LogicalOr(%0, %0)\n");
}

TEST_F(GotoEliminationTest, OutOfALoopBreaksAndSkipsTheRest) {
    AstOperand* flag = Local();
    AstBlock* loop = Block(main, AstBlockType::DoWhile, A(1));
    AstBlock* inner = Block(loop, AstBlockType::If, A(2));
    // The jump has to leave both the if block and the loop. One break does both, so "rest of if"
    // and "rest of loop" need no test of their own.
    GotoStatement g = Goto(inner, flag, A(0), false);
    inner->AddLast(S("rest of if"));
    loop->AddLast(S("rest of loop"));
    // After the loop the flag tells how it ended. With a0 set the break was taken, %0 is still set
    // and this statement is skipped; when the loop ends on a1 with %0 clear, it runs.
    main->AddLast(S("after loop"));
    main->AddLast(g.Target);
    EXPECT_EQ(Eliminated({g}), "function fun0 () -> Void\n"
                               "  do {\n"
                               "    if a2 {\n"
                               "      %0 = a0\n"
                               "      if %0 {\n"
                               "        LoopBreak()\n"
                               "      }\n"
                               "      // rest of if\n"
                               "    }\n"
                               "    // rest of loop\n"
                               "  } while a1\n"
                               "  if LogicalNot(%0) {\n"
                               "    // after loop\n"
                               "  }\n"
                               "  %0 = 0\n");
}

TEST_F(GotoEliminationTest, IntoIfAndElseBlocks) {
    // Two gotos on one flag enter the same if block: its condition takes the flag once. A third
    // goto enters an else block: the matching if's condition is and-combined with not-flag.
    AstOperand* flag = Local();
    GotoStatement first = Goto(main, flag, A(0), false);
    // The first jump must also skip this flag assignment, because both gotos share the flag. With
    // a0 set and a1 clear, an unguarded "%0 = a1" would clear the flag and the first jump would be
    // lost.
    GotoStatement second = Goto(main, flag, A(1), false);
    // Both gotos arrive at one label. The label made for the second one is dropped and never
    // enters the tree.
    second.Target = first.Target;
    AstBlock* ifBlock = Block(main, AstBlockType::If, A(2));
    // This statement stands between the top of the if block and the label. A jump that enters the
    // block has to pass over it, so it is wrapped in a test of not-flag.
    ifBlock->AddLast(S("then"));
    ifBlock->AddLast(first.Target);
    AstOperand* other = Local();
    // An else block runs only when its if condition fails. With a3 and a4 both set, "a4 and not
    // %1" is false, so control goes to the else block, passes over "else" and reaches the label.
    GotoStatement third = Goto(main, other, A(3), false);
    AstBlock* ifBlock2 = Block(main, AstBlockType::If, A(4));
    ifBlock2->AddLast(S("then2"));
    AstBlock* elseBlock = Block(main, AstBlockType::Else, nullptr);
    elseBlock->AddLast(S("else"));
    elseBlock->AddLast(third.Target);
    EXPECT_EQ(Eliminated({first, second, third}),
              "function fun0 () -> Void\n"
              "  %0 = a0\n"
              "  if LogicalNot(%0) {\n"
              "    %0 = a1\n"
              "  }\n"
              "  if LogicalOr(a2, %0) {\n"
              "    if LogicalNot(%0) {\n"
              "      // then\n"
              "    }\n"
              "    %0 = 0\n"
              "  }\n"
              "  %1 = a3\n"
              "  if LogicalAnd(a4, LogicalNot(%1)) {\n"
              "    // then2\n"
              "  }\n"
              "  else {\n"
              "    if LogicalNot(%1) {\n"
              "      // else\n"
              "    }\n"
              "    %1 = 0\n"
              "  }\n");
}

TEST_F(GotoEliminationTest, StatementsAfterAnUnconditionalJumpOutOfAnIfBlockBecomeItsElse) {
    // They run only when the if block does not: up to the label.
    AstOperand* flag = Local();
    AstBlock* ifBlock = Block(main, AstBlockType::If, A(1));
    ifBlock->AddLast(S("then"));
    // The flag is set to a constant and the jump is a plain Branch, so whenever the if block runs,
    // the jump is taken. That makes the condition a1 alone decide about "after if", with no test
    // of the flag.
    GotoStatement g = Goto(ifBlock, flag, C(-1), false, Instruction::Branch);
    main->AddLast(S("after if"));
    main->AddLast(g.Target);
    // This statement follows the label and runs on both paths, so the new else block must end
    // before it.
    main->AddLast(S("end"));
    EXPECT_EQ(Eliminated({g}), "function fun0 () -> Void\n"
                               "  if a1 {\n"
                               "    // then\n"
                               "    %0 = -1\n"
                               "  }\n"
                               "  else {\n"
                               "    // after if\n"
                               "  }\n"
                               "  %0 = 0\n"
                               "  // end\n");
}

TEST_F(GotoEliminationTest, NoElseWhenAnotherJumpEntersTheIfBlockAfterTheJump) {
    // The label of the first goto lies after the second one's jump in the if block: entered
    // there, control reaches the end of the if block and must go on with "after if", which an
    // else block would skip.
    AstOperand* entering = Local();
    GotoStatement enter = Goto(main, entering, A(2), false);
    // With a2 set and a1 clear the block is entered on %0 alone. The assignment of %1 is passed
    // over, the label clears %0, "entered" runs, and with %1 clear "after if" follows.
    AstBlock* ifBlock = Block(main, AstBlockType::If, A(1));
    AstOperand* flag = Local();
    GotoStatement leave = Goto(ifBlock, flag, C(-1), false, Instruction::Branch);
    // This label lies in the part that the leaving jump skips. The test around that part is
    // therefore "not %1, or %0": on not-%1 alone, a flag %1 that was still set would shut out the
    // goto on its way to the label.
    ifBlock->AddLast(enter.Target);
    ifBlock->AddLast(S("entered"));
    main->AddLast(S("after if"));
    main->AddLast(leave.Target);
    EXPECT_EQ(Eliminated({enter, leave}), "function fun0 () -> Void\n"
                                          "  %0 = a2\n"
                                          "  if LogicalOr(a1, %0) {\n"
                                          "    if LogicalNot(%0) {\n"
                                          "      %1 = -1\n"
                                          "    }\n"
                                          "    if LogicalOr(LogicalNot(%1), %0) {\n"
                                          "      %0 = 0\n"
                                          "      // entered\n"
                                          "    }\n"
                                          "  }\n"
                                          "  if LogicalNot(%1) {\n"
                                          "    // after if\n"
                                          "  }\n"
                                          "  %1 = 0\n");
}

TEST_F(GotoEliminationTest, ElseEndsBeforeTheBlockThatAnotherJumpEnters) {
    // The label of the first goto lies in an else block between the if block that the second
    // jump leaves and its own label: the new else block ends before that else's if block.
    AstOperand* entering = Local();
    GotoStatement enter = Goto(main, entering, A(3), false);
    AstBlock* ifBlock = Block(main, AstBlockType::If, A(1));
    AstOperand* flag = Local();
    GotoStatement leave = Goto(ifBlock, flag, C(-1), false, Instruction::Branch);
    // The new else block takes this statement only. It runs when a1 is clear, and the entering
    // jump passes over the whole if and else pair when a3 is set.
    main->AddLast(S("between"));
    Block(main, AstBlockType::If, A(2))->AddLast(S("x"));
    // An if block and its else cannot be parted, so the pair is wrapped together in "not %1, or
    // %0". With a3 set, %0 opens the wrapper and makes "a2 and not %0" false, which leads to the
    // label in this block. With a3 clear and a1 set, %1 closes the wrapper and neither "x" nor "y"
    // runs.
    AstBlock* elseBlock = Block(main, AstBlockType::Else, nullptr);
    // The label is the first statement of its block, so nothing before it needs a test.
    elseBlock->AddLast(enter.Target);
    elseBlock->AddLast(S("y"));
    main->AddLast(leave.Target);
    EXPECT_EQ(Eliminated({enter, leave}), "function fun0 () -> Void\n"
                                          "  %0 = a3\n"
                                          "  if LogicalNot(%0) {\n"
                                          "    if a1 {\n"
                                          "      %1 = -1\n"
                                          "    }\n"
                                          "    else {\n"
                                          "      // between\n"
                                          "    }\n"
                                          "  }\n"
                                          "  if LogicalOr(LogicalNot(%1), %0) {\n"
                                          "    if LogicalAnd(a2, LogicalNot(%0)) {\n"
                                          "      // x\n"
                                          "    }\n"
                                          "    else {\n"
                                          "      %0 = 0\n"
                                          "      // y\n"
                                          "    }\n"
                                          "  }\n"
                                          "  %1 = 0\n");
}

TEST_F(GotoEliminationTest, ANewLoopPassesOnTheExitsOfTheLoopAroundIt) {
    // In the outer loop, the jump of "out" leaves the loop and the jump of "again" goes back to
    // its top; both become an exit of the outer loop on their flags. The backward jump of
    // "inner" then makes a loop around both exits: inside it they leave that loop, and right
    // after it the same tests leave or repeat the outer one.
    AstOperand* againFlag = Local();
    AstOperand* innerFlag = Local();
    AstOperand* outFlag = Local();
    AstBlock* loop = Block(main, AstBlockType::DoWhile, A(1));
    GotoStatement again{nullptr, arena.New<AstAssignment>(againFlag, C(0)), true};
    GotoStatement inner{nullptr, arena.New<AstAssignment>(innerFlag, C(0)), true};
    loop->AddLast(again.Target);
    loop->AddLast(S("top"));
    AstBlock* labelBlock = Block(loop, AstBlockType::If, A(2));
    // The label of the inner goto is inside an if block, so the new loop has to begin at that
    // block and not at the label. The block's condition takes the flag, "a2 or %1", so that a
    // repeat reaches the label even when a2 is clear.
    labelBlock->AddLast(inner.Target);
    labelBlock->AddLast(S("inner body"));
    // In a do-while a continue goes on to the loop condition. The outer condition therefore
    // becomes "a1 or %0"; with a1 alone, a clear a1 would end the loop instead of going back to
    // the top. There the label clears %0 again.
    again.Jump = Goto(Block(loop, AstBlockType::If, A(3)), againFlag, A(0), true).Jump;
    // This jump keeps its place: the test and break stay inside the a5 block. With a6 set, %2 is
    // carried through two breaks, first out of the new loop and then out of the outer one, and
    // finally skips "after loop".
    GotoStatement out = Goto(Block(loop, AstBlockType::If, A(5)), outFlag, A(6), false);
    // The range of the new loop ends here, so "rest of loop" stays outside it. It runs only once
    // the inner loop has ended with %0 and %2 both clear.
    inner.Jump = Goto(loop, innerFlag, A(4), true).Jump;
    loop->AddLast(S("rest of loop"));
    main->AddLast(S("after loop"));
    main->AddLast(out.Target);
    EXPECT_EQ(Eliminated({inner, again, out}), "function fun0 () -> Void\n"
                                               "  do {\n"
                                               "    %0 = 0\n"
                                               "    // top\n"
                                               "    do {\n"
                                               "      if LogicalOr(a2, %1) {\n"
                                               "        %1 = 0\n"
                                               "        // inner body\n"
                                               "      }\n"
                                               "      if a3 {\n"
                                               "        %0 = a0\n"
                                               "      }\n"
                                               "      if %0 {\n"
                                               "        LoopBreak()\n"
                                               "      }\n"
                                               "      if a5 {\n"
                                               "        %2 = a6\n"
                                               "        if %2 {\n"
                                               "          LoopBreak()\n"
                                               "        }\n"
                                               "      }\n"
                                               "      %1 = a4\n"
                                               "    } while %1\n"
                                               "    if %0 {\n"
                                               "      LoopContinue()\n"
                                               "    }\n"
                                               "    if %2 {\n"
                                               "      LoopBreak()\n"
                                               "    }\n"
                                               "    // rest of loop\n"
                                               "  } while LogicalOr(a1, %0)\n"
                                               "  if LogicalNot(%2) {\n"
                                               "    // after loop\n"
                                               "  }\n"
                                               "  %2 = 0\n");
}

// ContainsCondComb tells whether a condition has already been combined with a flag by the given
// operator. Such a check keeps two gotos on one flag from adding it to the same condition twice.
TEST_F(GotoEliminationTest, ConditionCombinations) {
    AstOperand* c = Local();
    AstOperand* f = Local();
    auto* orFlag = arena.New<AstOperation>(Instruction::LogicalOr, std::initializer_list<IAstNode*>{c, f});
    // The tree is "(c or f) and not f". The or is a source of the and, so the first check below
    // succeeds only if the search goes down through the outer operator.
    auto* andNotFlag = arena.New<AstOperation>(Instruction::LogicalAnd,
                                              std::initializer_list<IAstNode*>{orFlag, AstHelper::InverseCond(arena, f)});
    EXPECT_TRUE(GotoElimination::ContainsCondComb(andNotFlag, Instruction::LogicalOr, f));
    // A negation matches a new negation of the same node.
    EXPECT_TRUE(GotoElimination::ContainsCondComb(andNotFlag, Instruction::LogicalAnd, AstHelper::InverseCond(arena, f)));
    // The operator has to match as well as the node: f is combined by the or, while the and holds
    // its negation.
    EXPECT_FALSE(GotoElimination::ContainsCondComb(andNotFlag, Instruction::LogicalAnd, f));
    // c is a source of the or, but the first one. The added condition stands second, as in
    // LogicalOr(a2, %0), so the original condition is not mistaken for a flag that was added.
    EXPECT_FALSE(GotoElimination::ContainsCondComb(andNotFlag, Instruction::LogicalOr, c));
    // A bare flag is no combination at all, even with itself. This is why a loop that already
    // repeats on its flag still gets "flag or flag".
    EXPECT_FALSE(GotoElimination::ContainsCondComb(f, Instruction::LogicalOr, f));
}

} // namespace
} // namespace Kestrov::StructuredTests
