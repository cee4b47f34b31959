// LOP, LOP3, shifts, bit-field extract and insert, FLO and POPC.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "EmitIntKit.h"
#include "Shader/Instructions/Lop3Expression.h"

namespace Kestrov::EmitInt {
namespace {

using Graphics::Shader::Instructions::Lop3Expression::PermuteTable;

// Encodes single shader instructions, emits and runs them on a register State, then compares
// registers, predicates and flags with results computed in plain C++. Where the emitted sequence
// itself matters, a test compares the printed IR text instead, so an equivalent but different
// sequence fails. The shift and bit-field sweeps take their expected values from reference
// functions or from arithmetic inside the loop. Several runs often share one State: destinations
// are kept apart from the source registers, so later runs still see the original inputs. The edge
// values below supply zero, all ones, both sign extremes and mixed patterns.
const std::vector<std::uint32_t> kEdges = {0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x12345678u, 0xF00000F1u};

// With A = 0xF0.., B = 0xCC.. and C = 0xAA.., every byte of the result is the truth table itself.
TEST(Lop3, EveryTruthTableComputesItself) {
    for (int table = 0; table < 256; table++) {
        State s;
        s.Gpr[1] = 0xF0F0F0F0u;
        s.Gpr[2] = 0xCCCCCCCCu;
        s.Gpr[3] = 0xAAAAAAAAu;
        EmitAndRun(Asm::Encode("Lop3R", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3}, {"Imm8", table}}), s);
        // Bit i of each byte has A, B and C equal to bits 2, 1 and 0 of i, so it looks up entry i
        // of the table. Multiplying by 0x01010101 repeats the table in four bytes: table 0xE8 must
        // give 0xE8E8E8E8.
        EXPECT_EQ(s.R(0), static_cast<std::uint32_t>(table) * 0x01010101u) << "table " << table;
    }
}

TEST(Lop3, ShortFormsOfKnownTables) {
    struct Case {
        int Table;
        const char* Ir;
    };
    // Each table is read at index A*4 + B*2 + C. For example, 0x69 has bits 0, 3, 5 and 6 set, the
    // indices with an even number of ones, hence the inverted XOR of three operands. 0x01 is true
    // only at index 0, hence the inverted OR.
    const Case cases[] = {
        {0xAA, "R0 = Copy R3\n"},
        {0xCC, "R0 = Copy R2\n"},
        {0x0F, "%0 = BitwiseNot R1\nR0 = Copy %0\n"},
        {0x69, "%0 = BitwiseExclusiveOr R2, R3\n%1 = BitwiseExclusiveOr R1, %0\n%2 = BitwiseNot %1\nR0 = Copy %2\n"},
        {0xA0, "%0 = BitwiseAnd R3, R1\nR0 = Copy %0\n"},
        {0x01, "%0 = BitwiseOr R2, R3\n%1 = BitwiseOr R1, %0\n%2 = BitwiseNot %1\nR0 = Copy %2\n"},
        {0x00, "R0 = Copy 0\n"},
        {0xFF, "R0 = Copy -1\n"},
    };
    for (const Case& c : cases) {
        // The comparison is on text, so operand order and temporary numbering count too: 0xA0 must
        // print R3 before R1. Predicate 7 as destination keeps a predicate write out of the text.
        EXPECT_EQ(EmitText(Asm::Encode("Lop3R", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3}, {"Imm8", c.Table},
                                                 {"DestPred", 7}})),
                  c.Ir)
            << c.Table;
    }
}

TEST(Lop3, ImmediateAndCbufFormsReadTheirTableFromBits48To55) {
    State s;
    s.Gpr[1] = 0xF0F0F0F0u;
    s.Gpr[3] = 0xAAAAAAAAu;
    s.Cbuf[{1, 4}] = 0xCCCCCCCCu;
    // 0xE8 is the majority function, with bits 3, 5, 6 and 7 set. It depends on all three
    // operands, so a constant buffer value placed in the wrong operand slot or a table read from
    // the wrong bits would normally show.
    EmitAndRun(Asm::Encode("Lop3C", {{"Dest", 0}, {"SrcA", 1}, {"CbufSlot", 1}, {"CbufOffset", 4}, {"SrcC", 3},
                                     {"Imm8", 0xE8}}),
               s);
    EXPECT_EQ(s.R(0), 0xE8E8E8E8u);
    // 0xC0 sets entries 6 and 7, which is A AND B whatever C is. The immediate has bit 19 clear,
    // so the expected value 0xC0C0 does not depend on how the 20 bits are extended.
    EmitAndRun(Asm::Encode("Lop3I", {{"Dest", 0}, {"SrcA", 1}, {"Imm20", 0x0CCCC}, {"SrcC", 3}, {"Imm8", 0xC0}}), s);
    EXPECT_EQ(s.R(0), 0xF0F0F0F0u & 0x0CCCCu);
}

TEST(Lop3, PermuteTableMovesEachBit) {
    // The eight positions are listed from bit 7 down to bit 0, so this order is the identity. The
    // reversed order on the next line sends bit 0 to bit 7.
    EXPECT_EQ(PermuteTable(0x01, 7, 6, 5, 4, 3, 2, 1, 0), 0x01);
    EXPECT_EQ(PermuteTable(0x01, 0, 1, 2, 3, 4, 5, 6, 7), 0x80);
    // Swapping A and B turns the table of A into the table of B.
    EXPECT_EQ(PermuteTable(0xF0, 7, 6, 3, 2, 5, 4, 1, 0), 0xCC);
}

TEST(Lop, OperationsInversionsAndPredicate) {
    struct Case {
        // The inversions apply to the operands before the operation: row two computes ~0x0F |
        // 0xFF. In these rows PredOp 0 yields false, 1 yields true, 2 is true for a zero result
        // and 3 is true for a nonzero one. Operation 3 passes B through.
        int Op, NegA, NegB, PredOp;
        std::uint32_t Expected;
        bool Pred;
    };
    // A = 0x0F, B = 0xFF.
    const Case cases[] = {
        {0, 0, 0, 3, 0x0Fu, true},          {1, 1, 0, 2, 0xFFFFFFFFu, false}, {2, 0, 0, 1, 0xF0u, true},
        {3, 0, 1, 2, 0xFFFFFF00u, false},   {0, 0, 1, 2, 0u, true},           {3, 0, 0, 0, 0xFFu, false},
    };
    for (const Case& c : cases) {
        State s;
        s.Gpr[1] = 0x0F;
        s.Gpr[2] = 0xFF;
        // A nonzero start value reads as true, so the rows that expect false pass only if the
        // instruction really writes the predicate.
        s.Pred[5] = 0x1234;
        EmitAndRun(Asm::Encode("LopR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"LogicOp", c.Op}, {"NegA", c.NegA},
                                        {"NegB", c.NegB}, {"PredicateOp", c.PredOp}, {"DestPred", 5},
                                        {"WriteCC", 1}}),
                   s);
        EXPECT_EQ(s.R(0), c.Expected) << c.Op;
        EXPECT_EQ(s.Pred[5] != 0, c.Pred) << c.Op;
        // With WriteCC set, flag 0 follows a zero result and flag 1 follows bit 31. The row giving
        // 0xFFFFFFFF must set flag 1 and clear flag 0; the row giving 0 does the reverse.
        EXPECT_EQ(s.FlagSet(0), c.Expected == 0);
        EXPECT_EQ(s.FlagSet(1), static_cast<std::int32_t>(c.Expected) < 0);
    }
    // PT as destination predicate, and LOP32I: no predicate write.
    EXPECT_EQ(EmitText(Asm::Encode("LopR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"PredicateOp", 3}, {"DestPred", 7}})),
              "%0 = BitwiseAnd R1, R2\nR0 = Copy %0\n");
    EXPECT_EQ(EmitText(Asm::Encode("Lop32i", {{"Dest", 0}, {"SrcA", 1}, {"Imm32", 0xFF}, {"LogicOp", 1}})),
              "%0 = BitwiseOr R1, 255\nR0 = Copy %0\n");
}

// SHF reference on the 64-bit value hi:lo; high picks the high word of a right shift.
std::uint32_t ShfReference(std::uint32_t lo, std::uint32_t hi, std::uint32_t shift, int maxShift, bool mask,
                           bool left, bool high = false) {
    // MaxShift 2 and 3 select the 64-bit range, with 3 the signed variant; lower values select the
    // 32-bit range. This changes the limit on the amount, not the width of the value being
    // shifted.
    bool wide = maxShift >= 2;
    std::uint32_t width = wide ? 64 : 32;
    // The width is a power of two, so the AND is a wrap: 65 becomes 1 in the 64-bit range, and 33
    // becomes 1 in the 32-bit range.
    if (mask) shift &= width - 1;
    // An unwrapped amount at or past the width gives 0 even in signed mode, with no sign fill.
    // Returning here also keeps the C++ shifts below under 64, where they are defined.
    if (shift >= width) return 0;
    std::uint64_t value = (std::uint64_t{hi} << 32) | lo;
    // A left shift returns the upper word, with bits of lo moving in from below. For hi
    // 0x01234567, lo 0x89ABCDEF and shift 8 the result is 0x23456789.
    if (left) return static_cast<std::uint32_t>((value << shift) >> 32);
    // Mode 3 goes through a signed type so that copies of bit 63 fill from the top. With hi
    // 0xF0000001 and shift 40, the low word is 0xFFF00000 in mode 3 and 0x00F00000 in mode 2.
    std::uint64_t shifted =
        maxShift == 3 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(value) >> shift) : value >> shift;
    return static_cast<std::uint32_t>(high ? shifted >> 32 : shifted);
}

TEST(Shift, ShfMatchesThe64BitShiftForRegisterAndImmediateAmounts) {
    const std::uint32_t lo = 0x89ABCDEFu;
    // One high word is positive and one has its top bit set; only the second separates the signed
    // mode from the unsigned one. The amounts below sit on both sides of 32 and 64, where clamping
    // and wrapping differ.
    for (std::uint32_t hi : {0x01234567u, 0xF0000001u}) {
        for (int maxShift : {0, 2, 3}) {
            for (bool mask : {false, true}) {
                for (bool left : {false, true}) {
                    for (std::uint32_t shift : {0u, 1u, 8u, 31u, 32u, 33u, 40u, 63u, 64u, 65u, 200u}) {
                        State s;
                        s.Gpr[1] = lo;
                        s.Gpr[2] = shift;
                        s.Gpr[3] = hi;
                        const char* form = left ? "ShfLR" : "ShfRR";
                        EmitAndRun(Asm::Encode(form, {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3},
                                                      {"MaxShift", maxShift}, {"M", mask}}),
                                   s);
                        // The 32-bit forms shift the same 64-bit value; only the range differs.
                        std::uint32_t expected = ShfReference(lo, hi, shift, maxShift, mask, left);
                        SCOPED_TRACE(testing::Message() << form << " max " << maxShift << " m " << mask << " shift "
                                                        << shift << " hi " << hi);
                        EXPECT_EQ(s.R(0), expected);
                        // The six-bit immediate holds 0 to 63, so larger amounts are tested
                        // through the register form alone. The result goes to R4, leaving the
                        // sources in R1 and R3 untouched.
                        if (shift < 64) {
                            const char* immForm = left ? "ShfLI" : "ShfRI";
                            EmitAndRun(Asm::Encode(immForm, {{"Dest", 4}, {"SrcA", 1}, {"Imm6", shift}, {"SrcC", 3},
                                                             {"MaxShift", maxShift}, {"M", mask}}),
                                       s);
                            EXPECT_EQ(s.R(4), expected);
                        }
                    }
                }
            }
        }
    }
}

// SHF.R with HI (mode 1 or 3 in bits 48..49) is the high word of the shifted value: compiled code
// forms the upper half of a 64-bit a >> s as SHF.R.HI Rd, RZ, s, Rhi. Mode X alone (2) leaves the
// low word.
TEST(Shift, ShfRightHiIsTheHighWordOfThe64BitShift) {
    const std::uint32_t his[] = {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x89ABCDEFu};
    std::vector<std::uint32_t> shifts;
    for (std::uint32_t shift = 0; shift < 66; shift++) shifts.push_back(shift);
    // These amounts have bits above the six that a 64-bit wrap keeps. Wrapped, 0x80000020 is 32 in
    // the 64-bit range and 0 in the 32-bit one; unwrapped it must give 0, which a signed
    // comparison of the amount would miss.
    for (std::uint32_t shift : {96u, 127u, 128u, 0x80000020u, 0xFFFFFFFFu}) shifts.push_back(shift);
    for (int xMode : {1, 2, 3}) {
        bool high = (xMode & 1) != 0;
        for (int maxShift : {0, 2, 3}) {
            for (bool mask : {false, true}) {
                for (std::uint32_t hi : his) {
                    // A is not part of the high word; RZ in compiled code, a live value here.
                    const std::uint32_t lo = 0x13579BDFu;
                    for (std::uint32_t shift : shifts) {
                        State s;
                        s.Gpr[1] = lo;
                        s.Gpr[2] = shift;
                        s.Gpr[3] = hi;
                        EmitAndRun(Asm::Encode("ShfRR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3},
                                                         {"MaxShift", maxShift}, {"M", mask}, {"XMode", xMode}}),
                                   s);
                        // The high word still depends on signedness once the amount passes 32: hi
                        // 0x80000000 shifted by 33 gives 0xFFFFFFFF in mode 3 and 0 in mode 2.
                        // Unwrapped by 64, both give 0.
                        std::uint32_t expected = ShfReference(lo, hi, shift, maxShift, mask, false, high);
                        SCOPED_TRACE(testing::Message() << "mode " << xMode << " max " << maxShift << " m " << mask
                                                        << " hi " << hi << " shift " << shift);
                        // ASSERT ends the test at the first mismatch, which keeps this sweep of
                        // 7668 register cases from flooding the log. The trace names the
                        // combination that failed.
                        ASSERT_EQ(s.R(0), expected);
                        if (shift < 64) {
                            EmitAndRun(Asm::Encode("ShfRI", {{"Dest", 4}, {"SrcA", 1}, {"Imm6", shift}, {"SrcC", 3},
                                                             {"MaxShift", maxShift}, {"M", mask}, {"XMode", xMode}}),
                                       s);
                            ASSERT_EQ(s.R(4), expected);
                        }
                    }
                }
            }
        }
    }
    // The high word reads neither A nor a case for a shift of 0.
    EXPECT_EQ(EmitText(Asm::Encode("ShfRR", {{"Dest", 0}, {"SrcA", 255}, {"SrcB", 2}, {"SrcC", 3}, {"MaxShift", 2},
                                             {"M", 1}, {"XMode", 1}})),
              "%0 = BitwiseAnd R2, 63\n%1 = ShiftRightU32 R3, %0\n%2 = CompareGreaterOrEqualU32 %0, 32\n"
              "%3 = ConditionalSelect %2, 0, %1\nR0 = Copy %3\n");
}

TEST(Shift, ShfWithKnownShiftOfZeroIsTheUnshiftedWord) {
    // SHF.L with M, 32-bit width and 32: the shift wraps to 0, giving C.
    EXPECT_EQ(EmitText(Asm::Encode("ShfLI", {{"Dest", 0}, {"SrcA", 1}, {"Imm6", 32}, {"SrcC", 3}, {"M", 1}})),
              "%0 = BitwiseAnd 32, 31\n%1 = ShiftLeft R3, %0\n%2 = Subtract 32, %0\n%3 = ShiftRightU32 R1, %2\n"
              "%4 = BitwiseOr %1, %3\nR0 = Copy R3\n");
}

TEST(Shift, ShlAndShrClampOrWrapTheirAmount) {
    for (std::uint32_t a : kEdges) {
        for (std::uint32_t shift : {0u, 1u, 31u, 32u, 33u, 0xFFFFFFFFu}) {
            for (bool mask : {false, true}) {
                State s;
                s.Gpr[1] = a;
                s.Gpr[2] = shift;
                EmitAndRun(Asm::Encode("ShlR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"M", mask}}), s);
                EmitAndRun(Asm::Encode("ShrR", {{"Dest", 3}, {"SrcA", 1}, {"SrcB", 2}, {"M", mask}, {"Signed", 1}}), s);
                EmitAndRun(Asm::Encode("ShrR", {{"Dest", 4}, {"SrcA", 1}, {"SrcB", 2}, {"M", mask}}), s);
                EmitAndRun(Asm::Encode("ShrR", {{"Dest", 5}, {"SrcA", 1}, {"SrcB", 2}, {"M", mask}, {"Brev", 1}}), s);
                // Without M the amount is used as given, so 0xFFFFFFFF is out of range; with M it
                // wraps to 31. The range checks below also avoid C++ shifts by 32 or more, which
                // are undefined.
                std::uint32_t n = mask ? shift & 31 : shift;
                bool inRange = n < 32;
                auto sa = static_cast<std::int32_t>(a);
                SCOPED_TRACE(testing::Message() << a << " >> " << shift << " m " << mask);
                EXPECT_EQ(s.R(0), inRange ? a << n : 0u);
                // A signed shift past the end leaves 32 copies of the sign bit: 0x80000000 by 32
                // gives 0xFFFFFFFF. The left and unsigned shifts give 0 there.
                EXPECT_EQ(s.R(3), static_cast<std::uint32_t>(inRange ? sa >> n : sa >> 31));
                EXPECT_EQ(s.R(4), inRange ? a >> n : 0u);
                std::uint32_t reversed = 0;
                // Brev reverses the bits of A before the shift, not after it: A = 1 shifted by 1
                // becomes 0x80000000 and then 0x40000000.
                for (int i = 0; i < 32; i++) reversed |= ((a >> i) & 1u) << (31 - i);
                EXPECT_EQ(s.R(5), inRange ? reversed >> n : 0u);
            }
        }
    }
}

// Bit-field extract with position and size taken from B; a field past bit 31 is cut at bit 31.
std::uint32_t BfeReference(std::uint32_t a, std::uint32_t b, bool isSigned) {
    std::uint32_t position = b & 0xFF;
    std::uint32_t size = (b >> 8) & 0xFF;
    // A field starting past bit 31 has no bits of its own. A signed extract with a nonzero size
    // then returns the sign of A spread over the word: field 0x0828 (position 40, size 8) of
    // 0x80000000 gives 0xFFFFFFFF. Otherwise the result is 0.
    if (position >= 32) return isSigned && size != 0 ? static_cast<std::uint32_t>(static_cast<std::int32_t>(a) >> 31) : 0;
    // Field 0x081C asks for 8 bits from position 28, and only 4 remain. The sign is then taken
    // from bit 31, the top of the shortened field.
    if (size > 32 - position) size = 32 - position;
    // This must come before the sign test, which reads bit size - 1.
    if (size == 0) return 0;
    // The mask is built in 64 bits because a size of 32 needs 1 << 32, which a 32-bit type cannot
    // shift to.
    std::uint64_t field = (std::uint64_t{a} >> position) & ((std::uint64_t{1} << size) - 1);
    // The bits above the field are filled when its top bit is set: field 0x0800 of 0xF00000F1 is
    // 0xF1, which becomes 0xFFFFFFF1.
    if (isSigned && ((field >> (size - 1)) & 1)) field |= ~((std::uint64_t{1} << size) - 1);
    return static_cast<std::uint32_t>(field);
}

TEST(Bitfield, ExtractMatchesReferenceForRegisterAndImmediateFields) {
    // The low byte is the position and the next byte the size. The list covers fields that fit, a
    // whole word (0x2000), fields cut at bit 31 (0x081C, 0x2001), and positions past the word with
    // and without a size.
    const std::vector<std::uint32_t> fields = {0x0808, 0x0800, 0x2000, 0x1010, 0x081C, 0x2001, 0x0828, 0x0028, 0xFFFF};
    for (std::uint32_t a : kEdges) {
        for (std::uint32_t b : fields) {
            for (int isSigned : {0, 1}) {
                State s;
                s.Gpr[1] = a;
                s.Gpr[2] = b;
                EmitAndRun(Asm::Encode("BfeR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"Signed", isSigned}}), s);
                EmitAndRun(Asm::Encode("BfeI", {{"Dest", 3}, {"SrcA", 1}, {"Imm20", static_cast<int>(b)},
                                                {"Signed", isSigned}}),
                           s);
                std::uint32_t expected = BfeReference(a, b, isSigned);
                EXPECT_EQ(s.R(0), expected) << a << " field " << b << " signed " << isSigned;
                EXPECT_EQ(s.R(3), expected) << a << " field " << b << " signed " << isSigned;
            }
        }
    }
}

TEST(Bitfield, ConstantFieldThatFitsIsNotClamped) {
    // Position 8 plus size 8 ends at bit 16, so no minimum or select appears between the two field
    // decodes and the extract.
    EXPECT_EQ(EmitText(Asm::Encode("BfeI", {{"Dest", 0}, {"SrcA", 1}, {"Imm20", 0x0808}})),
              "%0 = BitwiseAnd 0x808, 255\n%1 = BitfieldExtractU32 0x808, 8, 8\n"
              "%2 = BitfieldExtractU32 R1, %0, %1\nR0 = Copy %2\n");
}

TEST(Bitfield, InsertClampsLikeExtract) {
    // In order: an inner byte, the top byte ending exactly at bit 31, a position past the word,
    // the full word, and an empty field. The third and last must leave the base in R3 unchanged.
    for (std::uint32_t b : {0x0808u, 0x0818u, 0x0828u, 0x2000u, 0x0000u}) {
        State s;
        s.Gpr[1] = 0xFFFFFFFFu;
        s.Gpr[2] = b;
        s.Gpr[3] = 0x12345678u;
        EmitAndRun(Asm::Encode("BfiR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3}}), s);
        std::uint32_t position = b & 0xFF, size = (b >> 8) & 0xFF;
        std::uint32_t expected = 0x12345678u;
        if (position < 32) {
            if (size > 32 - position) size = 32 - position;
            // The inserted source is all ones, so the expected word is the base with the field's
            // bits set: 0x0808 turns 0x12345678 into 0x1234FF78. A size of 0 gives an empty mask.
            std::uint64_t fieldMask = ((std::uint64_t{1} << size) - 1) << position;
            expected = static_cast<std::uint32_t>((expected & ~fieldMask) | fieldMask);
        }
        EXPECT_EQ(s.R(0), expected) << b;
    }
}

TEST(Bitfield, FindLeadingOneAndPopulationCount) {
    for (std::uint32_t v : kEdges) {
        State s;
        s.Gpr[2] = v;
        EmitAndRun(Asm::Encode("FloR", {{"Dest", 0}, {"SrcB", 2}}), s);
        EmitAndRun(Asm::Encode("FloR", {{"Dest", 1}, {"SrcB", 2}, {"Sh", 1}}), s);
        EmitAndRun(Asm::Encode("FloR", {{"Dest", 3}, {"SrcB", 2}, {"NegB", 1}}), s);
        EmitAndRun(Asm::Encode("PopcR", {{"Dest", 4}, {"SrcB", 2}}), s);
        EmitAndRun(Asm::Encode("PopcR", {{"Dest", 5}, {"SrcB", 2}, {"NegB", 1}}), s);
        // Zero has no leading one and yields all ones instead of an index. For 0x12345678 there
        // are 3 leading zeros, so the index is 28.
        auto msb = [](std::uint32_t x) { return x == 0 ? 0xFFFFFFFFu : 31u - std::countl_zero(x); };
        EXPECT_EQ(s.R(0), msb(v));
        // Sh returns the distance from bit 31 instead of the index, 3 in that example. Zero needs
        // its own case because countl_zero would return 32, while the instruction still gives all
        // ones.
        EXPECT_EQ(s.R(1), v == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(std::countl_zero(v)));
        EXPECT_EQ(s.R(3), msb(~v));
        EXPECT_EQ(s.R(4), static_cast<std::uint32_t>(std::popcount(v)));
        // NegB complements the operand bitwise, so the count becomes the number of clear bits:
        // 0x12345678 has 13 set bits and gives 19.
        EXPECT_EQ(s.R(5), static_cast<std::uint32_t>(32 - std::popcount(v)));
    }
}

} // namespace
} // namespace Kestrov::EmitInt
