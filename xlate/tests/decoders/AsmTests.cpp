// The test assembler that the decoder and emitter tests build their code with.
#include <gtest/gtest.h>

#include <stdexcept>

#include "Shader/Instructions/InstTable.h"
#include "Shader/Instructions/InstViews.h"
#include "common/Asm.h"

namespace Kestrov::Graphics::Shader::Decoders {
namespace {

using Kestrov::Test::Asm;

// A bundle is 32 bytes: a scheduling word, then three instructions. The first instruction
// therefore sits at 0x8, and after Bra, Nop and Nop the next one skips the scheduling word at 0x20
// and lands at 0x28. Word index is address / 8, so Exit is words[5].
TEST(Asm, LaysOutSchedulingWordsAndResolvesLabels) {
    Asm a;
    EXPECT_EQ(a.Here(), 0x8u);
    a.Op("Bra", "end").Op("Nop").Op("Nop");
    EXPECT_EQ(a.Here(), 0x28u);
    a.Label("end").Op("Exit");
    std::vector<std::uint64_t> words = a.Words();
    ASSERT_EQ(words.size(), 6u);
    EXPECT_EQ(words[0], Asm::SchedulingWord);
    EXPECT_EQ(words[4], Asm::SchedulingWord);
    InstOp bra = InstTable::GetOp(0x8, words[1]);
    EXPECT_EQ(bra.Name, InstName::Bra);
    EXPECT_EQ(bra.GetAbsoluteAddress(), 0x28u);
    // Fields not given to Op are not left at zero: Pred reads 7 and the condition code T.
    EXPECT_EQ(InstBra(words[1]).Pred(), 7);
    EXPECT_EQ(InstBra(words[1]).Ccc(), Ccc::T);
    EXPECT_EQ(InstTable::GetOp(0x28, words[5]).Name, InstName::Exit);
    EXPECT_EQ(a.Bytes().size(), 48u);

    // A label on the scheduling word that starts a bundle.
    Asm b;
    // BundleLabel marks the scheduling word at 0x20, whereas Label in the same place would mark
    // Exit at 0x28.
    b.Op("Bra", "bundle").Op("Nop").Op("Nop").BundleLabel("bundle").Op("Exit");
    EXPECT_EQ(b.AddressOf("bundle"), 0x20u);
    EXPECT_EQ(InstTable::GetOp(0x8, b.Words()[1]).GetAbsoluteAddress(), 0x20u);
}

TEST(Asm, EncodesFieldsAndPicksTheFormsOwnSlot) {
    // 0xFFFFF sets all twenty bits and must read back as a positive number, not as -1.
    std::uint64_t word = Asm::Encode("IaddI", {{"Dest", 3}, {"SrcA", 4}, {"Imm20", 0xFFFFF}, {"Pred", 2}, {"PredInv", 1}});
    InstIaddI op(word);
    EXPECT_EQ(op.Dest(), 3);
    EXPECT_EQ(op.SrcA(), 4);
    EXPECT_EQ(op.Imm20(), 0xFFFFF);
    EXPECT_EQ(op.Pred(), 2);
    EXPECT_TRUE(op.PredInv());
    // Imm24 is signed, so a negative value must survive the round trip.
    EXPECT_EQ(InstBra(Asm::Encode("Bra", {{"Imm24", -8}})).Imm24(), -8);
    // The all-clear filling of SuatomCas belongs to Suatom; the assembler finds one of its own.
    EXPECT_EQ(InstTable::GetOp(0, Asm::Encode("SuatomCas")).Name, InstName::SuatomCas);
    EXPECT_EQ(InstTable::GetOp(0, Asm::Encode("Txd")).Name, InstName::Txd);
}

TEST(Asm, RejectsMisuse) {
    EXPECT_THROW(Asm::Encode("Frobnicate"), std::invalid_argument);
    EXPECT_THROW(Asm::Encode("IaddR", {{"Imm20", 1}}), std::invalid_argument);
    // 256 is one past the largest value that eight bits hold.
    EXPECT_THROW(Asm::Encode("IaddR", {{"Dest", 256}}), std::invalid_argument);
    EXPECT_THROW(Asm::Encode("Bra", {{"Imm24", 1 << 24}}), std::invalid_argument);
    Asm a;
    a.Op("Bra", "nowhere");
    // Op accepts a label that is not yet defined, since forward branches need that; the lookup
    // fails only once Words resolves it.
    EXPECT_THROW(a.Words(), std::invalid_argument);
    a.Label("here");
    EXPECT_THROW(a.Label("here"), std::invalid_argument);
    // Only where the next instruction starts a bundle.
    EXPECT_THROW(a.BundleLabel("bundle"), std::invalid_argument);
}

TEST(InstName, PrintsTheMemberName) {
    EXPECT_EQ(ToString(InstName::Shf_2), "Shf_2");
    EXPECT_EQ(ToString(InstName::Invalid), "Invalid");
    // A value without an enumerator prints as its number.
    EXPECT_EQ(ToString(static_cast<InstName>(200)), "200");
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Decoders
