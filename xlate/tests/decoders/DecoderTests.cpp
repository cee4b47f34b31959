// The decoder: blocks, edges, functions, failures and what it records on the way.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "Common/Failures.h"
#include "DecoderTestUtil.h"

namespace Kestrov::Graphics::Shader::Decoders {
namespace {

using Kestrov::Test::Asm;
using Translation::FeatureFlags;
using Addrs = std::vector<std::uint64_t>;

TEST(Decoder, SkipsSchedulingWordsAndEndsAtExit) {
    Asm a;
    // The assembler puts a scheduling word at 0x0 and again at 0x20, after every three
    // instructions. The ops therefore sit at 0x08, 0x10, 0x18, 0x28 and 0x30, and the block ends
    // at 0x30 + 8 = 0x38.
    a.Op("Nop").Op("Nop").Op("Nop").Op("IaddI").Op("Exit");
    auto d = DecodeAsm(a);
    ASSERT_EQ(d->Blocks().size(), 1u);
    const Block* block = d->Blocks()[0];
    // The block starts at the scheduling word, not at its first op at 0x08.
    EXPECT_EQ(block->Address, 0u);
    EXPECT_EQ(block->EndAddress, 0x38u);
    Addrs ops;
    for (const InstOp& op : block->Ops) ops.push_back(op.Address);
    EXPECT_EQ(ops, (Addrs{0x08, 0x10, 0x18, 0x28, 0x30}));
    EXPECT_TRUE(block->Successors.empty());
    EXPECT_EQ(d->Program->EntryFunction, d->Program->GetFunctionByAddress(0));
    ExpectSoundBlockGraph(*d->Program->EntryFunction);
}

TEST(Decoder, BranchSuccessorsFallThroughFirst) {
    Asm a;
    // The Bra stands at 0x10 and the Nop at 0x18. Because 0x20 holds a scheduling word, the label
    // resolves to 0x28, the address of the Exit itself.
    a.Op("IsetpI").Op("Bra", "target", {{"Pred", 0}}).Op("Nop").Label("target").Op("Exit");
    auto d = DecodeAsm(a);
    EXPECT_EQ(Addresses(d->Blocks()), (Addrs{0x0, 0x18, 0x28}));
    // Fall-through at 0x18 first, branch target at 0x28 second. The order tells the two apart,
    // since the successor list holds nothing but blocks.
    EXPECT_EQ(Addresses(d->BlockAt(0x0)->Successors), (Addrs{0x18, 0x28}));
    // The fall-through block stops before the block that was filled first.
    EXPECT_EQ(d->BlockAt(0x18)->EndAddress, 0x28u);
    EXPECT_EQ(Addresses(d->BlockAt(0x18)->Successors), (Addrs{0x28}));
    EXPECT_EQ(Addresses(d->BlockAt(0x28)->Predecessors), (Addrs{0x0, 0x18}));
    ExpectSoundBlockGraph(*d->Program->EntryFunction);

    Asm b;
    b.Op("Bra", "target").Op("Nop").Op("Nop").Label("target").Op("Exit");
    auto e = DecodeAsm(b);
    // An unpredicated branch has no fall-through, so the Nops at 0x10 and 0x18 are never reached
    // and get no block.
    EXPECT_EQ(Addresses(e->Blocks()), (Addrs{0x0, 0x28}));
    EXPECT_EQ(Addresses(e->BlockAt(0x0)->Successors), (Addrs{0x28}));
}

TEST(Decoder, ExitWithAConditionTestFallsThrough) {
    Asm a;
    a.Op("Exit", {{"Ccc", 2}}).Op("Exit");
    auto d = DecodeAsm(a);
    // The condition test means the Exit may not be taken, so the block needs an edge to the next
    // instruction. An Exit names no target, which leaves that as its one successor.
    EXPECT_EQ(Addresses(d->BlockAt(0x0)->Successors), (Addrs{0x10}));
}

// A branch into a filled block splits it; the edges that moved to the right block are listed
// under the right block by their targets.
TEST(Decoder, BranchIntoAFilledBlockSplitsIt) {
    Asm a;
    // The ops are Nop at 0x08, the loop's Nop at 0x10, the branches at 0x18 and 0x28, and Exit at
    // 0x30. The first block is filled from 0x0 to 0x20 before its branch turns out to point at
    // 0x10, inside it.
    a.Op("Nop").Label("loop").Op("Nop").Op("Bra", "loop", {{"Pred", 0}}).Op("Bra", "loop", {{"Pred", 1}}).Op("Exit");
    auto d = DecodeAsm(a);
    EXPECT_EQ(Addresses(d->Blocks()), (Addrs{0x0, 0x10, 0x20, 0x30}));
    const Block* head = d->BlockAt(0x0);
    const Block* loop = d->BlockAt(0x10);
    EXPECT_EQ(head->EndAddress, 0x10u);
    EXPECT_EQ(head->Ops.size(), 1u);
    EXPECT_EQ(Addresses(head->Successors), (Addrs{0x10}));
    EXPECT_EQ(Addresses(loop->Successors), (Addrs{0x20, 0x10}));
    // After the split the branch at 0x18 leaves from the loop block itself, hence 0x10. The entry
    // 0x0 is the fall-through from the left half, and 0x20 is the block holding the second branch.
    EXPECT_EQ(Addresses(loop->Predecessors), (Addrs{0x10, 0x0, 0x20}));
    EXPECT_EQ(Addresses(d->BlockAt(0x20)->Predecessors), (Addrs{0x10}));
    ExpectSoundBlockGraph(*d->Program->EntryFunction);
}

// A block that holds only the scheduling word in front of a filled block still falls through to
// it, so the graph is the same whichever block was found first.
TEST(Decoder, ASchedulingWordBlockFallsThrough) {
    Asm a;
    a.Op("Bra", "late", {{"Pred", 0}})          // 0x08: finds 0x28 first
        .Op("Bra", {{"Pred", 1}, {"Imm24", 0x8}}) // 0x10: then 0x20, the scheduling word before it
        .Op("Exit")                               // 0x18
        .Label("late")
        .Op("Exit"); // 0x28
    auto d = DecodeAsm(a);
    // The second branch reaches it: 0x10 + 8 + 0x8 = 0x20. The block at 0x28 limits it to the 8
    // bytes of the scheduling word.
    const Block* gap = d->BlockAt(0x20);
    ASSERT_NE(gap, nullptr);
    EXPECT_TRUE(gap->Ops.empty());
    EXPECT_EQ(gap->EndAddress, 0x28u);
    // There is no last op to judge by, yet the edge has to be recorded, or the path through the
    // second branch would end here without reaching the Exit.
    EXPECT_EQ(Addresses(gap->Successors), (Addrs{0x28}));
    EXPECT_EQ(Addresses(d->BlockAt(0x28)->Predecessors), (Addrs{0x0, 0x20}));
    ExpectSoundBlockGraph(*d->Program->EntryFunction);
}

TEST(Decoder, CallsMakeFunctionsDecodedAfterTheCaller) {
    Asm a;
    // The predicates matter: an unpredicated CAL has no next block, so the second call and the
    // Exit would not be decoded as part of the caller.
    a.Op("Cal", "f", {{"Pred", 0}}).Op("Cal", "f", {{"Pred", 0}}).Op("Exit").Label("f").Op("Ret");
    auto d = DecodeAsm(a);
    DecodedProgram& program = *d->Program;
    ASSERT_EQ(program.FunctionsByAddress.Count(), 2u);
    DecodedFunction* callee = program.GetFunctionByAddress(0x28);
    ASSERT_NE(callee, nullptr);
    EXPECT_EQ(program.Functions(), (std::vector<DecodedFunction*>{program.EntryFunction, callee}));
    // Two calls from the same function still make one caller entry.
    EXPECT_EQ(callee->Callers(), std::vector<DecodedFunction*>{program.EntryFunction});
    EXPECT_EQ(Addresses(d->Blocks(0)), (Addrs{0x0, 0x10, 0x18}));
    // A call adds no edge to its target. The block leads on to the code after the call, and the
    // callee's blocks are listed under the callee alone.
    EXPECT_EQ(Addresses(d->BlockAt(0x0)->Successors), (Addrs{0x10}));
    EXPECT_EQ(Addresses(d->Blocks(0x28)), (Addrs{0x28}));
}

struct FailureCase {
    const char* What;
    // Fills the assembler handed to it, so each case gets a fresh one and addresses begin at zero
    // again.
    std::function<void(Asm&)> Build;
    std::uint64_t Prefix; // bytes of program header before the code
    const char* Error;
};

// Every way out of the code fails the job with a failure, never a wrapped address. Its text gives
// the target in hexadecimal like the addresses beside it, one before the start as "-0x...".
TEST(Decoder, LeavingTheCodeFails) {
    // A target is the op's address + 8 + Imm24, so -0x18 at 0x8 gives -0x8. The end itself is
    // outside: 0x8 + 8 + 0x8 = 0x18 with 0x18 bytes of code. In the header case the target -0x30
    // still lies inside the buffer, 0x20 bytes from its front, but must fail because it precedes
    // the code. The three Nops fill 0x20 bytes; the next address is a scheduling word and is
    // skipped, so the failure names 0x28.
    const FailureCase cases[] = {
        {"falls off the end", [](Asm& a) { a.Op("Nop").Op("Nop").Op("Nop"); }, 0,
         "ArgumentOutOfRangeException: Code address 0x28 is past the end of the code."},
        {"branch before the start", [](Asm& a) { a.Op("Bra", {{"Imm24", -0x18}}).Op("Exit"); }, 0,
         "ArgumentOutOfRangeException: Branch target -0x8 of the BRA at 0x8 lies outside the code (0x18 bytes)."},
        {"branch into the program header", [](Asm& a) { a.Op("Bra", {{"Imm24", -0x40}}).Op("Exit"); }, 80,
         "ArgumentOutOfRangeException: Branch target -0x30 of the BRA at 0x8 lies outside the code (0x18 bytes)."},
        {"branch past the end", [](Asm& a) { a.Op("Bra", {{"Imm24", 0x1000}}).Op("Exit"); }, 0,
         "ArgumentOutOfRangeException: Branch target 0x1010 of the BRA at 0x8 lies outside the code (0x18 bytes)."},
        {"branch to the end", [](Asm& a) { a.Op("Bra", {{"Imm24", 0x8}}).Op("Exit"); }, 0,
         "ArgumentOutOfRangeException: Branch target 0x18 of the BRA at 0x8 lies outside the code (0x18 bytes)."},
        {"call before the start", [](Asm& a) { a.Op("Cal", {{"Imm24", -0x7FFFFF}}).Op("Exit"); }, 0,
         "ArgumentOutOfRangeException: Branch target -0x7FFFEF of the CAL at 0x8 lies outside the code (0x18 bytes)."},
        {"push past the end", [](Asm& a) { a.Op("Ssy", {{"Imm24", 0x7FFFFF}}).Op("Exit"); }, 0,
         "ArgumentOutOfRangeException: Branch target 0x80000F of the SSY at 0x8 lies outside the code (0x18 bytes)."},
        {"push before the start", [](Asm& a) { a.Op("Pbk", {{"Imm24", -0x18}}).Op("Exit"); }, 0,
         "ArgumentOutOfRangeException: Branch target -0x8 of the PBK at 0x8 lies outside the code (0x18 bytes)."},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.What);
        Asm a;
        c.Build(a);
        // The filler stands in front of the code, and Decode gets its length as the start address.
        // The branch is therefore still reported at 0x8 in the case with a header.
        std::vector<std::uint8_t> code(c.Prefix, 0xFF);
        std::vector<std::uint8_t> body = a.Bytes();
        code.insert(code.end(), body.begin(), body.end());
        Decoded d(code, {}, ShaderStage::Compute);
        try {
            d.Decode(c.Prefix);
            ADD_FAILURE() << "decoded";
        } catch (const XlateException& e) {
            // Kind and text are compared together, so a failure of the wrong type with the right
            // wording is caught as well.
            EXPECT_EQ(std::string(e.Kind()) + ": " + e.what(), c.Error);
        }
    }
}

// A target between two instruction words fails at the instruction that names it, before a block
// is made there: a BRA back into the word it stands in used to fail in the split of its block
// ("Can't split at right block address.", no address), one forward near the end of the code in
// reading a word from the halves of two ("Instruction at 0x5C runs past the end of the code").
TEST(Decoder, ATargetBetweenTwoWordsFailsNamingTheInstruction) {
    struct Case {
        std::function<void(Asm&)> Build;
        std::string Error;
    };
    // Pads the code so that the misaligned targets lie within it; otherwise the range failure
    // would come first. The target 0x5C needs eight Exits, which bring the code to 0x60 bytes.
    auto exits = [](Asm& a, int count) {
        for (int i = 0; i < count; i++) a.Op("Exit");
    };
    // The arithmetic is the same as for targets outside the code: -4 at 0x8 gives 0xC, and -0xC at
    // 0x10 gives 0xC too. The last case, 0x10 - 0x1C = -0xC, breaks both rules and pins which one
    // is reported. Pushes and calls are covered like branches, although they don't end in a jump
    // to a block of their own function in the same way.
    const Case cases[] = {
        {[&](Asm& a) { a.Op("Bra", {{"Imm24", -4}}); exits(a, 1); },
         "ArgumentException: Branch target 0xC of the BRA at 0x8 is not a multiple of 8."},
        {[&](Asm& a) { a.Op("Bra", {{"Imm24", 0x4C}}); exits(a, 8); },
         "ArgumentException: Branch target 0x5C of the BRA at 0x8 is not a multiple of 8."},
        {[&](Asm& a) { a.Op("Nop").Op("Bra", {{"Pred", 0}, {"Imm24", -0xC}}); exits(a, 1); },
         "ArgumentException: Branch target 0xC of the BRA at 0x10 is not a multiple of 8."},
        {[&](Asm& a) { a.Op("Ssy", {{"Imm24", 4}}); exits(a, 2); },
         "ArgumentException: Branch target 0x14 of the SSY at 0x8 is not a multiple of 8."},
        {[&](Asm& a) { a.Op("Pbk", {{"Imm24", 1}}); exits(a, 2); },
         "ArgumentException: Branch target 0x11 of the PBK at 0x8 is not a multiple of 8."},
        {[&](Asm& a) { a.Op("Pcnt", {{"Imm24", 7}}); exits(a, 2); },
         "ArgumentException: Branch target 0x17 of the PCNT at 0x8 is not a multiple of 8."},
        {[&](Asm& a) { a.Op("Cal", {{"Imm24", 4}}); exits(a, 2); },
         "ArgumentException: Branch target 0x14 of the CAL at 0x8 is not a multiple of 8."},
        // Outside the code is said first, with the instruction too.
        {[&](Asm& a) { a.Op("Ssy", {{"Imm24", -0x1C}}); exits(a, 1); },
         "ArgumentOutOfRangeException: Branch target -0xC of the SSY at 0x8 lies outside the code (0x18 bytes)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Error);
        Asm a;
        c.Build(a);
        Decoded d(a.Bytes(), {}, ShaderStage::Compute);
        try {
            d.Decode();
            ADD_FAILURE() << "decoded";
        } catch (const XlateException& e) {
            EXPECT_EQ(std::string(e.Kind()) + ": " + e.what(), c.Error);
        }
    }
}

// The limit test reads a word only when all 8 bytes end at or before the limit, also where
// address + 7 would wrap.
TEST(Decoder, FillBlockStopsBeforeTheLimitWithoutWrapping) {
    Asm a;
    a.Op("Nop").Op("Nop").Op("Exit");
    Decoded d(a.Bytes(), {}, ShaderStage::Compute);
    Arena arena;
    Decoder::Context context(d.Accessor, arena);
    // FillBlock is called directly here, so the context has to be given its code by hand. The size
    // is in bytes while the code is held in 8-byte words, hence the factor.
    context.Code = d.Accessor.GetCode(0, 8);
    context.CodeSize = context.Code.size() * 8;

    struct Case {
        std::uint64_t Address;
        std::uint64_t Limit;
        std::size_t Ops;
        std::uint64_t End;
    };
    // The limit is exclusive. A word at 0x8 needs a limit of at least 0x10; with 0x17 the next
    // word, which needs 0x18, is left out. At UINT64_MAX - 3, adding 7 wraps around to 3, which
    // would look well below the limit. At UINT64_MAX - 7 the sum just fits, but only 7 bytes
    // remain before the limit.
    const Case cases[] = {
        {0x8, 0x10, 1, 0x10},
        {0x8, 0x17, 1, 0x10},
        {0x8, 0xF, 0, 0x8},
        {0x0, 0x8, 0, 0x8}, // the scheduling word alone
        {UINT64_MAX - 3, UINT64_MAX, 0, UINT64_MAX - 3},
        {UINT64_MAX - 7, UINT64_MAX, 0, UINT64_MAX - 7},
    };
    for (const Case& c : cases) {
        Block block(c.Address);
        Decoder::FillBlock(d.Definitions, context, &block, c.Limit);
        EXPECT_EQ(block.Ops.size(), c.Ops) << std::hex << c.Address << " " << c.Limit;
        // The end is where filling stopped, not the limit: it moves past a skipped scheduling word
        // but stays at the start when nothing fits.
        EXPECT_EQ(block.EndAddress, c.End) << std::hex << c.Address << " " << c.Limit;
    }
}

TEST(Decoder, AWordCutShortByTheEndOfTheCodeFails) {
    Asm a;
    a.Op("Nop").Op("Nop");
    std::vector<std::uint8_t> code = a.Bytes();
    // Two Nops make 0x18 bytes, and the extra 4 leave half a word at 0x18. Nothing ends the block
    // before that, so the decoder has to run into it.
    code.resize(code.size() + 4, 0);
    Decoded d(code, {}, ShaderStage::Compute);
    EXPECT_THROW(d.Decode(), XlateException);
}

TEST(Decoder, AddressesAreRelativeToTheStartAddress) {
    Asm a;
    a.Op("Bra", "end", {{"Pred", 0}}).Op("Nop").Label("end").Op("Exit");
    // The prefix of 80 bytes is not a multiple of 0x20, so scheduling words counted from the front
    // of the buffer instead of the start address would fall in the wrong places.
    std::vector<std::uint8_t> code(80, 0xFF);
    std::vector<std::uint8_t> body = a.Bytes();
    code.insert(code.end(), body.begin(), body.end());
    Decoded d(code, {}, ShaderStage::Vertex);
    d.Decode(80);
    EXPECT_EQ(Addresses(d.Blocks()), (Addrs{0x0, 0x10, 0x18}));
}

TEST(Decoder, UnknownWordsAreKeptAsInvalidOps) {
    Asm a;
    // The top 14 bits of this word are zero, which selects an empty table slot. An op with no
    // known meaning does not end the block, so the Exit after it is decoded too.
    a.Word(0x0000000000001234).Op("Exit");
    auto d = DecodeAsm(a);
    ASSERT_EQ(d->Blocks()[0]->Ops.size(), 2u);
    EXPECT_EQ(d->Blocks()[0]->Ops[0].Name, InstName::Invalid);
}

struct FeatureCase {
    const char* What;
    ShaderStage Stage;
    std::string_view Form;
    // Refers to elements that live as long as the brace-initialized array of cases, so FeatureCase
    // has to stay an aggregate.
    std::initializer_list<Asm::Field> Fields;
    FeatureFlags Features;
    std::uint8_t ClipDistances;
};

TEST(Decoder, RecordsFeaturesAndClipDistances) {
    // Clip distances start at 0x2C0 with 4 bytes each, and AlSize holds the component count less
    // one. From 0x2C0, AlSize 3 sets bits 0 to 3, which is 0xF. From 0x2D8, (0x2D8 - 0x2C0) / 4 =
    // 6, and AlSize 1 sets bits 6 and 7, which is 0xC0. Several forms appear twice with different
    // stages, because the same access counts in one stage and not in another.
    const FeatureCase cases[] = {
        {"TEXB is bindless", ShaderStage::Fragment, "TexB", {}, FeatureFlags::Bindless, 0},
        {"TLD4B is bindless", ShaderStage::Fragment, "Tld4B", {}, FeatureFlags::Bindless, 0},
        {"SHFL", ShaderStage::Compute, "Shfl", {}, FeatureFlags::Shuffle, 0},
        {"LDL", ShaderStage::Compute, "Ldl", {}, FeatureFlags::LocalMemory, 0},
        {"STS", ShaderStage::Compute, "Sts", {}, FeatureFlags::SharedMemory, 0},
        {"ATOMS.CAS", ShaderStage::Compute, "AtomsCas", {}, FeatureFlags::SharedMemory, 0},
        {"STG", ShaderStage::Compute, "Stg", {}, FeatureFlags::Store, 0},
        {"SUST", ShaderStage::Compute, "Sust", {}, FeatureFlags::Store, 0},
        {"IPA of x in a fragment shader", ShaderStage::Fragment, "Ipa", {{"Imm10", 0x70}}, FeatureFlags::FragCoordXY,
         0},
        {"IPA of x in a vertex shader", ShaderStage::Vertex, "Ipa", {{"Imm10", 0x70}}, FeatureFlags::None, 0},
        {"ALD of the instance id", ShaderStage::Vertex, "Ald", {{"Imm11", 0x2F8}, {"SrcA", 255}},
         FeatureFlags::InstanceId, 0},
        {"ALD of a fixed-function attribute", ShaderStage::Fragment, "Ald", {{"Imm11", 0x2E8}, {"SrcA", 255}},
         FeatureFlags::FixedFuncAttr, 0},
        {"AST of four clip distances, vertex", ShaderStage::Vertex, "Ast", {{"Imm11", 0x2C0}, {"AlSize", 3}},
         FeatureFlags::None, 0xF},
        {"AST of four clip distances, fragment", ShaderStage::Fragment, "Ast", {{"Imm11", 0x2C0}, {"AlSize", 3}},
         FeatureFlags::None, 0},
        {"AST of two clip distances from 6, geometry", ShaderStage::Geometry, "Ast",
         {{"Imm11", 0x2D8}, {"AlSize", 1}}, FeatureFlags::None, 0xC0},
        {"AST of the layer, vertex", ShaderStage::Vertex, "Ast", {{"Imm11", 0x64}}, FeatureFlags::RtLayer, 0},
        {"AST of the layer, fragment", ShaderStage::Fragment, "Ast", {{"Imm11", 0x64}}, FeatureFlags::None, 0},
        {"AST of the viewport index", ShaderStage::Vertex, "Ast", {{"Imm11", 0x68}}, FeatureFlags::ViewportIndex, 0},
        {"AST of the viewport mask", ShaderStage::Geometry, "Ast", {{"Imm11", 0x3A0}}, FeatureFlags::ViewportMask,
         0},
    };
    for (const FeatureCase& c : cases) {
        Asm a;
        a.Op(c.Form, c.Fields).Op("Exit");
        auto d = DecodeAsm(a, {}, c.Stage);
        // An equality test, so a feature recorded without cause fails the case just as a missing
        // one does.
        EXPECT_EQ(d->Program->UsedFeatures, c.Features) << c.What;
        EXPECT_EQ(d->Program->ClipDistanceMask, c.ClipDistances) << c.What;
    }
}

TEST(Decoder, RecordsAttributeUse) {
    // ALD of two components of attribute 3, AST of attribute 5, per-patch stores and loads.
    Asm a;
    // SrcA 255 is RZ, meaning no index register. User attributes are 16 bytes apart from 0x80, so
    // the first load starts at attribute 3, byte 4. Per-patch ones, marked by P, count from 0x18
    // in the same steps.
    a.Op("Ald", {{"Imm11", 0x80 + 3 * 16 + 4}, {"AlSize", 1}, {"SrcA", 255}})
        .Op("Ast", {{"Imm11", 0x80 + 5 * 16}, {"SrcA", 255}})
        .Op("Ast", {{"Imm11", 0x18 + 2 * 16}, {"P", 1}, {"SrcA", 255}})
        .Op("Ald", {{"Imm11", 0x18 + 16}, {"P", 1}, {"SrcA", 255}})
        .Op("Ald", {{"Imm11", 0x80 + 7 * 16}, {"O", 1}, {"SrcA", 255}})
        .Op("Exit");
    auto d = DecodeAsm(a, {}, ShaderStage::TessellationControl);
    const Translation::AttributeUsage& usage = d->Program->AttributeUsage;
    EXPECT_EQ(usage.UsedInputAttributes, 1 << 3);
    // Each attribute has four component bits. Byte 4 is component 1, and AlSize 1 adds component
    // 2, giving 0x6; attribute 3 shifts that by 3 * 4 = 12.
    EXPECT_TRUE(usage.UsedInputAttributesComponents == (Translation::UInt128{0x6} << 12));
    EXPECT_EQ(usage.UsedOutputAttributes, (1 << 5) | (1 << 7)); // an ALD of an output counts as a store
    EXPECT_EQ(usage.UsedOutputAttributesPerPatch, std::set<int>{2});
    EXPECT_EQ(usage.UsedInputAttributesPerPatch, std::set<int>{1});
    EXPECT_FALSE(d->Definitions.InputIndexing);
    EXPECT_FALSE(d->Definitions.OutputIndexing);
}

TEST(Decoder, IndexedAttributesMarkAllOfThem) {
    Asm loads;
    loads.Op("Ald", {{"Imm11", 0}, {"SrcA", 4}}).Op("Exit");
    auto d = DecodeAsm(loads, {}, ShaderStage::Fragment);
    // The decoder sets the indexing flags on the definitions it was given, so they are read from
    // the fixture and not from the program.
    EXPECT_TRUE(d->Definitions.InputIndexing);
    EXPECT_FALSE(d->Definitions.OutputIndexing);
    // With an index register the attribute can't be known while decoding, so the offset 0 does not
    // matter and use must be recorded anyway.
    EXPECT_NE(d->Program->AttributeUsage.UsedInputAttributes, 0);

    Asm stores;
    stores.Op("Ast", {{"Imm11", 0}, {"SrcA", 4}}).Op("Exit");
    auto e = DecodeAsm(stores, {}, ShaderStage::Vertex);
    EXPECT_TRUE(e->Definitions.OutputIndexing);
    EXPECT_NE(e->Program->AttributeUsage.UsedOutputAttributes, 0);

    // With RZ as the index register the same load reads attribute 0, which lies in no range.
    Asm plain;
    plain.Op("Ald", {{"Imm11", 0}, {"SrcA", 255}}).Op("Exit");
    auto f = DecodeAsm(plain, {}, ShaderStage::Fragment);
    EXPECT_FALSE(f->Definitions.InputIndexing);
    EXPECT_EQ(f->Program->AttributeUsage.UsedInputAttributes, 0);
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Decoders
