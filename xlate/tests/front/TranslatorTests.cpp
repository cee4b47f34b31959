/*
 * Checks how shader machine code becomes intermediate operations, and how the helper functions of
 * fragment shader interlock are recognised in it. Most tests assemble a small program, let Front
 * decode it into a shared Context, swap the emitters of its ops for stubs, then emit and compare
 * the printed operations with exact text. The stubs must go in between decoding and emission,
 * because emission calls whatever emitter each decoded op holds at that time. Other tests skip
 * part of that path: they call the op loop, the output initialisation or the match tree directly
 * on hand-made input.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "Common/Failures.h"
#include "FrontTestUtil.h"
#include "common/InterlockCode.h"
#include "Shader/Instructions/InstEmit.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/Translation/FunctionMatch.h"

namespace Kestrov::Graphics::Shader::Translation {
namespace {

using Decoders::Block;
using Decoders::DecodedFunction;
using Decoders::FunctionKind;
using Decoders::InstName;
using Decoders::InstOp;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::StorageKind;

// Stand-ins for the emitters that these tests do not exercise: EXIT returns after the epilogue,
// every other instruction copies its address into its destination register, so the emitted list
// shows where each instruction landed.
void StubExit(EmitterContext& context) {
    // Return is emitted just when PrepareForReturn gives true. On false the op adds nothing beyond
    // what that call emitted itself.
    if (context.PrepareForReturn()) context.Return();
}

void StubMarker(EmitterContext& context) {
    // The low byte of the encoding picks the register, whatever those bits mean for the real
    // instruction. A Bra encoded as 0xE24000000080000F at 0x28 therefore prints as "R15 = Copy
    // 40", and a Cal whose low byte is 0 writes R0.
    Operand* dest = context.Register(Decoders::Register(static_cast<int>(context.CurrOp.Encoding & 0xFF),
                                                        Decoders::RegisterType::Gpr));
    context.Copy(dest, context.Constant(static_cast<int32_t>(context.CurrOp.Address)));
}

// Replaces every emitter but those of the instructions without IR (CCTL, IDE, VSHL, LD, ...).
void StubEmitters(Decoders::DecodedProgram& program) {
    // This changes the decoded program in place, so it has to run before Emit. A test that wants
    // an op with no emitter must clear it after this call, or the stub would overwrite the null.
    for (DecodedFunction* function : program.Functions()) {
        for (Block* block : function->Blocks()) {
            for (InstOp& op : block->Ops) {
                if (op.Name == InstName::Exit) {
                    // Cctl, Cctll, Ide, Votevtg, Vshl, Vadd, Ld and Cs2r keep the emitters that
                    // decoding gave them, because other tests check precisely what those do: emit
                    // nothing, or fail the job.
                    op.Emitter = &StubExit;
                } else if (op.Name != InstName::Cctl && op.Name != InstName::Cctll && op.Name != InstName::Ide &&
                           op.Name != InstName::Votevtg && op.Name != InstName::Vshl && op.Name != InstName::Vadd &&
                           op.Name != InstName::Ld && op.Name != InstName::Cs2r) {
                    op.Emitter = &StubMarker;
                }
            }
        }
    }
}

std::string PrintFunction(const Translator::FunctionCode& code) {
    return IntermediateRepresentation::PrintOperations(code.Code);
}

TEST(TranslatorTest, DecodeShaderMeasuresTheCode) {
    ::Kestrov::Test::Asm code;
    code.Op("PrmtR").Op("Exit");

    Front compute(code);
    EXPECT_EQ(compute.Context->Definitions.Stage, ShaderStage::Compute);
    // The size is measured from address 0 to the end of the last instruction. An 8-byte word comes
    // ahead of the first instruction, so Prmt is at 0x08, Exit at 0x10 and the end at 0x18.
    EXPECT_EQ(compute.Context->Size, 0x18);
    EXPECT_EQ(compute.Context->LocalMemorySize, 4096);
    EXPECT_EQ(compute.Context->Definitions.ComputeLocalSizeX, 1);
    EXPECT_EQ(compute.Context->InputIoUsage.UserDefinedMap, -1);
    EXPECT_EQ(compute.Context->InputIoUsage.UsedFeatures, FeatureFlags::None);

    // A header whose stage bits are 0 is a vertex shader's; the code follows it.
    Arena arena;
    std::vector<uint8_t> bytes(Translator::HeaderSize, 0);
    std::vector<uint8_t> body = code.Bytes();
    bytes.insert(bytes.end(), body.begin(), body.end());
    ::Kestrov::Test::AsmAccessor accessor(bytes);
    TranslationOptions options;
    TranslatorContext* graphics = Translator::DecodeShader(0, accessor, options, arena);
    EXPECT_EQ(graphics->Definitions.Stage, ShaderStage::Vertex);
    // For a graphics stage the size takes in the header: 0x50 bytes of header and 0x18 of code
    // give 0x68.
    EXPECT_EQ(graphics->Size, 0x18 + 0x50);
    EXPECT_EQ(graphics->LocalMemorySize, 0);
    // Finding Prmt as the first op shows that decoding starts behind the header and does not read
    // header words as instructions.
    EXPECT_EQ(graphics->Program.EntryFunction->Blocks().at(0)->Ops.at(0).Name, InstName::Prmt);

    ::Kestrov::Test::AsmAccessor tooShort(std::vector<uint8_t>(Translator::HeaderSize - 8, 0));
    // Eight bytes less than a full header must end in an XlateException, not in a header that is
    // only partly filled.
    EXPECT_THROW(Translator::DecodeShader(0, tooShort, options, arena), XlateException);
}

TEST(TranslatorTest, LocalMemorySizeIsBounded) {
    std::array<uint32_t, 20> words{};
    words[0] = 0x00000061; // a vertex header
    ShaderHeader small(words);
    small.ShaderLocalMemoryLowSize = 0x30;
    small.ShaderLocalMemoryHighSize = 0x10;
    small.ShaderLocalMemoryCrsSize = 0x40;
    // The low and high sizes count in full, 0x30 + 0x10 = 0x40, while the 0x40 in the Crs field
    // adds only 2, which gives 0x42.
    EXPECT_EQ(Translator::GetLocalMemorySize(small), 0x42);
    ShaderHeader huge(words);
    huge.ShaderLocalMemoryLowSize = 0x7FFFFFFF;
    huge.ShaderLocalMemoryHighSize = 0x7FFFFFFF;
    // The sum of the two sizes does not fit in a signed 32-bit integer, and wrapped around it
    // would be -2. The result has to be the upper limit, so the addition must not wrap before it
    // is clamped.
    EXPECT_EQ(Translator::GetLocalMemorySize(huge), ResourceManager::MaxMemorySize);
    huge.ShaderLocalMemoryHighSize = -0x7FFFFFFF;
    huge.ShaderLocalMemoryLowSize = -5;
    // Here the sum is -0x80000004, just below the smallest signed 32-bit value. Wrapped around it
    // would become a huge positive size and be clamped to the maximum instead of 0.
    EXPECT_EQ(Translator::GetLocalMemorySize(huge), 0);
}

TEST(TranslatorTest, PredicateGuardsAndDebugComments) {
    ::Kestrov::Test::Asm code;
    // The addresses in the comments jump from 0x18 to 0x28 because every fourth 8-byte word, here
    // the ones at 0x00 and 0x20, is not an instruction.
    code.Op("Cctl", {{"Pred", 0}})                       // 0x08: guarded, skip label after it
        .Op("Cctl", {{"Pred", 1}, {"PredInv", 1}})       // 0x10: inverted guard
        .Op("Cctl", {{"Pred", 7}, {"PredInv", 1}})       // 0x18: never runs
        .Op("Bra", "end", {{"Pred", 0}})                 // 0x28: branches guard themselves
        .Op("Cctl", {{"SrcA", 4}, {"Pred", 2}})          // 0x30: last op, falls through to end
        .Label("end")
        .Op("Exit");                                     // 0x38
    Front front(code, TranslationFlags::Compute | TranslationFlags::DebugMode);
    StubEmitters(front.Context->Program);
    auto functions = front.Emit();
    ASSERT_EQ(functions.size(), 1u);
    // L1 and L2 are skip labels placed right behind their op. Cctl emits nothing, so each guard
    // jumps over nothing, but branch and label still appear. The op at 0x18 leaves only its debug
    // comment, since its guard !PT can't be true. The Bra gets no branch from the loop. L4 is both
    // the target of the last Cctl's guard and the label of the block at "end", so no extra skip
    // label is made there. In the encodings, bits 16-18 hold the predicate and bit 19 its
    // inversion: 9 is !P1, F is !PT.
    EXPECT_EQ(PrintFunction(functions[0]),
              "MarkLabel L0\n"
              "// 0x000008: 0xEF60000000000000 Cctl\n"
              "BranchIfFalse L1, P0\n"
              "MarkLabel L1\n"
              "// 0x000010: 0xEF60000000090000 Cctl\n"
              "BranchIfTrue L2, P1\n"
              "MarkLabel L2\n"
              "// 0x000018: 0xEF600000000F0000 Cctl\n"
              "// 0x000028: 0xE24000000080000F Bra\n"
              "R15 = Copy 40\n"
              "MarkLabel L3\n"
              "// 0x000030: 0xEF60000000020400 Cctl\n"
              "BranchIfFalse L4, P2\n"
              "MarkLabel L4\n"
              "// 0x000038: 0xE30000000007000F Exit\n"
              "Return\n");
}

// A word that no table row selects would do something unknown: the job fails, with debug comments
// or without, unless its guard is never true.
TEST(TranslatorTest, OpsWithoutEmitterFailTheJob) {
    // Both flag sets are tried because debug mode prints a text for the op before it is emitted;
    // that must not replace the failure.
    for (TranslationFlags flags : {TranslationFlags::Compute | TranslationFlags::DebugMode, TranslationFlags::Compute}) {
        ::Kestrov::Test::Asm code;
        code.Op("PrmtR").Op("Exit");
        Front front(code, flags);
        StubEmitters(front.Context->Program);
        // Clearing the emitter after StubEmitters makes the decoded Prmt look like a word that
        // matched no table row.
        front.Context->Program.EntryFunction->Blocks().at(0)->Ops.at(0).Emitter = nullptr;
        try {
            front.Emit();
            // Reached only if Emit returns, which would mean the op was dropped in silence.
            ADD_FAILURE() << "translates";
        } catch (const InvalidOperationException& e) {
            EXPECT_EQ(std::string(e.what()),
                      fmt::format("Invalid instruction at 0x000008 (0x{:016X}).", ::Kestrov::Test::Asm::Encode("PrmtR")));
        }
    }
    ::Kestrov::Test::Asm never;
    never.Op("PrmtR", {{"Pred", 7}, {"PredInv", 1}}).Op("Exit");
    Front front(never, TranslationFlags::Compute | TranslationFlags::DebugMode);
    StubEmitters(front.Context->Program);
    front.Context->Program.EntryFunction->Blocks().at(0)->Ops.at(0).Emitter = nullptr;
    std::string text = PrintFunction(front.Emit().at(0));
    EXPECT_NE(text.find(" ???\n"), std::string::npos) << text;
}

// EmitOps runs on hand-made blocks, so properties, name and number of sync targets can be varied
// apart from any real encoding. The rows show that an op marked NoPred gets no guard, even though
// its predicate bits read as P0. Sync, Brk and Cont are guarded by the loop only with two or more
// sync targets; with one target the loop leaves the predicate to the op's own emitter.
TEST(TranslatorTest, WhichInstructionsTheLoopGuards) {
    struct Case {
        InstName name;
        Decoders::InstProps props;
        int syncTargets;
        const char* text;
    };
    const Case cases[] = {
        {InstName::Iadd, Decoders::InstProps::Rd, 0,
         "// 0x1234567: 0x0000000000000003 Iadd\n"
         "BranchIfFalse L0, P0\n"
         "R3 = Copy 0x1234567\n"},
        {InstName::Iadd, Decoders::InstProps::NoPred, 0,
         "// 0x1234567: 0x0000000000000003 Iadd\n"
         "R3 = Copy 0x1234567\n"},
        {InstName::Sync, Decoders::InstProps::Bra, 1,
         "// 0x1234567: 0x0000000000000003 Sync\n"
         "R3 = Copy 0x1234567\n"},
        {InstName::Sync, Decoders::InstProps::Bra, 2,
         "// 0x1234567: 0x0000000000000003 Sync\n"
         "BranchIfFalse L0, P0\n"
         "R3 = Copy 0x1234567\n"},
        {InstName::Brk, Decoders::InstProps::Bra, 1,
         "// 0x1234567: 0x0000000000000003 Brk\n"
         "R3 = Copy 0x1234567\n"},
        {InstName::Cont, Decoders::InstProps::Bra, 3,
         "// 0x1234567: 0x0000000000000003 Cont\n"
         "BranchIfFalse L0, P0\n"
         "R3 = Copy 0x1234567\n"},
    };
    Front front(ExitOnly(), TranslationFlags::Compute | TranslationFlags::DebugMode);
    Block next(0x1234570);
    for (const Case& c : cases) {
        // The op ends a block that falls through, so a guard jumps to the next block's label.
        Block block(0x1234560);
        // Without a successor there would be no following block whose label the guard could use.
        block.Successors.push_back(&next);
        // Guard predicate P0 (bits 16-19 clear), destination R3.
        block.Ops.push_back(InstOp{0x1234567, 3, &StubMarker, c.props, c.name});
        // The keys 0, 8 and 16 differ, so the number of entries equals syncTargets.
        for (int i = 0; i < c.syncTargets; i++) block.SyncTargets.Add(static_cast<uint64_t>(i) * 8, Decoders::SyncTarget{});
        // A new emitter for each row starts the label numbers again at L0, which the expected
        // texts rely on.
        auto emitter = front.Emitter();
        Translator::EmitOps(*emitter, &block);
        EXPECT_EQ(Print(*emitter), c.text) << Decoders::ToString(c.name) << " " << c.syncTargets;
        // Three operations mean comment, branch and copy, so index 1 is the guard. The printed
        // name L0 would not tell which label it is, so the branch target is compared with the
        // label registered for the next block's address. Rows without a guard have two operations
        // and skip this.
        if (emitter->GetOperations().size() == 3) {
            EXPECT_EQ(emitter->GetOperations()[1]->Dest(), emitter->EnsureBlockLabel(next.Address).Label);
        }
    }
}

TEST(TranslatorTest, InstructionsWithoutEffectEmitNothing) {
    ::Kestrov::Test::Asm code;
    code.Op("Cctl", {{"SrcA", 1}})
        .Op("Cctll", {{"SrcA", 2}})
        .Op("Ide")
        .Op("Votevtg")
        .Op("Cctl", {{"SrcA", 5}, {"Pred", 3}})
        .Op("Exit");
    Front front(code);
    StubEmitters(front.Context->Program);
    auto functions = front.Emit();
    // The first four instructions leave no trace. The guarded Cctl still gets its branch and
    // label, as the guard is written by the loop and not by the emitter.
    EXPECT_EQ(PrintFunction(functions.at(0)),
              "MarkLabel L0\n"
              "BranchIfFalse L1, P3\n"
              "MarkLabel L1\n"
              "Return\n");
}

// An instruction without IR that writes a register, reads or stores memory or changes where
// control goes would give a wrong result if it were left out: the job fails and names it.
TEST(TranslatorTest, InstructionsWithEffectsFailTheJob) {
    // Form is the key the assembler takes, and Name is what the error message must print.
    struct Case {
        const char* Form;
        const char* Name;
    };
    const Case cases[] = {{"Vshl", "Vshl"}, {"Vadd", "Vadd"}, {"Ld", "Ld"}, {"Cs2r", "Cs2r"}};
    for (const Case& c : cases) {
        ::Kestrov::Test::Asm code;
        // The harmless Cctl takes 0x08 and puts the tested op at 0x10, so the address in the
        // message must be that of the failing op and not of the first one.
        code.Op("Cctl").Op(c.Form, {{"Dest", 1}}).Op("Exit");
        Front front(code);
        StubEmitters(front.Context->Program);
        try {
            front.Emit();
            ADD_FAILURE() << c.Form << " translates";
        } catch (const NotImplementedException& e) {
            EXPECT_EQ(std::string(e.what()), fmt::format("Shader instruction {} at 0x10 is not supported.", c.Name));
        }
    }
}

TEST(TranslatorTest, FunctionsAreEmittedInAddressOrderAndOnlyTheFirstIsInitialised) {
    ::Kestrov::Test::Asm code;
    code.Op("Cal", "callee", {{"Pred", 0}}).Op("Exit").Label("callee").Op("Ret");
    Front front(code);
    StubEmitters(front.Context->Program);
    // The program was decoded as compute, which has no outputs to initialise. Changing the stage
    // before emission brings in the vertex prologue and the position defaults.
    front.Context->Definitions = GraphicsDefinitions(ShaderStage::Vertex);
    // Starts at a value that can't be a count, so an EmitShader that never writes it is noticed.
    int initialization = -1;
    auto functions = Translator::EmitShader(front.Context->JobArena, *front.Context, *front.Resources, front.Context->Program, false, true,
                                            initialization);
    ASSERT_EQ(functions.size(), 2u);
    // The entry function begins at address 0 although its first instruction is at 0x08, since the
    // leading 8-byte word belongs to it. The callee follows Exit (0x10) and begins at 0x18.
    EXPECT_EQ(front.Context->Program.FunctionsById.at(0)->Address, 0u);
    EXPECT_EQ(front.Context->Program.FunctionsById.at(1)->Address, 0x18u);
    // The point size prologue and the four position components.
    EXPECT_EQ(initialization, 2 + 4);
    EXPECT_EQ(PrintFunction(functions[0]),
              "%0 = Load.ConstantBuffer 0, 8\n"
              "Store.Output 22, %0\n"
              "Store.Output 23, 0, 0\n"
              "Store.Output 23, 1, 0\n"
              "Store.Output 23, 2, 0\n"
              "Store.Output 23, 3, 0x3f800000\n"
              "MarkLabel L0\n"
              "R0 = Copy 8\n"
              "MarkLabel L1\n"
              "Return\n");
    // The callee repeats the point size prologue but not the position stores; those would
    // overwrite what the caller had already written. It ends without Return because Ret has the
    // marker stub.
    EXPECT_EQ(PrintFunction(functions[1]),
              "%0 = Load.ConstantBuffer 0, 8\n"
              "Store.Output 22, %0\n"
              "MarkLabel L0\n"
              "R0 = Copy 24\n");
}

// An accessor with dual-source blending.
struct DualSourceAccessor : ::Kestrov::Test::AsmAccessor {
    DualSourceAccessor() : AsmAccessor({}) {}
    GpuGraphicsState QueryGraphicsState() override {
        // Only one field differs from the default state, so a change in the output can come from
        // nothing else.
        GpuGraphicsState state = DefaultGraphicsState();
        state.DualSourceBlend = true;
        return state;
    }
};

TEST(TranslatorTest, OutputInitialisationByStage) {
    Front front(ExitOnly());
    DualSourceAccessor dualSource;
    AttributeUsage usage(&front.Accessor);
    // Bits 1 and 2 are used and bit 2 is passed through. That leaves attribute 1 as the only one
    // to initialise, which is why location 2 appears in no expected text.
    usage.UsedOutputAttributes = 0b110;
    usage.PassthroughAttributes = 0b100;

    struct Case {
        ShaderStage stage;
        bool outputIndexing;
        bool dualSource;
        const char* text;
    };
    // Defaults are 0, 0, 0, 1, with 0x3f800000 being 1.0 as a float. Fragment shaders write the
    // second colour output, all zeros, only with dual-source blending. The vertex row has position
    // and attribute 1, the geometry row just the attribute. Tessellation control adds a loaded
    // index between location and component, and loads it afresh for each store.
    const Case cases[] = {
        {ShaderStage::Compute, false, false, ""},
        {ShaderStage::Fragment, false, false, ""},
        {ShaderStage::Fragment, false, true,
         "Store.Output 10, 1, 0, 0\n"
         "Store.Output 10, 1, 1, 0\n"
         "Store.Output 10, 1, 2, 0\n"
         "Store.Output 10, 1, 3, 0\n"},
        {ShaderStage::Vertex, false, false,
         "Store.Output 23, 0, 0\n"
         "Store.Output 23, 1, 0\n"
         "Store.Output 23, 2, 0\n"
         "Store.Output 23, 3, 0x3f800000\n"
         "Store.Output 37, 1, 0, 0\n"
         "Store.Output 37, 1, 1, 0\n"
         "Store.Output 37, 1, 2, 0\n"
         "Store.Output 37, 1, 3, 0x3f800000\n"},
        {ShaderStage::Geometry, true, false,
         "Store.Output 37, 1, 0, 0\n"
         "Store.Output 37, 1, 1, 0\n"
         "Store.Output 37, 1, 2, 0\n"
         "Store.Output 37, 1, 3, 0x3f800000\n"},
        {ShaderStage::TessellationControl, false, false,
         "%0 = Load.Input 18\n"
         "Store.Output 37, 1, %0, 0, 0\n"
         "%1 = Load.Input 18\n"
         "Store.Output 37, 1, %1, 1, 0\n"
         "%2 = Load.Input 18\n"
         "Store.Output 37, 1, %2, 2, 0\n"
         "%3 = Load.Input 18\n"
         "Store.Output 37, 1, %3, 3, 0x3f800000\n"},
    };
    for (const Case& c : cases) {
        front.Context->Definitions = GraphicsDefinitions(c.stage);
        // Must follow the assignment above, which replaces the whole Definitions object and would
        // reset the flag.
        front.Context->Definitions.OutputIndexing = c.outputIndexing;
        auto emitter = front.Emitter();
        // Binding by reference to the base type keeps the DualSourceAccessor intact, so its
        // QueryGraphicsState override is the one called.
        IGpuAccessor& accessor = c.dualSource ? static_cast<IGpuAccessor&>(dualSource) : front.Accessor;
        Translator::EmitOutputsInitialization(*emitter, usage, accessor, c.stage);
        EXPECT_EQ(Print(*emitter), c.text) << static_cast<int>(c.stage);
    }
}

TEST(FunctionMatchTest, TreesLinkReadsToTheLastWriter) {
    ::Kestrov::Test::Asm code;
    code.Op("IaddR", {{"Dest", 1}, {"SrcA", 0}, {"SrcB", 255}, {"PredInv", 1}}) // !PT guard
        .Op("IaddR", {{"Dest", 2}, {"SrcA", 1}, {"SrcB", 1}})
        .Op("Exit");
    Front front(code);
    FunctionMatch::Tree tree = FunctionMatch::BuildTree(front.Context->Program.EntryFunction->Blocks());
    // An op whose result is read later hangs below its reader and is not a root. The first Iadd is
    // reached through the second, so the roots are the second Iadd and Exit.
    ASSERT_EQ(tree.Roots.size(), 2u);
    const FunctionMatch::TreeNode* second = tree.Roots[0];
    EXPECT_EQ(second->Op.Address, 0x10u);
    // The guard predicate comes first in Uses, ahead of SrcA and SrcB, so two sources give three
    // entries.
    ASSERT_EQ(second->Uses.size(), 3u);
    const FunctionMatch::TreeNode* first = second->Uses[1].Node;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second->Uses[2].Node, first);
    // An index of 0 or more selects a result of the linked node; here it is the first result, R1.
    // Negative values stand for inputs that no op in the tree wrote.
    EXPECT_EQ(second->Uses[1].Index, 0);
    ASSERT_EQ(first->Uses.size(), 3u);
    EXPECT_EQ(first->Uses[0].Index, -1); // PT, its inversion dropped
    EXPECT_FALSE(first->Uses[0].Inverted);
    EXPECT_EQ(first->Uses[1].Index, -2); // R0, written by nothing before
    EXPECT_EQ(first->Uses[2].Index, -1); // RZ
    EXPECT_EQ(tree.Roots[1]->Op.Name, InstName::Exit);
}

TEST(FunctionMatchTest, LoadsCountTheLabelsBeforeThem) {
    ::Kestrov::Test::Asm code;
    code.Op("Ldg", {{"Dest", 1}})
        .Label("loop")
        .Op("Ldg", {{"Dest", 2}})
        .Op("IaddR", {{"Dest", 3}})
        .Op("Bra", "loop", {{"Pred", 0}})
        .Op("Exit");
    Front front(code);
    FunctionMatch::Tree tree = FunctionMatch::BuildTree(front.Context->Program.EntryFunction->Blocks());
    std::vector<std::pair<int, int>> typeAndOrder;
    // Type 0 is an operation and type 1 a label. Order rises only for ops whose result depends on
    // their place: the Ldg behind the label has 1, while Iadd and Bra behind the same label stay
    // at 0.
    for (const FunctionMatch::TreeNode* root : tree.Roots) {
        typeAndOrder.emplace_back(static_cast<int>(root->Type), root->Order);
    }
    // Ldg, label, Ldg, Iadd, Bra (with a use of the label), Exit.
    EXPECT_EQ(typeAndOrder, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 0}}));
    // Entry 0 is the guard P0 and entry 1 the branch target, which is linked to the label's own
    // node. No op reads the results of the loads or of Iadd, so those stay roots too and the
    // positions in Roots follow program order.
    ASSERT_EQ(tree.Roots[4]->Uses.size(), 2u);
    EXPECT_EQ(tree.Roots[4]->Uses[1].Node, tree.Roots[1]);

    EXPECT_TRUE(FunctionMatch::IsOrderDependant(InstName::Suld));
    EXPECT_TRUE(FunctionMatch::IsOrderDependant(InstName::AtomsCas));
    // A global store does not take part in the ordering; of the names asked here only the surface
    // load and the compare-and-swap do.
    EXPECT_FALSE(FunctionMatch::IsOrderDependant(InstName::Stg));
    EXPECT_FALSE(FunctionMatch::IsOrderDependant(InstName::Iadd));
}

// The get-address helper of fragment shader interlock, whose results land in R4 (with its high
// word in R5), R8 and R6; iadd32iDest moves the middle one.
::Kestrov::Test::Asm GetAddressHelperCaller(int iadd32iDest) {
    ::Kestrov::Test::Asm code;
    // The call makes the helper a second function of the decoded program, which is what the
    // matcher examines.
    code.Op("Cal", "helper", {{"Pred", 0}}).Op("Exit");
    ::Kestrov::Test::AppendGetAddressHelper(code, "helper", iadd32iDest);
    return code;
}

TEST(FunctionMatchTest, GetAddressHelperIsRecognisedByItsRegisters) {
    struct Case {
        int iadd32iDest;
        FunctionKind kind;
    };
    // R8 passes; R5 is the high word of the address (slot 1 + 1 = slot 2) and fails.
    const Case cases[] = {{8, FunctionKind::Orphaned}, {5, FunctionKind::Ordinary}};
    for (const Case& c : cases) {
        Front front(GetAddressHelperCaller(c.iadd32iDest));
        Decoders::DecodedProgram& program = front.Context->Program;
        // The pass is run directly here, so the kinds can be read without emitting anything.
        FunctionMatch::RunPass(program);
        std::vector<DecodedFunction*> functions = program.Functions();
        ASSERT_EQ(functions.size(), 2u);
        EXPECT_EQ(functions[0]->Kind, FunctionKind::Ordinary);
        EXPECT_EQ(functions[1]->Kind, c.kind) << c.iadd32iDest;
    }

    // The emit stage of a fragment shader leaves the recognised helper out; other stages have no
    // interlock, and their emit stage translates the same code as an ordinary function.
    for (ShaderStage stage : {ShaderStage::Fragment, ShaderStage::Vertex}) {
        Front front(GetAddressHelperCaller(8), stage);
        StubEmitters(front.Context->Program);
        // An orphaned function is not emitted, so the fragment shader yields the entry function
        // alone. The vertex shader yields both functions.
        EXPECT_EQ(front.Emit().size(), stage == ShaderStage::Fragment ? 1u : 2u) << ToString(stage);
    }
    Front compute(GetAddressHelperCaller(8));
    StubEmitters(compute.Context->Program);
    EXPECT_EQ(compute.Emit().size(), 2u) << "compute";
}

// The begin helper counts as one only if the program also has the get-address helper. With it, the
// program has four functions and only the entry function is emitted; without it, the same begin
// code and the function "lastWarp" stay ordinary, and all three functions are emitted.
TEST(FunctionMatchTest, InterlockBeginNeedsTheGetAddressHelper) {
    struct Case {
        bool withGetAddress;
        FunctionKind begin;
        FunctionKind lastWarp;
        size_t emitted;
    };
    const Case cases[] = {
        {true, FunctionKind::InterlockBegin, FunctionKind::Orphaned, 1},
        {false, FunctionKind::Ordinary, FunctionKind::Ordinary, 3},
    };
    for (const Case& c : cases) {
        ::Kestrov::Test::Asm code = GetAddressHelperCaller(8);
        // The entry function: CAL helper, EXIT; make it CAL helper (or not), CAL begin, EXIT.
        ::Kestrov::Test::Asm program;
        if (c.withGetAddress) program.Op("Cal", "helper", {{"Pred", 0}});
        program.Op("Cal", "begin", {{"Pred", 0}}).Op("Exit");
        ::Kestrov::Test::AppendInterlockBegin(program);
        ::Kestrov::Test::AppendIsLastWarpThread(program);
        // Appended under the same condition as the call to it, so the label "helper" is never
        // called without being defined.
        if (c.withGetAddress) ::Kestrov::Test::AppendGetAddressHelper(program, "helper");
        Front front(program, ShaderStage::Fragment);
        Decoders::DecodedProgram& decoded = front.Context->Program;
        DecodedFunction* begin = decoded.GetFunctionByAddress(program.AddressOf("begin"));
        DecodedFunction* lastWarp = decoded.GetFunctionByAddress(program.AddressOf("lastWarp"));
        ASSERT_NE(begin, nullptr);
        ASSERT_NE(lastWarp, nullptr);
        StubEmitters(decoded);
        // Emit has to come before the checks of Kind, as the matching that sets the kinds happens
        // during emission. The pointers fetched above refer to the same function objects
        // afterwards.
        EXPECT_EQ(front.Emit().size(), c.emitted) << c.withGetAddress;
        EXPECT_EQ(begin->Kind, c.begin) << c.withGetAddress;
        EXPECT_EQ(lastWarp->Kind, c.lastWarp) << c.withGetAddress;
        EXPECT_EQ(decoded.EntryFunction->Kind, FunctionKind::Ordinary);
    }
}

TEST(FunctionMatchTest, ProgramsWithoutInterlockHelpersAreLeftAlone) {
    ::Kestrov::Test::Asm code;
    code.Op("Cal", "callee", {{"Pred", 0}}).Op("Exit").Label("callee").Op("Ret");
    Front front(code);
    // A callee made of a lone Ret matches no helper pattern, so the pass must leave both functions
    // with the kind that decoding gave them.
    FunctionMatch::RunPass(front.Context->Program);
    for (DecodedFunction* function : front.Context->Program.Functions()) {
        EXPECT_EQ(function->Kind, FunctionKind::Ordinary);
    }
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Translation
