// Branch elimination: a table of small control-flow shapes around one conditional branch. Where
// the branch is redundant its target is cleared, and once the optimiser removes it the function
// still runs the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Common/Arena.h"
#include "Common/Failures.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/Translation/Optimizations/BranchElimination.h"
#include "Shader/Translation/Optimizations/Optimizer.h"
#include "common/IrInterpreter.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "Shader/IntermediateRepresentation/IrVerifier.h"
#include "PassText.h"
#include "common/AsmAccessor.h"
#include "common/IrReader.h"
#include "Shader/Translation/ResourceManager.h"

namespace Kestrov::OptTest {
namespace {

namespace IR = Graphics::Shader::IntermediateRepresentation;
using Graphics::Shader::Translation::Optimizations::BranchElimination;
using Graphics::Shader::Translation::Optimizations::Optimizer;
using IR::BasicBlock;
using IR::Instruction;
using IR::Operand;
using IR::OperandHelper;
using IR::Operation;
using IR::StorageKind;
using I = Instruction;

// What the code that the branch falls through to (after any empty blocks) looks like.
enum class FallThrough {
    // The repeated branch carries the very label operand the conditional branch has; this is the
    // one kind the table marks as redundant.
    BranchToSameLabel,     // Branch L
    BranchToOtherLabel,    // Branch M
    BranchToEqualLabel,    // Branch to the same block through another label operand
    OperationThenBranch,   // Store; Branch L
    ConditionalToSameLabel, // BranchIfTrue L
    // No block F is created for this value, so the last empty block has neither a next block nor a
    // branch.
    Nothing,               // the chain of empty blocks ends the function
};

// One row of the table. When ending is Branch or Return, Build stops before it links any
// fall-through, so fallThrough then only decides that a block F exists, left empty and
// unconnected.
struct Shape {
    const char* name;
    Instruction ending; // how block 0 ends: a conditional branch, Branch or Return
    // With 0 the conditional branch falls straight into F.
    int emptyBlocks;
    FallThrough fallThrough;
    // The result RunPass must return; it also picks which half of the test's checks applies.
    bool redundant;
};

// The rows marked true vary how many empty blocks are crossed and which conditional branch is
// used. The rows marked false take away something redundancy needs: the same label operand, a
// fall-through holding nothing but an unconditional branch, a fall-through that exists, or a
// conditional branch at the start.
const Shape kShapes[] = {
    {"empty block, then Branch L", I::BranchIfTrue, 1, FallThrough::BranchToSameLabel, true},
    {"straight to Branch L", I::BranchIfFalse, 0, FallThrough::BranchToSameLabel, true},
    {"two empty blocks, then Branch L", I::BranchIfFalse, 2, FallThrough::BranchToSameLabel, true},
    {"Branch to another label", I::BranchIfFalse, 0, FallThrough::BranchToOtherLabel, false},
    {"Branch to the same block through another label", I::BranchIfTrue, 0, FallThrough::BranchToEqualLabel, false},
    {"an operation before the Branch", I::BranchIfTrue, 1, FallThrough::OperationThenBranch, false},
    {"a conditional branch to L", I::BranchIfTrue, 0, FallThrough::ConditionalToSameLabel, false},
    {"the fall-through chain ends", I::BranchIfTrue, 1, FallThrough::Nothing, false},
    {"unconditional branch: no fall-through", I::Branch, 0, FallThrough::BranchToSameLabel, false},
    {"return: no branch target", I::Return, 0, FallThrough::BranchToSameLabel, false},
};

// Builds IR by hand. Appending a branch operation and linking blocks are separate steps: whoever
// appends a branch must also call SetBranch or SetNext on the block, or the operations and the
// graph disagree.
class Builder {
public:
    // Blocks, operations and operands are created from this arena, so pointers to them must not be
    // used after the Builder is gone.
    Arena arena;
    std::vector<BasicBlock*> blocks;

    BasicBlock* NewBlock() {
        // The index is the list's size before the push, so the first block is 0 and the order of
        // NewBlock calls is the order of the blocks in the program.
        auto* block = arena.New<BasicBlock>(static_cast<int>(blocks.size()));
        blocks.push_back(block);
        return block;
    }
    // Adds at the end of the block, so call order is execution order. A branch passes its label as
    // dest and its condition, if it has one, as a source.
    Operation* Append(BasicBlock* block, Instruction inst, Operand* dest, std::initializer_list<Operand*> sources) {
        auto* operation = arena.New<Operation>(inst, dest, sources);
        block->Operations.AddLast(operation);
        return operation;
    }
    // Every load gets a fresh local variable, so each local has a single assignment, as the SSA
    // check in the tests needs.
    Operand* Load(BasicBlock* block, int address) {
        Operand* dest = OperandHelper::LocalVariable(arena);
        Append(block, I::Load, dest, {Const(address)})->StorageKind = StorageKind::LocalMemory;
        return dest;
    }
    void Store(BasicBlock* block, int address, Operand* value) {
        Append(block, I::Store, nullptr, {Const(address), value})->StorageKind = StorageKind::LocalMemory;
    }
    Operand* Const(int value) { return OperandHelper::Constant(arena, value); }
};

// Block 0 loads a condition and ends as the shape says; its branch goes to label L of block T.
// Then come the empty blocks, the fall-through block F, T (stores 1) and O (label M, stores 2).
struct Function {
    Builder b;
    BasicBlock* entry = nullptr;
    BasicBlock* target = nullptr;
    // Stays null when the shape ends in Return; the test reads it only for redundant shapes, which
    // end in a conditional branch.
    Operation* branch = nullptr;
};

// Blocks are created in layout order before any of them are linked. For two empty blocks and a
// Branch L that gives entry 0, empties 1 and 2, F 3, T 4 and O 5; for FallThrough::Nothing with
// one empty block it gives entry 0, empty 1, T 2 and O 3.
void Build(Function& f, const Shape& shape) {
    Builder& b = f.b;
    Operand* labelL = OperandHelper::Label(b.arena);
    Operand* labelM = OperandHelper::Label(b.arena);
    BasicBlock* entry = b.NewBlock();
    Operand* condition = b.Load(entry, 0);
    std::vector<BasicBlock*> empties;
    for (int i = 0; i < shape.emptyBlocks; i++) empties.push_back(b.NewBlock());
    BasicBlock* fall = shape.fallThrough == FallThrough::Nothing ? nullptr : b.NewBlock();
    BasicBlock* target = b.NewBlock();
    BasicBlock* other = b.NewBlock();
    // T and O write different values to the same address, so the memory left behind shows which of
    // them ran.
    b.Store(target, 8, b.Const(1));
    b.Append(target, I::Return, nullptr, {});
    b.Store(other, 8, b.Const(2));
    b.Append(other, I::Return, nullptr, {});

    f.entry = entry;
    f.target = target;
    // The entry gets no successor here, and the condition loaded above goes unread.
    if (shape.ending == I::Return) {
        b.Append(entry, I::Return, nullptr, {});
        return;
    }
    f.branch = shape.ending == I::Branch ? b.Append(entry, I::Branch, labelL, {})
                                         : b.Append(entry, shape.ending, labelL, {condition});
    entry->SetBranch(target);
    // An unconditional branch never falls through, so the entry must not get a next block.
    if (shape.ending == I::Branch) return;

    // The fall-through chain.
    BasicBlock* previous = entry;
    // With two empty blocks this links 0 to 1 and 1 to 2, leaving previous at 2 for F to be
    // attached to. With none, previous is still the entry.
    for (BasicBlock* empty : empties) {
        previous->SetNext(empty);
        previous = empty;
    }
    if (fall == nullptr) return;
    previous->SetNext(fall);
    switch (shape.fallThrough) {
    case FallThrough::BranchToSameLabel:
        b.Append(fall, I::Branch, labelL, {});
        fall->SetBranch(target);
        break;
    case FallThrough::BranchToOtherLabel:
        b.Append(fall, I::Branch, labelM, {});
        fall->SetBranch(other);
        break;
    case FallThrough::BranchToEqualLabel:
        // A fresh label operand, though the edge below leads to the same T. The row expects false,
        // so reaching the same block is not enough: the pass has to find the same label.
        b.Append(fall, I::Branch, OperandHelper::Label(b.arena), {});
        fall->SetBranch(target);
        break;
    case FallThrough::OperationThenBranch:
        // Address 9 is written only on the fall-through way, so dropping the conditional branch
        // would add a store to runs that used to skip it.
        b.Store(fall, 9, b.Const(3));
        b.Append(fall, I::Branch, labelL, {});
        fall->SetBranch(target);
        break;
    case FallThrough::ConditionalToSameLabel: {
        // The second condition comes from address 1 and is independent of the first. If the first
        // is true and the second false, the original goes to T and stores 1; without the first
        // branch it would reach O and store 2.
        Operand* second = b.Load(fall, 1);
        b.Append(fall, I::BranchIfTrue, labelL, {second});
        fall->SetBranch(target);
        fall->SetNext(other);
        break;
    }
    // Build has already returned for this value, as fall is null; the case keeps the switch
    // complete.
    case FallThrough::Nothing: break;
    }
}

// Records each shape's behaviour and text before the pass. A shape that is not redundant must keep
// its text; a redundant one must lose its branch edge and, once the operation is removed too,
// still give the recorded results.
TEST(BranchEliminationTest, OnlyABranchThatItsFallThroughRepeatsIsRedundant) {
    for (const Shape& shape : kShapes) {
        Function f;
        Build(f, shape);
        // The program refers to the same blocks the pass edits, so the runs after the pass execute
        // the changed graph.
        TestKit::IrProgram program{{f.b.blocks}};
        // An empty string means no errors. Checking before the pass keeps a mistake in Build from
        // looking like a fault of the pass.
        ASSERT_EQ(IR::VerifyIrText(f.b.blocks, {.Ssa = true}), "") << shape.name;
        std::vector<TestKit::IrRunResult> before;
        // Seeds start at 1, so the result for a seed is at before[seed - 1].
        for (uint64_t seed = 1; seed <= 4; seed++) before.push_back(TestKit::RunIr(program, {.Seed = seed}));
        std::string printed = IR::PrintIr(f.b.blocks);

        bool redundant = BranchElimination::RunPass(f.entry);

        ASSERT_EQ(redundant, shape.redundant) << shape.name;
        if (!redundant) {
            EXPECT_EQ(IR::PrintIr(f.b.blocks), printed) << shape.name;
            continue;
        }
        EXPECT_EQ(f.entry->Branch(), nullptr) << shape.name;
        // The edge is stored at both ends, so the target's list must drop the entry as well. F
        // still branches to T and remains a predecessor.
        const auto& predecessors = f.target->Predecessors();
        EXPECT_EQ(std::count(predecessors.begin(), predecessors.end(), f.entry), 0) << shape.name;
        // The branch itself stays for the optimiser to remove.
        ASSERT_EQ(f.entry->GetLastOp(), f.branch) << shape.name;
        // Until this call the entry ends in a conditional branch with no target, which is why the
        // IR is verified only afterwards.
        Optimizer::RemoveNode(f.entry, f.branch);
        EXPECT_EQ(IR::VerifyIrText(f.b.blocks, {.Ssa = true}), "") << shape.name;
        for (uint64_t seed = 1; seed <= 4; seed++) {
            EXPECT_EQ(TestKit::RunIr(program, {.Seed = seed}), before[seed - 1]) << shape.name;
        }
    }
}

TEST(BranchEliminationTest, NextSkipsEmptyBlocksAndStopsAtTheEnd) {
    Builder b;
    BasicBlock* first = b.NewBlock();
    BasicBlock* empty1 = b.NewBlock();
    BasicBlock* empty2 = b.NewBlock();
    BasicBlock* full = b.NewBlock();
    b.Append(full, I::Return, nullptr, {});
    first->SetNext(empty1);
    empty1->SetNext(empty2);
    empty2->SetNext(full);
    // The walk begins at the block after its argument: first is itself empty, and the answer is
    // the first block further on that holds an operation.
    EXPECT_EQ(BranchElimination::Next(first), full);
    EXPECT_EQ(BranchElimination::Next(empty2), full);
    // A block with no next block gives null, even when it has operations of its own.
    EXPECT_EQ(BranchElimination::Next(full), nullptr);
    empty2->SetNext(nullptr);
    EXPECT_EQ(BranchElimination::Next(first), nullptr);
    // Empty blocks that fall through into each other end the walk instead of running forever.
    empty2->SetNext(empty1);
    // The loop runs between empty1 and empty2 and does not include first, so watching only for a
    // return to the starting block would not end this walk.
    EXPECT_EQ(BranchElimination::Next(first), nullptr);
}

// Block 1 has no operations yet has both a next block and a branch target, both block 2, so block
// 2 lists it twice as a predecessor. The pass meets it while walking the fall-through and must
// throw before it edits anything.
TEST(BranchEliminationTest, AnEmptyBlockWithABranchTargetFailsAndChangesNothing) {
    const char* const ir = R"(
        block 0 -> next 1, branch 2
          %0 = Load.LocalMemory 0
          BranchIfFalse L0, %0
        block 1 -> next 2, branch 2 (preds: 0)
        block 2 (preds: 0, 1, 1)
          Return
    )";
    Arena arena;
    std::vector<BasicBlock*> blocks = TestKit::ReadIr(arena, ir);
    BasicBlock* entry = blocks[0];
    BasicBlock* target = blocks[2];

    try {
        BranchElimination::RunPass(entry);
        // FAIL records the failure and returns from the test, so the checks after the try block
        // run only once the exception has been caught.
        FAIL() << "expected a failure";
    } catch (const InvalidOperationException& e) {
        EXPECT_STREQ(e.what(), "Found a bogus empty block that \"ends with a branch\".");
    }
    EXPECT_EQ(IR::PrintIr(blocks), TestKit::IrText(ir));
    EXPECT_EQ(entry->Branch(), target);
}

// A conditional branch whose fall-through branches to the same label: the target is cleared, and
// the optimiser's sweep removes the branch and what only it read.
TEST(BranchEliminationTest, TheSweepRemovesARedundantBranch) {
    // Block 0 loses its branch, and the load goes with it because nothing else reads %0. Block 1
    // keeps its own Branch, which is now the only way into block 2, so the predecessors shrink
    // from 0 and 1 to just 1.
    ExpectPassText(R"(
        block 0 -> next 1, branch 2
          %0 = Load.LocalMemory 0
          BranchIfTrue L0, %0
        block 1 -> branch 2 (preds: 0)
          Branch L0
        block 2 (preds: 0, 1)
          Store.LocalMemory 8, 1
          Return
    )",
                   R"(
        block 0 -> next 1
        block 1 -> branch 2 (preds: 0)
          Branch L0
        block 2 (preds: 1)
          Store.LocalMemory 8, 1
          Return
    )",
                   [](Arena& arena, std::vector<BasicBlock*>& blocks) {
                       namespace Tr = Graphics::Shader::Translation;
                       // The optimiser needs a ResourceManager, and that needs an accessor; this
                       // IR reads no shader code, so an empty byte vector will do. The accessor is
                       // declared first so that it outlives the manager built on it.
                       Kestrov::Test::AsmAccessor accessor{std::vector<std::uint8_t>{}};
                       Tr::ResourceManager resources(Graphics::Shader::ShaderStage::Compute, accessor,
                                                     Tr::ResourceReservations(false, false));
                       Optimizer::RunOptimizationPasses(arena, blocks, resources);
                   });
}

// A switch case that jumps to the join and the default that falls through a block which, once
// its copy is folded into the join's phi, is a bare Branch: the branch stays redundant only when
// every phi of the join takes the same value either way.
TEST(BranchEliminationTest, ABranchStaysWhenAPhiOfItsTargetTellsTheWaysApart) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
    };
    // Every case ends up with a bare Branch L0 on the fall-through, so only the phis decide. In
    // the first, dropping the edge from block 0 would turn a stored 3 into 5. In the second, one
    // phi gets %1 both ways and folds away, but the other gets 7 or %0 and holds the branch. In
    // the third, both ways give 5, so the branch goes and the store takes 5 directly. Locals in
    // the expected text are renumbered after removals.
    const Case cases[] = {
        {"the phi takes 3 from the branch and 5 from the fall-through", R"(
            block 0 -> next 1, branch 2
              %0 = Load.LocalMemory 0
              BranchIfTrue L0, %0
            block 1 -> branch 2 (preds: 0)
              %1 = Copy 5
              Branch L0
            block 2 (preds: 0, 1)
              %2 = phi [b0: 3], [b1: %1]
              Store.LocalMemory 8, %2
              Return
        )",
         R"(
            block 0 -> next 1, branch 2
              %0 = Load.LocalMemory 0
              BranchIfTrue L0, %0
            block 1 -> branch 2 (preds: 0)
              Branch L0
            block 2 (preds: 0, 1)
              %1 = phi [b0: 3], [b1: 5]
              Store.LocalMemory 8, %1
              Return
        )"},
        {"one of two phis tells the ways apart", R"(
            block 0 -> next 1, branch 3
              %0 = Load.LocalMemory 0
              %1 = Load.LocalMemory 1
              BranchIfFalse L0, %0
            block 1 -> next 2 (preds: 0)
            block 2 -> branch 3 (preds: 1)
              %2 = Copy %1
              Branch L0
            block 3 (preds: 0, 2)
              %3 = phi [b0: %1], [b2: %2]
              %4 = phi [b0: 7], [b2: %0]
              Store.LocalMemory 8, %3
              Store.LocalMemory 9, %4
              Return
        )",
         R"(
            block 0 -> next 1, branch 3
              %0 = Load.LocalMemory 0
              %1 = Load.LocalMemory 1
              BranchIfFalse L0, %0
            block 1 -> next 2 (preds: 0)
            block 2 -> branch 3 (preds: 1)
              Branch L0
            block 3 (preds: 0, 2)
              %2 = phi [b0: 7], [b2: %0]
              Store.LocalMemory 8, %1
              Store.LocalMemory 9, %2
              Return
        )"},
        {"the phi takes 5 either way", R"(
            block 0 -> next 1, branch 2
              %0 = Load.LocalMemory 0
              BranchIfTrue L0, %0
            block 1 -> branch 2 (preds: 0)
              %1 = Copy 5
              Branch L0
            block 2 (preds: 0, 1)
              %2 = phi [b0: 5], [b1: %1]
              Store.LocalMemory 8, %2
              Return
        )",
         R"(
            block 0 -> next 1
            block 1 -> branch 2 (preds: 0)
              Branch L0
            block 2 (preds: 1)
              Store.LocalMemory 8, 5
              Return
        )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectPassText(c.before, c.after, [](Arena& arena, std::vector<BasicBlock*>& blocks) {
            namespace Tr = Graphics::Shader::Translation;
            Kestrov::Test::AsmAccessor accessor{std::vector<std::uint8_t>{}};
            Tr::ResourceManager resources(Graphics::Shader::ShaderStage::Compute, accessor,
                                          Tr::ResourceReservations(false, false));
            // The full set of passes is needed: on the input as written the fall-through block
            // still holds a Copy before its Branch, and the branch can be judged redundant only
            // after that copy is folded.
            Optimizer::RunOptimizationPasses(arena, blocks, resources);
        });
    }
}

} // namespace
} // namespace Kestrov::OptTest
