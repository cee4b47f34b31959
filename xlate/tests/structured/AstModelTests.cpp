// The structured program model: child lists, use bookkeeping, the block walk and the small
// records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Arena.h"
#include "Common/Failures.h"
#include "Shader/StructuredIr/AstBlockVisitor.h"
#include "Shader/StructuredIr/AstHelper.h"
#include "Shader/StructuredIr/StructuredProgramInfo.h"

namespace Kestrov::StructuredTests {
namespace {

namespace IR = Graphics::Shader::IntermediateRepresentation;
using namespace Graphics::Shader::StructuredIr;
using Graphics::Shader::Translation::AggregateType;
using IR::Instruction;
using IR::OperandType;

// The arena owns every node the helpers create, so the tests link and unlink nodes freely and
// delete none. Each test gets a new fixture and with it a new arena.
class AstModel : public ::testing::Test {
protected:
    Arena arena;

    // All locals are made with value 0, yet each call gives a separate variable: the tests tell
    // them apart by address.
    AstOperand* Local() { return arena.New<AstOperand>(OperandType::LocalVariable, 0); }
    AstOperand* Const(int value) { return arena.New<AstOperand>(OperandType::Constant, value); }
    AstComment* Comment(const char* text) { return arena.New<AstComment>(text); }
    AstBlock* Block(AstBlockType type) { return arena.New<AstBlock>(type, nullptr); }

    // Reads the list front to back; a child that is not a comment appears as a question mark and
    // keeps its position.
    static std::vector<std::string> Texts(const AstBlock& block) {
        std::vector<std::string> texts;
        for (IAstNode* node : block) {
            AstComment* comment = AsComment(node);
            texts.push_back(comment ? std::string(comment->Text) : "?");
        }
        return texts;
    }
};

TEST_F(AstModel, ChildListKeepsOrderAndLinks) {
    AstBlock* block = Block(AstBlockType::Main);
    AstComment* b = Comment("b");
    AstComment* d = Comment("d");
    block->AddLast(b);
    block->AddLast(d);
    // The list grows from b d to a b d, then a b c d, then a a2 b c d, covering insertion at both
    // ends and on both sides of a node.
    block->AddFirst(Comment("a"));
    block->AddAfter(b, Comment("c"));
    block->AddBefore(b, Comment("a2"));
    EXPECT_EQ(Texts(*block), (std::vector<std::string>{"a", "a2", "b", "c", "d"}));
    EXPECT_EQ(block->Count(), 5);
    EXPECT_EQ(b->Parent(), block);
    EXPECT_EQ(AsComment(AstHelper::Next(b))->Text, "c");
    EXPECT_EQ(AsComment(AstHelper::Previous(b))->Text, "a2");
    EXPECT_EQ(AstHelper::Next(d), nullptr);

    // Removal clears the parent and the list link. AddLast checks for an existing owner, so a node
    // could not be added again if these stayed set.
    block->Remove(b);
    EXPECT_EQ(b->Parent(), nullptr);
    EXPECT_EQ(b->LLNode(), nullptr);
    EXPECT_EQ(Texts(*block), (std::vector<std::string>{"a", "a2", "c", "d"}));
    // Removing the tail must move Last back to the node before it.
    block->Remove(d);
    EXPECT_EQ(AsComment(block->Last())->Text, "c");

    // A node is in at most one block: moving is remove, then add.
    AstBlock* other = Block(AstBlockType::If);
    AstComment* c = AsComment(block->Last());
    try {
        other->AddLast(c);
        FAIL();
    } catch (const ArgumentException& e) {
        EXPECT_STREQ(e.what(), "Node already belongs to a block.");
    }
    block->Remove(c);
    other->AddLast(c);
    EXPECT_EQ(c->Parent(), other);
    // The node now belongs to the other block, so its former block has to refuse to remove it
    // instead of unlinking it from the wrong list.
    EXPECT_THROW(block->Remove(c), InvalidOperationException);
}

TEST_F(AstModel, UsesAndDefinitionsFollowEveryReference) {
    AstOperand* x = Local();
    AstOperand* y = Local();
    AstOperand* out = Local();
    IAstNode* sources[] = {x, Const(1), out};
    // The final 2 is the number of inputs. The first two sources are read, and the one after them
    // is an output of the call, so out is recorded as defined by the operation and not as used by
    // it.
    auto* op = arena.New<AstOperation>(Instruction::Call, IR::StorageKind::None, false, AstOperation::Sources(sources), 2);
    EXPECT_TRUE(x->UsingNodes().Contains(op));
    EXPECT_TRUE(out->DefiningNodes().Contains(op));
    EXPECT_FALSE(out->UsingNodes().Contains(op));

    // Replacing a source has to update two operands: the old one loses the use and the new one
    // gains it.
    op->SetSource(0, y);
    EXPECT_FALSE(x->UsingNodes().Contains(op));
    EXPECT_TRUE(y->UsingNodes().Contains(op));

    // The destination comes first and counts as a definition; the source counts as a use.
    auto* assignment = arena.New<AstAssignment>(x, y);
    EXPECT_TRUE(x->DefiningNodes().Contains(assignment));
    EXPECT_TRUE(y->UsingNodes().Contains(assignment));
    assignment->SetSource(Const(3));
    EXPECT_FALSE(y->UsingNodes().Contains(assignment));

    auto* block = arena.New<AstBlock>(AstBlockType::If, x);
    EXPECT_TRUE(x->UsingNodes().Contains(block));
    // The old condition and y become the operands of a new LogicalAnd allocated in the arena. The
    // use of x moves with it, from the block to the new operation.
    block->AndCondition(arena, y);
    AstOperation* condition = AsOperation(block->Condition());
    ASSERT_NE(condition, nullptr);
    EXPECT_EQ(condition->Instruction, Instruction::LogicalAnd);
    EXPECT_FALSE(x->UsingNodes().Contains(block));
    EXPECT_TRUE(x->UsingNodes().Contains(condition));

    // Only locals keep sets; a constant, an operation or null is ignored.
    AstOperand* constant = Const(5);
    // These calls must neither fail nor record anything, which lets callers register any source
    // without testing its kind first.
    AstHelper::AddUse(constant, op);
    AstHelper::AddUse(op, block);
    AstHelper::AddUse(nullptr, block);
    EXPECT_TRUE(constant->UsingNodes().Empty());

    // Removing a statement leaves its references registered.
    AstBlock* main = Block(AstBlockType::Main);
    auto* statement = arena.New<AstAssignment>(out, x);
    main->AddLast(statement);
    main->Remove(statement);
    EXPECT_TRUE(x->UsingNodes().Contains(statement));
}

TEST_F(AstModel, VectorTypeFollowsTheComponentMask) {
    AstOperation op(Instruction::TextureSample, {});
    struct Row {
        int mask;
        AggregateType type;
    };
    // The number of set bits decides the width, not their position: 0b1010 has two and gives
    // Vector2. An empty mask gives the scalar type, just as a single bit does.
    const Row rows[] = {{0, AggregateType::FP32},
                        {0b1, AggregateType::FP32},
                        {0b1010, AggregateType::FP32 | AggregateType::Vector2},
                        {0b1011, AggregateType::FP32 | AggregateType::Vector3},
                        {0b1111, AggregateType::FP32 | AggregateType::Vector4}};
    for (const Row& row : rows) {
        // For a texture operation, Index holds the component mask.
        op.Index = row.mask;
        EXPECT_EQ(op.GetVectorType(AggregateType::FP32), row.type) << row.mask;
    }
}

TEST_F(AstModel, RecordsOfTheProgram) {
    using IR::IoVariable;
    using IR::StorageKind;
    // Entries are equal only if all their fields match, so components 0 and 2 of the same location
    // are both kept. Add reports a repeat with false, and Items keeps the order of insertion.
    IoDefinitionSet set;
    EXPECT_TRUE(set.Add(IoDefinition(StorageKind::Output, IoVariable::UserDefined, 1, 0)));
    EXPECT_TRUE(set.Add(IoDefinition(StorageKind::Output, IoVariable::UserDefined, 1, 2)));
    EXPECT_TRUE(set.Add(IoDefinition(StorageKind::Input, IoVariable::Position, 0, 0)));
    EXPECT_FALSE(set.Add(IoDefinition(StorageKind::Output, IoVariable::UserDefined, 1, 0)));
    ASSERT_EQ(set.Count(), 3);
    EXPECT_EQ(set.Items()[0].Component, 0);
    EXPECT_EQ(set.Items()[1].Component, 2);
    EXPECT_EQ(set.Items()[2].IoVariable, IoVariable::Position);

    StructuredFunction function(Block(AstBlockType::Main), "fun1", AggregateType::Void,
                                {AggregateType::S32, AggregateType::S32}, {AggregateType::U32});
    // Input arguments are numbered first and output arguments continue the count: 0 and 1 are S32,
    // 2 is the U32 output, and 3 is past the end.
    EXPECT_EQ(function.GetArgumentType(1), AggregateType::S32);
    EXPECT_EQ(function.GetArgumentType(2), AggregateType::U32);
    EXPECT_THROW(function.GetArgumentType(3), IndexOutOfRangeException);

    // Locals enumerate in insertion order, removed entries left out.
    std::vector<AstOperand*> locals;
    for (int i = 0; i < 20; i++) {
        locals.push_back(Local());
        function.Locals.Add(locals.back());
    }
    // Takes out every even position, so ten of the twenty locals remain and the gaps are spread
    // over the whole list.
    for (int i = 0; i < 20; i += 2) function.Locals.Remove(locals[static_cast<std::size_t>(i)]);
    std::vector<AstOperand*> expected;
    for (int i = 1; i < 20; i += 2) expected.push_back(locals[static_cast<std::size_t>(i)]);
    EXPECT_EQ(function.Locals.ToVector(), expected);
}

// Walk of a tree, as the produced nodes and the block events in order.
class VisitorWalk : public AstModel {
protected:
    // Events and nodes go into one list, which makes their relative order visible. With
    // removeProduced set, each node is unlinked while the walk still stands on it.
    std::vector<std::string> Walk(AstBlock* main, bool removeProduced = false) {
        std::vector<std::string> events;
        AstBlockVisitor visitor(main);
        visitor.OnBlockEntered([&](AstBlockVisitor&, const AstBlockVisitor::BlockVisitationEventArgs& args) {
            events.push_back("enter " + Name(args.Block));
        });
        visitor.OnBlockLeft([&](AstBlockVisitor&, const AstBlockVisitor::BlockVisitationEventArgs& args) {
            events.push_back("leave " + Name(args.Block));
        });
        // Blocks reach the callbacks and are not produced by the loop, so in these trees each node
        // here is a comment and the cast result can be used directly.
        for (IAstNode* node : visitor.Visit()) {
            events.push_back(std::string(AsComment(node)->Text));
            // CurrentBlock is the block that holds the produced node, so the removal also works
            // inside nested blocks.
            if (removeProduced) visitor.CurrentBlock->Remove(node);
        }
        return events;
    }
    AstBlock* Named(AstBlockType type, const char* name) {
        AstBlock* block = Block(type);
        names_.emplace_back(block, name);
        return block;
    }
    // Finds the name by address. The main block is never registered, so an event for it would
    // appear with a question mark and fail the comparison.
    std::string Name(AstBlock* block) {
        for (auto& [b, n] : names_)
            if (b == block) return n;
        return "?";
    }

private:
    std::vector<std::pair<AstBlock*, std::string>> names_;
};

TEST_F(VisitorWalk, EmptyMainProducesNothing) {
    EXPECT_TRUE(Walk(Block(AstBlockType::Main)).empty());
}

TEST_F(VisitorWalk, EventsAndOrder) {
    // main { s1; A { } ; B { C { s2 } } ; s3 ; D { s4 } }
    AstBlock* main = Block(AstBlockType::Main);
    // A has no children, yet it must still be entered and left. B holds only another block, so its
    // two events enclose those of C.
    AstBlock* a = Named(AstBlockType::If, "A");
    AstBlock* b = Named(AstBlockType::DoWhile, "B");
    AstBlock* c = Named(AstBlockType::If, "C");
    AstBlock* d = Named(AstBlockType::Else, "D");
    main->AddLast(Comment("s1"));
    main->AddLast(a);
    main->AddLast(b);
    b->AddLast(c);
    c->AddLast(Comment("s2"));
    main->AddLast(Comment("s3"));
    main->AddLast(d);
    d->AddLast(Comment("s4"));
    const std::vector<std::string> expected = {"s1",      "enter A", "leave A", "enter B", "enter C", "s2", "leave C",
                                               "leave B", "s3",      "enter D", "s4",      "leave D"};
    EXPECT_EQ(Walk(main), expected);
    // Removing each produced node (the last child of a block included) walks the same way and
    // leaves only the blocks.
    EXPECT_EQ(Walk(main, true), expected);
    // A, B and D remain; s1 and s3 are gone.
    EXPECT_EQ(main->Count(), 3);
    EXPECT_EQ(c->Count(), 0);
}

} // namespace
} // namespace Kestrov::StructuredTests
