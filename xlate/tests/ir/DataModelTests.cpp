/*
 * Exercises the data structures of the intermediate representation without a translator: operands,
 * operations, phi nodes, basic blocks, node lists and use sets. The rule that most tests return to
 * is that links are kept in both directions. When an operation gains or loses a source or
 * destination, the local's use set or defining node must change with it, and when a block's
 * successor changes, the predecessor lists must follow. Operands and operations come from an arena
 * made by each test, and nothing here frees them one by one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Common/Failures.h"
#include "IrTestUtil.h"
#include "Shader/IntermediateRepresentation/CommentNode.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"
#include "Shader/IntermediateRepresentation/TextureOperation.h"

namespace Kestrov::IrTest {
namespace {

using namespace Graphics::Shader::IntermediateRepresentation;
using Graphics::Shader::SamplerType;
using Graphics::Shader::SetBindingPair;
using Graphics::Shader::TextureFormat;

std::vector<Operand*> SourcesOf(const Operation& op) { return op.Sources(); }

// An ordinary register packs its type above bit 24 and its index below, so R(254) becomes (1 <<
// 24) | 254. The two special registers become constants instead: zero for R(255) and all ones for
// P(7).
TEST(OperandTest, RegisterFactoryTurnsRzAndPtIntoConstants) {
    Arena arena;
    struct Case {
        Register reg;
        OperandType type;
        uint32_t value;
    };
    const Case cases[] = {
        {R(255), OperandType::Constant, 0},
        {P(7), OperandType::Constant, 0xFFFFFFFF},
        {R(254), OperandType::Register, (1u << 24) | 254},
        {P(0), OperandType::Register, 2u << 24},
        {CC(3), OperandType::Register, 3},
    };
    for (const Case& c : cases) {
        Operand* op = OperandHelper::Register(arena, c.reg);
        EXPECT_EQ(op->Type, c.type) << c.reg.Index;
        // Compared as unsigned because the all-ones constant and the table's values are written as
        // 32-bit patterns.
        EXPECT_EQ(static_cast<uint32_t>(op->Value), c.value) << c.reg.Index;
        // Unpacking only makes sense for register operands. The RZ and PT rows have already lost
        // their register identity and are skipped.
        if (c.type == OperandType::Register) {
            EXPECT_EQ(op->GetRegister(), c.reg);
        }
    }
}

TEST(OperandTest, FactoriesEncodeTheirValues) {
    Arena arena;
    Operand* cb = OperandHelper::ConstantBuffer(arena, 17, 0x3FFF);
    // The slot takes the top five bits and the offset the lower 27. Slot 17 with offset 0x3FFF
    // gives 0x88000000 | 0x3FFF, which is 0x88003FFF.
    EXPECT_EQ(static_cast<uint32_t>(cb->Value), (17u << 27) | 0x3FFF);
    EXPECT_EQ(cb->GetCbufSlot(), 17);
    EXPECT_EQ(cb->GetCbufOffset(), 0x3FFF);
    // The largest slot and offset together set all 32 bits. Reading the slot back as 31 rather
    // than -1 shows that the sign bit isn't spread by the shift.
    Operand* top = OperandHelper::ConstantBuffer(arena, 31, 0x7FFFFFF);
    EXPECT_EQ(top->GetCbufSlot(), 31);
    EXPECT_EQ(top->GetCbufOffset(), 0x7FFFFFF);

    // A float constant stores its bit pattern, not a converted integer: 1.0f becomes 0x3F800000.
    // AsFloat below turns the pattern back.
    EXPECT_EQ(OperandHelper::ConstantFloat(arena, 1.0f)->Value, 0x3F800000);
    EXPECT_EQ(OperandHelper::ConstantFloat(arena, -2.5f)->AsFloat(), -2.5f);
    EXPECT_EQ(OperandHelper::Argument(arena, 3)->Type, OperandType::Argument);
    EXPECT_EQ(OperandHelper::Argument(arena, 3)->Value, 3);
    // Labels and locals are told apart by identity alone.
    EXPECT_NE(OperandHelper::Label(arena), OperandHelper::Label(arena));
    Operand* local = OperandHelper::LocalVariable(arena);
    EXPECT_EQ(local->Value, 0);
    EXPECT_EQ(local->DefiningNode(), nullptr);
    EXPECT_TRUE(local->Uses().Empty());
}

TEST(RegisterTest, EqualityAndHash) {
    EXPECT_EQ(R(5), R(5));
    EXPECT_NE(R(5), P(5));
    EXPECT_EQ(R(5).GetHashCode(), 5 | (1 << 16));
    // The hash keeps only the low 16 bits of the index, so 0x12345 contributes 0x2345 and the type
    // sits above it. Registers whose indices differ only in higher bits share a hash.
    EXPECT_EQ(P(0x12345).GetHashCode(), 0x2345 | (2 << 16));
}

// Constructing an operation is enough to register it with its operands. No separate linking step
// follows.
TEST(OperationTest, ConstructorsLinkDefinitionsAndUses) {
    Arena arena;
    Operand* a = OperandHelper::LocalVariable(arena);
    Operand* b = OperandHelper::LocalVariable(arena);
    Operand* c = OperandHelper::Constant(arena, 1);
    Operand* d = OperandHelper::LocalVariable(arena);
    std::vector<Operand*> sources{a, b, c};
    auto* op = arena.New<Operation>(Instruction::Add, d, Operation::Operands(sources));
    sources[0] = c; // the operation keeps its own copy
    EXPECT_EQ(op->GetSource(0), a);
    EXPECT_EQ(d->DefiningNode(), op);
    EXPECT_TRUE(a->Uses().Contains(op));
    EXPECT_TRUE(b->Uses().Contains(op));
    EXPECT_TRUE(c->Uses().Empty()); // only locals are linked

    // A null destination means none: the count is zero, and Dest returns null instead of throwing.
    auto* none = arena.New<Operation>(Instruction::Return, nullptr, Operation::Operands());
    EXPECT_EQ(none->DestsCount(), 0);
    EXPECT_EQ(none->Dest(), nullptr);

    Operand* dests[] = {OperandHelper::LocalVariable(arena), OperandHelper::LocalVariable(arena)};
    // At this point sources holds c, b and c, because its first entry was overwritten above. This
    // operation therefore doesn't read a.
    auto* multi = arena.New<Operation>(Instruction::TextureSample, 5, Operation::Operands(dests), Operation::Operands(sources));
    EXPECT_EQ(multi->Index, 5);
    EXPECT_EQ(dests[1]->DefiningNode(), multi);

    auto* store = arena.New<Operation>(Instruction::Store, StorageKind::LocalMemory, nullptr, std::initializer_list<Operand*>{c, a});
    EXPECT_EQ(store->StorageKind, StorageKind::LocalMemory);
    // Uses are listed in the order in which the readers were created. The texture operation
    // between the two is absent because a was no longer among its sources.
    EXPECT_EQ(a->Uses().ToVector(), (std::pmr::vector<INode*>{op, store}));
}

// One operation goes through each kind of edit in turn, and the use sets are checked after each
// step because a later step could hide an earlier slip.
TEST(OperationTest, SourceEditsKeepUses) {
    Arena arena;
    Operand* a = OperandHelper::LocalVariable(arena);
    Operand* b = OperandHelper::LocalVariable(arena);
    Operand* c = OperandHelper::LocalVariable(arena);
    Operand* d = OperandHelper::LocalVariable(arena);
    auto* op = arena.New<Operation>(Instruction::BitfieldInsert, nullptr, std::initializer_list<Operand*>{a, b, c});

    op->RemoveSource(1);
    EXPECT_EQ(SourcesOf(*op), (std::vector<Operand*>{a, c}));
    EXPECT_FALSE(b->Uses().Contains(op));

    op->InsertSource(0, d);
    EXPECT_EQ(SourcesOf(*op), (std::vector<Operand*>{d, a, c}));
    EXPECT_TRUE(d->Uses().Contains(op));
    // An index equal to the source count is allowed and appends. One beyond it throws, as the
    // index test shows.
    op->InsertSource(3, b); // at the end
    EXPECT_EQ(SourcesOf(*op), (std::vector<Operand*>{d, a, c, b}));

    op->SetSource(0, a);
    EXPECT_FALSE(d->Uses().Contains(op));
    // Setting a source to null ends the read but keeps the slot, so the count doesn't shrink. The
    // list is now a, a, c, null.
    op->SetSource(3, nullptr);
    EXPECT_FALSE(b->Uses().Contains(op));

    op->AppendSources({b, c});
    EXPECT_TRUE(b->Uses().Contains(op));
    // Four slots, the null one included, plus the two appended.
    EXPECT_EQ(op->SourcesCount(), 6);

    // Replaces instruction and sources in one step. Both a and c are read twice at this point, and
    // every one of those reads has to be released.
    op->TurnInto(Instruction::Copy, d);
    EXPECT_EQ(SourcesOf(*op), (std::vector<Operand*>{d}));
    EXPECT_EQ(op->Inst, Instruction::Copy);
    for (Operand* x : {a, b, c}) EXPECT_FALSE(x->Uses().Contains(op));
    EXPECT_TRUE(d->Uses().Contains(op));
}

// A use set counts reads per node. With mere membership, removing one of two equal sources would
// make the local look unused while the operation still reads it.
TEST(OperationTest, TwoReadsOfOneLocalStayUsedUntilBothAreGone) {
    Arena arena;
    Operand* a = OperandHelper::LocalVariable(arena);
    Operand* b = OperandHelper::LocalVariable(arena);
    auto* op = arena.New<Operation>(Instruction::Multiply, nullptr, std::initializer_list<Operand*>{a, a});
    EXPECT_EQ(a->Uses().ReadCount(op), 2u);

    // The sources go from a, a to b, a, so the count for a falls from 2 to 1. Removing index 1
    // then takes it to zero.
    op->SetSource(0, b);
    EXPECT_TRUE(a->Uses().Contains(op)) << "the second read still uses a";
    op->RemoveSource(1);
    EXPECT_FALSE(a->Uses().Contains(op));

    // TurnInto drops every read, however many.
    op->AppendSources({a, a});
    op->TurnInto(Instruction::Copy, b);
    EXPECT_FALSE(a->Uses().Contains(op));
    // The operation read b before TurnInto and reads it afterwards. A count of 1 shows that the
    // old read was released before the new one was added.
    EXPECT_EQ(b->Uses().ReadCount(op), 1u);
}

TEST(OperationTest, ReplacingADestinationClearsTheOldDefinition) {
    Arena arena;
    Operand* x = OperandHelper::LocalVariable(arena);
    Operand* y = OperandHelper::LocalVariable(arena);
    auto* first = arena.New<Operation>(Instruction::Copy, x, std::initializer_list<Operand*>{y});
    // The definition moves in one call: x loses its defining node and y gains it.
    first->SetDest(y);
    EXPECT_EQ(x->DefiningNode(), nullptr);
    EXPECT_EQ(y->DefiningNode(), first);

    // A link that already names another node is left alone.
    auto* second = arena.New<Operation>(Instruction::Copy, x, std::initializer_list<Operand*>{y});
    // x was last defined by second, and this call makes first its defining node while second still
    // lists x as a destination. The state is set up on purpose for the next step.
    first->SetDest(0, x);
    EXPECT_EQ(y->DefiningNode(), nullptr);
    EXPECT_EQ(x->DefiningNode(), first);
    // Clearing a destination resets the operand's link only if that link still names this
    // operation. Without the comparison, the valid link from x to first would be lost here.
    second->SetDest(nullptr);
    EXPECT_EQ(second->DestsCount(), 0);
    EXPECT_EQ(x->DefiningNode(), first);

    // A null entry takes up a destination slot without linking anything, so the count below is 2.
    Operand* more[] = {nullptr, y};
    second->AppendDests(more);
    EXPECT_EQ(second->DestsCount(), 2);
    EXPECT_EQ(y->DefiningNode(), second);
}

TEST(OperationTest, IndexErrors) {
    Arena arena;
    Operand* a = OperandHelper::LocalVariable(arena);
    // One source and one destination, so index 0 is the only valid one for reading and setting.
    // Insertion also accepts 1, which is why it is tried with 2.
    auto* op = arena.New<Operation>(Instruction::Copy, a, std::initializer_list<Operand*>{a});
    EXPECT_THROW(op->GetSource(1), IndexOutOfRangeException);
    EXPECT_THROW(op->GetSource(-1), IndexOutOfRangeException);
    EXPECT_THROW(op->GetDest(1), IndexOutOfRangeException);
    EXPECT_THROW(op->SetSource(1, a), IndexOutOfRangeException);
    EXPECT_THROW(op->SetDest(2, a), IndexOutOfRangeException);
    EXPECT_THROW(op->RemoveSource(1), IndexOutOfRangeException);
    EXPECT_THROW(op->InsertSource(2, a), IndexOutOfRangeException);
}

// The type flag changes from FP64 to FP32, and conversions to or from FP64 take their FP32
// counterpart. A conversion between the two widths has nothing left to convert and becomes a plain
// copy.
TEST(OperationTest, TurnDoubleIntoFloat) {
    Arena arena;
    struct Case {
        Instruction before;
        Instruction after;
    };
    const Case cases[] = {
        {Instruction::Add | Instruction::FP64, Instruction::Add | Instruction::FP32},
        {Instruction::CompareLess | Instruction::FP64, Instruction::CompareLess | Instruction::FP32},
        {Instruction::Add | Instruction::FP32, Instruction::Add | Instruction::FP32},
        {Instruction::Add, Instruction::Add},
        {Instruction::ConvertFP32ToS32, Instruction::ConvertFP32ToS32},
        {Instruction::ConvertFP64ToFP32, Instruction::Copy},
        {Instruction::ConvertFP32ToFP64, Instruction::Copy},
        {Instruction::ConvertFP64ToS32, Instruction::ConvertFP32ToS32},
        {Instruction::ConvertFP64ToU32, Instruction::ConvertFP32ToU32},
        {Instruction::ConvertS32ToFP64, Instruction::ConvertS32ToFP32},
        {Instruction::ConvertU32ToFP64, Instruction::ConvertU32ToFP32},
        // Both flags at once is not exactly FP64: left alone.
        {Instruction::Add | Instruction::FP32 | Instruction::FP64, Instruction::Add | Instruction::FP32 | Instruction::FP64},
    };
    for (const Case& c : cases) {
        auto* op = arena.New<Operation>(c.before, nullptr, Operation::Operands());
        op->TurnDoubleIntoFloat();
        EXPECT_EQ(op->Inst, c.after) << static_cast<int>(c.before);
    }
}

// The FP32 and FP64 flags are combined into the instruction value, so the predicates and the name
// lookup must strip them before comparing. CompareLess | FP32 still has to count as a comparison.
TEST(InstructionTest, PredicatesLookAtTheBaseInstruction) {
    using E = InstructionExtensions;
    EXPECT_TRUE(E::IsAtomic(Instruction::AtomicAdd));
    EXPECT_TRUE(E::IsAtomic(Instruction::AtomicCompareAndSwap));
    EXPECT_TRUE(E::IsAtomic(Instruction::AtomicXor));
    EXPECT_FALSE(E::IsAtomic(Instruction::Ballot));
    EXPECT_FALSE(E::IsAtomic(Instruction::Add));
    EXPECT_TRUE(E::IsComparison(Instruction::CompareLess | Instruction::FP32));
    EXPECT_TRUE(E::IsComparison(Instruction::CompareNotEqual));
    EXPECT_FALSE(E::IsComparison(Instruction::ConditionalSelect));
    EXPECT_TRUE(E::IsTextureQuery(Instruction::Lod));
    EXPECT_TRUE(E::IsTextureQuery(Instruction::TextureQuerySize));
    EXPECT_FALSE(E::IsTextureQuery(Instruction::TextureSample));
    EXPECT_TRUE(E::IsImage(Instruction::ImageLoad));
    EXPECT_FALSE(E::IsImageStore(Instruction::ImageLoad));
    // An atomic writes to the image as well, so it counts as a store here, while a load doesn't.
    EXPECT_TRUE(E::IsImageStore(Instruction::ImageAtomic));
    // Pins the numeric value, so inserting or removing an instruction ahead of this one makes the
    // test fail.
    EXPECT_EQ(static_cast<int>(Instruction::VoteAny), 120);
    EXPECT_STREQ(InstructionName(Instruction::ShuffleXor | Instruction::FP64), "ShuffleXor");
    // Count marks the end of the enumeration and has no name, so a caller that prints names must
    // be ready for null.
    EXPECT_EQ(InstructionName(Instruction::Count), nullptr);
}

TEST(TextureOperationTest, BindingChanges) {
    Arena arena;
    Operand* handle = OperandHelper::LocalVariable(arena);
    Operand* x = OperandHelper::LocalVariable(arena);
    Operand* y = OperandHelper::LocalVariable(arena);
    Operand* sources[] = {handle, x, y};
    // Makes a bindless operation whose first source is the handle and whose other two are ordinary
    // arguments. Two separate copies are needed because each binding change alters its operation
    // for good.
    auto make = [&] {
        return arena.New<TextureOperation>(Instruction::TextureSample, SamplerType::Texture2D, TextureFormat::Unknown,
                                           TextureFlags::Bindless | TextureFlags::LodLevel, SetBindingPair{0, 0}, 1,
                                           Operation::Operands(), Operation::Operands(sources));
    };
    TextureOperation* bound = make();
    EXPECT_EQ(bound->SamplerSet, -1);
    EXPECT_EQ(bound->SamplerBinding, -1);
    EXPECT_TRUE(bound->IsTexture());
    // A fixed binding needs no handle, so source 0 is removed and the Bindless flag cleared, while
    // LodLevel stays. The flag must go too, since a second call relies on it to know whether a
    // handle is still there.
    bound->SetBinding(SetBindingPair{2, 7});
    EXPECT_EQ(bound->Sources(), (std::vector<Operand*>{x, y}));
    EXPECT_EQ(bound->Flags, TextureFlags::LodLevel);
    EXPECT_EQ(bound->Set, 2);
    EXPECT_EQ(bound->Binding, 7);
    EXPECT_FALSE(handle->Uses().Contains(bound));
    bound->SetBinding(SetBindingPair{3, 4}); // no longer bindless: sources stay
    EXPECT_EQ(bound->SourcesCount(), 2);

    TextureOperation* array = make();
    // Unlike SetBinding, this keeps the first source in place and clears only the flag. It also
    // fills in the sampler pair, which was -1 until now.
    array->TurnIntoArray(SetBindingPair{1, 2}, SetBindingPair{3, 4});
    EXPECT_EQ(array->Sources(), (std::vector<Operand*>{handle, x, y}));
    EXPECT_EQ(array->Flags, TextureFlags::LodLevel);
    EXPECT_EQ(array->Binding, 2);
    EXPECT_EQ(array->SamplerSet, 3);
    EXPECT_EQ(array->SamplerBinding, 4);

    auto* comment = arena.New<CommentNode>("hello");
    EXPECT_EQ(comment->Inst, Instruction::Comment);
    ASSERT_NE(comment->AsComment(), nullptr);
    EXPECT_EQ(comment->AsComment()->Comment, "hello");
    EXPECT_EQ(comment->AsTexture(), nullptr);
}

TEST(PhiNodeTest, SourcesPerBlock) {
    Arena arena;
    BasicBlock b1, b2;
    Operand* dest = OperandHelper::LocalVariable(arena);
    Operand* v1 = OperandHelper::LocalVariable(arena);
    Operand* v2 = OperandHelper::LocalVariable(arena);
    auto* phi = arena.New<PhiNode>(dest);
    EXPECT_EQ(dest->DefiningNode(), phi);
    EXPECT_EQ(phi->DestsCount(), 1);
    phi->AddSource(&b1, v1);
    // The call is ignored completely: v2 isn't recorded as used either.
    phi->AddSource(&b1, v2); // one source per block, the first wins
    EXPECT_EQ(phi->SourcesCount(), 1);
    EXPECT_FALSE(v2->Uses().Contains(phi));
    // The same value may arrive from two blocks. Each block has its own source, so v1 is now read
    // twice.
    phi->AddSource(&b2, v1);
    EXPECT_EQ(v1->Uses().ReadCount(phi), 2u);
    // Changes the value but not the block it comes from, and one of the two reads of v1 remains.
    phi->SetSource(0, v2);
    EXPECT_EQ(phi->GetBlock(0), &b1);
    EXPECT_EQ(v1->Uses().ReadCount(phi), 1u);
    EXPECT_TRUE(v2->Uses().Contains(phi));
    EXPECT_EQ(phi->GetDest(0), dest);
    // A phi reports a bad index with another exception type than an Operation does, so code that
    // catches one won't catch the other.
    EXPECT_THROW(phi->GetDest(1), ArgumentOutOfRangeException);
    EXPECT_THROW(phi->GetSource(2), ArgumentOutOfRangeException);
    EXPECT_THROW(phi->SetSource(-1, v1), ArgumentOutOfRangeException);
}

TEST(BasicBlockTest, SuccessorsKeepPredecessors) {
    BasicBlock a, b, c;
    a.SetNext(&b);
    a.SetBranch(&b);
    // One entry per edge, not per block. A block that both falls through and branches to the same
    // target appears twice, and changing one edge must remove just one entry.
    EXPECT_EQ(b.Predecessors(), (std::vector<BasicBlock*>{&a, &a}));
    a.SetBranch(&c);
    EXPECT_EQ(b.Predecessors(), (std::vector<BasicBlock*>{&a}));
    EXPECT_EQ(c.Predecessors(), (std::vector<BasicBlock*>{&a}));
    a.SetNext(nullptr);
    EXPECT_TRUE(b.Predecessors().empty());
    EXPECT_EQ(a.Next(), nullptr);
}

// A node appended to a block that already ends in a control flow instruction goes in front of it.
// The match is on the full value, so Return | FP32 doesn't count and the new node lands behind it.
TEST(BasicBlockTest, AppendKeepsTheControlFlowInstructionLast) {
    Arena arena;
    struct Case {
        Instruction last;
        bool before;
    };
    const Case cases[] = {
        {Instruction::Branch, true},        {Instruction::BranchIfTrue, true}, {Instruction::BranchIfFalse, true},
        {Instruction::Discard, true},       {Instruction::Return, true},       {Instruction::Copy, false},
        {Instruction::Return | Instruction::FP32, false},
    };
    for (const Case& c : cases) {
        BasicBlock block;
        auto* last = arena.New<Operation>(c.last, nullptr, Operation::Operands());
        block.Append(last);
        auto* added = arena.New<Operation>(Instruction::Add, nullptr, Operation::Operands());
        block.Append(added);
        // The cast gives both arms of the conditional a common pointer type, as one is an
        // Operation and the other is compared as a node.
        EXPECT_EQ(block.GetLastOp(), c.before ? static_cast<INode*>(last) : added) << static_cast<int>(c.last);
    }
    BasicBlock empty;
    EXPECT_EQ(empty.GetLastOp(), nullptr);
    EXPECT_TRUE(BasicBlock::IsControlFlowInst(Instruction::Discard));
    EXPECT_FALSE(BasicBlock::IsControlFlowInst(Instruction::Call));
}

TEST(NodeListTest, LinksAndMisuse) {
    Arena arena;
    BasicBlock block;
    auto op = [&] { return arena.New<Operation>(Instruction::Copy, nullptr, Operation::Operands()); };
    // The order grows from a, to a, c, then a, b, c, and finally first, a, b, c. This covers
    // insertion at the end, in the middle and at the front.
    INode* a = block.Operations.AddLast(op());
    INode* c = block.Operations.AddLast(op());
    INode* b = block.Operations.AddAfter(a, op());
    INode* first = block.Operations.AddBefore(a, op());
    std::vector<INode*> order(block.Operations.begin(), block.Operations.end());
    EXPECT_EQ(order, (std::vector<INode*>{first, a, b, c}));
    EXPECT_EQ(block.Operations.Count(), 4);
    EXPECT_EQ(b->OwnerList()->Block(), &block);

    block.Operations.Remove(b);
    // Removal clears the node's owner and links, so it can't be followed back into the list it
    // left. The neighbours are joined to each other.
    EXPECT_EQ(b->OwnerList(), nullptr);
    EXPECT_EQ(b->NextNode(), nullptr);
    EXPECT_EQ(a->NextNode(), c);
    EXPECT_EQ(c->PreviousNode(), a);
    // Removing the first and then the last node must move both ends of the list onto a.
    block.Operations.Remove(first);
    block.Operations.Remove(c);
    EXPECT_EQ(block.Operations.First(), a);
    EXPECT_EQ(block.Operations.Last(), a);

    BasicBlock other;
    // Each node knows its list, and that is what these calls check: a belongs to another list, and
    // b to none, so neither can be removed, added or used as an anchor there.
    EXPECT_THROW(other.Operations.Remove(a), InvalidOperationException);
    EXPECT_THROW(other.Operations.AddLast(a), InvalidOperationException);
    EXPECT_THROW(block.Operations.AddAfter(b, op()), InvalidOperationException);
}

TEST(UseSetTest, InsertionOrderSurvivesGrowthAndRemoval) {
    // Large enough to switch to the indexed form and to compact.
    Arena arena;
    Operand* local = OperandHelper::LocalVariable(arena);
    std::vector<Operation*> readers;
    for (int i = 0; i < 100; i++) {
        readers.push_back(arena.New<Operation>(Instruction::Copy, nullptr, std::initializer_list<Operand*>{local}));
    }
    // Gives one reader a second read, which must raise its count without adding a second entry to
    // the set.
    readers[3]->AppendSources({local});
    // Ends every even reader's only read. The 50 odd ones remain, and they must still come out in
    // the order in which they started reading.
    for (int i = 0; i < 100; i += 2) readers[static_cast<std::size_t>(i)]->SetSource(0, nullptr);
    std::pmr::vector<INode*> expected;
    for (int i = 0; i < 100; i++) {
        if (i % 2 == 1) expected.push_back(readers[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(local->Uses().ToVector(), expected);
    EXPECT_EQ(local->Uses().Count(), 50);
    EXPECT_EQ(local->Uses().ReadCount(readers[3]), 2u);
    EXPECT_FALSE(local->Uses().Contains(readers[0]));
    // A node that stops and starts reading again moves to the end.
    readers[1]->SetSource(0, nullptr);
    readers[1]->SetSource(0, local);
    EXPECT_EQ(local->Uses().ToVector().back(), readers[1]);
    // Clears every slot, including the second one of reader 3 and those that are null already, so
    // that the set ends up empty and its iterators meet.
    for (Operation* reader : readers) {
        for (int i = 0; i < reader->SourcesCount(); i++) reader->SetSource(i, nullptr);
    }
    EXPECT_TRUE(local->Uses().Empty());
    EXPECT_EQ(local->Uses().begin(), local->Uses().end());
}

} // namespace
} // namespace Kestrov::IrTest
