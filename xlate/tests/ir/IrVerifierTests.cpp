// The IR verifier, which the pipeline runs between passes when asked and tests run after the
// passes they exercise, and the printer that shows the IR in its messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Failures.h"
#include "IrTestUtil.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "Shader/IntermediateRepresentation/IrVerifier.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"
#include "Shader/Translation/IrCheck.h"
#include "Shader/Translation/Optimizations/Optimizer.h"

namespace Kestrov::IrTest {
namespace {

using namespace Graphics::Shader::IntermediateRepresentation;
using Tr::ControlFlowGraph;
using Tr::EmitterContext;

// One block under construction; the nodes are appended in order.
struct OneBlock {
    OneBlock() { block = arena.New<BasicBlock>(0); }

    Operand* Op(Instruction inst, std::initializer_list<Operand*> sources) {
        Operand* dest = OperandHelper::LocalVariable(arena);
        block->Operations.AddLast(arena.New<Operation>(inst, dest, sources));
        return dest;
    }
    Operation* Sink(Instruction inst, std::initializer_list<Operand*> sources) {
        Operation* operation = arena.New<Operation>(inst, static_cast<Operand*>(nullptr), sources);
        block->Operations.AddLast(operation);
        return operation;
    }
    Operand* K(int value) { return OperandHelper::Constant(arena, value); }
    Operand* Input() { return Op(Instruction::Load, {K(0)}); }
    std::vector<std::string> Verify(IrVerifyOptions options = {.Ssa = true}) const {
        BasicBlock* const blocks[] = {block};
        return VerifyIr(blocks, options);
    }

    Arena arena;
    BasicBlock* block;
};

using Problems = std::vector<std::string>;

TEST(IrVerifierTest, FindsBrokenLinksInIrOrder) {
    Arena arena;
    EmitterContext c(arena);
    Operand* x = c.Load(StorageKind::Input, 0);
    Operand* y = c.IAdd(x, x);
    c.Copy(c.Register(R(1)), y);
    c.Return();
    ControlFlowGraph cfg = ControlFlowGraph::Create(arena, c.GetOperations());
    EXPECT_EQ(VerifyIrText(cfg.Blocks), "");
    EXPECT_EQ(VerifyIrText(cfg.Blocks, {.Ssa = true}), "block 0 node 2: register destination left\n");

    // A reader outside the function, and a second write of a local.
    auto* stray = arena.New<Operation>(Instruction::Negate, nullptr, std::initializer_list<Operand*>{x});
    (void)stray;
    auto* twice = arena.New<Operation>(Instruction::Copy, y, std::initializer_list<Operand*>{x});
    cfg.Blocks[0]->Append(twice);
    EXPECT_EQ(VerifyIr(cfg.Blocks, {.Ssa = true}),
              (Problems{"block 0 node 1: writes a local whose definition is another node",
                        "block 0 node 2: register destination left", "a local's uses name a node outside the function",
                        "a local is written 2 times"}));

    cfg.Blocks[0]->Index = 3;
    EXPECT_EQ(VerifyIr(cfg.Blocks).front(), "block 0: Index is 3");
}

TEST(IrVerifierTest, PhiSourcesComeFromBlocksOfTheFunction) {
    Arena arena;
    auto* entry = arena.New<BasicBlock>(0);
    auto* join = arena.New<BasicBlock>(1);
    auto* elsewhere = arena.New<BasicBlock>(0);
    entry->SetNext(join);
    Operand* x = OperandHelper::LocalVariable(arena);
    entry->Operations.AddLast(arena.New<Operation>(Instruction::Load, x, std::initializer_list<Operand*>{}));
    auto* phi = arena.New<PhiNode>(OperandHelper::LocalVariable(arena));
    phi->AddSource(entry, x);
    join->Operations.AddLast(phi);
    BasicBlock* const blocks[] = {entry, join};
    EXPECT_EQ(VerifyIrText(blocks, {.Ssa = true}), "");
    phi->AddSource(elsewhere, x);
    EXPECT_EQ(VerifyIrText(blocks, {.Ssa = true}), "block 1: phi at node 0 names a block outside the function\n");
}

// A call passes its callee's out-arguments as sources after the in-arguments; the callee writes
// them, so in SSA form they need no other definition and may have no second one.
TEST(IrVerifierTest, CallOutArgumentsAreWrittenByTheCall) {
    struct Row {
        const char* name;
        int inArguments;     // of the callee; -1: the callee is not known
        bool definedBefore;  // the second argument also has a definition of its own
        Problems expected;
    };
    const Row rows[] = {
        {"known callee, one in-argument", 1, false, {}},
        {"unknown callee: an undefined local is taken as an out-argument", -1, false, {}},
        {"known callee reading both", 2, false, {"a local is read but never defined"}},
        {"out-argument with a definition", 1, true, {"a local is written 2 times"}},
        {"unknown callee, defined argument", -1, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OneBlock b;
        Operand* in = b.Input();
        Operand* out = row.definedBefore ? b.Input() : OperandHelper::LocalVariable(b.arena);
        b.Sink(Instruction::Call, {b.K(1), in, out});
        b.Sink(Instruction::Store, {b.K(0), out});
        b.Sink(Instruction::Return, {});
        std::vector<Function*> functions = {nullptr, nullptr};
        if (row.inArguments >= 0) {
            functions[1] = b.arena.New<Function>(std::vector<BasicBlock*>{}, "helper", false, row.inArguments,
                                                 2 - row.inArguments);
        }
        EXPECT_EQ(b.Verify({.Ssa = true, .Functions = functions}), row.expected);
    }
}

// The optimiser's removals leave the definitions that they orphan in place, detached from their
// sources, for its next sweep; between a pass and that sweep the check lets them be.
TEST(IrVerifierTest, UnusedDefinitionsMayBeDetachedBeforeTheSweep) {
    using Tr::IrCheck;
    using Tr::Optimizations::Optimizer;
    struct Row {
        const char* name;
        void (*change)(OneBlock& b, Operand* x, Operation* add, Operation* store);
        Problems strict;
        Problems beforeSweep;
    };
    const Problems detached = {"block 0 node 1: reads a local 2 times but its uses record 0"};
    const Row rows[] = {
        {"sound", [](OneBlock&, Operand*, Operation*, Operation*) {}, {}, {}},
        {"the reader removed: its orphaned definition stays detached",
         [](OneBlock& b, Operand*, Operation*, Operation* store) { Optimizer::RemoveNode(b.block, store); },
         detached, {}},
        {"detached from one read only",
         [](OneBlock&, Operand* x, Operation* add, Operation* store) {
             store->SetSource(1, x);
             x->DetachUse(add);
         },
         {"block 0 node 1: reads a local 2 times but its uses record 1"},
         {"block 0 node 1: reads a local 2 times but its uses record 1"}},
        {"detached but still read",
         [](OneBlock&, Operand* x, Operation* add, Operation*) {
             x->DetachUse(add);
             x->DetachUse(add);
         },
         detached, detached},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OneBlock b;
        Operand* x = b.Input();
        Operand* sum = b.Op(Instruction::Add, {x, x});
        auto* add = sum->DefiningNode()->AsOperation();
        Operation* store = b.Sink(Instruction::Store, {b.K(0), sum});
        b.Sink(Instruction::Return, {});
        row.change(b, x, add, store);
        EXPECT_EQ(b.Verify(IrCheck::Ssa), row.strict);
        EXPECT_EQ(b.Verify(IrCheck::SsaBeforeSweep), row.beforeSweep);
    }
}

// A pass that runs block by block is checked only when it changed the block it was given, and the
// message names that block.
TEST(IrCheckTest, BlockWatchChecksAfterAChangeOfItsBlock) {
    OneBlock b;
    Operand* x = b.Input();
    b.Sink(Instruction::Store, {b.K(0), x});
    BasicBlock* const blocks[] = {b.block};
    // A reader in no block: the function is already broken.
    b.arena.New<Operation>(Instruction::Negate, OperandHelper::LocalVariable(b.arena), std::initializer_list<Operand*>{x});

    Tr::IrCheck off;
    Tr::IrCheck check{true, "fun1"};
    Tr::IrCheck::BlockWatch quiet = off.Watch(b.block);
    Tr::IrCheck::BlockWatch watch = check.Watch(b.block);
    EXPECT_NO_THROW(watch.After("Unchanged", blocks)) << "the block did not change";
    b.Sink(Instruction::Return, {});
    EXPECT_NO_THROW(quiet.After("Switched off", blocks));
    try {
        watch.After("Appending", blocks);
        ADD_FAILURE() << "no failure";
    } catch (const InvalidOperationException& failure) {
        std::string message = failure.what();
        EXPECT_EQ(message.substr(0, message.find('\n')),
                  "IR check after Appending (block 0): fun1: a local's uses name a node outside the function");
    }
    EXPECT_THROW(check.After("Anything", blocks), InvalidOperationException);
}

TEST(IrPrinterTest, OperandForms) {
    Arena arena;
    EmitterContext c(arena);
    Operand* sources[] = {c.Constant(1024), c.Constant(1025), c.Constant(-1024), c.Constant(-1025),
                          OperandHelper::ConstantBuffer(arena, 3, 17), OperandHelper::Argument(arena, 2),
                          c.Register(CC(1)), c.Register(P(2)), OperandHelper::Undefined(arena)};
    Operation* op = arena.New<Operation>(Instruction::Maximum | Instruction::FP64, nullptr, Operation::Operands(sources));
    op->ForcePrecise = true;
    EXPECT_EQ(PrintOperations(std::vector<Operation*>{op}),
              "Maximum.FP64 precise 1024, 0x401, -1024, 0xfffffbff, cb3[17], a2, CC1, P2, undef\n");
}

} // namespace
} // namespace Kestrov::IrTest
