// Branches, the reconvergence stack, BRX, calls, returns and kills: decoded from assembled code
// and emitted through the emit loop, or (for BRX) on hand-built blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Common/Failures.h"
#include "EmitIntKit.h"
#include "Shader/AlphaTestOp.h"
#include "Shader/Decoders/DecodedProgram.h"
#include "Shader/IGpuAccessor.h"
#include "Shader/Instructions/InstTable.h"
#include "Shader/Translation/ShaderDefinitions.h"
#include "Shader/Translation/Translator.h"
#include "Shader/Translation/TranslatorContext.h"
#include "common/AsmAccessor.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"

namespace Kestrov::EmitInt {
namespace {

namespace Sh = Graphics::Shader;
using Sh::Decoders::Block;
using Sh::Decoders::DecodedFunction;
using Sh::Decoders::FunctionKind;
using Sh::Decoders::InstTable;

// A decoded compute shader, emitted function by function as the pipeline's emit stage does.
struct Program {
    Arena arena;
    Test::AsmAccessor accessor;
    Sh::Translation::TranslatorContext* translator = nullptr;

    explicit Program(const Asm& code) : accessor(code.Bytes()) {
        Sh::Translation::TranslationOptions options;
        options.Flags = Sh::Translation::TranslationFlags::Compute;
        translator = Sh::Translation::Translator::DecodeShader(0, accessor, options, arena);
        for (DecodedFunction* function : translator->Program.Functions()) translator->Program.AssignFunctionId(function);
    }

    DecodedFunction* Function(std::size_t index) { return translator->Program.Functions().at(index); }

    std::string Emit(std::size_t index) {
        Tr::EmitterContext context(arena);
        context.TranslatorContext = translator;
        context.Program = &translator->Program;
        context.IsNonMain = index != 0;
        for (Block* block : Function(index)->Blocks()) {
            context.CurrBlock = block;
            context.EnterBlock(block->Address);
            Sh::Translation::Translator::EmitOps(context, block);
        }
        return Sh::IntermediateRepresentation::PrintOperations(context.GetOperations());
    }
};

TEST(Branch, PredicatesConditionCodesAndTheNextInstruction) {
    Asm a;
    a.Op("Bra", "next", {{"Pred", 0}})                        // to the next instruction: nothing
        .Label("next")
        .Op("Bra", "end", {{"Pred", 1}, {"PredInv", 1}, {"Ccc", 5}}) // !P1 and not Z
        .Op("Bra", "end", {{"Ccc", 0}})                       // test F: still a branch, on false
        .Op("Bra", "end", {{"Pred", 2}})
        .Op("Bra", "end", {{"Pred", 2}, {"PredInv", 1}})
        .Op("Bra", "end", {{"PredInv", 1}, {"Ccc", 5}})       // !PT: dropped by the emit loop
        .Op("Bra", "end")
        .Label("end")
        .Op("Exit");
    Program p(a);
    EXPECT_EQ(p.Emit(0),
              "MarkLabel L0\n"
              "MarkLabel L1\n%0 = BitwiseNot CC0\n%1 = BitwiseNot P1\n%2 = BitwiseAnd %1, %0\nBranchIfTrue L2, %2\n"
              "MarkLabel L3\nBranchIfTrue L2, 0\n"
              "MarkLabel L4\nBranchIfTrue L2, P2\n"
              "MarkLabel L5\nBranchIfFalse L2, P2\n"
              "MarkLabel L6\n"
              "MarkLabel L7\n"
              "MarkLabel L2\nReturn\n");
}

TEST(Branch, SyncReachedFromTwoPushesTestsEachPushId) {
    Asm a;
    a.Op("Bra", "second", {{"Pred", 0}})
        .Op("Ssy", "join")
        .Op("Bra", "common")
        .Label("second")
        .Op("Ssy", "join")
        .Label("common")
        .Op("Sync")
        .Label("join")
        .Op("Exit");
    Program p(a);
    EXPECT_EQ(p.Emit(0),
              "MarkLabel L0\nBranchIfTrue L1, P0\n"
              "MarkLabel L2\n%0 = Copy 0\nBranch L3\n"
              "MarkLabel L1\n%1 = Copy 1\n"
              "MarkLabel L3\n%2 = CompareEqual %0, 0\nBranchIfTrue L4, %2\n%3 = CompareEqual %1, 1\n"
              "BranchIfTrue L4, %3\n"
              "MarkLabel L4\nReturn\n");
}

TEST(Branch, BreakWithOneTargetIsAGuardedBranch) {
    Asm a;
    a.Op("Pbk", "out")
        .Label("loop")
        .Word(Asm::Encode("Brk", {{"Pred", 3}}) | 0xF) // condition-code test T in bits 0..4
        .Op("Bra", "loop")
        .Label("out")
        .Op("Exit");
    Program p(a);
    EXPECT_EQ(p.Emit(0),
              "MarkLabel L0\n%0 = Copy 0\n"
              "MarkLabel L1\nBranchIfTrue L2, P3\n"
              "MarkLabel L3\nBranch L1\n"
              "MarkLabel L2\nReturn\n");
}

TEST(Call, CalleeKindDecidesWhatTheCallEmits) {
    Asm a;
    // Compilers leave the predicate field of CAL at 0; with it, the code after the call is reached.
    a.Op("Cal", "f", {{"Pred", 0}}).Op("Ret", {{"Pred", 2}}).Op("Exit").Label("f").Op("Exit", {{"Pred", 1}}).Op("Ret");
    struct Case {
        FunctionKind Kind;
        const char* Ir;
    };
    // The guarded RET of the main function ends the invocation.
    const Case cases[] = {
        {FunctionKind::Ordinary,
         "MarkLabel L0\nCall 1\nMarkLabel L1\nBranchIfFalse L2, P2\nReturn\nMarkLabel L2\nReturn\n"},
        {FunctionKind::InterlockBegin,
         "MarkLabel L0\nFSIBegin\nMarkLabel L1\nBranchIfFalse L2, P2\nReturn\nMarkLabel L2\nReturn\n"},
        {FunctionKind::InterlockEnd,
         "MarkLabel L0\nFSIEnd\nMarkLabel L1\nBranchIfFalse L2, P2\nReturn\nMarkLabel L2\nReturn\n"},
        {FunctionKind::Orphaned, "MarkLabel L0\nMarkLabel L1\nBranchIfFalse L2, P2\nReturn\nMarkLabel L2\nReturn\n"},
    };
    for (const Case& c : cases) {
        Program p(a);
        p.Function(1)->Kind = c.Kind;
        EXPECT_EQ(p.Emit(0), c.Ir) << static_cast<int>(c.Kind);
        // RET returns from a callee; EXIT in a callee emits nothing.
        EXPECT_EQ(p.Emit(1), "MarkLabel L0\nBranchIfFalse L1, P1\nMarkLabel L1\nReturn\n");
    }
}

TEST(Ret, InTheMainFunctionEndsTheInvocationAsExitDoes) {
    // The compiler's early return: PRET pushes the EXIT, a guarded RET returns to it. RET runs the
    // stage's epilogue as EXIT does (here the fragment colour outputs), and in a fragment shader
    // whose alpha test never passes it discards instead of returning.
    Asm a;
    a.Op("Ret", {{"Pred", 0}}).Op("Exit");
    const std::string stores = "Store.Output 10, 0, 0, R0\nStore.Output 10, 0, 1, R1\n";
    Sh::GpuGraphicsState neverPasses = Sh::IGpuAccessor::DefaultGraphicsState();
    neverPasses.AlphaTestFunction = Sh::AlphaTestOp::Never;
    struct Case {
        const char* Name;
        bool Fragment;
        Sh::GpuGraphicsState State;
        std::string Ir;
    };
    const Case cases[] = {
        {"compute", false, Sh::IGpuAccessor::DefaultGraphicsState(),
         "MarkLabel L0\nBranchIfFalse L1, P0\nReturn\nMarkLabel L1\nReturn\n"},
        {"fragment", true, Sh::IGpuAccessor::DefaultGraphicsState(),
         "MarkLabel L0\nBranchIfFalse L1, P0\n" + stores + "Return\nMarkLabel L1\n" + stores + "Return\n"},
        {"fragment, alpha test never passes", true, neverPasses,
         "MarkLabel L0\nBranchIfFalse L1, P0\nDiscard\nMarkLabel L1\nDiscard\n"},
    };
    for (const Case& c : cases) {
        Program p(a);
        if (c.Fragment) {
            p.translator->Definitions = Sh::Translation::ShaderDefinitions(
                Sh::ShaderStage::Fragment, c.State, false, 1, Sh::OutputTopology::TriangleStrip, 1, {}, 0x3, false,
                false, true, 0, nullptr);
        }
        EXPECT_EQ(p.Emit(0), c.Ir) << c.Name;
    }
}

// A RET of the main function ends the invocation, which is sound only while PRET pushed an
// unconditional EXIT; PRET itself emits nothing. A callee's RET returns to its caller whatever
// PRET pushed. Compiled code often pushes the scheduling word that starts the EXIT's bundle,
// which means the instruction after it.
TEST(Pret, MainFunctionReturnsMustReachAnUnconditionalExit) {
    struct Case {
        const char* Name;
        std::vector<Asm::Field> End; // the fields of the EXIT at the return point
        bool Mov;                    // a MOV before that EXIT, where PRET points
        bool Fails;
    };
    const Case cases[] = {
        {"the compiler's form", {}, false, false},
        {"a MOV before the EXIT", {}, true, true},
        {"a guarded EXIT", {{"Pred", 1}}, false, true},
        {"an EXIT that tests a flag", {{"Ccc", 10}}, false, true},
    };
    for (bool onSchedulingWord : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (onSchedulingWord ? ", aimed at the scheduling word" : ""));
            Asm a;
            a.Op("Pret", "end").Op("Ret", {{"Pred", 0}}).Op("MovR", {{"Dest", 1}, {"SrcB", 2}});
            if (onSchedulingWord) {
                a.BundleLabel("end");
            } else {
                a.Label("end");
            }
            if (c.Mov) a.Op("MovR", {{"Dest", 1}, {"SrcB", 3}});
            if (c.End.empty()) {
                a.Op("Exit");
            } else {
                a.Op("Exit", {c.End[0]});
            }
            a.Op("Exit");
            Program p(a);
            if (!c.Fails) {
                EXPECT_EQ(p.Emit(0), "MarkLabel L0\nBranchIfFalse L1, P0\nReturn\nMarkLabel L1\nR1 = Copy R2\nReturn\n");
                continue;
            }
            try {
                p.Emit(0);
                ADD_FAILURE() << "translates";
            } catch (const NotImplementedException& e) {
                EXPECT_EQ(std::string(e.what()),
                          fmt::format("PRET at 0x8 returns to 0x{:X}, which is not an unconditional EXIT.",
                                      onSchedulingWord ? 0x20 : 0x28));
            }
        }
    }

    // In a called function the RET after a PRET goes to the pushed address, where the translation
    // would return to the caller.
    Asm callee;
    callee.Op("Cal", "f").Op("Exit").Label("f").Op("Pret", "back").Op("Ret").Label("back").Op("Ret");
    Program p(callee);
    try {
        p.Emit(1);
        ADD_FAILURE() << "a PRET in a called function translates";
    } catch (const NotImplementedException& e) {
        EXPECT_EQ(std::string(e.what()), "PRET at 0x18 in a called function is not supported.");
    }
}

TEST(Exit, ConditionalExitSkipsTheReturnUnlessTheTestHolds) {
    Asm a;
    // Tests Z, then F and 26 (both constant false for EXIT), then a guarded KIL, which in a
    // compute shader ends the invocation as EXIT does.
    a.Op("Exit", {{"Ccc", 10}}).Op("Exit", {{"Ccc", 0}}).Op("Exit", {{"Ccc", 26}}).Op("Kil", {{"Pred", 1}}).Op("Exit");
    Program p(a);
    EXPECT_EQ(p.Emit(0),
              "MarkLabel L0\nBranchIfFalse L1, CC0\nReturn\nMarkLabel L1\n"
              "MarkLabel L2\nMarkLabel L3\nMarkLabel L4\nBranchIfFalse L5, P1\nReturn\nMarkLabel L5\nReturn\n");
}

// BRX on hand-built blocks: the BRX block at 0x100 (its op at 0x108, branch base 0x110) and its
// targets, each with the given number of predecessors.
struct BrxFixture {
    Arena arena;
    Tr::EmitterContext context{arena};
    Block brx{0x100};
    std::vector<Block*> targets;

    BrxFixture(std::initializer_list<std::pair<std::uint64_t, int>> blocks) {
        brx.Ops.push_back(InstTable::GetOp(0x108, Asm::Encode("Brx", {{"SrcA", 4}})));
        for (auto [address, predecessors] : blocks) {
            Block* target = arena.New<Block>(address);
            for (int i = 0; i < predecessors; i++) target->Predecessors.push_back(&brx);
            brx.Successors.push_back(target);
            targets.push_back(target);
        }
        context.CurrBlock = &brx;
        context.CurrOp = brx.Ops.back();
        context.CurrOp.Emitter(context);
    }
};

TEST(Brx, TargetsAfterTheBranchWithOneEntryAreChained) {
    BrxFixture f({{0x300, 1}, {0x200, 1}, {0x200, 1}, {0x400, 3}});
    // Entering the targets runs the chain: each link tests whether the jump lands here.
    for (std::uint64_t address : {0x200u, 0x300u, 0x400u}) f.context.EnterBlock(address);
    EXPECT_EQ(Sh::IntermediateRepresentation::PrintOperations(f.context.GetOperations()),
              "%0 = Add R4, 272\nBranch L0\n"
              "MarkLabel L0\n%1 = CompareEqual %0, 512\nBranchIfFalse L1, %1\n"
              "MarkLabel L1\n%2 = CompareEqual %0, 768\nBranchIfFalse L2, %2\n"
              "MarkLabel L2\n");
}

TEST(Brx, OtherTargetsGetADescendingLadder) {
    struct Case {
        std::vector<std::pair<std::uint64_t, int>> Blocks;
        const char* Ir;
    };
    const Case cases[] = {
        // A target before the branch.
        {{{0x200, 1}, {0x80, 1}, {0x300, 1}},
         "%0 = Add R4, 272\n%1 = CompareEqual %0, 768\nBranchIfTrue L0, %1\n%2 = CompareEqual %0, 512\n"
         "BranchIfTrue L1, %2\nBranch L2\n"},
        // A target with two predecessors.
        {{{0x200, 2}, {0x300, 1}},
         "%0 = Add R4, 272\n%1 = CompareEqual %0, 768\nBranchIfTrue L0, %1\nBranch L1\n"},
        // One target: always the chain, a plain branch.
        {{{0x80, 5}}, "%0 = Add R4, 272\nBranch L0\n"},
        // No target: the job fails (below).
    };
    for (const Case& c : cases) {
        Arena arena;
        Tr::EmitterContext context(arena);
        Block brx(0x100);
        brx.Ops.push_back(InstTable::GetOp(0x108, Asm::Encode("Brx", {{"SrcA", 4}})));
        for (auto [address, predecessors] : c.Blocks) {
            Block* target = arena.New<Block>(address);
            for (int i = 0; i < predecessors; i++) target->Predecessors.push_back(&brx);
            brx.Successors.push_back(target);
        }
        context.CurrBlock = &brx;
        context.CurrOp = brx.Ops.back();
        context.CurrOp.Emitter(context);
        EXPECT_EQ(Sh::IntermediateRepresentation::PrintOperations(context.GetOperations()), c.Ir);
    }

    // Without a jump table the branch would fall through to the next instruction.
    Arena arena;
    Tr::EmitterContext context(arena);
    Block brx(0x100);
    brx.Ops.push_back(InstTable::GetOp(0x108, Asm::Encode("Brx", {{"SrcA", 4}})));
    context.CurrBlock = &brx;
    context.CurrOp = brx.Ops.back();
    try {
        context.CurrOp.Emitter(context);
        ADD_FAILURE() << "a BRX without targets translates";
    } catch (const NotImplementedException& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to find targets for BRX instruction at 0x108.");
    }
}

} // namespace
} // namespace Kestrov::EmitInt
