// Expression propagation, dead assignment removal and empty block removal.
#include "Shader/StructuredIr/AstHelper.h"
#include "Shader/StructuredIr/AstOptimizer.h"
#include "common/AstInterpreter.h"
#include "common/AstPrinter.h"
#include "common/IrInterpreter.h"
#include "structured/StructuringFixture.h"

namespace Kestrov::StructuredTests {
namespace {

using Graphics::Shader::Translation::AggregateType;
using SIR::AstBlockType;
using SIR::IAstNode;
using TestKit::PrintAst;

// Builds one function's tree directly and runs the optimiser over it.
class AstOptimizerTest : public StructuringFixture {
protected:
    // Has to run before Var, Main or Optimized, which all go through context_, null until then. A
    // later call replaces the context with one that holds a new empty fun0, so a test can build
    // several programs in turn on the one arena.
    SIR::StructuredProgramContext& Context(bool debug = false) {
        context_ = arena.New<SIR::StructuredProgramContext>(arena, attributeUsage, definitions, bindings, debug);
        context_->EnterFunction(1, "fun0", AggregateType::Void, {}, {});
        return *context_;
    }
    SIR::AstOperand* Var() { return context_->NewTemp(AggregateType::S32); }
    SIR::AstOperand* C(int value) { return arena.New<SIR::AstOperand>(IR::OperandType::Constant, value); }
    SIR::AstOperation* Expr(Instruction inst, std::initializer_list<IAstNode*> sources) {
        return arena.New<SIR::AstOperation>(inst, sources);
    }
    SIR::AstOperation* LoadMem(int address) {
        IAstNode* sources[] = {C(address)};
        return arena.New<SIR::AstOperation>(Instruction::Load, StorageKind::LocalMemory, false,
                                            SIR::AstOperation::Sources(sources), 1);
    }
    // Source 0 is the address and source 1 the value. The tests use these stores as the visible
    // reads of a local: the optimiser leaves every one in place, so the printed value shows
    // whether an expression moved into it.
    SIR::AstOperation* StoreMem(int address, IAstNode* value) {
        IAstNode* sources[] = {C(address), value};
        return arena.New<SIR::AstOperation>(Instruction::Store, StorageKind::LocalMemory, false,
                                            SIR::AstOperation::Sources(sources), 2);
    }
    void Add(SIR::AstBlock* block, IAstNode* statement) { block->AddLast(statement); }
    void Assign(SIR::AstBlock* block, SIR::AstOperand* dest, IAstNode* source) {
        block->AddLast(arena.New<SIR::AstAssignment>(dest, source));
    }
    SIR::AstBlock* Main() { return context_->CurrentFunction->MainBlock; }
    // The optimiser changes the tree in place, so after this call Main() and the function's Locals
    // show the result too. The text begins with the signature line of the function.
    std::string Optimized() {
        SIR::AstOptimizer::Optimize(*context_);
        return PrintAst(*context_->CurrentFunction);
    }

    SIR::StructuredProgramContext* context_ = nullptr;
};

// Each row assigns one expression to a local and reads it from a number of stores. The expected
// text then shows the expression either inside the stores or still assigned to %0.
TEST_F(AstOptimizerTest, PropagationRules) {
    struct Row {
        const char* name;
        Instruction inst;
        int sources; // reads a0, or a0 and a1
        int uses;
        const char* expected;
        // Each use reads the variable this many times (a multiplication of it by itself).
        int readsPerUse = 1;
    };
    const Row rows[] = {
        {"single use of a binary expression moves", Instruction::Add, 2, 1, "  Store.LocalMemory(0, Add(a0, a1))\n"},
        {"several uses of a binary expression stay", Instruction::Add, 2, 2,
         "  %0 = Add(a0, a1)\n  Store.LocalMemory(0, %0)\n  Store.LocalMemory(1, %0)\n"},
        {"unary expression moves into every use", Instruction::Negate, 1, 3,
         "  Store.LocalMemory(0, Negate(a0))\n  Store.LocalMemory(1, Negate(a0))\n  Store.LocalMemory(2, Negate(a0))\n"},
        {"Floor is unary", Instruction::Floor, 1, 2, "  Store.LocalMemory(0, Floor(a0))\n  Store.LocalMemory(1, Floor(a0))\n"},
        {"Ceiling is listed with two sources", Instruction::Ceiling, 1, 2,
         "  %0 = Ceiling(a0)\n  Store.LocalMemory(0, %0)\n  Store.LocalMemory(1, %0)\n"},
        {"a call result stays", Instruction::Call, 1, 1, "  %0 = Call(a0)\n  Store.LocalMemory(0, %0)\n"},
        {"an atomic result stays", Instruction::AtomicAdd, 2, 1, "  %0 = AtomicAdd(a0, a1)\n  Store.LocalMemory(0, %0)\n"},
        {"an unused atomic result stays", Instruction::AtomicAdd, 2, 0, "  %0 = AtomicAdd(a0, a1)\n"},
        {"an unused result goes", Instruction::Add, 2, 0, ""},
        // Moved into both places, a chain of such squares would be generated 2^n times over.
        {"one use reading a binary expression twice stays", Instruction::Add, 2, 1,
         "  %0 = Add(a0, a1)\n  Store.LocalMemory(0, Multiply(%0, %0))\n", 2},
        {"one use reading a unary expression twice shares it", Instruction::Negate, 1, 1,
         "  Store.LocalMemory(0, Multiply(Negate(a0), Negate(a0)))\n", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new function for each row, so that no statement or local of the row before is left to
        // be printed or counted as a read.
        Context();
        auto* a0 = arena.New<SIR::AstOperand>(IR::OperandType::Argument, 0);
        auto* a1 = arena.New<SIR::AstOperand>(IR::OperandType::Argument, 1);
        SIR::AstOperand* t = Var();
        // The Ceiling row builds its node with one source, just as the Floor row does, yet with
        // two uses Ceiling stays and Floor moves. The instruction decides whether an expression
        // counts as unary, not the number of sources on the node.
        Assign(Main(), t, row.sources == 1 ? Expr(row.inst, {a0}) : Expr(row.inst, {a0, a1}));
        for (int i = 0; i < row.uses; i++) {
            // With two reads per use the local is both sources of one Multiply: a single
            // statement, but two reads. That is enough to keep Add(a0, a1) in %0. The cast gives
            // both arms of the conditional one type, since operand and operation pointers have no
            // common one.
            Add(Main(), StoreMem(i, row.readsPerUse == 1 ? static_cast<IAstNode*>(t) : Expr(Instruction::Multiply, {t, t})));
        }
        EXPECT_EQ(Optimized(), std::string("function fun0 () -> Void\n") + row.expected);
        // A local has to stay declared exactly when its assignment does. The expected text tells
        // which: "%0 =" is in it for the rows that keep the assignment, and in the others the
        // local must be gone from Locals.
        bool kept = std::string(row.expected).find("%0 =") != std::string::npos;
        EXPECT_EQ(context_->CurrentFunction->Locals.Contains(t), kept);
    }
}

// Printed text cannot tell one shared node from two equal copies, so this test compares pointers.
// A pass that later changes such a node changes it for every statement that reads it.
TEST_F(AstOptimizerTest, SharedUnaryExpressionIsOneNode) {
    Context();
    SIR::AstOperand* t = Var();
    Assign(Main(), t, Expr(Instruction::Negate, {arena.New<SIR::AstOperand>(IR::OperandType::Argument, 0)}));
    Add(Main(), StoreMem(0, t));
    Add(Main(), StoreMem(1, t));
    Optimized();
    // First() is the store to cell 0 only because the assignment that stood before it has been
    // removed.
    IAstNode* first = SIR::AsOperation(Main()->First())->GetSource(1);
    IAstNode* second = SIR::AsOperation(Main()->Last())->GetSource(1);
    EXPECT_EQ(first, second);
}

TEST_F(AstOptimizerTest, LocalsWithTwoDefinitionsStay) {
    // A goto flag has two definitions: never propagated, its assignments stay while read; a
    // reassigned local that nobody reads still loses its assignments.
    Context();
    SIR::AstOperand* flag = Var();
    SIR::AstOperand* dead = Var();
    Assign(Main(), flag, C(0));
    // Nothing reads this local, so both of its assignments go, and it takes no number in the
    // expected text.
    Assign(Main(), dead, C(1));
    Assign(Main(), flag, C(-1));
    Assign(Main(), dead, C(2));
    // The block's condition is the only read of the flag, and it is enough to keep both
    // assignments, even the 0 that is overwritten before the read. Moving either constant into the
    // condition would ignore the other definition.
    Add(Main(), arena.New<SIR::AstBlock>(AstBlockType::If, flag));
    // The body needs a statement, or the block would be removed as empty and the read of the flag
    // with it.
    SIR::AsBlock(Main()->Last())->AddLast(StoreMem(0, C(5)));
    EXPECT_EQ(Optimized(), "function fun0 () -> Void\n"
                           "  %0 = 0\n"
                           "  %0 = -1\n"
                           "  if %0 {\n"
                           "    Store.LocalMemory(0, 5)\n"
                           "  }\n");
}

TEST_F(AstOptimizerTest, EmptyBlocks) {
    // if (c) {} else { S } becomes if (!c) { S }; an empty else goes; an empty loop stays; a
    // block that only empties when a nested block goes stays. Also in debug mode, which keeps
    // every assignment.
    Context(true);
    auto* c = arena.New<SIR::AstOperand>(IR::OperandType::Argument, 0);
    SIR::AstOperand* t = Var();
    // A binary expression with two reads, one in each of the stores below, so both of them print
    // %0.
    Assign(Main(), t, Expr(Instruction::Add, {c, c}));
    auto* emptyIf = arena.New<SIR::AstBlock>(AstBlockType::If, c);
    auto* fullElse = arena.New<SIR::AstBlock>(AstBlockType::Else);
    auto* fullIf = arena.New<SIR::AstBlock>(AstBlockType::If, c);
    auto* emptyElse = arena.New<SIR::AstBlock>(AstBlockType::Else);
    auto* loop = arena.New<SIR::AstBlock>(AstBlockType::DoWhile, c);
    auto* outer = arena.New<SIR::AstBlock>(AstBlockType::If, c);
    auto* inner = arena.New<SIR::AstBlock>(AstBlockType::If, c);
    // An else block belongs to the if block right before it, so the order of these additions makes
    // the pairs: emptyIf with fullElse, then fullIf with emptyElse.
    Add(Main(), emptyIf);
    Add(Main(), fullElse);
    fullElse->AddLast(StoreMem(1, t));
    Add(Main(), fullIf);
    fullIf->AddLast(StoreMem(2, t));
    Add(Main(), emptyElse);
    Add(Main(), loop);
    Add(Main(), outer);
    // When the optimiser looks at outer it still holds inner, so it is not empty. Inner is then
    // removed and outer is not looked at again, which leaves the bare "if a0" at the end of the
    // expected text.
    outer->AddLast(inner);
    EXPECT_EQ(Optimized(), "function fun0 () -> Void\n"
                           "  %0 = Add(a0, a0)\n"
                           "  if LogicalNot(a0) {\n"
                           "    Store.LocalMemory(1, %0)\n"
                           "  }\n"
                           "  if a0 {\n"
                           "    Store.LocalMemory(2, %0)\n"
                           "  }\n"
                           "  do {\n"
                           "  } while a0\n"
                           "  if a0 {\n"
                           "  }\n");
}

// The expressions that must not move, each with the program that shows why.
TEST_F(AstOptimizerTest, MemoryReadsStayBeforeStores) {
    Context();
    SIR::AstOperand* t = Var();
    SIR::AstOperand* u = Var();
    // Read once, like the two loads after it, so the number of uses would let it move. Moved into
    // the store to cell 2, it would run after cell 0 was set to 9 and give 9 instead of the old
    // value.
    Assign(Main(), t, LoadMem(0));
    Assign(Main(), u, LoadMem(1));
    Add(Main(), StoreMem(0, C(9)));
    Add(Main(), StoreMem(2, t)); // must see the value from before the store to cell 0
    auto* block = arena.New<SIR::AstBlock>(AstBlockType::If, arena.New<SIR::AstOperand>(IR::OperandType::Argument, 0));
    Add(Main(), block);
    block->AddLast(StoreMem(3, u)); // a load does not move into another block
    SIR::AstOperand* v = Var();
    // The counterpart to the two loads above: the same kind of expression with one use, but its
    // store follows at once in the same block, so the load ends up inside it.
    Assign(Main(), v, LoadMem(4));
    Add(Main(), StoreMem(5, v)); // nothing in between: moves
    Optimized();
    EXPECT_EQ(PrintAst(*context_->CurrentFunction), "function fun0 () -> Void\n"
                                                    "  %0 = Load.LocalMemory(0)\n"
                                                    "  %1 = Load.LocalMemory(1)\n"
                                                    "  Store.LocalMemory(0, 9)\n"
                                                    "  Store.LocalMemory(2, %0)\n"
                                                    "  if a0 {\n"
                                                    "    Store.LocalMemory(3, %1)\n"
                                                    "  }\n"
                                                    "  Store.LocalMemory(5, Load.LocalMemory(4))\n");
}

// Five values are each read once, inside an if block. The number of uses would let all of them
// move, so only the kind of operation decides which stay outside.
TEST_F(AstOptimizerTest, ConvergentOperationsStayWhereTheyRan) {
    Context();
    auto* p = arena.New<SIR::AstOperand>(IR::OperandType::Argument, 0);
    SIR::AstOperand* vote = Var();
    SIR::AstOperand* derivative = Var();
    SIR::AstOperand* constant = Var();
    // A vote depends on which invocations take part. Inside the if block only those with a0 set
    // would vote, and the result could change.
    Assign(Main(), vote, Expr(Instruction::VoteAny, {p}));
    // A derivative compares neighbouring invocations, so it must run where they all run. FP32 is
    // combined into the instruction value, and the operation has to be recognised with that
    // modifier present.
    Assign(Main(), derivative, Expr(Instruction::Ddx | Instruction::FP32, {p}));
    IAstNode* cb[] = {C(7)};
    // The program cannot write a constant buffer, so the read gives the same value in either
    // place. Its local disappears, which is why the sample that stays is printed as %2 although
    // its local was made fourth.
    Assign(Main(), constant, arena.New<SIR::AstOperation>(Instruction::Load, StorageKind::ConstantBuffer, false,
                                                          SIR::AstOperation::Sources(cb), 1));
    // The two samples differ in their flags alone, and the printer does not show those. In the
    // expected text only the position tells them apart.
    auto sample = [&](IR::TextureFlags flags) {
        IAstNode* coordinates[] = {p};
        return arena.New<SIR::AstTextureOperation>(Instruction::TextureSample, Graphics::Shader::SamplerType::Texture2D,
                                                   Graphics::Shader::TextureFormat::Unknown, flags, 0, 1, -1, -1, 1,
                                                   SIR::AstOperation::Sources(coordinates));
    };
    SIR::AstOperand* implicitLod = Var();
    SIR::AstOperand* explicitLod = Var();
    // A bias is added to a level that the hardware derives from neighbouring invocations, so this
    // sample is bound to its place as a derivative is. With LodLevel the level is given and no
    // neighbour matters.
    Assign(Main(), implicitLod, sample(IR::TextureFlags::LodBias));
    Assign(Main(), explicitLod, sample(IR::TextureFlags::LodLevel));
    auto* block = arena.New<SIR::AstBlock>(AstBlockType::If, p);
    Add(Main(), block);
    block->AddLast(StoreMem(0, vote));
    block->AddLast(StoreMem(1, derivative));
    block->AddLast(StoreMem(2, constant)); // a constant-buffer read may move anywhere
    block->AddLast(StoreMem(3, implicitLod));
    block->AddLast(StoreMem(4, explicitLod)); // a sample at an explicit level may move too
    EXPECT_EQ(Optimized(), "function fun0 () -> Void\n"
                           "  %0 = VoteAny(a0)\n"
                           "  %1 = Ddx.FP32(a0)\n"
                           "  %2 = TextureSample[1]{0, 1}(a0)\n"
                           "  if a0 {\n"
                           "    Store.LocalMemory(0, %0)\n"
                           "    Store.LocalMemory(1, %1)\n"
                           "    Store.LocalMemory(2, Load.ConstantBuffer(7))\n"
                           "    Store.LocalMemory(3, %2)\n"
                           "    Store.LocalMemory(4, TextureSample[1]{0, 1}(a0))\n"
                           "  }\n");
}

// The loop prev, a, b := a, b, a + b, left from its tail. After phi removal each phi has a
// temporary that the tail writes last, so the exit must read prev itself: its temporary already
// holds the new value.
TEST_F(AstOptimizerTest, PhiSwapKeepsTheValueFromBeforeTheCopies) {
    auto b = Blocks(4);
    FallThrough(b);
    IR::Operand* a0 = Load(b[0], 0);
    IR::Operand* b0 = Load(b[0], 1);
    IR::Operand* prev = Local();
    IR::Operand* a = Local();
    IR::Operand* bb = Local();
    IR::Operand* n = Local();
    IR::Operand* sum = Local();
    IR::Operand* n1 = Local();
    // The phis of a block take their values together: prev gets the a of the pass before, not the
    // one that the next phi sets. Copying bb to a first and then a to prev would lose that value.
    Phi(b[1], prev, {{b[0], Const(0)}, {b[2], a}});
    Phi(b[1], a, {{b[0], a0}, {b[2], bb}});
    Phi(b[1], bb, {{b[0], b0}, {b[2], sum}});
    // n counts 5, 4, 3, 2, 1 and the loop repeats while n - 1 is above 0, so the body runs five
    // times. With x and y loaded at the start, prev is 0, x, y, x + y and then x + 2y, which is
    // what the exit must store. Its temporary holds 2x + 3y by then.
    Phi(b[1], n, {{b[0], Const(5)}, {b[2], n1}});
    Op(b[2], Instruction::Add, sum, {a, bb});
    Op(b[2], Instruction::Subtract, n1, {n, Const(1)});
    IR::Operand* again = Local();
    Op(b[2], Instruction::CompareGreater, again, {n1, Const(0)});
    Branch(b[2], Instruction::BranchIfTrue, b[1], again, b[3]);
    Store(b[3], 3, prev);
    IR::Function* f = Function(b);
    // The reference result is taken before Structure gets the same function, because structuring
    // replaces the phis. Both runs use one seed, so their results can be compared.
    TestKit::IrRunResult expected = TestKit::RunIr({{f->Blocks}}, {.Seed = 11});
    SIR::StructuredProgramInfo* info = Structure({f});
    EXPECT_EQ(TestKit::RunAst(*info, {.Seed = 11}), expected) << PrintAst(*info);
}

} // namespace
} // namespace Kestrov::StructuredTests
