// The video instructions VMAD, VMNMX and VSETP: the IR of a few forms, and every select, mode,
// scale and operation against a model that does the same arithmetic on 64-bit host integers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "EmitIntKit.h"
#include "common/VideoModel.h"

namespace Kestrov::EmitInt {
namespace {

// Selects that the tests use: bytes 0-3, half-words 0-1 and the word, unsigned (0-6) and signed
// (8-14).
const std::vector<int> kSelects = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14};

using TestKit::ModelVmad;
using TestKit::ModelVmnmx;
using TestKit::ModelVsetpCompare;
using TestKit::VmadForm;
using TestKit::VmnmxForm;

// Bit patterns at the edges of what a select can cut out: the largest positive and smallest
// negative byte, half-word and word, plus words whose parts differ in sign. 0x00FF8001, for
// example, holds the bytes 0x01, 0x80, 0xFF and 0x00 from the lowest up, so picking the wrong byte
// or the wrong extension changes the operand.
const std::vector<std::uint32_t> kValues = {0u,          1u,          0x7Fu,       0x80u,       0xFFu,
                                            0x7FFFu,     0x8000u,     0xFFFFu,     0x12345678u, 0x80000000u,
                                            0x7FFFFFFFu, 0xFFFFFFFFu, 0xFEDCBA98u, 0x00FF8001u, 0x8000FF7Fu};

// Steps the caller's seed in place and relies on unsigned wrap-around at 32 bits, so a run with
// the same starting seed repeats exactly. The low 8 bits are dropped because the low bits of such
// a generator repeat after few steps. From seed 1 the next seed is 1015568748; shifted by 8 that
// is 3967065, a multiple of 15, so the first pick is entry 0.
std::uint32_t Pick(std::uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return kValues[(seed >> 8) % kValues.size()];
}

// Encodes only the form whose B operand is a register: BVideo is fixed at 1 and the last two
// fields of the form are not read. The immediate test therefore builds its word by hand. Registers
// 1, 2 and 3 must match those that the tests load.
std::uint64_t EncodeVmad(const VmadForm& v) {
    return Asm::Encode("Vmad", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3}, {"ASelect", v.ASelect},
                                {"BSelect", v.BSelect}, {"BVideo", 1}, {"Mode", v.Mode}, {"Scale", v.Scale},
                                {"Sat", v.Sat ? 1 : 0}});
}

// The golden text pins the 64-bit arithmetic built from 32-bit operations. A comparison yields an
// all-ones mask, so negating it gives a carry of 1: a low half of 0xFFFFFFFF plus 1 wraps to 0,
// which is less than 0xFFFFFFFF, and 1 is added to the high half.
TEST(Vmad, FormsToIr) {
    struct Case {
        const char* Name;
        std::uint64_t Word;
        const char* Text;
    };
    // In the second case the unsigned high product is corrected by adding the immediate times R1's
    // sign mask, which subtracts the immediate when R1 is negative. The shift by 7 moves the high
    // half's low 7 bits into the low half through a left shift of 25. Saturation then compares the
    // high half with the low half's sign: if they differ, the value does not fit in 32 bits and
    // the high half's sign picks the limit.
    const Case cases[] = {
        {"unsigned bytes 0 and 2, plus C",
         Asm::Encode("Vmad", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3}, {"ASelect", 0}, {"BSelect", 2},
                              {"BVideo", 1}}),
         "%0 = ShiftRightU32 R1, 0\n"
         "%1 = BitwiseAnd %0, 255\n"
         "%2 = ShiftRightU32 R2, 16\n"
         "%3 = BitwiseAnd %2, 255\n"
         "%4 = Multiply %1, %3\n"
         "%5 = MultiplyHighU32 %1, %3\n"
         "%6 = Add %4, R3\n"
         "%7 = CompareLessU32 %6, %4\n"
         "%8 = Negate %7\n"
         "%9 = Add %5, %8\n"
         "R0 = Copy %6\n"},
        {"signed word by unsigned immediate, C negated, shifted by 7, saturated",
         Asm::Encode("Vmad", {{"Dest", 0}, {"SrcA", 1}, {"Imm16", 0x8001}, {"SrcC", 3}, {"ASelect", 14}, {"Mode", 1},
                              {"Scale", 1}, {"Sat", 1}}),
         "%0 = Negate R3\n"
         "%1 = Multiply R1, 0x8001\n"
         "%2 = ShiftRightS32 R1, 31\n"
         "%3 = Multiply 0x8001, %2\n"
         "%4 = MultiplyHighU32 R1, 0x8001\n"
         "%5 = Add %3, %4\n"
         "%6 = Add %1, %0\n"
         "%7 = CompareLessU32 %6, %1\n"
         "%8 = Negate %7\n"
         "%9 = Add %5, %8\n"
         "%10 = ShiftRightU32 %6, 7\n"
         "%11 = ShiftLeft %9, 25\n"
         "%12 = BitwiseOr %10, %11\n"
         "%13 = ShiftRightS32 %9, 7\n"
         "%14 = ShiftRightS32 %13, 31\n"
         "%15 = ShiftRightS32 %12, 31\n"
         "%16 = CompareNotEqual %13, %15\n"
         "%17 = ConditionalSelect %14, 0x80000000, 0x7fffffff\n"
         "%18 = ConditionalSelect %16, %17, %12\n"
         "R0 = Copy %18\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(EmitText(c.Word), c.Text) << c.Name;
}

// Covers 14 x 14 selects, 4 modes, 4 scales and both saturation settings, which makes 6272 words
// and, at three samples each, 18816 comparisons. The seed is local, so the inputs do not depend on
// which other tests ran.
TEST(Vmad, MatchesTheModelForEverySelectModeScaleAndSaturation) {
    std::uint32_t seed = 1;
    int checked = 0;
    for (int aSelect : kSelects) {
        for (int bSelect : kSelects) {
            for (int mode = 0; mode < 4; mode++) {
                for (int scale = 0; scale < 4; scale++) {
                    for (bool sat : {false, true}) {
                        VmadForm v{aSelect, bSelect, mode, scale, sat, true, 0};
                        std::uint64_t word = EncodeVmad(v);
                        for (int sample = 0; sample < 3; sample++) {
                            // Each declarator is a full expression, so the three picks run from
                            // left to right and the sequence is the same on every host compiler.
                            // Passing the calls as arguments of one function would lose that
                            // order.
                            std::uint32_t ra = Pick(seed), rb = Pick(seed), rc = Pick(seed);
                            State s;
                            s.Gpr = {{1, ra}, {2, rb}, {3, rc}};
                            EmitAndRun(word, s);
                            // Stops at the first mismatch, since one broken case could otherwise
                            // print thousands of failures. The message carries the form and all
                            // three inputs, enough to rebuild the failing word.
                            ASSERT_EQ(s.R(0), ModelVmad(v, ra, rb, rc))
                                << "a" << aSelect << " b" << bSelect << " mode " << mode << " scale " << scale
                                << " sat " << sat << " ra " << ra << " rb " << rb << " rc " << rc;
                            checked++;
                        }
                    }
                }
            }
        }
    }
    // Fails if the loops ran no sample at all, for instance after kSelects had been emptied.
    EXPECT_GT(checked, 0);
}

// The values on both sides of 0x8000 tell the two extensions apart. With A = 3 and C = 5, the
// immediate 0x8000 gives 3 * 32768 + 5 = 0x18005 when unsigned, and 3 * -32768 + 5 = 0xFFFE8005
// when signed; up to 0x7FFF both agree.
TEST(Vmad, ImmediateIsExtendedByTheSelectsSignAndNotShifted) {
    for (int bSelect : {0, 5, 8, 13}) {
        for (int imm : {0x0001, 0x7FFF, 0x8000, 0xFFFF}) {
            VmadForm v{6, bSelect, 0, 0, false, false, imm};
            // The immediate overlays the B select's low bits: only bit 3 (bit 49) stays the select's.
            v.BSelect = (bSelect & 8) | ((imm >> 8) & 7);
            // Imm16 and BSelect share bits, so both fields have to carry the same value there.
            // Select 13 with the immediate 0x7FFF becomes 8 | 7 = 15, and with 0x8000 it becomes
            // 8. Leaving BVideo out selects the immediate form.
            std::uint64_t word = Asm::Encode("Vmad", {{"Dest", 0}, {"SrcA", 1}, {"Imm16", imm}, {"SrcC", 3},
                                                      {"ASelect", 6}, {"BSelect", v.BSelect}});
            State s;
            // R2 stays unset because this form has no B register; the model gets 0 in its place.
            s.Gpr = {{1, 3u}, {3, 5u}};
            EmitAndRun(word, s);
            ASSERT_EQ(s.R(0), ModelVmad(v, 3u, 0u, 5u)) << "select " << v.BSelect << " imm " << imm;
        }
    }
}

// In the second form, word selects need no extraction, and an unsigned maximum can only exceed the
// signed range at the top, so a single unsigned minimum does the clamping: 0xFFFFFFFF becomes
// 0x7FFFFFFF.
TEST(Vmnmx, FormsToIr) {
    // Signed half-words 0 and 1, minimum, written into C's low half.
    EXPECT_EQ(EmitText(Asm::Encode("Vmnmx", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3}, {"ASelect", 12},
                                             {"BSelect", 13}, {"BVideo", 1}, {"VideoOp", 1}})),
              "%0 = ShiftRightU32 R1, 0\n"
              "%1 = BitfieldExtractS32 %0, 0, 16\n"
              "%2 = ShiftRightU32 R2, 16\n"
              "%3 = BitfieldExtractS32 %2, 0, 16\n"
              "%4 = Minimum %1, %3\n"
              "%5 = BitfieldInsert R3, %4, 0, 16\n"
              "R0 = Copy %5\n");
    // Unsigned words, maximum, saturated to a signed destination, result unchanged by C.
    EXPECT_EQ(EmitText(Asm::Encode("Vmnmx", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3}, {"ASelect", 6},
                                             {"BSelect", 6}, {"BVideo", 1}, {"Mn", 1}, {"Sat", 1}, {"DFormat", 1},
                                             {"VideoOp", 7}})),
              "%0 = MaximumU32 R1, R2\n"
              "%1 = MinimumU32 %0, 0x7fffffff\n"
              "R0 = Copy %1\n");
}

TEST(Vmnmx, MatchesTheModelForEverySelectAndOperation) {
    std::uint32_t seed = 2;
    for (int aSelect : kSelects) {
        for (int bSelect : kSelects) {
            for (int op = 0; op < 8; op++) {
                // Each bit of flags sets one of the form's three booleans, so eight passes cover
                // every combination. The word below reads them back from the form by name, which
                // keeps the encoding and the model in step.
                for (int flags = 0; flags < 8; flags++) {
                    VmnmxForm v{aSelect, bSelect, op, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0};
                    std::uint64_t word = Asm::Encode(
                        "Vmnmx", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3}, {"ASelect", aSelect},
                                  {"BSelect", bSelect}, {"BVideo", 1}, {"VideoOp", op}, {"Mn", v.Max ? 1 : 0},
                                  {"Sat", v.Sat ? 1 : 0}, {"DFormat", v.SignedDest ? 1 : 0}});
                    for (int sample = 0; sample < 2; sample++) {
                        // C is loaded for every operation because some merge the result into it,
                        // as the half-word insert in the golden form does.
                        std::uint32_t ra = Pick(seed), rb = Pick(seed), rc = Pick(seed);
                        State s;
                        s.Gpr = {{1, ra}, {2, rb}, {3, rc}};
                        EmitAndRun(word, s);
                        ASSERT_EQ(s.R(0), ModelVmnmx(v, ra, rb, rc))
                            << "a" << aSelect << " b" << bSelect << " op " << op << " flags " << flags << " ra " << ra
                            << " rb " << rb << " rc " << rc;
                    }
                }
            }
        }
    }
}

// Host-side version of how a comparison x joins the source predicate p: and, or, exclusive or. Any
// other number passes x through, though the sweep below uses only 0 to 2.
bool Combine(int op, bool x, bool p) {
    switch (op) {
    case 0: return x && p;
    case 1: return x || p;
    case 2: return x != p;
    default: return x;
    }
}

// The negation is taken before the predicate is joined, so P1 is not simply the opposite of P0:
// when P3 is false, both are false. In the second form the comparison is the constant 0 and source
// predicate 7 reads as the constant -1, so the or makes both outputs true.
TEST(Vsetp, FormsToIr) {
    // Unsigned byte 1 below the immediate 200, AND P3 into P0, its negation AND P3 into P1.
    EXPECT_EQ(EmitText(Asm::Encode("Vsetp", {{"SrcA", 1}, {"Imm16", 200}, {"ASelect", 1}, {"VComp", 1}, {"SrcPred", 3},
                                             {"DestPred", 0}, {"DestPredInv", 1}})),
              "%0 = ShiftRightU32 R1, 8\n"
              "%1 = BitwiseAnd %0, 255\n"
              "%2 = CompareLessU32 %1, 200\n"
              "%3 = BitwiseNot %2\n"
              "%4 = BitwiseAnd %2, P3\n"
              "P0 = Copy %4\n"
              "%5 = BitwiseAnd %3, P3\n"
              "P1 = Copy %5\n");
    // A signed word against an unsigned byte compares as false.
    EXPECT_EQ(EmitText(Asm::Encode("Vsetp", {{"SrcA", 1}, {"SrcB", 2}, {"ASelect", 14}, {"BSelect", 0}, {"BVideo", 1},
                                             {"VComp", 2}, {"SrcPred", 7}, {"Bop", 1}, {"DestPred", 0},
                                             {"DestPredInv", 1}})),
              "%0 = ShiftRightU32 R2, 0\n"
              "%1 = BitwiseAnd %0, 255\n"
              "%2 = BitwiseNot 0\n"
              "%3 = BitwiseOr 0, -1\n"
              "P0 = Copy %3\n"
              "%4 = BitwiseOr %2, -1\n"
              "P1 = Copy %4\n");
}

TEST(Vsetp, MatchesTheModelForEverySelectConditionAndOperation) {
    std::uint32_t seed = 3;
    for (int aSelect : kSelects) {
        for (int bSelect : kSelects) {
            for (int cond = 0; cond < 8; cond++) {
                // The source predicate is inverted only together with the or, so one pass of the
                // three covers inversion without doubling the sweep.
                for (int bop = 0; bop < 3; bop++) {
                    std::uint64_t word = Asm::Encode(
                        "Vsetp", {{"SrcA", 1}, {"SrcB", 2}, {"ASelect", aSelect}, {"BSelect", bSelect}, {"BVideo", 1},
                                  {"VComp", cond}, {"SrcPred", 3}, {"SrcPredInv", bop == 1 ? 1 : 0}, {"Bop", bop},
                                  {"DestPred", 0}, {"DestPredInv", 1}});
                    for (int sample = 0; sample < 2; sample++) {
                        std::uint32_t ra = Pick(seed), rb = Pick(seed);
                        // Takes the predicate from the seed left by the second pick, without
                        // advancing it.
                        bool p3 = (seed & 0x100) != 0;
                        State s;
                        s.Gpr = {{1, ra}, {2, rb}};
                        // A true predicate is an all-ones mask, not 1, because the emitted code
                        // combines predicates with bitwise operations.
                        s.Pred = {{3, p3 ? ~0u : 0u}};
                        EmitAndRun(word, s);
                        // The model gives the bare comparison; the inversion and the joining are
                        // redone here, so both outputs can be checked from one result.
                        bool cmp = ModelVsetpCompare(aSelect, bSelect, cond, ra, rb);
                        bool source = bop == 1 ? !p3 : p3;
                        ASSERT_EQ(s.Pred[0] != 0, Combine(bop, cmp, source))
                            << "a" << aSelect << " b" << bSelect << " cond " << cond << " ra " << ra << " rb " << rb;
                        ASSERT_EQ(s.Pred[1] != 0, Combine(bop, !cmp, source))
                            << "a" << aSelect << " b" << bSelect << " cond " << cond << " ra " << ra << " rb " << rb;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace Kestrov::EmitInt
