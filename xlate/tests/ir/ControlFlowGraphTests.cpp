/*
 * Builds control flow graphs from flat operation lists and checks their blocks, edges, order and
 * failures. A fixture emits operations through an EmitterContext, passes them to
 * ControlFlowGraph::Create, verifies the result and prints it, and each shape is then compared as
 * text. Block numbers in those texts follow the order in which blocks are marked, while label
 * numbers follow the order in which the printer meets them. Separate tests cover post order,
 * malformed lists and the test for unconditional endings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Failures.h"
#include "IrTestUtil.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "Shader/IntermediateRepresentation/IrVerifier.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"

namespace Kestrov::IrTest {
namespace {

using namespace Graphics::Shader::IntermediateRepresentation;
using Tr::ControlFlowGraph;
using Tr::EmitterContext;

// Holds one case's operations and the labels it may use. The arena is declared before the context
// because the context is constructed from it and members are initialised in declaration order.
struct CfgFixture {
    Arena arena;
    EmitterContext c{arena};
    Operand* L[6];
    Operand* x;

    // With load, the list starts with a load (x) before any label, which lands in a block of
    // its own; without, x is left for the case to emit.
    explicit CfgFixture(bool load = true) {
        // By reference, so the new labels land in the array. A case may leave some of them unused:
        // a label that is neither marked nor branched to doesn't reach the list.
        for (Operand*& label : L) label = c.Label();
        x = load ? c.Load(IR::StorageKind::Input, 1) : nullptr;
    }

    // The graph's text, after checking that it is consistent.
    std::string Build(ControlFlowGraph* out = nullptr) {
        ControlFlowGraph cfg = ControlFlowGraph::Create(arena, c.GetOperations());
        // An empty string means that the verifier found nothing wrong. Checking it first tells an
        // inconsistent graph apart from one that merely has another shape than expected.
        EXPECT_EQ(VerifyIrText(cfg.Blocks), "");
        std::string text = PrintIr(cfg.Blocks);
        // Moved last, because the verifier and the printer above still need the blocks.
        if (out != nullptr) *out = std::move(cfg);
        return text;
    }
};

TEST(ControlFlowGraphTest, Shapes) {
    struct Case {
        const char* name;
        void (*emit)(CfgFixture&);
        const char* expected;
    };
    const Case cases[] = {
        {"two marks in a row make an empty block that falls through",
         [](CfgFixture& f) { f.c.MarkLabel(f.L[0]); f.c.MarkLabel(f.L[1]); f.c.Return(); },
         "block 0 -> next 1\n  %0 = Load.Input 1\n"
         "block 1 -> next 2 (preds: 0)\n"
         "block 2 (preds: 1)\n  Return\n"},
        {"a conditional branch to the next label lists the block twice",
         [](CfgFixture& f) { f.c.BranchIfTrue(f.L[0], f.x); f.c.MarkLabel(f.L[0]); f.c.Return(); },
         "block 0 -> next 1, branch 1\n  %0 = Load.Input 1\n  BranchIfTrue L0, %0\n"
         "block 1 (preds: 0, 0)\n  Return\n"},
        {"a forward branch's block takes its index when marked",
         [](CfgFixture& f) {
             // Branches to L[1] before any label is marked, so the printer calls it L0. Its block
             // still gets index 2, since the block of L[0] is marked first.
             f.c.BranchIfFalse(f.L[1], f.x);
             f.c.MarkLabel(f.L[0]);
             f.c.Store(IR::StorageKind::Output, 0, f.x);
             f.c.MarkLabel(f.L[1]);
             f.c.Return();
         },
         "block 0 -> next 1, branch 2\n  %0 = Load.Input 1\n  BranchIfFalse L0, %0\n"
         "block 1 -> next 2 (preds: 0)\n  Store.Output 0, %0\n"
         "block 2 (preds: 0, 1)\n  Return\n"},
        {"code after a branch without a label starts an unreachable block",
         [](CfgFixture& f) {
             f.c.Branch(f.L[0]);
             f.c.Store(IR::StorageKind::Output, 1, f.x); // unreachable
             f.c.MarkLabel(f.L[0]);
             f.c.Return();
         },
         "block 0 -> branch 1\n  %0 = Load.Input 1\n  Branch L0\n"
         "block 1 (preds: 0)\n  Return\n"},
        {"code after return without a label stays in the block",
         [](CfgFixture& f) { f.c.Return(); f.c.Store(IR::StorageKind::Output, 1, f.x); f.c.MarkLabel(f.L[0]); f.c.Return(); },
         "block 0 -> next 1\n  %0 = Load.Input 1\n  Return\n  Store.Output 1, %0\n"
         "block 1 (preds: 0)\n  Return\n"},
        {"chains and cycles that only unreachable blocks lead to are dropped",
         [](CfgFixture& f) {
             // Block 0 ends here and has no successor, so none of the five labelled blocks can be
             // reached from the entry. The branches among them don't keep them in the graph.
             f.c.Return();
             f.c.MarkLabel(f.L[0]); // dead chain L0 -> L1
             f.c.Branch(f.L[1]);
             f.c.MarkLabel(f.L[1]);
             f.c.Branch(f.L[3]);
             f.c.MarkLabel(f.L[2]); // dead cycle L2 <-> L3, which also leads to the live L4
             f.c.BranchIfTrue(f.L[4], f.x);
             f.c.MarkLabel(f.L[3]);
             f.c.Branch(f.L[2]);
             f.c.MarkLabel(f.L[4]);
             f.c.Return();
         },
         "block 0\n  %0 = Load.Input 1\n  Return\n"},
        {"a loop back to the first block gets an entry block in front",
         [](CfgFixture& f) {
             // The label is the first operation, so its block would be the entry and also the
             // target of the loop. The empty block put in front becomes block 0 and leaves the
             // entry without predecessors. Its edge is added after the back edge, hence the order
             // "preds: 1, 0".
             f.c.MarkLabel(f.L[0]);
             f.x = f.c.Load(IR::StorageKind::Input, 1);
             f.c.BranchIfTrue(f.L[0], f.x);
             f.c.Return();
         },
         "block 0 -> next 1\n"
         "block 1 -> next 2, branch 1 (preds: 1, 0)\n  %0 = Load.Input 1\n  BranchIfTrue L0, %0\n"
         "block 2 (preds: 1)\n  Return\n"},
    };
    for (const Case& c : cases) {
        // Decided by the start of the case's name, so renaming that case changes the setup. With
        // the usual load in front, the loop's label would no longer be the first block.
        CfgFixture f(!std::string(c.name).starts_with("a loop back"));
        c.emit(f);
        EXPECT_EQ(f.Build(), c.expected) << c.name;
    }
}

TEST(ControlFlowGraphTest, PostOrderExploresTheFallThroughFirst) {
    // 0: if x goto 3; 1: if x goto 4; 2: goto 4; 3: (falls into 4); 4: return
    CfgFixture f;
    f.c.BranchIfTrue(f.L[3], f.x);
    f.c.MarkLabel(f.L[1]);
    f.c.BranchIfTrue(f.L[4], f.x);
    f.c.MarkLabel(f.L[2]);
    f.c.Branch(f.L[4]);
    f.c.MarkLabel(f.L[3]);
    f.c.Store(IR::StorageKind::Output, 0, f.x);
    f.c.MarkLabel(f.L[4]);
    f.c.Return();
    ControlFlowGraph cfg = ControlFlowGraph::Create(f.arena, f.c.GetOperations());
    std::vector<int> order;
    for (BasicBlock* block : cfg.PostOrderBlocks) order.push_back(block->Index);
    // Following the fall-through first goes 0, 1, 2, 4 and finishes 4, 2 and 1 before it turns to
    // 3 and then 0. Following the branch first would give 4, 3, 2, 1, 0.
    EXPECT_EQ(order, (std::vector<int>{4, 2, 1, 3, 0}));
    // Maps a block index to its position in the order, the inverse of the list above. Block 0 is
    // at position 4 and block 1 at position 2. The two lists look equal only because this
    // permutation is its own inverse.
    EXPECT_EQ(cfg.PostOrderMap, (std::vector<int>{4, 2, 1, 3, 0}));
}

TEST(ControlFlowGraphTest, MalformedListsFailClearly) {
    struct Case {
        const char* name;
        void (*emit)(CfgFixture&);
        const char* message;
    };
    const Case cases[] = {
        {"label marked twice", [](CfgFixture& f) { f.c.MarkLabel(f.L[0]); f.c.MarkLabel(f.L[0]); },
         "A label is marked twice."},
        {"branch to a label never marked", [](CfgFixture& f) { f.c.BranchIfTrue(f.L[0], f.x); f.c.Return(); },
         "A branch targets a label that is never marked."},
        {"branch without a label", [](CfgFixture& f) {
             // Built by hand, since the context's Branch takes a label. The null destination gives
             // the operation no destination at all.
             f.c.AddOperation(f.arena.New<Operation>(Instruction::Branch, nullptr, Operation::Operands())); },
         "Branch without a label operand."},
    };
    for (const Case& c : cases) {
        CfgFixture f;
        c.emit(f);
        try {
            ControlFlowGraph::Create(f.arena, f.c.GetOperations());
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const InvalidOperationException& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
    Arena arena;
    // A list without operations has no entry block to build, and it fails with another exception
    // type than the malformed lists above.
    EXPECT_THROW(ControlFlowGraph::Create(arena, std::vector<Operation*>{}), IndexOutOfRangeException);
}

// The comparison uses the full instruction value. Return with a type flag is therefore not an
// unconditional ending, and a conditional branch isn't one because it can fall through.
TEST(ControlFlowGraphTest, EndsWithUnconditionalInst) {
    Arena arena;
    struct Case {
        Instruction inst;
        bool expected;
    };
    const Case cases[] = {{Instruction::Branch, true},        {Instruction::Discard, true},
                          {Instruction::Return, true},        {Instruction::BranchIfTrue, false},
                          {Instruction::Copy, false},         {Instruction::Return | Instruction::FP32, false}};
    for (const Case& c : cases) {
        auto* op = arena.New<Operation>(c.inst, nullptr, Operation::Operands());
        EXPECT_EQ(ControlFlowGraph::EndsWithUnconditionalInst(op), c.expected) << static_cast<int>(c.inst);
    }
    EXPECT_FALSE(ControlFlowGraph::EndsWithUnconditionalInst(nullptr));
    // A phi is a node but not an operation, so it must be turned down by its kind before any
    // instruction is read from it.
    EXPECT_FALSE(ControlFlowGraph::EndsWithUnconditionalInst(arena.New<PhiNode>(OperandHelper::LocalVariable(arena))));
}

} // namespace
} // namespace Kestrov::IrTest
