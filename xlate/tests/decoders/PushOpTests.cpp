// Push-op propagation and BRX jump tables.
#include <gtest/gtest.h>

#include <utility>

#include "DecoderTestUtil.h"
#include "Shader/Instructions/InstTable.h"
#include "Shader/IntermediateRepresentation/Operand.h"

namespace Kestrov::Graphics::Shader::Decoders {
namespace {

using Kestrov::Test::Asm;
using Kestrov::Test::AsmAccessor;
using Addrs = std::vector<std::uint64_t>;

// Assembles small programs, decodes them and checks the block graph: which push each SYNC, BRK or
// CONT resolves to, and which targets a BRX gets from a table in constant buffer 1. A push is
// listed in its block's PushOps, the block that pops it records it in SyncTargets under the push's
// address, and the push lists that block among its Consumers. The expected addresses rest on the
// code layout, where every fourth word, starting at 0x0, holds scheduling data; the first
// instruction is therefore at 0x8 and the fourth at 0x28. For jump tables, JumpTable builds the
// code and C1 the matching buffer contents.
TEST(PushOps, SyncConsumesTheSsyOnItsPath) {
    Asm a;
    a.Op("Ssy", "join").Op("IsetpI").Op("Sync").Label("join").Op("Exit");
    auto d = DecodeAsm(a);
    Block* block = d->BlockAt(0x0);
    ASSERT_EQ(block->PushOps.size(), 1u);
    PushOpInfo* ssy = block->PushOps[0];
    ASSERT_EQ(block->SyncTargets.Count(), 1u);
    EXPECT_EQ(block->SyncTargets.At(0x8).PushOpInfo, ssy);
    EXPECT_EQ(block->SyncTargets.At(0x8).PushOpId, 0);
    ASSERT_EQ(ssy->Consumers.size(), 1u);
    EXPECT_EQ(ssy->Consumers[0].first, block);
    EXPECT_TRUE(ssy->Consumers[0].second->IsLocal());
    EXPECT_EQ(ssy->Consumers[0].second->DefiningNode(), nullptr);
    EXPECT_EQ(Addresses(block->Successors), (Addrs{0x28}));
    EXPECT_EQ(Addresses(d->BlockAt(0x28)->Predecessors), (Addrs{0x0}));
    ExpectSoundBlockGraph(*d->Program->EntryFunction);
}

// The predicated BRA at 0x10 can skip the second SSY, so the SYNC at 0x28 is reached with either
// the push from 0x08 or the one from 0x18 on top. The ids tell the two apart at the join.
TEST(PushOps, ASyncReachedByTwoSsysGetsTwoIds) {
    Asm a;
    a.Op("Ssy", "end")
        .Op("Bra", "join", {{"Pred", 0}})
        .Op("Ssy", "end")
        .Label("join")
        .Op("Sync")
        .Label("end")
        .Op("Exit");
    auto d = DecodeAsm(a);
    Block* join = d->BlockAt(0x28);
    ASSERT_NE(join, nullptr);
    ASSERT_EQ(join->SyncTargets.Count(), 2u);
    EXPECT_EQ(join->SyncTargets.At(0x08).PushOpId, 0);
    EXPECT_EQ(join->SyncTargets.At(0x18).PushOpId, 1);
    // There is one edge per sync target, even when both pushes name the same address.
    EXPECT_EQ(Addresses(join->Successors), (Addrs{0x30, 0x30}));
    ExpectSoundBlockGraph(*d->Program->EntryFunction);
}

// PBK, then SSY, then BRK: the SSY's entry is popped on the way to the PBK's. Propagated from the
// SSY alone, the BRK finds no PBK and nothing is recorded for it.
TEST(PushOps, BrkSkipsTheSsyAboveItsPbk) {
    Asm a;
    a.Op("Pbk", "after").Op("Ssy", "inner").Op("Brk").Label("inner").Op("Exit").Label("after").Op("Exit");
    auto d = DecodeAsm(a);
    Block* block = d->BlockAt(0x0);
    ASSERT_EQ(block->PushOps.size(), 2u);
    ASSERT_EQ(block->SyncTargets.Count(), 1u);
    EXPECT_TRUE(block->SyncTargets.ContainsKey(0x08));
    EXPECT_EQ(block->PushOps[0]->Consumers.size(), 1u);
    EXPECT_TRUE(block->PushOps[1]->Consumers.empty());
    // The SSY's target at 0x28 is no successor, because its entry is discarded rather than jumped
    // to.
    EXPECT_EQ(Addresses(block->Successors), (Addrs{0x30}));
}

TEST(PushOps, LoopsAreWalkedOnce) {
    Asm a;
    a.Op("Pcnt", "done")
        .Label("loop")
        .Op("Nop")
        .Op("Bra", "loop", {{"Pred", 0}})
        .Op("Cont")
        .Label("done")
        .Op("Exit");
    auto d = DecodeAsm(a);
    // The block after the conditional BRA starts at 0x20, the scheduling word, since fall-through
    // goes to the very next word. The CONT itself is at 0x28.
    EXPECT_EQ(Addresses(d->Blocks()), (Addrs{0x0, 0x10, 0x20, 0x30}));
    // The PCNT stays in the block that the loop head was cut from.
    EXPECT_EQ(d->BlockAt(0x0)->PushOps.size(), 1u);
    Block* cont = d->BlockAt(0x20);
    ASSERT_EQ(cont->SyncTargets.Count(), 1u);
    EXPECT_EQ(cont->SyncTargets.At(0x08).PushOpId, 0);
    // The back edge offers a second path from the PCNT to the CONT, yet the consumer must be
    // recorded once.
    EXPECT_EQ(d->BlockAt(0x0)->PushOps[0]->Consumers.size(), 1u);
    ExpectSoundBlockGraph(*d->Program->EntryFunction);
}

// IMNMX.U32 R1, R0, bound, PT; SHL R2, R1, 2; LDC R3, c[1][R2 + 0x40]; BRX R3 -> table entries are
// byte offsets from the BRX's branch target.
struct TableShape {
    // The bound is inclusive: 7 means indices 0 to 7, so eight table entries.
    std::int64_t Bound = 7;
    std::int64_t ImnmxSigned = 0;
    // 7 selects PT, the always-true predicate; 0 selects P0, whose value is not known when
    // decoding.
    std::int64_t ImnmxPred = 7;
    // Shifting by 2 turns an index into a byte offset of 4-byte entries.
    std::int64_t Shift = 2;
    std::int64_t LdcSlot = 1;
    std::int64_t LdcMode = 0;
    bool MovBetween = false;
    bool PredicatedBrx = false;
};

// Builds the index clamp, scale, table load and BRX, with the defaults giving the shape the
// decoder recognises. Without the MOV the BRX is at 0x28 and its target at 0x30, directly behind
// it; with the MOV both move one instruction on.
Asm JumpTable(const TableShape& shape) {
    Asm a;
    a.Op("ImnmxI", {{"Dest", 1}, {"SrcA", 0}, {"Imm20", shape.Bound}, {"SrcPred", shape.ImnmxPred},
                    {"Signed", shape.ImnmxSigned}})
        .Op("ShlI", {{"Dest", 2}, {"SrcA", 1}, {"Imm20", shape.Shift}})
        .Op("Ldc", {{"Dest", 3}, {"SrcA", 2}, {"Offset", 0x40}, {"CbufSlot", shape.LdcSlot},
                    {"AddressMode", shape.LdcMode}});
    if (shape.MovBetween) a.Op("MovR", {{"Dest", 3}, {"SrcB", 5}});
    a.Op("Brx", "table", {{"SrcA", 3}, {"Pred", shape.PredicatedBrx ? 0 : 7}}).Label("table");
    // The six EXITs occupy 0x30, 0x38, 0x48, 0x50, 0x58 and 0x68, so the code ends at 0x70. The
    // tests choose table offsets with these addresses in mind.
    for (int i = 0; i < 6; i++) a.Op("Exit");
    return a;
}

// The table starts at byte 0x40, matching the LDC's offset. The filler words before it would give
// targets far outside the code, so a read that starts too early cannot pass unnoticed.
std::vector<std::uint8_t> C1(std::vector<std::uint32_t> tableEntries) {
    std::vector<std::uint32_t> words(0x40 / 4, 0xDEADBEEF);
    words.insert(words.end(), tableEntries.begin(), tableEntries.end());
    return AsmAccessor::WordBytes(words);
}

// Looking at last operations is enough because a BRX ends its block. Returns null when no block
// ends in one.
Block* BrxBlock(const Decoded& d) {
    for (Block* block : d.Blocks()) {
        if (block->GetLastOp().Name == InstName::Brx) return block;
    }
    return nullptr;
}

TEST(JumpTables, TheRecognisedShapeAddsTheTableTargetsInOrder) {
    Asm a = JumpTable({});
    std::uint64_t base = a.AddressOf("table");
    ASSERT_EQ(base, 0x30u);
    auto d = DecodeAsm(a, C1({0, 8, 0x18, 0x20, 0x28, 0, 8, 0x18}));
    Block* brx = BrxBlock(*d);
    ASSERT_NE(brx, nullptr);
    // Targets keep the order of first appearance: 0x18 becomes 0x30 + 0x18 = 0x48, and the
    // repeated 0, 8 and 0x18 at the end add nothing.
    EXPECT_EQ(Addresses(brx->Successors), (Addrs{0x30, 0x38, 0x48, 0x50, 0x58}));
    // The size reaches the end of the last entry read: 0x40 + 8 * 4 = 0x60.
    EXPECT_EQ(d->Program->ConstantBuffer1Size, 0x60);
    EXPECT_EQ(d->Accessor.ConstantBuffer1Reads, 8);
    ExpectSoundBlockGraph(*d->Program->EntryFunction);

    // With every entry equal to 8, the table can only yield 0x38, so 0x30 among the successors
    // must come from the fall-through.
    auto p = DecodeAsm(JumpTable({.PredicatedBrx = true}), C1({8, 8, 8, 8, 8, 8, 8, 8}));
    Block* predicated = BrxBlock(*p);
    // The fall-through block first; equal entries give one target.
    EXPECT_EQ(Addresses(predicated->Successors), (Addrs{0x30, 0x38}));
}

TEST(JumpTables, OtherShapesAddNoTargets) {
    struct Case {
        const char* What;
        TableShape Shape;
    };
    const Case cases[] = {
        {"signed IMNMX", {.ImnmxSigned = 1}},
        {"IMNMX selecting P0", {.ImnmxPred = 0}},
        {"SHL by 3", {.Shift = 3}},
        {"LDC from slot 2", {.LdcSlot = 2}},
        {"LDC with an address mode", {.LdcMode = 1}},
        {"a MOV writes the BRX register after the LDC", {.MovBetween = true}},
    };
    for (const Case& c : cases) {
        // The table contents are those of the recognised case, so only the changed instruction can
        // account for the missing targets.
        auto d = DecodeAsm(JumpTable(c.Shape), C1({0, 8, 0x18, 0x20, 0x28, 0, 8, 0x18}));
        Block* brx = BrxBlock(*d);
        ASSERT_NE(brx, nullptr) << c.What;
        EXPECT_TRUE(brx->Successors.empty()) << c.What;
        EXPECT_EQ(d->Program->ConstantBuffer1Size, 0) << c.What;
    }
}

// A garbage bound asks for a million entries: reading stops at the end of constant buffer 1,
// after the one out-of-range read that the accessor notes.
TEST(JumpTables, ReadingStopsAtTheEndOfConstantBuffer1) {
    auto d = DecodeAsm(JumpTable({.Bound = 0xFFFFF}), C1({0, 8}));
    EXPECT_EQ(d->Accessor.ConstantBuffer1Reads, 3);
    EXPECT_EQ(d->Accessor.Notes, std::vector<std::string>{"c1 read out of range +48 (c1 is 72 bytes)"});
    // The refused read at 0x48 still counts towards the size: 0x48 + 4 = 0x4C.
    EXPECT_EQ(d->Program->ConstantBuffer1Size, 0x4C);
    EXPECT_EQ(Addresses(BrxBlock(*d)->Successors), (Addrs{0x30, 0x38}));
}

// An accessor that cannot tell the buffer's size: reads stop at the largest constant buffer.
class UnboundedAccessor : public IGpuAccessor {
public:
    explicit UnboundedAccessor(std::vector<std::uint8_t> code) : code_(std::move(code)) {}
    std::vector<std::uint64_t> GetCode(std::uint64_t address, int minimumSize) override {
        Kestrov::Test::AsmAccessor inner(code_);
        return inner.GetCode(address, minimumSize);
    }
    // Never refuses an offset, so the accessor itself gives the decoder no reason to stop. Every
    // entry reads 0 and leads to the BRX's own target.
    int ConstantBuffer1Read(int) override {
        Reads++;
        return 0;
    }
    int AllocateConstantBufferBinding() override { return 0; }
    int AllocateStorageBufferBinding() override { return 0; }
    int AllocateTextureBinding(int) override { return 0; }
    int AllocateImageBinding(int) override { return 0; }
    int Reads = 0;

private:
    std::vector<std::uint8_t> code_;
};

TEST(JumpTables, ReadingNeverPassesTheLargestConstantBuffer) {
    UnboundedAccessor accessor(JumpTable({.Bound = 0xFFFFF}).Bytes());
    Translation::ShaderDefinitions definitions(ShaderStage::Compute, 1, 1, 1);
    // Declared before the program so that it is destroyed after it.
    Arena arena;
    DecodedProgram program = Decoder::Decode(definitions, accessor, 0, arena);
    // One read for each word from 0x40 up to and including MaxConstantBuffer1Size, hence the added
    // 1; the recorded size then ends 4 bytes past that offset.
    EXPECT_EQ(accessor.Reads, (Decoder::MaxConstantBuffer1Size - 0x40) / 4 + 1);
    EXPECT_EQ(program.ConstantBuffer1Size, Decoder::MaxConstantBuffer1Size + 4);
}

// The entries are unsigned offsets from the BRX's own target (0x30); the target is given in
// hexadecimal like the addresses beside it.
TEST(JumpTables, ATargetOutsideTheCodeFails) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x100000, "Jump table target 0x100030 of the BRX at 0x28 lies outside the code (0x70 bytes)."},
        {0xFFFFFF00, "Jump table target 0xFFFFFF30 of the BRX at 0x28 lies outside the code (0x70 bytes)."},
    };
    for (const auto& [entry, error] : cases) {
        // Caught by hand rather than with EXPECT_THROW so that the message can be compared too.
        try {
            DecodeAsm(JumpTable({}), C1({0, entry}));
            ADD_FAILURE() << "decoded";
        } catch (const ArgumentOutOfRangeException& e) {
            EXPECT_STREQ(e.what(), error);
        }
    }
}

// An entry that lands between two words fails at the BRX, before a block is made there.
TEST(JumpTables, ATargetBetweenTwoWordsFails) {
    try {
        DecodeAsm(JumpTable({}), C1({0, 8, 0x14}));
        ADD_FAILURE() << "decoded";
    } catch (const ArgumentException& e) {
        // The third entry is the bad one: 0x30 + 0x14 = 0x44, inside the code but not on a word
        // boundary.
        EXPECT_STREQ(e.what(), "Jump table target 0x44 of the BRX at 0x28 is not a multiple of 8.");
    }
}

TEST(Decoder, WritesToRegisterLooksAtBothDestinations) {
    InstOp texs = InstTable::GetOp(0, Asm::Encode("Texs", {{"Dest", 4}, {"Dest2", 9}}));
    EXPECT_TRUE(Decoder::WritesToRegister(texs, 4));
    EXPECT_TRUE(Decoder::WritesToRegister(texs, 9));
    EXPECT_FALSE(Decoder::WritesToRegister(texs, 5));
    InstOp iadd = InstTable::GetOp(0, Asm::Encode("IaddR", {{"Dest", 4}, {"SrcB", 9}}));
    EXPECT_TRUE(Decoder::WritesToRegister(iadd, 4));
    EXPECT_FALSE(Decoder::WritesToRegister(iadd, 9));
    // Ast has a Dest field too, but it does not write that register, so the presence of the field
    // alone must not count as a write.
    InstOp store = InstTable::GetOp(0, Asm::Encode("Ast", {{"Dest", 4}}));
    EXPECT_FALSE(Decoder::WritesToRegister(store, 4));
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Decoders
