// The queries that the optimisation passes share, and the node removal of the optimiser.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "OptimizerTestKit.h"
#include "Shader/Translation/Optimizations/Utils.h"

namespace Kestrov::OptTest {
namespace {

using Tr::Optimizations::Utils;

// Constants and constant-buffer words are the same when type and value agree, even as separate
// objects. For locals, undefined operands and arguments, separate objects do not match, whatever
// they hold.
TEST(UtilsTest, IsSameOperand) {
    OptIr ir;
    BasicBlock* b = ir.NewBlock();
    Operand* five = ir.Const(5);
    Operand* local = ir.Input(b, 0);
    struct Case {
        const char* name;
        Operand* x;
        Operand* y;
        bool same;
    };
    // The fourth row gives a constant-buffer operand the raw value 5, so the operand type is all
    // that separates it from the constant 5.
    const Case cases[] = {
        {"one constant object", five, five, true},
        {"two constants of one value", five, ir.Const(5), true},
        {"two constants of different values", five, ir.Const(6), false},
        {"constant and constant-buffer word of one value", ir.Const(5),
         ir.arena.New<Operand>(IR::OperandType::ConstantBuffer, 5), false},
        {"two constant-buffer words", OperandHelper::ConstantBuffer(ir.arena, 1, 8),
         OperandHelper::ConstantBuffer(ir.arena, 1, 8), true},
        {"constant-buffer words of two slots", OperandHelper::ConstantBuffer(ir.arena, 1, 8),
         OperandHelper::ConstantBuffer(ir.arena, 2, 8), false},
        {"one local object", local, local, true},
        {"two locals with equal values", ir.Local(), ir.Local(), false},
        {"two undefined operands", ir.Undef(), ir.Undef(), false},
        {"two arguments of one index", OperandHelper::Argument(ir.arena, 0), OperandHelper::Argument(ir.arena, 0),
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utils::IsSameOperand(c.x, c.y), c.same) << c.name;
        EXPECT_EQ(Utils::IsSameOperand(c.y, c.x), c.same) << c.name << " (swapped)";
    }
}

// AreAllSourcesEqual compares two operations source by source; AreAllSourcesTheSameOperand
// compares the sources of one node with each other. The expected answers follow the rules of
// IsSameOperand in both.
TEST(UtilsTest, AreAllSourcesEqualAndTheSameOperand) {
    OptIr ir;
    BasicBlock* b = ir.NewBlock();
    Operand* x = ir.Input(b, 0);
    Operation* add = ir.EmitOp(b, Instruction::Add, {x, ir.Const(3)});
    EXPECT_TRUE(Utils::AreAllSourcesEqual(add, ir.EmitOp(b, Instruction::Add, {x, ir.Const(3)})));
    // Position counts even though addition gives the same sum either way, and so does the number
    // of sources, as the next check shows.
    EXPECT_FALSE(Utils::AreAllSourcesEqual(add, ir.EmitOp(b, Instruction::Add, {ir.Const(3), x})));
    EXPECT_FALSE(Utils::AreAllSourcesEqual(add, ir.EmitOp(b, Instruction::Add, {x, ir.Const(3), ir.Const(0)})));
    // The instruction is not the sources' business.
    EXPECT_TRUE(Utils::AreAllSourcesEqual(add, ir.EmitOp(b, Instruction::Multiply, {x, ir.Const(3)})));

    BasicBlock* p0 = ir.NewBlock();
    BasicBlock* p1 = ir.NewBlock();
    BasicBlock* p2 = ir.NewBlock();
    BasicBlock* join = ir.NewBlock();
    auto phiNode = [](Operand* dest) { return dest->DefiningNode(); };
    // Three separate constant objects of value 7 count as one operand. The blocks they arrive from
    // play no part.
    EXPECT_TRUE(Utils::AreAllSourcesTheSameOperand(
        phiNode(ir.Phi(join, {{p0, ir.Const(7)}, {p1, ir.Const(7)}, {p2, ir.Const(7)}}))));
    EXPECT_TRUE(Utils::AreAllSourcesTheSameOperand(phiNode(ir.Phi(join, {{p0, x}, {p1, x}}))));
    EXPECT_TRUE(Utils::AreAllSourcesTheSameOperand(phiNode(ir.Phi(join, {{p0, x}}))));
    EXPECT_FALSE(Utils::AreAllSourcesTheSameOperand(phiNode(ir.Phi(join, {{p0, x}, {p1, x}, {p2, ir.Local()}}))));
    // Undefined operands are not taken as equal, so a phi of nothing but separate undefined
    // sources does not qualify.
    EXPECT_FALSE(Utils::AreAllSourcesTheSameOperand(phiNode(ir.Phi(join, {{p0, ir.Undef()}, {p1, ir.Undef()}}))));
}

// Without a variable the query asks for a Load from Input storage. With a variable and component
// the load must also have exactly two sources, both constants, that equal them.
TEST(UtilsTest, IsInputLoad) {
    OptIr ir;
    BasicBlock* b = ir.NewBlock();
    auto def = [](Operand* value) { return value->DefiningNode(); };
    Operand* w = ir.InputVar(b, IoVariable::FragmentCoord, 3);
    EXPECT_TRUE(Utils::IsInputLoad(def(w)));
    EXPECT_TRUE(Utils::IsInputLoad(def(w), IoVariable::FragmentCoord, 3));
    EXPECT_FALSE(Utils::IsInputLoad(def(w), IoVariable::FragmentCoord, 2));
    EXPECT_FALSE(Utils::IsInputLoad(def(w), IoVariable::Position, 3));

    Operand* attribute = ir.Input(b, 4);
    EXPECT_TRUE(Utils::IsInputLoad(def(attribute)));
    EXPECT_FALSE(Utils::IsInputLoad(def(attribute), IoVariable::FragmentCoord, 3)) << "one source only";

    // fc and three are the sources that match, so each load below fails for the one thing it
    // changes: an added source, a computed component, the storage kind or the instruction.
    Operand* fc = ir.Const(static_cast<int>(IoVariable::FragmentCoord));
    Operand* three = ir.Const(3);
    EXPECT_FALSE(Utils::IsInputLoad(def(ir.Emit(b, Instruction::Load, {fc, three, ir.Const(0)}, StorageKind::Input)),
                                    IoVariable::FragmentCoord, 3))
        << "three sources";
    EXPECT_FALSE(Utils::IsInputLoad(def(ir.Emit(b, Instruction::Load, {fc, ir.Input(b, 1)}, StorageKind::Input)),
                                    IoVariable::FragmentCoord, 3))
        << "a component that is not a constant";
    Operand* output = ir.Emit(b, Instruction::Load, {fc, three}, StorageKind::Output);
    EXPECT_FALSE(Utils::IsInputLoad(def(output)));
    EXPECT_FALSE(Utils::IsInputLoad(def(ir.Emit(b, Instruction::Add, {fc, three}, StorageKind::Input))));

    BasicBlock* other = ir.NewBlock();
    // A phi is not an operation and a missing node is allowed; both give false. The second lets a
    // caller pass the result of DefiningNode without checking it first.
    EXPECT_FALSE(Utils::IsInputLoad(def(ir.Phi(other, {{b, w}}))));
    EXPECT_FALSE(Utils::IsInputLoad(nullptr));
}

// Blocks for the branch-source queries: each predecessor ends as the case says.
struct BranchFixture {
    OptIr ir;
    Operand* x;
    Operand* y;
    BasicBlock* entry;

    BranchFixture() {
        // The entry block holds the two loads and is left without predecessors, which
        // FindBranchSource is tested on later. x and y are shared so that comparisons built in
        // different blocks have equal sources.
        entry = ir.NewBlock();
        x = ir.Input(entry, 0);
        y = ir.Input(entry, 1);
    }

    // A block that ends in inst (BranchIfFalse or BranchIfTrue) on cond, falling through to next
    // and branching to target.
    Operation* Conditional(BasicBlock* block, Instruction inst, Operand* cond, BasicBlock* next, BasicBlock* target) {
        Operation* branch = ir.Emit0(block, inst, {cond}, StorageKind::None, ir.Label());
        // Next is the path when the branch is not taken and the branch edge the path when it is.
        // FindBranchSource tells the two apart, so swapping them would turn the expected answers
        // round.
        block->SetNext(next);
        block->SetBranch(target);
        return branch;
    }
};

// A conditional branch is a block's source when the block is entered by falling through, which
// means the branch was not taken. That tells what the condition was: true after BranchIfFalse,
// false after BranchIfTrue.
TEST(UtilsTest, FindBranchSource) {
    BranchFixture f;
    OptIr& ir = f.ir;
    BasicBlock* elsewhere = ir.NewBlock();

    // The fall-through of a conditional branch has that branch as its source.
    BasicBlock* p = ir.NewBlock();
    BasicBlock* fallThrough = ir.NewBlock();
    Operand* c = ir.Emit(p, Instruction::CompareLess, {f.x, f.y});
    Operation* branch = f.Conditional(p, Instruction::BranchIfFalse, c, fallThrough, elsewhere);
    EXPECT_EQ(Utils::FindBranchSource(fallThrough), branch);

    // The branch target of a conditional branch does not.
    BasicBlock* q = ir.NewBlock();
    BasicBlock* target = ir.NewBlock();
    f.Conditional(q, Instruction::BranchIfTrue, c, elsewhere, target);
    EXPECT_EQ(Utils::FindBranchSource(target), nullptr);

    // Predecessors in list order: an empty one and one that ends without a branch are passed by.
    BasicBlock* join = ir.NewBlock();
    BasicBlock* empty = ir.NewBlock();
    empty->SetNext(join);
    BasicBlock* plain = ir.NewBlock();
    ir.Emit(plain, Instruction::Add, {f.x, f.y});
    plain->SetNext(join);
    BasicBlock* conditional = ir.NewBlock();
    Operation* second = f.Conditional(conditional, Instruction::BranchIfTrue, c, join, elsewhere);
    BasicBlock* conditional2 = ir.NewBlock();
    f.Conditional(conditional2, Instruction::BranchIfFalse, c, join, elsewhere);
    // Pins the list to empty, plain, conditional and conditional2, in the order they were linked.
    // Two branches would fit, and the answer has to be the earlier one.
    ASSERT_EQ(join->Predecessors().size(), 4u);
    EXPECT_EQ(Utils::FindBranchSource(join), second);

    EXPECT_EQ(Utils::FindBranchSource(f.entry), nullptr) << "no predecessors";
}

// Two blocks match when both have a branch source, the branches are the same instruction, and the
// conditions are either one operand or comparisons with equal instruction and sources.
TEST(UtilsTest, BlockConditionsMatch) {
    struct Case {
        const char* name;
        Instruction secondBranch;
        // Makes the second condition from the first one and the fixture's x and y.
        std::function<Operand*(BranchFixture&, BasicBlock*, Operand*)> second;
        bool match;
    };
    const Case cases[] = {
        {"two equal comparisons", Instruction::BranchIfFalse,
         [](BranchFixture& f, BasicBlock* b, Operand*) { return f.ir.Emit(b, Instruction::CompareLess, {f.x, f.y}); },
         true},
        {"the same condition", Instruction::BranchIfFalse, [](BranchFixture&, BasicBlock*, Operand* c) { return c; },
         true},
        {"the same condition under the other branch", Instruction::BranchIfTrue,
         [](BranchFixture&, BasicBlock*, Operand* c) { return c; }, false},
        {"equal comparisons under different branches", Instruction::BranchIfTrue,
         [](BranchFixture& f, BasicBlock* b, Operand*) { return f.ir.Emit(b, Instruction::CompareLess, {f.x, f.y}); },
         false},
        {"operands exchanged", Instruction::BranchIfFalse,
         [](BranchFixture& f, BasicBlock* b, Operand*) { return f.ir.Emit(b, Instruction::CompareLess, {f.y, f.x}); },
         false},
        {"another comparison", Instruction::BranchIfFalse,
         [](BranchFixture& f, BasicBlock* b, Operand*) {
             return f.ir.Emit(b, Instruction::CompareGreater, {f.x, f.y});
         },
         false},
        {"the float form", Instruction::BranchIfFalse,
         [](BranchFixture& f, BasicBlock* b, Operand*) {
             // The FP32 flag is part of the instruction value, so an integer and a float
             // comparison of the same operands differ.
             return f.ir.Emit(b, Instruction::CompareLess | Instruction::FP32, {f.x, f.y});
         },
         false},
        {"two constant conditions of one value", Instruction::BranchIfFalse,
         [](BranchFixture& f, BasicBlock*, Operand*) { return f.ir.Const(-1); }, false},
    };
    for (const Case& c : cases) {
        BranchFixture f;
        BasicBlock* elsewhere = f.ir.NewBlock();
        BasicBlock* p1 = f.ir.NewBlock();
        BasicBlock* b1 = f.ir.NewBlock();
        BasicBlock* p2 = f.ir.NewBlock();
        BasicBlock* b2 = f.ir.NewBlock();
        Operand* first = f.ir.Emit(p1, Instruction::CompareLess, {f.x, f.y});
        f.Conditional(p1, Instruction::BranchIfFalse, first, b1, elsewhere);
        // The second condition is emitted into p2 before the branch that reads it, so this order
        // of calls matters.
        Operand* second = c.second(f, p2, first);
        f.Conditional(p2, c.secondBranch, second, b2, elsewhere);
        EXPECT_EQ(Utils::BlockConditionsMatch(b1, b2), c.match) << c.name;
        EXPECT_EQ(Utils::BlockConditionsMatch(b2, b1), c.match) << c.name << " (swapped)";
        // elsewhere is reached as a branch target from p1 and p2 and so has no branch source to
        // compare.
        EXPECT_FALSE(Utils::BlockConditionsMatch(b1, elsewhere)) << c.name << ": a block without branch source";
    }
}

// FindLastOperation tries to replace a phi by one of its sources, given the block where the value
// is needed. A source that arrives under the same condition as that block comes first, then a lone
// defined source, and otherwise the phi is returned.
TEST(UtilsTest, FindLastOperation) {
    // b1 and b2 are fall-throughs of BranchIfFalse on equal comparisons; "other" is entered
    // without a condition. The phis stand in a join block; the query is made for b2.
    BranchFixture f;
    OptIr& ir = f.ir;
    BasicBlock* elsewhere = ir.NewBlock();
    BasicBlock* p1 = ir.NewBlock();
    BasicBlock* b1 = ir.NewBlock();
    BasicBlock* p2 = ir.NewBlock();
    BasicBlock* b2 = ir.NewBlock();
    BasicBlock* other = ir.NewBlock();
    BasicBlock* other2 = ir.NewBlock();
    BasicBlock* join = ir.NewBlock();
    // c1 and c2 are separate operations with equal sources under the same branch instruction, so
    // b1 and b2 pass BlockConditionsMatch. That is what makes b1 the matching block in the checks
    // below.
    Operand* c1 = ir.Emit(p1, Instruction::CompareLess, {f.x, f.y});
    f.Conditional(p1, Instruction::BranchIfFalse, c1, b1, elsewhere);
    Operand* c2 = ir.Emit(p2, Instruction::CompareLess, {f.x, f.y});
    f.Conditional(p2, Instruction::BranchIfFalse, c2, b2, elsewhere);
    Operand* v = ir.Input(b1, 5);
    Operand* w = ir.Input(other, 6);
    Operand* z = ir.Input(other2, 7);

    // Not a phi: the source itself.
    EXPECT_EQ(Utils::FindLastOperation(v, b2, true), v);
    Operand* constant = ir.Const(3);
    EXPECT_EQ(Utils::FindLastOperation(constant, b2, true), constant);

    // The source whose block was entered under the same condition wins, wherever it stands.
    EXPECT_EQ(Utils::FindLastOperation(ir.Phi(join, {{b1, v}, {other, w}}), b2, true), v);
    EXPECT_EQ(Utils::FindLastOperation(ir.Phi(join, {{other, w}, {b1, v}}), b2, true), v);

    // Without a matching block: the one defined source among undefined ones...
    EXPECT_EQ(Utils::FindLastOperation(ir.Phi(join, {{other, ir.Undef()}, {other2, w}, {elsewhere, ir.Undef()}}), b2,
                                       true),
              w);
    // ...or else the phi itself.
    Operand* twoDefined = ir.Phi(join, {{other, w}, {other2, z}});
    // w and z are both defined and neither arrives under the condition of b2, so choosing one
    // would be a guess.
    EXPECT_EQ(Utils::FindLastOperation(twoDefined, b2, true), twoDefined);
    Operand* allUndefined = ir.Phi(join, {{other, ir.Undef()}, {other2, ir.Undef()}});
    EXPECT_EQ(Utils::FindLastOperation(allUndefined, b2, true), allUndefined);

    // One level of nested phis is looked through, and a nested phi that resolves is taken
    // before an earlier source.
    Operand* inner = ir.Phi(join, {{other, ir.Undef()}, {other2, z}});
    // inner has one defined source and resolves to z. The outer phi then returns z although w
    // stands before it and is defined.
    EXPECT_EQ(Utils::FindLastOperation(ir.Phi(join, {{other, w}, {other2, inner}}), b2, true), z);
    Operand* overInner = ir.Phi(join, {{other, w}, {other2, inner}});
    EXPECT_EQ(Utils::FindLastOperation(overInner, b2, false), overInner)
        << "without recursion the nested phi counts as a defined source";
    Operand* matching = ir.Phi(join, {{b1, v}, {other, w}});
    // Here the nested phi resolves through its source from b1, whose condition matches b2, and not
    // through a lone defined source.
    EXPECT_EQ(Utils::FindLastOperation(ir.Phi(join, {{other, w}, {other2, matching}}), b2, true), v);

    // Two levels are not: the middle phi does not resolve without recursion, so the outer phi stays.
    Operand* middle = ir.Phi(join, {{other, w}, {other2, inner}});
    // middle is examined with recursion off, so it sees w and inner as two defined sources and
    // stays a phi. outer is then left with w and middle, again two.
    Operand* outer = ir.Phi(join, {{other, w}, {other2, middle}});
    EXPECT_EQ(Utils::FindLastOperation(outer, b2, true), outer);
    // A nested phi that does not resolve is a defined source like any other: beside undefined
    // ones it is the answer.
    Operand* outerWithUndefined = ir.Phi(join, {{other, ir.Undef()}, {other2, middle}});
    EXPECT_EQ(Utils::FindLastOperation(outerWithUndefined, b2, true), middle);
}

// DeleteNode unlinks the node and clears its destination and sources, and goes no further: the
// definitions it read from stay in the block.
TEST(UtilsTest, DeleteNodeReleasesOnlyTheNodeItself) {
    OptIr ir;
    BasicBlock* b = ir.NewBlock();
    Operand* x = ir.Input(b, 0);
    Operand* sum = ir.Emit(b, Instruction::Add, {x, x});
    Operation* add = sum->DefiningNode()->AsOperation();
    ir.Output(b, 0, x);
    Utils::DeleteNode(add, add);
    EXPECT_EQ(add->OwnerList(), nullptr);
    // Load, add and store went in; the load and the store are left.
    EXPECT_EQ(b->Operations.Count(), 2);
    EXPECT_EQ(add->Dest(), nullptr);
    EXPECT_EQ(sum->DefiningNode(), nullptr);
    EXPECT_EQ(add->GetSource(0), nullptr);
    EXPECT_EQ(add->GetSource(1), nullptr);
    EXPECT_EQ(x->Uses().Count(), 1) << "only the store reads x now";
    EXPECT_EQ(ir.Verify(), "");
}

// Taking out d leaves c unread, so c stops counting as a reader of bb, and then bb as a reader of
// a. The walk follows definitions and crosses from block 1 into block 0.
TEST(RemoveNodeTest, DetachesTheChainThatOnlyTheNodeKeptAlive) {
    // a (block 0) -> b -> c (block 1) -> d; removing d leaves a, b and c in place, unread.
    OptIr ir;
    BasicBlock* b0 = ir.NewBlock();
    BasicBlock* b1 = ir.NewBlock();
    b0->SetNext(b1);
    Operand* a = ir.Input(b0, 0);
    Operand* bb = ir.Emit(b0, Instruction::Add, {a, ir.Const(1)});
    Operand* c = ir.Emit(b1, Instruction::Multiply, {bb, bb});
    Operation* d = ir.EmitOp(b1, Instruction::Subtract, {c, ir.Const(2)});
    ir.Return(b1);

    Optimizer::RemoveNode(b1, d);
    EXPECT_EQ(d->OwnerList(), nullptr);
    // The operations still print with their sources: what was given up is their entry in the use
    // lists, as the loop below confirms.
    EXPECT_EQ(ir.Print(),
              "block 0 -> next 1\n  %0 = Load.Input 0\n  %1 = Add %0, 1\n"
              "block 1 (preds: 0)\n  %2 = Multiply %1, %1\n  Return\n");
    for (Operand* value : {a, bb, c}) {
        EXPECT_TRUE(value->Uses().Empty());
        EXPECT_NE(value->DefiningNode()->OwnerList(), nullptr);
    }

    // The sweep deletes them as unused definitions.
    ir.Optimize();
    EXPECT_EQ(ir.Print(), "block 0 -> next 1\nblock 1 (preds: 0)\n  Return\n");
    EXPECT_EQ(ir.Verify(), "");
}

// The removed user reads old, whose definition must stay for its effect, and shared, which the
// output store reads as well. The walk has to stop at both, for different reasons.
TEST(RemoveNodeTest, StopsAtUsedValuesAndSideEffects) {
    struct Case {
        const char* name;
        Instruction inst;
    };
    const Case cases[] = {
        {"atomic add", Instruction::AtomicAdd},
        {"compare-and-swap", Instruction::AtomicCompareAndSwap},
        {"atomic xor", Instruction::AtomicXor},
        {"call", Instruction::Call},
        {"image atomic", Instruction::ImageAtomic},
    };
    for (const Case& c : cases) {
        OptIr ir;
        BasicBlock* b = ir.NewBlock();
        Operand* address = ir.Input(b, 0);
        Operand* old = ir.Emit(b, c.inst, {address, ir.Const(1)}, StorageKind::GlobalMemory);
        Operand* shared = ir.Input(b, 1);
        Operation* user = ir.EmitOp(b, Instruction::Add, {old, shared});
        ir.Output(b, 0, shared);
        ir.Return(b);

        Optimizer::RemoveNode(b, user);
        EXPECT_TRUE(old->Uses().Empty()) << c.name;
        // old has lost its last reader, but its definition still runs and needs the address, so
        // that use must not be released.
        EXPECT_EQ(address->Uses().Count(), 1) << c.name << ": the side-effect node keeps reading its sources";
        EXPECT_EQ(shared->Uses().Count(), 1) << c.name << ": the store still reads the other source";
        EXPECT_EQ(ir.Verify(), "") << c.name;

        ir.Optimize();
        // The two input loads, the side-effect operation, the store and the return remain; the
        // removed addition would be a sixth.
        EXPECT_EQ(b->Operations.Count(), 5) << c.name << "\n" << ir.Print();
        EXPECT_EQ(ir.Verify(), "") << c.name;
    }
}

TEST(RemoveNodeTest, KeepsADefinitionWithAnotherReadDestination) {
    // A shuffle yields a value and a valid flag; removing the value's only reader must not cut
    // the shuffle off its sources while the flag is still read.
    OptIr ir;
    BasicBlock* b = ir.NewBlock();
    Operand* value = ir.Input(b, 0);
    Operand* lane = ir.Input(b, 1);
    Operand* result = ir.Local();
    Operand* valid = ir.Local();
    ir.EmitMulti(b, Instruction::ShuffleXor, 0, {result, valid}, {value, lane, ir.Const(0x1C1F)});
    Operation* user = ir.EmitOp(b, Instruction::Add, {result, ir.Const(1)});
    // This read of valid is what keeps the shuffle alive once result has lost its reader, so it
    // has to be in place before the removal.
    ir.Output(b, 0, valid);
    ir.Return(b);

    Optimizer::RemoveNode(b, user);
    EXPECT_EQ(value->Uses().Count(), 1);
    EXPECT_EQ(lane->Uses().Count(), 1);
    EXPECT_EQ(ir.Verify(), "");

    ir.Optimize();
    // %2 keeps its place in the shuffle although nothing reads it, because the operation is kept
    // whole.
    EXPECT_EQ(ir.Print(), "block 0\n  %0 = Load.Input 0\n  %1 = Load.Input 1\n  %2, %3 = ShuffleXor %0, %1, 0x1c1f\n"
                          "  Store.Output 0, %3\n  Return\n");
    EXPECT_EQ(ir.Verify(), "");
}

// Both source slots hold x, so both have to be released before x counts as unread. After the sweep
// not even its load remains.
TEST(RemoveNodeTest, AReaderOfOneValueTwiceReleasesIt) {
    OptIr ir;
    BasicBlock* b = ir.NewBlock();
    Operand* x = ir.Input(b, 0);
    Operation* square = ir.EmitOp(b, Instruction::Multiply, {x, x});
    ir.Return(b);
    Optimizer::RemoveNode(b, square);
    EXPECT_TRUE(x->Uses().Empty());
    ir.Optimize();
    EXPECT_EQ(ir.Print(), "block 0\n  Return\n");
}

// The loop covers the enumeration from 1 up to Count, so an instruction added there is checked
// without a new row.
TEST(OptimizerNodeTest, HasSideEffects) {
    OptIr ir;
    BasicBlock* b = ir.NewBlock();
    for (int inst = 1; inst < static_cast<int>(Instruction::Count); inst++) {
        Instruction instruction = static_cast<Instruction>(inst);
        Operation* operation = ir.EmitOp(b, instruction, {ir.Const(0)});
        // The range goes by enumerator number. An instruction inserted before or within it shifts
        // the numbers, and this line has to follow.
        bool expected = (inst >= 3 && inst <= 12) || instruction == Instruction::Call ||
                        instruction == Instruction::ImageAtomic;
        EXPECT_EQ(Optimizer::HasSideEffects(operation), expected) << IR::InstructionName(instruction);
    }
    BasicBlock* other = ir.NewBlock();
    EXPECT_FALSE(Optimizer::HasSideEffects(ir.Phi(other, {{b, ir.Const(1)}})->DefiningNode()));
}

// DestIsLocalVar asks that there is a destination and that those present are locals; DestHasNoUses
// asks that none of them is read. An operation without a destination answers false to the first
// and true to the second.
TEST(OptimizerNodeTest, DestIsLocalVarAndDestHasNoUses) {
    OptIr ir;
    BasicBlock* b = ir.NewBlock();
    Operation* store = ir.Emit0(b, Instruction::Store, {ir.Const(0), ir.Const(1)}, StorageKind::Output);
    Operation* branch = ir.Emit0(b, Instruction::Branch, {}, StorageKind::None, ir.Label());
    Operation* local = ir.EmitOp(b, Instruction::Add, {ir.Const(1), ir.Const(2)});
    Operand* reg = OperandHelper::Register(ir.arena, 3, Graphics::Shader::Decoders::RegisterType::Gpr);
    Operation* toRegister = ir.Emit0(b, Instruction::Copy, {ir.Const(1)}, StorageKind::None, reg);
    Operand* first = ir.Local();
    Operand* second = ir.Local();
    Operation* pair = ir.EmitMulti(b, Instruction::ShuffleXor, 0, {first, second}, {ir.Const(1)});
    Operation* withHole = ir.EmitMulti(b, Instruction::ShuffleXor, 0, {nullptr, ir.Local()}, {ir.Const(1)});
    Operation* mixed = ir.EmitMulti(b, Instruction::ShuffleXor, 0, {ir.Local(), reg}, {ir.Const(1)});

    EXPECT_FALSE(Optimizer::DestIsLocalVar(store));
    EXPECT_FALSE(Optimizer::DestIsLocalVar(branch)) << "a label";
    EXPECT_TRUE(Optimizer::DestIsLocalVar(local));
    EXPECT_FALSE(Optimizer::DestIsLocalVar(toRegister));
    EXPECT_TRUE(Optimizer::DestIsLocalVar(pair));
    EXPECT_TRUE(Optimizer::DestIsLocalVar(withHole)) << "missing destinations do not count";
    EXPECT_FALSE(Optimizer::DestIsLocalVar(mixed));

    EXPECT_TRUE(Optimizer::DestHasNoUses(store));
    EXPECT_TRUE(Optimizer::DestHasNoUses(pair));
    // The order matters: pair is first seen unread, and this store then reads its second
    // destination while the first stays unread.
    ir.Output(b, 0, second);
    EXPECT_FALSE(Optimizer::DestHasNoUses(pair)) << "the second destination is read";
    EXPECT_TRUE(Optimizer::DestHasNoUses(local));
}

} // namespace
} // namespace Kestrov::OptTest
