// The decoded program model: blocks, splitting, functions and the program record.
#include <gtest/gtest.h>

#include "Common/Failures.h"
#include "Shader/Decoders/Decoder.h"
#include "Shader/Instructions/InstTable.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "common/Asm.h"
#include "common/AsmAccessor.h"

namespace Kestrov::Graphics::Shader::Decoders {
namespace {

using IntermediateRepresentation::OperandHelper;
using Kestrov::Test::Asm;

// Makes an op without a program around it: the form is encoded into a word and looked up in the
// table, and the address is simply attached. Nothing checks that address, so each test has to list
// its ops in ascending order itself.
InstOp Op(std::uint64_t address, std::string_view form, std::initializer_list<Asm::Field> fields = {}) {
    return InstTable::GetOp(address, Asm::Encode(form, fields));
}

// A block holding Nops at the given addresses, ending at the last + 8.
Block* MakeBlock(Arena& arena, std::uint64_t address, std::initializer_list<std::uint64_t> opAddresses) {
    Block* block = arena.New<Block>(address);
    for (std::uint64_t opAddress : opAddresses) block->Ops.push_back(Op(opAddress, "Nop"));
    // Without ops there is nothing to measure from, so the block ends where it starts. With ops at
    // 0x48 and 0x50 the end is 0x58.
    block->EndAddress = block->Ops.empty() ? address : block->Ops.back().Address + 8;
    return block;
}

TEST(Block, BinarySearchFindsTheOpOrTheLastIndexExamined) {
    Arena arena;
    Block* block = MakeBlock(arena, 8, {0x8, 0x10, 0x18, 0x28, 0x30});
    EXPECT_EQ(Block::BinarySearch(block->Ops, 0x8), 0);
    EXPECT_EQ(Block::BinarySearch(block->Ops, 0x28), 3);
    EXPECT_EQ(Block::BinarySearch(block->Ops, 0x30), 4);
    // A miss still returns an index, so a caller has to compare the address of the op it lands on:
    // 3 is the op at 0x28, not one at 0x20.
    EXPECT_EQ(Block::BinarySearch(block->Ops, 0x20), 3); // between 0x18 and 0x28
    // Zero is also the answer for an empty list, where it indexes nothing. Emptiness has to be
    // ruled out before the result is used.
    EXPECT_EQ(Block::BinarySearch({}, 0x20), 0);
}

TEST(Block, SplitMovesTheTailAndTheOutgoingEdges) {
    Arena arena;
    Block* left = MakeBlock(arena, 0x8, {0x8, 0x10, 0x18});
    Block* after = MakeBlock(arena, 0x28, {0x28});
    Block* target = MakeBlock(arena, 0x48, {0x48});
    // An edge is stored on both of its ends, so the fixture sets both. Split has to rewrite the
    // predecessor lists of these successors too, which can't be seen unless they name the left
    // block beforehand.
    left->Successors = {after, target};
    after->Predecessors = {left};
    target->Predecessors = {left};

    // The new block brings just its address; Split supplies its end, ops and edges. Cutting at
    // 0x10 leaves the op at 0x8 on the left and moves the ones at 0x10 and 0x18.
    Block* right = arena.New<Block>(0x10);
    left->Split(right);

    EXPECT_EQ(left->EndAddress, 0x10u);
    ASSERT_EQ(left->Ops.size(), 1u);
    EXPECT_EQ(left->Ops[0].Address, 0x8u);
    EXPECT_EQ(left->Successors, std::vector<Block*>{right});

    // The right block takes over the old end, 0x18 + 8 = 0x20, while the left one now ends at the
    // split address, so together they cover the same range as before.
    EXPECT_EQ(right->EndAddress, 0x20u);
    ASSERT_EQ(right->Ops.size(), 2u);
    EXPECT_EQ(right->Ops[0].Address, 0x10u);
    EXPECT_EQ(right->Ops[1].Address, 0x18u);
    // The order of the moved edges is part of the check, because the decoder lists the
    // fall-through successor before the branch target.
    EXPECT_EQ(right->Successors, (std::vector<Block*>{after, target}));
    EXPECT_EQ(right->Predecessors, std::vector<Block*>{left});
    // The edges now leave the right block, and their targets say so.
    EXPECT_EQ(after->Predecessors, std::vector<Block*>{right});
    EXPECT_EQ(target->Predecessors, std::vector<Block*>{right});
}

TEST(Block, SplitOfASelfLoopKeepsBothEnds) {
    Arena arena;
    // The block branches back to its own start.
    Block* loop = MakeBlock(arena, 0x8, {0x8, 0x10});
    // Here the block being split is also the target of its own edge. Its predecessor entry must
    // therefore change from itself to the right block, while its successor list is replaced by the
    // new fall-through: 0x8 runs into 0x10, and 0x10 branches back to 0x8.
    loop->Successors = {loop};
    loop->Predecessors = {loop};
    Block* right = arena.New<Block>(0x10);
    loop->Split(right);
    EXPECT_EQ(right->Successors, std::vector<Block*>{loop});
    EXPECT_EQ(loop->Predecessors, std::vector<Block*>{right});
    EXPECT_EQ(right->Predecessors, std::vector<Block*>{loop});
    EXPECT_EQ(loop->Successors, std::vector<Block*>{right});
}

TEST(Block, SplitMovesPushesSyncTargetsAndConsumers) {
    Arena arena;
    Block* left = MakeBlock(arena, 0x8, {});
    // The ops are placed by hand because MakeBlock makes Nops alone, and the end follows by hand
    // for the same reason: 0x28 + 8 = 0x30. The split at 0x18 keeps the Ssy on the left and sends
    // the Pbk and the Sync to the right.
    left->Ops = {Op(0x8, "Ssy"), Op(0x10, "Nop"), Op(0x18, "Pbk"), Op(0x28, "Sync")};
    left->EndAddress = 0x30;
    auto* ssy = arena.New<PushOpInfo>(left->Ops[0]);
    auto* pbk = arena.New<PushOpInfo>(left->Ops[2]);
    left->PushOps = {ssy, pbk};
    auto* local = OperandHelper::LocalVariable(arena);
    Block* other = MakeBlock(arena, 0x100, {0x100});
    auto* otherLocal = OperandHelper::LocalVariable(arena);
    // Two blocks consume the same push, one being split and one unrelated, so the test can tell a
    // targeted change of the consumer list from one that touches every entry.
    ssy->Consumers = {{left, local}, {other, otherLocal}};
    left->SyncTargets.Add(0x8, SyncTarget{ssy, 0});

    Block* right = arena.New<Block>(0x18);
    left->Split(right);

    EXPECT_EQ(left->PushOps, std::vector<PushOpInfo*>{ssy});
    EXPECT_EQ(right->PushOps, std::vector<PushOpInfo*>{pbk});
    // Sync targets belong to the block that ends in the Sync, so they all leave with the tail. The
    // key stays 0x8, the address of the push op, although that op remains in the left block.
    EXPECT_EQ(left->SyncTargets.Count(), 0u);
    ASSERT_EQ(right->SyncTargets.Count(), 1u);
    EXPECT_EQ(right->SyncTargets.At(0x8).PushOpId, 0);
    // The consumer entry moves to the right block (and to the end of the consumer order).
    ASSERT_EQ(ssy->Consumers.size(), 2u);
    EXPECT_EQ(ssy->Consumers[0].first, other);
    EXPECT_EQ(ssy->Consumers[1].first, right);
    // The entry keeps its local variable; just the block it is filed under changes.
    EXPECT_EQ(ssy->Consumers[1].second, local);
}

TEST(Block, SplitFailsWithoutAnOpAtOrAfterTheAddress) {
    Arena arena;
    Block* block = MakeBlock(arena, 0x8, {0x8, 0x10});
    // The ops end at 0x18, which is also the end of the block, so a cut there would leave nothing
    // for the right side.
    Block* right = arena.New<Block>(0x18);
    try {
        block->Split(right);
        ADD_FAILURE() << "split succeeded";
    } catch (const ArgumentException& e) {
        EXPECT_STREQ(e.what(), "Can't split at right block address.");
    }
    // The scheduling word that a block skipped before its limit can be cut off on its own: the
    // right block holds no op and keeps the edges.
    Block* filled = MakeBlock(arena, 0x8, {0x8, 0x10, 0x18});
    // Raising the end from 0x20 to 0x28 puts the word at 0x20 inside the block without an op for
    // it. That is what separates this accepted cut from the rejected one above, where the block
    // already ended at the split address.
    filled->EndAddress = 0x28;
    Block* next = MakeBlock(arena, 0x28, {0x28});
    filled->Successors = {next};
    next->Predecessors = {filled};
    Block* gap = arena.New<Block>(0x20);
    filled->Split(gap);
    EXPECT_TRUE(gap->Ops.empty());
    EXPECT_EQ(gap->EndAddress, 0x28u);
    EXPECT_EQ(filled->EndAddress, 0x20u);
    EXPECT_EQ(filled->Ops.size(), 3u);
    EXPECT_EQ(gap->Successors, std::vector<Block*>{next});
    EXPECT_EQ(next->Predecessors, std::vector<Block*>{gap});
    // A word-internal address after the last op still fails.
    Block* tail = MakeBlock(arena, 0x48, {0x48, 0x50});
    EXPECT_THROW(tail->Split(arena.New<Block>(0x54)), ArgumentException);
    // A block without ops is a failure too, not a read of a missing op.
    Block* empty = MakeBlock(arena, 0x20, {});
    EXPECT_THROW(empty->Split(arena.New<Block>(0x28)), ArgumentException);
}

TEST(Block, HasNextDependsOnTheLastOp) {
    struct Case {
        const char* What;
        std::string_view Form;
        // An initializer list only refers to its elements. Brace initialization of the array below
        // keeps them alive as long as the array; giving Case a constructor that takes the list
        // would lose that.
        std::initializer_list<Asm::Field> Fields;
        bool HasNext;
    };
    const Case cases[] = {
        {"unpredicated BRA", "Bra", {}, false},
        {"predicated BRA", "Bra", {{"Pred", 0}}, true},
        {"BRA under inverted PT", "Bra", {{"PredInv", 1}}, true},
        {"BRA with a condition-code test", "Bra", {{"Ccc", 2}}, true},
        {"unpredicated EXIT", "Exit", {}, false},
        {"EXIT with a condition-code test", "Exit", {{"Ccc", 0}}, true},
        {"unpredicated RET", "Ret", {}, false},
        {"predicated RET", "Ret", {{"Pred", 3}}, true},
        {"unpredicated CAL", "Cal", {}, false},
        {"CAL under P0", "Cal", {{"Pred", 0}}, true},
        {"not a branch", "IaddR", {}, true},
    };
    Arena arena;
    // HasNext asks whether control can run on past the last op. It is false only for the branches
    // here that are certain to be taken; a predicate, an inverted PT or a condition-code test
    // makes it true again.
    for (const Case& c : cases) {
        Block* block = arena.New<Block>(8);
        block->Ops.push_back(Op(8, c.Form, c.Fields));
        EXPECT_EQ(block->HasNext(), c.HasNext) << c.What;
    }
    Block* empty = arena.New<Block>(8);
    EXPECT_FALSE(empty->HasNext());
    // Asking an empty block for its last op gives a default op, recognizable by the Invalid name
    // and the null emitter.
    InstOp last = empty->GetLastOp();
    EXPECT_EQ(last.Name, InstName::Invalid);
    EXPECT_EQ(last.Address, 0u);
    EXPECT_EQ(last.Encoding, 0u);
    EXPECT_EQ(last.Emitter, nullptr);
}

TEST(DecodedFunction, BlocksAreSetOnceAndTheLastCallerOrphans) {
    Arena arena;
    DecodedFunction function(0x40);
    EXPECT_EQ(function.Id, -1);
    EXPECT_EQ(function.Kind, FunctionKind::Ordinary);
    // Even an empty list counts as setting the blocks, so the second call fails although the
    // function still has none.
    function.SetBlocks({});
    try {
        function.SetBlocks({});
        ADD_FAILURE() << "second SetBlocks succeeded";
    } catch (const InvalidOperationException& e) {
        EXPECT_STREQ(e.what(), "Blocks have already been set.");
    }

    DecodedFunction a(0), b(0x80);
    function.RemoveCaller(&a); // not a caller, no callers at all: nothing changes
    EXPECT_EQ(function.Kind, FunctionKind::Ordinary);
    function.AddCaller(&a);
    function.AddCaller(&b);
    // Adding the same caller again changes nothing, so a single removal is enough to drop it.
    function.AddCaller(&a);
    EXPECT_EQ(function.Callers().size(), 2u);
    function.RemoveCaller(&a);
    EXPECT_EQ(function.Kind, FunctionKind::Ordinary);
    function.RemoveCaller(&b);
    EXPECT_EQ(function.Kind, FunctionKind::Orphaned);
    // Setting another kind first shows that a removal which finds no such caller leaves the kind
    // alone, even with the caller list empty.
    function.Kind = FunctionKind::InterlockBegin;
    function.RemoveCaller(&b);
    EXPECT_EQ(function.Kind, FunctionKind::InterlockBegin);
}

TEST(DecodedProgram, LooksUpFunctionsAndHandsOutIds) {
    Arena arena;
    Kestrov::Test::AsmAccessor accessor({});
    // The keys go in as 0, 0x100, 0x80 so that insertion order and address order differ;
    // Functions() must follow insertion order.
    OrderedMap<std::uint64_t, DecodedFunction*> functions;
    auto* entry = arena.New<DecodedFunction>(0);
    auto* second = arena.New<DecodedFunction>(0x100);
    auto* third = arena.New<DecodedFunction>(0x80);
    functions.Add(0, entry);
    functions.Add(0x100, second);
    functions.Add(0x80, third);
    Translation::AttributeUsage usage(&accessor);
    usage.UsedOutputAttributes = 0x5;
    DecodedProgram program(entry, std::move(functions), usage, Translation::FeatureFlags::RtLayer, 0, 0x3);

    EXPECT_EQ(program.GetFunctionByAddress(0x100), second);
    // The lookup matches start addresses exactly, so an address 8 bytes into a function finds
    // nothing.
    EXPECT_EQ(program.GetFunctionByAddress(0x108), nullptr);
    EXPECT_EQ(program.Functions(), (std::vector<DecodedFunction*>{entry, second, third}));

    // Ids count up in the order of assignment, independent of the map: the function at 0x80 gets 1
    // because it is assigned second.
    program.AssignFunctionId(entry);
    program.AssignFunctionId(third);
    program.AssignFunctionId(second);
    EXPECT_EQ(entry->Id, 0);
    EXPECT_EQ(third->Id, 1);
    EXPECT_EQ(second->Id, 2);
    EXPECT_EQ(program.FunctionsById.size(), 3u);

    Translation::IoUsage io = program.GetIoUsage();
    EXPECT_EQ(io.UsedFeatures, Translation::FeatureFlags::RtLayer);
    EXPECT_EQ(io.ClipDistancesWritten, 0x3);
    EXPECT_EQ(io.UserDefinedMap, 0x5);
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Decoders
