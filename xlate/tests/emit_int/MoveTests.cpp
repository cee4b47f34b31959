// MOV, SEL, R2P, P2R, S2R, PSET, PSETP, MUFU, RRO and NOP.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "Common/Failures.h"
#include "EmitIntKit.h"
#include "Shader/Decoders/DecodedProgram.h"
#include "Shader/Translation/TranslatorContext.h"
#include "Shader/Instructions/InstTable.h"
#include "common/AsmAccessor.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"

namespace Kestrov::EmitInt {
namespace {

namespace Sh = Graphics::Shader;

// Checks moves, predicate transfers, multifunction operations and special register reads, by
// running an instruction on a State or by comparing its printed IR. Most tests need only the
// encoded instruction. Special registers also depend on the shader stage, input topology and host
// subgroup size, so Translation builds a translator with those values, decodes the instruction and
// calls its emitter directly. Unsupported operation codes and registers are expected to fail with
// an exact message instead of producing a value.
TEST(Move, MovImmediateIsZeroExtendedWhileSelImmediateIsSignExtended) {
    State s;
    EmitAndRun(Asm::Encode("MovI", {{"Dest", 0}, {"Imm20", 0xFFFFF}}), s);
    // Predicate 7 is constant true, so inverting it makes the condition false and selects the
    // immediate instead of R5. Bit 19 of 0xFFFFF is the sign bit here and fills the upper 12 bits.
    EmitAndRun(Asm::Encode("SelI", {{"Dest", 1}, {"SrcA", 5}, {"Imm20", 0xFFFFF}, {"SrcPred", 7}, {"SrcPredInv", 1}}),
               s);
    EXPECT_EQ(s.R(0), 0xFFFFFu);
    EXPECT_EQ(s.R(1), 0xFFFFFFFFu);
    EmitAndRun(Asm::Encode("Mov32i", {{"Dest", 2}, {"Imm32", -2}}), s);
    EXPECT_EQ(s.R(2), 0xFFFFFFFEu);
}

TEST(Move, R2pCopiesTheSelectedByteUnderTheMask) {
    State s;
    s.Gpr[1] = 0x00010000u; // bit 16: byte 2, bit 0
    // 0x77 is nonzero but differs from the all-ones value written for true, so an untouched
    // predicate can be told from one that was rewritten as true.
    for (int i = 0; i < 7; i++) s.Pred[i] = 0x77;
    // ByteSel 2 takes bits 16 to 23 of R1 and mask 0x01 admits only bit 0 of that byte, so P0
    // alone is written.
    EmitAndRun(Asm::Encode("R2pI", {{"SrcA", 1}, {"Imm20", 0x01}, {"ByteSel", 2}}), s);
    EXPECT_EQ(s.Pred[0], 0xFFFFFFFFu);
    for (int i = 1; i < 7; i++) EXPECT_EQ(s.Pred[i], 0x77u) << i;

    // With CCPR only the four flags change.
    State f;
    // 0x0A is binary 1010, so flags 1 and 3 are set and flags 0 and 2 are cleared.
    f.Gpr[1] = 0x0000000Au;
    f.Pred[4] = 0x77;
    // Mask 0x7F includes bit 4, so without Ccpr this would rewrite P4. Its surviving 0x77 shows
    // that the predicates were left alone.
    EmitAndRun(Asm::Encode("R2pI", {{"SrcA", 1}, {"Imm20", 0x7F}, {"Ccpr", 1}}), f);
    EXPECT_FALSE(f.FlagSet(0));
    EXPECT_TRUE(f.FlagSet(1));
    EXPECT_FALSE(f.FlagSet(2));
    EXPECT_TRUE(f.FlagSet(3));
    EXPECT_EQ(f.Pred[4], 0x77u);
}

TEST(Move, P2rReplacesTheSelectedByteUnderTheMask) {
    State s;
    s.Gpr[1] = 0xAAAAAAAAu;
    for (int i = 0; i < 7; i++) s.Pred[i] = (i % 2 == 0) ? ~0u : 0u; // P0, P2, P4, P6 set
    EmitAndRun(Asm::Encode("P2rI", {{"Dest", 0}, {"SrcA", 1}, {"Imm20", 0xFF}, {"ByteSel", 1}}), s);
    EXPECT_EQ(s.R(0), 0xAAAA55AAu); // bits 8..15 = 0b01010101, bit 15 from the missing P7 is 0
    // The merge starts again from R1, not from the previous R0, so byte 1 is back to 0xAA. Mask
    // 0x0F replaces only the low nibble, with P0 and P2 set giving 5, and bits 4 to 7 keep their
    // old A.
    EmitAndRun(Asm::Encode("P2rI", {{"Dest", 0}, {"SrcA", 1}, {"Imm20", 0x0F}}), s);
    EXPECT_EQ(s.R(0), 0xAAAAAAA5u);
}

TEST(Predicate, PsetAndPsetpCombineThreePredicates) {
    // BoolOp: 0 AND, 1 OR, 2 XOR, 3 the first operand.
    for (int ab = 0; ab < 4; ab++) {
        for (int c = 0; c < 4; c++) {
            for (int bits = 0; bits < 8; bits++) {
                bool pa = bits & 1, pb = bits & 2, pc = bits & 4;
                State s;
                s.Pred[1] = pa ? ~0u : 0u;
                s.Pred[2] = pb ? ~0u : 0u;
                s.Pred[3] = pc ? ~0u : 0u;
                // Any kind other than 0, 1 or 2 returns x and ignores y, which is how kind 3 is
                // modelled.
                auto op = [](int kind, bool x, bool y) { return kind == 0 ? x && y : kind == 1 ? x || y : kind == 2 ? x != y : x; };
                // The second predicate is inverted in both encodings, so the reference uses !pb.
                // The first combination must finish before the third predicate is applied.
                bool r = op(ab, pa, !pb);
                EmitAndRun(Asm::Encode("Psetp", {{"SrcAPred", 1}, {"Src1Pred", 2}, {"Src1PredInv", 1}, {"SrcPred", 3},
                                                 {"BoolOp", ab}, {"Bop", c}, {"DestPred", 4}, {"DestPredInv", 5}}),
                           s);
                EmitAndRun(Asm::Encode("Pset", {{"Dest", 0}, {"SrcAPred", 1}, {"Src1Pred", 2}, {"Src1PredInv", 1},
                                                {"SrcPred", 3}, {"BoolOp", ab}, {"Bop", c}, {"BVal", 1}}),
                           s);
                EXPECT_EQ(s.Pred[4] != 0, op(c, r, pc)) << ab << c << bits;
                // The second destination inverts the first combination and then applies the third
                // predicate; it is not simply the complement of P4. With c = 0, r true and pc
                // false, both destinations are false.
                EXPECT_EQ(s.Pred[5] != 0, op(c, !r, pc)) << ab << c << bits;
                // With BVal set, true is written as the bits of 1.0f instead of as an all-ones
                // mask.
                EXPECT_EQ(s.R(0), op(c, r, pc) ? 0x3F800000u : 0u);
            }
        }
    }
}

TEST(Multifunction, OperationsAndTheInvalidCode) {
    struct Case {
        int Op;
        const char* Ir;
    };
    // Operation 6 works on the high word of a double: R1 is paired with a zero low word, 1.0 is
    // divided by the result in 64 bits, and word 1 of the quotient is kept.
    const Case cases[] = {
        {0, "%0 = Cosine.FP32 R1\nR0 = Copy %0\n"},
        {4, "%0 = Divide.FP32 0x3f800000, R1\nR0 = Copy %0\n"},
        {6, "%0 = PackDouble2x32 0, R1\n%1 = PackDouble2x32 0, 0x3ff00000\n%2 = Divide.FP64 %1, %0\n"
            "%3 = UnpackDouble2x32[1] %2\nR0 = Copy %3\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EmitText(Asm::Encode("Mufu", {{"Dest", 0}, {"SrcA", 1}, {"MufuOp", c.Op}})), c.Ir) << c.Op;
    }
    // Rcp64h of the high word of 2.0 is the high word of 0.5; saturation and abs/neg apply.
    State s;
    s.Gpr[1] = 0x40000000u;
    EmitAndRun(Asm::Encode("Mufu", {{"Dest", 0}, {"SrcA", 1}, {"MufuOp", 6}}), s);
    EXPECT_EQ(s.R(0), 0x3FE00000u);
    // AbsA applies before the reciprocal, so -4 becomes 4 and the result is +0.25; without it the
    // sign would carry through.
    s.Gpr[1] = std::bit_cast<std::uint32_t>(-4.0f);
    EmitAndRun(Asm::Encode("Mufu", {{"Dest", 0}, {"SrcA", 1}, {"MufuOp", 4}, {"AbsA", 1}}), s);
    EXPECT_EQ(std::bit_cast<float>(s.R(0)), 0.25f);
    // Codes past Sqrt name no operation: passing the operand on would be a guess.
    for (int op : {9, 15}) {
        // The expected text joins the exception type and its message, including the rejected code
        // and the instruction address, which is 0 here.
        EXPECT_EQ(FailureOf(Asm::Encode("Mufu", {{"Dest", 0}, {"SrcA", 1}, {"MufuOp", op}})),
                  "InvalidOperationException: Invalid MUFU operation \"" + std::to_string(op) + "\" at 0x0.");
    }
}

TEST(Multifunction, RroPassesTheValueAndNopEmitsNothing) {
    // No range reduction is emitted, only the operand with its modifiers. The 20-bit immediate
    // supplies the upper bits of a float, so 0x3F800 becomes 0x3f800000, which is 1.0, before the
    // negation.
    EXPECT_EQ(EmitText(Asm::Encode("RroI", {{"Dest", 0}, {"Imm20", 0x3F800}, {"NegB", 1}})),
              "%0 = Negate.FP32 0x3f800000\nR0 = Copy %0\n");
    EXPECT_EQ(EmitText(Asm::Encode("Nop")), "");
}

// A translation context with only what S2R reads: the stage, the input topology and the host's
// subgroup size.
class SubgroupAccessor : public Test::AsmAccessor {
public:
    explicit SubgroupAccessor(int size) : AsmAccessor({}), size_(size) {}
    // Overriding this query lets a test choose the subgroup width that the S2R emitter sees,
    // independently of the machine running the test.
    int QueryHostSubgroupSize() override { return size_; }

private:
    int size_;
};

// Member order matters: members are built in declaration order, and the translator takes both the
// arena and the accessor. The context holds a pointer to the translator in the same object, so a
// copied or moved Translation would not point at its own translator.
struct Translation {
    Arena arena;
    SubgroupAccessor accessor;
    Sh::Translation::TranslatorContext translator;
    Tr::EmitterContext context{arena};

    Translation(Sh::ShaderStage stage, Sh::InputTopology topology, int subgroupSize)
        : accessor(subgroupSize),
          translator(arena, Definitions(stage, topology), accessor, 0, 0, 0,
                     Sh::Decoders::DecodedProgram(nullptr, {}, Sh::Translation::AttributeUsage(&accessor),
                                                  Sh::Translation::FeatureFlags{}, 0, 0),
                     Sh::Translation::TranslationOptions{}) {
        context.TranslatorContext = &translator;
    }

    // Static because the constructor calls it while initialising the translator, before the object
    // is complete.
    static Sh::Translation::ShaderDefinitions Definitions(Sh::ShaderStage stage, Sh::InputTopology topology) {
        Sh::Translation::ShaderDefinitions definitions(Sh::ShaderStage::Compute, 1, 1, 1);
        // The definitions are built as a 1x1x1 compute shader for every case, and the requested
        // stage and topology then replace those fields. This must happen before the translator
        // receives them.
        definitions.Stage = stage;
        definitions.GraphicsState.Topology = topology;
        return definitions;
    }

    std::string S2r(int sreg) {
        // The emitter takes only the context, so the decoded instruction must be stored in CurrOp
        // before the call. Decoding at address 0 is why the failure messages say 0x0.
        context.CurrOp = Sh::Decoders::InstTable::GetOp(0, Asm::Encode("S2r", {{"Dest", 0}, {"SReg", sreg}}));
        context.CurrOp.Emitter(context);
        return Sh::IntermediateRepresentation::PrintOperations(context.GetOperations());
    }
};

TEST(SpecialRegisters, ValuesByStageTopologyAndSubgroupSize) {
    using Sh::InputTopology;
    using Sh::ShaderStage;
    struct Case {
        ShaderStage Stage;
        InputTopology Topology;
        // At width 32 the lane number is used as loaded. At width 64, register 0 keeps its low
        // five bits and register 56 uses bit 5 to choose a mask word: lane 37 becomes lane 5 of
        // word 1.
        int Subgroup;
        // Register 32 packs three loaded components at bits 0, 16 and 26. Components 5, 2 and 1
        // would give 0x04020005.
        int SReg;
        const char* Ir;
    };
    // Register 29 holds a count in its upper half: triangles give 3 << 16 and lines with adjacency
    // 4 << 16. For tessellation control the count is loaded at run time and shifted, whatever the
    // topology, while the fragment stage reads 0.
    const Case cases[] = {
        {ShaderStage::Vertex, InputTopology::Triangles, 32, 29, "R0 = Copy 0x30000\n"},
        {ShaderStage::Geometry, InputTopology::LinesAdjacency, 32, 29, "R0 = Copy 0x40000\n"},
        {ShaderStage::TessellationControl, InputTopology::Points, 32, 29,
         "%0 = Load.Input 20\n%1 = ShiftLeft %0, 16\nR0 = Copy %1\n"},
        {ShaderStage::Fragment, InputTopology::Points, 32, 29, "R0 = Copy 0\n"},
        {ShaderStage::Fragment, InputTopology::Points, 32, 19, "%0 = Load.Input 36\nR0 = Copy %0\n"},
        {ShaderStage::Compute, InputTopology::Points, 32, 19, "R0 = Copy 0\n"},
        {ShaderStage::Compute, InputTopology::Points, 32, 0, "%0 = Load.Input 28\nR0 = Copy %0\n"},
        {ShaderStage::Compute, InputTopology::Points, 64, 0, "%0 = Load.Input 28\n%1 = BitwiseAnd %0, 31\nR0 = Copy %1\n"},
        {ShaderStage::Compute, InputTopology::Points, 32, 56, "%0 = Load.Input 25, 0\nR0 = Copy %0\n"},
        {ShaderStage::Compute, InputTopology::Points, 64, 56,
         "%0 = Load.Input 28\n%1 = BitwiseAnd %0, 32\n%2 = Load.Input 25, 1\n%3 = Load.Input 25, 0\n"
         "%4 = ConditionalSelect %1, %2, %3\nR0 = Copy %4\n"},
        {ShaderStage::Compute, InputTopology::Points, 32, 18, "R0 = Copy 0x3f800000\n"},
        {ShaderStage::Compute, InputTopology::Points, 32, 32,
         "%0 = Load.Input 35, 0\n%1 = Load.Input 35, 1\n%2 = Load.Input 35, 2\n%3 = ShiftLeft %1, 16\n"
         "%4 = BitwiseOr %0, %3\n%5 = ShiftLeft %2, 26\n%6 = BitwiseOr %4, %5\nR0 = Copy %6\n"},
    };
    for (const Case& c : cases) {
        // A fresh Translation per case gives each one its own context, so the printed text
        // contains no operations from an earlier register.
        Translation t(c.Stage, c.Topology, c.Subgroup);
        EXPECT_EQ(t.S2r(c.SReg), c.Ir) << "sreg " << c.SReg << " stage " << static_cast<int>(c.Stage);
    }
}

// A special register without a value here (clocks, machine and memory window registers) fails the
// job rather than read as 0.
TEST(SpecialRegisters, OthersFailTheJob) {
    for (int sreg : {1, 40, 80, 99, 255}) {
        Translation t(Sh::ShaderStage::Compute, Sh::InputTopology::Points, 32);
        try {
            t.S2r(sreg);
            // Reached only when nothing is thrown, so a register that quietly produced a value
            // fails here.
            ADD_FAILURE() << "sreg " << sreg << ": no failure";
        } catch (const NotImplementedException& failure) {
            EXPECT_EQ(std::string(failure.what()),
                      "S2R of special register " + std::to_string(sreg) + " at 0x0 is not supported.");
        }
    }
}

TEST(SpecialRegisters, WideSubgroupMaskPicksTheLanesWord) {
    Translation t(Sh::ShaderStage::Compute, Sh::InputTopology::Points, 128);
    // Word 0 is the starting value, and each comparison replaces it only for its own word number.
    // For lane 70, 70 >> 5 is 2: the select in %8 takes word 2, and the last select keeps it
    // because 2 is not 3.
    std::string text = t.S2r(57);
    // Lane id >> 5 selects word k for lanes 32k..32k+31.
    EXPECT_EQ(text,
              "%0 = Load.Input 28\n%1 = ShiftRightU32 %0, 5\n%2 = Load.Input 30, 0\n%3 = CompareEqual %1, 1\n"
              "%4 = Load.Input 30, 1\n%5 = ConditionalSelect %3, %4, %2\n%6 = CompareEqual %1, 2\n"
              "%7 = Load.Input 30, 2\n%8 = ConditionalSelect %6, %7, %5\n%9 = CompareEqual %1, 3\n"
              "%10 = Load.Input 30, 3\n%11 = ConditionalSelect %9, %10, %8\nR0 = Copy %11\n");
}

} // namespace
} // namespace Kestrov::EmitInt
