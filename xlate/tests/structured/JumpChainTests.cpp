// Jump chains as compilers leave them after unrolling a search loop with a break: each exit path
// enters a chain of landing blocks that pass the result on to the join block, and two such
// chains interleave, so every landing block branches over its neighbour. The landing blocks of
// one chain open false if blocks around their neighbours; those of the other chain are gotos,
// each leaving its if block for a label inside the next one. What follows the if block that a
// jump leaves becomes its else block only up to the block that holds the label: were the label
// inside the else, the jump would have to come back to it as a backward one, a do-while around
// the rest of the function, and a chain of n such gotos would nest n loops (unrolled corpus
// shaders have chains long enough to reach 80 and more levels that way).
#include <algorithm>
#include <vector>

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

struct Nesting {
    int Loops = 0;
    int Depth = 0; // blocks on the deepest path below the main block
};

Nesting NestingOf(SIR::AstBlock* mainBlock) {
    Nesting nesting;
    std::vector<std::pair<SIR::AstBlock*, int>> pending{{mainBlock, 0}};
    while (!pending.empty()) {
        auto [block, depth] = pending.back();
        pending.pop_back();
        if (block->BlockType == SIR::AstBlockType::DoWhile) nesting.Loops++;
        nesting.Depth = std::max(nesting.Depth, depth);
        for (SIR::IAstNode* node : *block) {
            if (SIR::AstBlock* child = SIR::AsBlock(node)) pending.emplace_back(child, depth + 1);
        }
    }
    return nesting;
}

TEST_F(JumpChain, JumpIntoALaterIfBlockLeavesAnElseBeforeIt) {
    // 0: to 2 if word 0, else 1; 1: to 3; 2: to 4; 3: to 5; 4: falls into the join 5. Block 0
    // opens the if block of 1, and block 2, at the top level, the false if block of 3; the jumps
    // of 1 (%1, to 3) and 3 (%0, to 5) are gotos. The jump of 3 makes block 4 an else block, its
    // label being at the top level. The jump of 1 makes block 2 an else block, which ends before
    // the if block of 3 that holds its label; it then enters that if block through its widened
    // condition.
    SIR::StructuredProgramInfo* info = StructureAndCompare(Chain(4));
    EXPECT_EQ(TestKit::PrintAst(*info),
              "function fun0 () -> Void\n"
              "  %0 = 0\n"
              "  %1 = 0\n"
              "  %2 = Load.LocalMemory(0)\n"
              "  if LogicalNot(%2) {\n"
              "    Store.LocalMemory(1, 1)\n"
              "    %1 = -1\n"
              "  }\n"
              "  else {\n"
              "    Store.LocalMemory(2, 2)\n"
              "  }\n"
              "  if LogicalOr(0, %1) {\n"
              "    %1 = 0\n"
              "    Store.LocalMemory(3, 3)\n"
              "    %0 = -1\n"
              "  }\n"
              "  else {\n"
              "    Store.LocalMemory(4, 4)\n"
              "  }\n"
              "  %0 = 0\n"
              "  Store.LocalMemory(5, -1)\n");
}

TEST_F(JumpChain, LongChainsStayFlat) {
    // Of count landing blocks, the odd ones are gotos (count / 2 of them); all but the last lead
    // into a later if block. Each pair of landing blocks is one if block and its else, side by
    // side at the top level, whatever the length of the chain.
    for (int count : {4, 8, 16, 40, 200}) {
        SCOPED_TRACE(count);
        SIR::StructuredProgramInfo* info = StructureAndCompare(Chain(count));
        Nesting nesting = NestingOf(info->Functions.at(0)->MainBlock);
        EXPECT_EQ(nesting.Loops, 0);
        EXPECT_EQ(nesting.Depth, 1);
    }
}

} // namespace
} // namespace Kestrov::StructuredTests
