/*
 * Checks how the registers that functions share become explicit call arguments. RunPass takes a
 * function's control flow graph, reports which registers it needs on entry and hands back on
 * return, and inserts the copies between registers and argument slots. FixupCalls then extends
 * call operations with the registers of their callee, and RunPassAndFixupCalls does both over a
 * whole program. Small emit helpers build the input, and results are compared as register names,
 * as printed IR and, for whole programs, by interpreting the IR. Function indices tie it together:
 * a call names its callee by position in the list of graphs or usages.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Common/Failures.h"
#include "IrTestUtil.h"
#include "Shader/Translation/RegisterUsage.h"
#include "common/IrInterpreter.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "common/IrRandomProgram.h"
#include "Shader/IntermediateRepresentation/IrVerifier.h"

namespace Kestrov::IrTest {
namespace {

using namespace Graphics::Shader::IntermediateRepresentation;
using Tr::ControlFlowGraph;
using Tr::EmitterContext;
using Tr::RegisterUsage;
using Usage = RegisterUsage::FunctionRegisterUsage;

// The callee's index is the only source and the destination is null, so the call carries no
// registers until the fixup appends them.
void Call(EmitterContext& c, int function) {
    Operand* sources[] = {c.Constant(function)};
    c.AddOperation(c.GetArena().New<Operation>(Instruction::Call, nullptr, Operation::Operands(sources)));
}

void Write(EmitterContext& c, Register reg, int value) {
    Operand* constant = c.Constant(value);
    c.Copy(c.Register(reg), constant);
}

// Storing the value to an output gives the register a reader and makes what was read visible in an
// interpreter trace.
void Read(EmitterContext& c, Register reg, int output) {
    Operand* value = c.Register(reg);
    c.Store(StorageKind::Output, output, value);
}

// Keeps the order of the list, so comparing the text also checks the order of the arguments. An
// empty list gives an empty string.
std::string Names(const std::vector<Register>& regs) {
    std::string text;
    for (Register reg : regs) {
        const char* prefix = reg.Type == RegisterType::Gpr ? "R" : reg.Type == RegisterType::Predicate ? "P" : "CC";
        text += (text.empty() ? "" : " ") + std::string(prefix) + std::to_string(reg.Index);
    }
    return text;
}

// A register is an input if some path reads it before writing it, or if it is an output that some
// path leaves unwritten. The second rule exists because a return hands back the outputs whichever
// path led there, so the old value has to come in first.
TEST(RegisterUsageTest, Callees) {
    struct Case {
        const char* name;
        void (*emit)(EmitterContext&);
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"reads R2, writes R0", [](EmitterContext& c) { Read(c, R(2), 0); Write(c, R(0), 1); c.Return(); }, "R2", "R0"},
        {"writes R1 on one branch only: it passes through",
         [](EmitterContext& c) {
             // When the branch to skip is taken, R1 still holds the caller's value at the return,
             // so R1 must be an input as well as an output.
             Operand* skip = c.Label();
             Operand* p = c.Load(StorageKind::Input, 0);
             c.BranchIfTrue(skip, p);
             Write(c, R(1), 5);
             c.MarkLabel(skip);
             c.Return();
         },
         "R1", "R1"},
        {"writes R1 on every path: out only",
         [](EmitterContext& c) {
             // Both paths write R1 before their own return, so the incoming value can never be
             // seen and R1 stays out of the inputs.
             Operand* other = c.Label();
             Operand* p = c.Load(StorageKind::Input, 0);
             c.BranchIfTrue(other, p);
             Write(c, R(1), 5);
             c.Return();
             c.MarkLabel(other);
             Write(c, R(1), 6);
             c.Return();
         },
         "", "R1"},
        {"predicates and flags follow the general registers",
         [](EmitterContext& c) { Read(c, CC(1), 0); Read(c, P(3), 1); Read(c, R(200), 2); Write(c, P(0), -1); Write(c, R(64), 1); c.Return(); },
         "R200 P3 CC1", "R64 P0"},
        {"a loop back to the function start still receives its inputs",
         [](EmitterContext& c) {
             // The label stands before the first instruction, so the loop returns to the very
             // start. The first iteration reads the caller's R1 and R2; later ones must read the
             // sum left in R1, not the argument again.
             Operand* head = c.Label();
             c.MarkLabel(head);
             Operand* r1 = c.Register(R(1));
             Operand* r2 = c.Register(R(2));
             Operand* sum = c.IAdd(r1, r2);
             c.Copy(c.Register(R(1)), sum);
             Operand* ten = c.Constant(10);
             Operand* more = c.ICompareLess(c.Register(R(1)), ten);
             c.BranchIfTrue(head, more);
             c.Return();
         },
         "R1 R2", "R1"},
        {"a read after the write in the same block is no input",
         [](EmitterContext& c) { Write(c, R(3), 1); Read(c, R(3), 0); c.Return(); }, "", "R3"},
    };
    for (const Case& c : cases) {
        Arena arena;
        EmitterContext context(arena);
        c.emit(context);
        ControlFlowGraph cfg = ControlFlowGraph::Create(arena, context.GetOperations());
        Usage usage = RegisterUsage::RunPass(arena, cfg);
        EXPECT_EQ(Names(usage.InArguments), c.in) << c.name;
        EXPECT_EQ(Names(usage.OutArguments), c.out) << c.name;
        // The pass edits the graph it is given, so the blocks are verified afterwards. Registers
        // are still present, hence no SSA option.
        EXPECT_EQ(VerifyIrText(cfg.Blocks), "") << c.name;
    }
}

// Argument slots number the inputs first and the outputs after them. With inputs R0, R2 and P1 in
// a0 to a2, the outputs R0 and P1 land in a3 and a4.
TEST(RegisterUsageTest, ArgumentCopiesAndCallFixup) {
    Arena arena;
    EmitterContext callee(arena);
    Operand* other = callee.Label();
    Operand* p = callee.Load(StorageKind::Input, 0);
    callee.BranchIfTrue(other, p);
    Read(callee, R(2), 0);
    Write(callee, R(0), 1);
    callee.Return();
    callee.MarkLabel(other);
    Write(callee, P(1), -1);
    callee.Return();
    ControlFlowGraph cfg = ControlFlowGraph::Create(arena, callee.GetOperations());
    Usage usage = RegisterUsage::RunPass(arena, cfg);
    // R0 and P1 are written on some paths only, so they are loaded too; both returns store both.
    EXPECT_EQ(PrintIr(cfg.Blocks),
              "block 0 -> next 1, branch 2\n"
              "  R0 = Copy a0\n  R2 = Copy a1\n  P1 = Copy a2\n"
              "  %0 = Load.Input 0\n  BranchIfTrue L0, %0\n"
              "block 1 (preds: 0)\n  Store.Output 0, R2\n  R0 = Copy 1\n  a3 = Copy R0\n  a4 = Copy P1\n  Return\n"
              "block 2 (preds: 0)\n  P1 = Copy -1\n  a3 = Copy R0\n  a4 = Copy P1\n  Return\n");
    EXPECT_EQ(Names(usage.InArguments), "R0 R2 P1");
    EXPECT_EQ(Names(usage.OutArguments), "R0 P1");

    EmitterContext caller(arena);
    Call(caller, 1);
    caller.Return();
    ControlFlowGraph main = ControlFlowGraph::Create(arena, caller.GetOperations());
    // Indexed by function: the entry at 0 has an empty usage, and Call 1 looks up the callee's
    // usage at 1.
    std::vector<Usage> usages{Usage{}, usage};
    RegisterUsage::FixupCalls(arena, main.Blocks, usages);
    // The callee index stays the first source, with the input registers behind it. The outputs
    // become destinations after the first slot, which stays empty and prints as an underscore.
    EXPECT_EQ(PrintIr(main.Blocks), "block 0\n  _, R0, P1 = Call 1, R0, R2, P1\n  Return\n");
    // A call that carries its arguments already is left alone.
    RegisterUsage::FixupCalls(arena, main.Blocks, usages);
    EXPECT_EQ(PrintIr(main.Blocks), "block 0\n  _, R0, P1 = Call 1, R0, R2, P1\n  Return\n");
}

// A mask has six 64-bit words: 0 to 3 for general registers, 4 for predicates and 5 for flags.
// R200 is in word 3 at bit 8, since 200 = 3 * 64 + 8.
TEST(RegisterUsageTest, Masks) {
    using Mask = RegisterUsage::RegisterMask;
    struct Case {
        Register reg;
        int word;
        int bit;
    };
    const Case cases[] = {{R(0), 0, 0}, {R(63), 0, 63}, {R(64), 1, 0}, {R(200), 3, 8}, {R(255), 3, 63},
                          {P(6), 4, 6}, {CC(2), 5, 2}};
    for (const Case& c : cases) {
        Mask mask = RegisterUsage::GetMask(c.reg);
        // Looks at all six words, so a stray bit outside the expected word fails too.
        for (int word = 0; word < 6; word++) {
            EXPECT_EQ(mask.GetMask(word), word == c.word ? uint64_t{1} << c.bit : 0) << c.reg.Index << " word " << word;
        }
    }
    // Index 256 would fall in word 4, which belongs to the predicates, so it must throw rather
    // than alias one of them.
    EXPECT_THROW(RegisterUsage::GetMask(R(256)), IndexOutOfRangeException);
    EXPECT_EQ(RegisterUsage::GetMask(Register(1, static_cast<RegisterType>(7))), Mask{});
    EXPECT_THROW(Mask{}.GetMask(6), ArgumentOutOfRangeException);
    EXPECT_THROW(Mask{}.GetMask(-1), ArgumentOutOfRangeException);
    Mask a = RegisterUsage::GetMask(R(1)) | RegisterUsage::GetMask(P(1));
    EXPECT_EQ(a & ~RegisterUsage::GetMask(R(1)), RegisterUsage::GetMask(P(1)));
    EXPECT_EQ((~Mask{}), Mask::All());

    struct Word {
        int word;
        RegisterType type;
        int base;
    };
    // The base is the index of the register at bit 0 of the word, so word 3 gives 3 * 64 = 192.
    // Word 9 lies past the last mask word and still maps to flags.
    const Word words[] = {{0, RegisterType::Gpr, 0},       {3, RegisterType::Gpr, 192}, {4, RegisterType::Predicate, 0},
                          {5, RegisterType::Flag, 0},      {9, RegisterType::Flag, 0}};
    for (const Word& w : words) {
        RegisterType type;
        int base;
        RegisterUsage::GetRegTypeAndBaseIndex(w.word, type, base);
        EXPECT_EQ(type, w.type) << w.word;
        EXPECT_EQ(base, w.base) << w.word;
    }
}

// A program of several functions, kept alive together.
struct Program {
    // Declared first and therefore destroyed last, after the contexts and graphs that were built
    // on it.
    Arena arena;
    // Held by pointer so that a reference returned by Add stays valid when the vector grows.
    std::vector<std::unique_ptr<EmitterContext>> code;
    std::vector<ControlFlowGraph> cfgs;

    // The order of the calls fixes the function indices; the first function added is 0, the entry.
    EmitterContext& Add() {
        code.push_back(std::make_unique<EmitterContext>(arena));
        return *code.back();
    }
    // Call once, after all functions are emitted: a second call would append the same graphs again
    // and shift the match between graph and function index.
    void Build() {
        for (const auto& c : code) cfgs.push_back(ControlFlowGraph::Create(arena, c->GetOperations()));
    }
    // The pointers refer to elements of cfgs, so they hold only while that vector is not changed.
    std::vector<const ControlFlowGraph*> Graphs() const {
        std::vector<const ControlFlowGraph*> graphs;
        for (const ControlFlowGraph& cfg : cfgs) graphs.push_back(&cfg);
        return graphs;
    }
    TestKit::IrProgram Ir() const {
        TestKit::IrProgram program;
        for (const ControlFlowGraph& cfg : cfgs) program.Functions.push_back(cfg.Blocks);
        return program;
    }
};

// The middle function names no register itself. R5 and R6 reach its usage only through its call,
// so the inner function's usage has to be known before the middle one's.
TEST(RegisterUsageTest, RegistersOfAnInnerCalleePassThroughTheFunctionBetween) {
    // The decoder makes a function for every CAL target, in callees too, so calls nest.
    Program p;
    EmitterContext& main = p.Add();
    Write(main, R(5), 9);
    Call(main, 1);
    Read(main, R(6), 0);
    main.Return();
    EmitterContext& middle = p.Add();
    Call(middle, 2);
    middle.Return();
    EmitterContext& inner = p.Add();
    Operand* value = inner.Register(R(5));
    Operand* doubled = inner.IAdd(value, value);
    inner.Copy(inner.Register(R(6)), doubled);
    inner.Return();
    p.Build();

    std::vector<Usage> usages = RegisterUsage::RunPassAndFixupCalls(p.arena, p.Graphs());
    EXPECT_EQ(Names(usages[1].InArguments), "R5");
    EXPECT_EQ(Names(usages[1].OutArguments), "R6");
    EXPECT_EQ(PrintIr(p.cfgs[1].Blocks),
              "block 0\n  R5 = Copy a0\n  _, R6 = Call 2, R5\n  a1 = Copy R6\n  Return\n");
    EXPECT_EQ(PrintIr(p.cfgs[0].Blocks),
              "block 0\n  R5 = Copy 9\n  _, R6 = Call 1, R5\n  Store.Output 0, R6\n  Return\n");

    for (const ControlFlowGraph& cfg : p.cfgs) ToSsa(p.arena, cfg);
    TestKit::IrRunResult result = TestKit::RunIr(p.Ir());
    // The entry's 9 travels down in R5 through two calls, is doubled to 18, and comes back up in
    // R6.
    EXPECT_EQ(result.Trace, (std::vector<std::string>{"Store Output [0] = 18"}));
}

// Function 1 reaching itself through 2, a call back to function 0, and index 3 in a program of one
// function must each be refused. The graphs are built outside the expectation, so the failure has
// to come from the pass.
TEST(RegisterUsageTest, BadCallGraphsFail) {
    struct Case {
        const char* name;
        std::vector<std::vector<int>> calls; // callees of each function
    };
    const Case cases[] = {
        {"recursion", {{1}, {2}, {1}}},
        {"call to the entry", {{1}, {0}}},
        {"call to a missing function", {{3}}},
    };
    for (const Case& c : cases) {
        Program p;
        for (const std::vector<int>& callees : c.calls) {
            EmitterContext& f = p.Add();
            for (int callee : callees) Call(f, callee);
            f.Return();
        }
        p.Build();
        EXPECT_THROW(RegisterUsage::RunPassAndFixupCalls(p.arena, p.Graphs()), XlateException) << c.name;
    }
}

TEST(RegisterUsageTest, RandomProgramsBehaveTheSameWithArgumentsAndSsa) {
    for (uint64_t seed = 0; seed < 150; seed++) {
        Program p;
        const int functions = 4;
        for (int f = 0; f < functions; f++) {
            EmitterContext& c = p.Add();
            // With four functions, seeds 16 apart never repeat between programs. Block counts run
            // from 2 to 7. The callee range starts at f + 1 and is empty for the last function,
            // which keeps the call graph free of cycles.
            TestKit::EmitRandomFunction(c, seed * 16 + static_cast<uint64_t>(f),
                                        {.Blocks = 2 + static_cast<int>((seed + static_cast<uint64_t>(f)) % 6),
                                         .BudgetRegister = 40 + f,
                                         .FirstCallee = f + 1,
                                         .Callees = functions - 1 - f});
        }
        p.Build();
        TestKit::IrProgram program = p.Ir();
        std::vector<TestKit::IrRunResult> before;
        for (uint64_t input = 0; input < 3; input++) {
            // These reference runs must come first, because the passes below rewrite the same
            // graphs. A run cut off by the step limit would prove nothing, so it fails the test.
            before.push_back(TestKit::RunIr(program, {.Seed = input}));
            ASSERT_FALSE(before.back().StepLimitHit) << "seed " << seed;
        }

        RegisterUsage::RunPassAndFixupCalls(p.arena, p.Graphs());
        for (const ControlFlowGraph& cfg : p.cfgs) {
            ToSsa(p.arena, cfg);
            ASSERT_EQ(VerifyIrText(cfg.Blocks, {.Ssa = true}), "") << "seed " << seed;
        }
        // Taken again from the graphs, so that the second runs see them after argument passing and
        // renaming.
        program = p.Ir();
        for (uint64_t input = 0; input < 3; input++) {
            TestKit::IrRunResult after = TestKit::RunIr(program, {.Seed = input});
            ASSERT_FALSE(after.StepLimitHit) << "seed " << seed;
            ASSERT_EQ(before[input], after) << "seed " << seed << ", input " << input;
        }
    }
}

} // namespace
} // namespace Kestrov::IrTest
