/*
 * Runs the control-flow, dominance and SSA code over small hand-built functions, a very long chain
 * of loops and seeded random programs. An EmitterContext records operations,
 * ControlFlowGraph::Create splits them into blocks, and the dominance functions or ToSsa then
 * update those blocks in place. Results are judged by printed text, by the IR verifier and, for
 * the random programs, by interpreting the blocks before and after renaming. The arena serves the
 * emitter, the graph and the renaming alike, so it has to outlive them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Failures.h"
#include "IrTestUtil.h"
#include "common/IrInterpreter.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "common/IrRandomProgram.h"
#include "Shader/IntermediateRepresentation/IrVerifier.h"

namespace Kestrov::IrTest {
namespace {

using namespace Graphics::Shader::IntermediateRepresentation;
using Tr::ControlFlowGraph;
using Tr::Dominance;
using Tr::EmitterContext;
using Tr::Ssa;

// Needs FindDominators to have run, because ImmediateDominator is dereferenced for every block.
// Frontiers are printed in stored order, so a change of order alone fails the comparison.
std::string Dominators(const ControlFlowGraph& cfg) {
    std::string text;
    for (BasicBlock* block : cfg.Blocks) {
        text += std::to_string(block->Index) + ": idom " + std::to_string(block->ImmediateDominator->Index) + ", df {";
        for (BasicBlock* frontier : block->DominanceFrontiers) text += " " + std::to_string(frontier->Index);
        text += " }\n";
    }
    return text;
}

TEST(DominanceTest, DiamondAndLoop) {
    Arena arena;
    EmitterContext c(arena);
    Operand* L[5];
    for (Operand*& label : L) label = c.Label();
    // 0 -> 1 | 2 -> 3 (loop 3 -> 3 and 3 -> 1) -> 4
    Operand* x = c.Load(StorageKind::Input, 0);
    c.BranchIfTrue(L[2], x);
    c.MarkLabel(L[1]);
    c.Branch(L[3]);
    // Two labels in a row still start two blocks: block 2 stays empty and falls through to block
    // 3.
    c.MarkLabel(L[2]);
    c.MarkLabel(L[3]);
    // A conditional branch ends its block, so the branch after it gets block 4 to itself. The
    // printer numbers labels by first mention, which is why L[2] shows up as L0 in the expected
    // text.
    c.BranchIfTrue(L[3], x);
    c.BranchIfFalse(L[1], x);
    c.MarkLabel(L[4]);
    c.Return();
    ControlFlowGraph cfg = ControlFlowGraph::Create(arena, c.GetOperations());
    ASSERT_EQ(PrintIr(cfg.Blocks),
              "block 0 -> next 1, branch 2\n  %0 = Load.Input 0\n  BranchIfTrue L0, %0\n"
              "block 1 -> branch 3 (preds: 0, 4)\n  Branch L1\n"
              "block 2 -> next 3 (preds: 0)\n"
              "block 3 -> next 4, branch 3 (preds: 1, 2, 3)\n  BranchIfTrue L1, %0\n"
              "block 4 -> next 5, branch 1 (preds: 3)\n  BranchIfFalse L2, %0\n"
              "block 5 (preds: 4)\n  Return\n");
    Dominance::FindDominators(cfg);
    // Frontiers are defined through dominators, so this step comes second. Block 3 is in its own
    // frontier because of its edge to itself, and has 1 there because it dominates 4 but not 4's
    // successor 1.
    Dominance::FindDominanceFrontiers(cfg.Blocks);
    EXPECT_EQ(Dominators(cfg),
              "0: idom 0, df { }\n"
              "1: idom 0, df { 3 }\n"
              "2: idom 0, df { 3 }\n"
              "3: idom 0, df { 1 3 }\n"
              "4: idom 3, df { 1 }\n"
              "5: idom 4, df { }\n");
}

// The entry block has no dominator above it and points to itself instead of null, so a walk up the
// chain ends at the block that is its own parent.
TEST(DominanceTest, SingleBlockIsItsOwnDominator) {
    Arena arena;
    EmitterContext c(arena);
    c.Return();
    ControlFlowGraph cfg = ControlFlowGraph::Create(arena, c.GetOperations());
    Dominance::FindDominators(cfg);
    EXPECT_EQ(cfg.Blocks[0]->ImmediateDominator, cfg.Blocks[0]);
}

// The register kinds share one key range without gaps: R(n) is n up to 254, P(n) is 255 + n up to
// 261, CC(n) is 262 + n up to 265. The cases sit on the borders and check both directions.
TEST(SsaTest, RegisterKeys) {
    struct Case {
        Register reg;
        int key;
    };
    const Case cases[] = {{R(0), 0}, {R(254), 254}, {P(0), 255}, {P(6), 261}, {CC(0), 262}, {CC(3), 265}};
    for (const Case& c : cases) {
        EXPECT_EQ(Ssa::GetKeyFromRegister(c.reg), c.key);
        EXPECT_EQ(Ssa::GetRegisterFromKey(c.key), c.reg);
    }
    // CC(4) would become 266, one past the last key, and R(-1) would become -1. Both must throw
    // instead of giving a key outside the range.
    EXPECT_THROW(Ssa::GetKeyFromRegister(CC(4)), IndexOutOfRangeException);
    EXPECT_THROW(Ssa::GetKeyFromRegister(R(-1)), IndexOutOfRangeException);
}

// Renames the context's function and returns its text after checking it.
std::string Renamed(Arena& arena, const EmitterContext& c) {
    ControlFlowGraph cfg = ControlFlowGraph::Create(arena, c.GetOperations());
    ToSsa(arena, cfg);
    // EXPECT records a verifier failure and still lets the text be returned; ASSERT does not
    // compile in a function that returns a value.
    EXPECT_EQ(VerifyIrText(cfg.Blocks, {.Ssa = true}), "");
    return PrintIr(cfg.Blocks);
}

// Value numbers in the expected text follow first mention, not definition order: in the loop case
// the phi mentions %2 before the Add defines %3.
TEST(SsaTest, Goldens) {
    struct Case {
        const char* name;
        void (*emit)(EmitterContext&);
        const char* expected;
    };
    const Case cases[] = {
        {"one block: reads before writes are undefined, later reads see the last write",
         [](EmitterContext& c) {
             Operand* sum = c.IAdd(c.Register(R(0)), c.Register(R(1)));
             c.Copy(c.Register(R(0)), sum);
             // The source is renamed before the destination, so this copy reads %1 and then
             // defines %2.
             c.Copy(c.Register(R(0)), c.Register(R(0)));
             c.Store(StorageKind::Output, 0, c.Register(R(0)));
             c.Store(StorageKind::Output, 1, c.Register(R(1)));
             c.Return();
         },
         "block 0\n  %0 = Add undef, undef\n  %1 = Copy %0\n  %2 = Copy %1\n  Store.Output 0, %2\n"
         "  Store.Output 1, undef\n  Return\n"},
        {"if-then: the join gets one phi, the path without a write gives undef",
         [](EmitterContext& c) {
             Operand* join = c.Label();
             Operand* p = c.Load(StorageKind::Input, 0);
             c.BranchIfTrue(join, p);
             Operand* value = c.Load(StorageKind::Input, 1);
             c.Copy(c.Register(R(0)), value);
             c.MarkLabel(join);
             c.Store(StorageKind::Output, 0, c.Register(R(0)));
             // A second read in the same block reuses %3 instead of making another phi.
             c.Store(StorageKind::Output, 1, c.Register(R(0)));
             c.Return();
         },
         "block 0 -> next 1, branch 2\n  %0 = Load.Input 0\n  BranchIfTrue L0, %0\n"
         "block 1 -> next 2 (preds: 0)\n  %1 = Load.Input 1\n  %2 = Copy %1\n"
         "block 2 (preds: 0, 1)\n  %3 = phi [b0: undef], [b1: %2]\n  Store.Output 0, %3\n  Store.Output 1, %3\n  Return\n"},
        {"loop: the header's phi reads its own value round the back edge",
         [](EmitterContext& c) {
             Operand* head = c.Label();
             c.Copy(c.Register(R(1)), c.Constant(0));
             c.MarkLabel(head);
             Operand* next = c.IAdd(c.Register(R(1)), c.Constant(1));
             c.Copy(c.Register(R(1)), next);
             Operand* more = c.ICompareLess(c.Register(R(1)), c.Constant(4));
             c.BranchIfTrue(head, more);
             // Block 2 has the loop as its only predecessor, so this read takes %2 directly.
             c.Store(StorageKind::Output, 0, c.Register(R(1)));
             c.Return();
         },
         "block 0 -> next 1\n  %0 = Copy 0\n"
         "block 1 -> next 2, branch 1 (preds: 0, 1)\n  %1 = phi [b0: %0], [b1: %2]\n  %3 = Add %1, 1\n"
         "  %2 = Copy %3\n  %4 = CompareLess %2, 4\n  BranchIfTrue L0, %4\n"
         "block 2 (preds: 1)\n  Store.Output 0, %2\n  Return\n"},
        {"a conditional branch to the next block gives a phi one source",
         [](EmitterContext& c) {
             Operand* join = c.Label();
             Operand* other = c.Label();
             Operand* p = c.Load(StorageKind::Input, 0);
             c.BranchIfTrue(other, p);
             c.Copy(c.Register(R(2)), c.Constant(5));
             // Taken or not, this branch reaches the next block, so block 1 is listed twice as a
             // predecessor of block 2. Both edges carry %1, and no phi appears there.
             c.BranchIfTrue(join, p);
             c.MarkLabel(join);
             c.Store(StorageKind::Output, 0, c.Register(R(2)));
             c.MarkLabel(other);
             // The predecessors here are 0 and 2, yet the expected phi pairs %1 with b1: a source
             // names the block where the value was found, not the edge it arrives by.
             c.Store(StorageKind::Output, 1, c.Register(R(2)));
             c.Return();
         },
         "block 0 -> next 1, branch 3\n  %0 = Load.Input 0\n  BranchIfTrue L0, %0\n"
         "block 1 -> next 2, branch 2 (preds: 0)\n  %1 = Copy 5\n  BranchIfTrue L1, %0\n"
         "block 2 -> next 3 (preds: 1, 1)\n  Store.Output 0, %1\n"
         "block 3 (preds: 0, 2)\n  %2 = phi [b0: undef], [b1: %1]\n  Store.Output 1, %2\n  Return\n"},
    };
    for (const Case& c : cases) {
        Arena arena;
        EmitterContext context(arena);
        c.emit(context);
        EXPECT_EQ(Renamed(arena, context), c.expected) << c.name;
    }
}

TEST(SsaTest, LoopToTheFirstBlockKeepsTheIncomingValue) {
    // Without an entry block in front of the loop, R0's value before the loop (from the caller
    // or undefined) would have no phi source and the first iteration would read the loop's own
    // value.
    Arena arena;
    EmitterContext c(arena);
    Operand* head = c.Label();
    // Placed before any operation, this label would make the loop header the first block; the
    // expected text has an empty block 0 in front. The back edge is listed first, hence the phi
    // order b1, b0.
    c.MarkLabel(head);
    Operand* next = c.IAdd(c.Register(R(0)), c.Constant(1));
    c.Copy(c.Register(R(0)), next);
    Operand* more = c.ICompareLess(c.Register(R(0)), c.Constant(3));
    c.BranchIfTrue(head, more);
    c.Store(StorageKind::Output, 0, c.Register(R(0)));
    c.Return();
    EXPECT_EQ(Renamed(arena, c),
              "block 0 -> next 1\n"
              "block 1 -> next 2, branch 1 (preds: 1, 0)\n  %0 = phi [b1: %1], [b0: undef]\n  %2 = Add %0, 1\n"
              "  %1 = Copy %2\n  %3 = CompareLess %1, 3\n  BranchIfTrue L0, %3\n"
              "block 2 (preds: 1)\n  Store.Output 0, %1\n  Return\n");
}

TEST(SsaTest, LongChainsOfPhisNeedNoDeepRecursion) {
    // Each loop (header, exit test, body) writes R0 without reading it; the one read at the end
    // needs the phi of every loop header, each found through the one before.
    const int loops = 20000;
    Arena arena;
    EmitterContext c(arena);
    for (int i = 0; i < loops; i++) {
        Operand* head = c.Label();
        Operand* exit = c.Label();
        c.MarkLabel(head);
        Operand* done = c.Load(StorageKind::Input, i);
        c.BranchIfTrue(exit, done);
        Operand* value = c.Load(StorageKind::Input, i);
        c.Copy(c.Register(R(0)), value);
        c.Branch(head);
        c.MarkLabel(exit);
    }
    // This single read has to be traced from the last header back to the first, so a search that
    // recursed once per header would nest 20000 calls deep.
    c.Store(StorageKind::Output, 0, c.Register(R(0)));
    c.Return();
    ControlFlowGraph cfg = ControlFlowGraph::Create(arena, c.GetOperations());
    ToSsa(arena, cfg);
    int phis = 0;
    for (BasicBlock* block : cfg.Blocks) {
        for (INode* node : block->Operations) phis += node->IsPhi() ? 1 : 0;
    }
    // A header merges the value from in front of its loop with the write in its body. Each exit
    // has only its header as predecessor and needs no phi.
    EXPECT_EQ(phis, loops);
    EXPECT_EQ(VerifyIrText(cfg.Blocks, {.Ssa = true}), "");
}

TEST(SsaTest, RandomFunctionsBehaveTheSameAfterRenaming) {
    int phis = 0;
    for (uint64_t seed = 0; seed < 300; seed++) {
        Arena arena;
        EmitterContext c(arena);
        // Block counts run from 2 (seed 0) to 13 (seed 11) and then repeat.
        TestKit::EmitRandomFunction(c, seed, {.Blocks = 2 + static_cast<int>(seed % 12)});
        ControlFlowGraph cfg = ControlFlowGraph::Create(arena, c.GetOperations());
        TestKit::IrProgram program{{cfg.Blocks}};
        std::vector<TestKit::IrRunResult> before;
        // The reference runs must be taken before ToSsa, which rewrites the blocks that the
        // program refers to. The same four input seeds are replayed afterwards.
        for (uint64_t input = 0; input < 4; input++) before.push_back(TestKit::RunIr(program, {.Seed = input}));
        ToSsa(arena, cfg);
        ASSERT_EQ(VerifyIrText(cfg.Blocks, {.Ssa = true}), "") << "seed " << seed;
        for (uint64_t input = 0; input < 4; input++) {
            TestKit::IrRunResult after = TestKit::RunIr(program, {.Seed = input});
            ASSERT_EQ(before[input], after) << "seed " << seed << ", input " << input << "\n" << PrintIr(cfg.Blocks);
            // A run cut off at the step limit would leave the rest of the function uncompared.
            ASSERT_FALSE(after.StepLimitHit);
        }
        for (BasicBlock* block : cfg.Blocks) {
            for (INode* node : block->Operations) phis += node->IsPhi() ? 1 : 0;
        }
    }
    // Guards against an empty success: functions without joins would pass the comparison and prove
    // nothing about phis.
    EXPECT_GT(phis, 100) << "the random functions should exercise phis";
}

} // namespace
} // namespace Kestrov::IrTest
