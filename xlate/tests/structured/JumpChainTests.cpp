// Jump chains as compilers leave them after unrolling a search loop with a break: each exit path
// enters a chain of landing blocks that pass the result on to the join block, and two such
// chains interleave, so every landing block branches over its neighbour. The landing blocks of
// one chain open false if blocks around their neighbours; those of the other chain are gotos,
// each leaving its if block for a label inside the next one. Leaving the if block makes
// everything after it (up to the end of the enclosing block) its else block; the label then
// lies inside that else block before the jump, so the jump is taken as a backward one and
// becomes a do-while around the rest of the function. A chain of n such gotos therefore nests
// n do-while blocks, each in the else block of the one above, which is how unrolled corpus
// shaders reach 80 and more levels.
#include <functional>

#include "common/AstInterpreter.h"
#include "common/AstPrinter.h"
#include "common/IrInterpreter.h"
#include "structured/StructuringFixture.h"

namespace Kestrov::StructuredTests {
namespace {

class JumpChain : public StructuringFixture {
protected:
    // Landing blocks 1, 2, ..., count: block 0 falls into 1; block k stores k and branches to
    // k + 2; the last landing blocks fall through to the join block count + 1, which stores -1.
    // Block 0 enters the first chain at 1 or, when memory word 0 is set, the second at 2.
    IR::Function* Chain(int count) {
        auto b = Blocks(count + 2);
        IR::Operand* entry = Load(b[0], 0);
        Branch(b[0], Instruction::BranchIfTrue, b[2], entry, b[1]);
        for (int k = 1; k <= count; k++) {
            Store(b[k], k, Const(k));
            if (k + 2 <= count + 1) Branch(b[k], Instruction::Branch, b[k + 2]);
            else b[k]->SetNext(b[count + 1]);
        }
        Store(b[count + 1], count + 1, Const(-1));
        return Function(b);
    }

    // Structures f and checks that it computes what the IR computes.
    SIR::StructuredProgramInfo* StructureAndCompare(IR::Function* f) {
        std::vector<TestKit::IrRunResult> before;
        for (uint64_t seed = 1; seed <= 4; seed++) before.push_back(TestKit::RunIr({{f->Blocks}}, {.Seed = seed}));
        SIR::StructuredProgramInfo* info = Structure({f}, Graphics::Shader::Translation::TargetLanguage::Spirv, true);
        for (uint64_t seed = 1; seed <= 4; seed++) {
            EXPECT_EQ(before[seed - 1], TestKit::RunAst(*info, {.Seed = seed})) << TestKit::PrintAst(*info);
        }
        return info;
    }
};

struct LoopCount {
    int Loops = 0;
    int Depth = 0; // do-while blocks on the deepest path
};

LoopCount CountLoops(SIR::AstBlock* block) {
    LoopCount count;
    for (SIR::IAstNode* node : *block) {
        SIR::AstBlock* child = SIR::AsBlock(node);
        if (child == nullptr) continue;
        LoopCount inner = CountLoops(child);
        count.Loops += inner.Loops;
        if (inner.Depth > count.Depth) count.Depth = inner.Depth;
    }
    if (block->BlockType == SIR::AstBlockType::DoWhile) {
        count.Loops++;
        count.Depth++;
    }
    return count;
}

TEST_F(JumpChain, JumpIntoALaterIfBlockWrapsTheRestInALoop) {
    // 0: to 2 if word 0, else 1; 1: to 3; 2: to 4; 3: to 5; 4: falls into the join 5. Block 0
    // opens the if block of 1, and block 2, at the top level, the false if block of 3; the jumps
    // of 1 (%1, to 3) and 3 (%0, to 5) are gotos. The jump of 3 makes block 4 an else block and
    // needs no loop, its label being at the top level. The jump of 1 makes everything after its
    // if block an else block, which then holds the label of 3 before the jump: a do-while that
    // repeats while %1 is set and enters the if block of 3 through its widened condition.
    SIR::StructuredProgramInfo* info = StructureAndCompare(Chain(4));
    EXPECT_EQ(TestKit::PrintAst(*info),
              "function fun0 () -> Void\n"
              "  %0 = 0\n"
              "  %1 = 0\n"
              "  %2 = Load.LocalMemory(0)\n"
              "  do {\n"
              "    if LogicalAnd(LogicalNot(%2), LogicalNot(%1)) {\n"
              "      Store.LocalMemory(1, 1)\n"
              "      %1 = -1\n"
              "    }\n"
              "    else {\n"
              "      if LogicalNot(%1) {\n"
              "        Store.LocalMemory(2, 2)\n"
              "      }\n"
              "      if LogicalOr(0, %1) {\n"
              "        %1 = 0\n"
              "        Store.LocalMemory(3, 3)\n"
              "        %0 = -1\n"
              "      }\n"
              "      else {\n"
              "        Store.LocalMemory(4, 4)\n"
              "      }\n"
              "      %0 = 0\n"
              "      Store.LocalMemory(5, -1)\n"
              "    }\n"
              "  } while %1\n");
}

TEST_F(JumpChain, EveryJumpIntoALaterIfBlockNestsOneMoreLoop) {
    // Of count landing blocks, the odd ones are gotos (count / 2 of them); all but the last lead
    // into a later if block.
    for (int count : {4, 8, 16, 40}) {
        SCOPED_TRACE(count);
        SIR::StructuredProgramInfo* info = StructureAndCompare(Chain(count));
        LoopCount loops = CountLoops(info->Functions.at(0)->MainBlock);
        EXPECT_EQ(loops.Loops, count / 2 - 1);
        EXPECT_EQ(loops.Depth, count / 2 - 1);
    }
}

} // namespace
} // namespace Kestrov::StructuredTests
