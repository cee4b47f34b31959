// Integer comparisons, min/max and the condition-code tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "EmitIntKit.h"

namespace Kestrov::EmitInt {
namespace {

// The list mixes both signs with the extremes 0x80000000 and 0x7FFFFFFF, whose order flips between
// signed and unsigned comparison.
const std::vector<std::uint32_t> kEdges = {0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x12345678u};

// The 32 condition-code tests over (Z, N, C, V); codes 24..29 test true (CSET's default).
bool ConditionCode(int code, bool z, bool n, bool c, bool v) {
    // After a subtraction, N != V means signed less, and C clear means a borrow, so unsigned less.
    // Some codes look alike but are not: 1 and 9, 3 and 11, and 2 and 10 agree until Z and N are
    // both set. With Z and N set and V clear, code 9 is true and code 1 is false. Simplifying one
    // into the other would break that case.
    switch (code) {
    case 0: return false;
    case 1: return (n && !z) != v;
    case 2: return !n && z;
    case 3: return n != (z || v);
    case 4: return !((n != v) || z);
    case 5: return !z;
    case 6: return n == v;
    case 7: return !(n && z);
    case 8: return n && z;
    case 9: return n != v;
    case 10: return z;
    case 11: return (n != v) || z;
    case 12: return !n != (v || z);
    case 13: return n || !z;
    case 14: return (!n || z) != v;
    case 15: return true;
    case 16: return !v;
    case 17: return !c;
    case 18: return !n;
    case 19: return z || !c;
    case 20: return c && !z;
    case 21: return n;
    case 22: return c;
    case 23: return v;
    case 30: return n || z;
    case 31: return !(n || z);
    default: return true;
    }
}

TEST(ConditionCodes, AllCodesOverAllFlagCombinations) {
    for (int code = 0; code < 32; code++) {
        // All 16 combinations are used, including Z together with N, which no single integer
        // result produces but which chained or restored flags can hold and on which several codes
        // differ.
        for (int flags = 0; flags < 16; flags++) {
            // Bits 0 to 3 of the counter stand for Z, N, C and V, so 6 means N and C set.
            bool z = flags & 1, n = flags & 2, c = flags & 4, v = flags & 8;
            State s;
            s.SetFlags(z, n, c, v);
            // CSET with BoolOp AND and PT as source predicate writes the test itself.
            EmitAndRun(Asm::Encode("Cset", {{"Dest", 0}, {"Ccc", code}, {"SrcPred", 7}}), s);
            EXPECT_EQ(s.R(0), ConditionCode(code, z, n, c, v) ? 0xFFFFFFFFu : 0u)
                << "code " << code << " Z" << z << " N" << n << " C" << c << " V" << v;
        }
    }
}

TEST(ConditionCodes, ConstantAndSingleFlagCodesEmitNoOperation) {
    // BoolOp 3 passes the test through without the source predicate, so a constant code becomes a
    // copy of -1 and a single-flag code a copy of the flag, CC2 being C.
    EXPECT_EQ(EmitText(Asm::Encode("Cset", {{"Dest", 0}, {"Ccc", 15}, {"SrcPred", 7}, {"Bop", 3}})),
              "R0 = Copy -1\n");
    EXPECT_EQ(EmitText(Asm::Encode("Cset", {{"Dest", 0}, {"Ccc", 22}, {"SrcPred", 7}, {"Bop", 3}})),
              "R0 = Copy CC2\n");
    // No Bop is given, so the predicate is ANDed in. The always-true code contributes the constant
    // -1, and the AND with P2 is still emitted, not folded into a copy of P2.
    EXPECT_EQ(EmitText(Asm::Encode("Cset", {{"Dest", 0}, {"Ccc", 26}, {"SrcPred", 2}})),
              "%0 = BitwiseAnd -1, P2\nR0 = Copy %0\n");
}

TEST(ConditionCodes, CsetpWritesTestAndItsNegationCombined) {
    for (int op = 0; op < 4; op++) {
        for (bool p : {false, true}) {
            State s;
            // Z is set, so code 10 is true for the whole loop, and only the operation and the
            // source predicate vary.
            s.SetFlags(true, false, false, false);
            // A true predicate is all ones, not 1, so that the bitwise operations on it also work
            // as logical ones. The checks below accept any nonzero value as true.
            s.Pred[3] = p ? ~0u : 0u;
            EmitAndRun(Asm::Encode("Csetp", {{"Ccc", 10}, {"Bop", op}, {"SrcPred", 3}, {"DestPred", 0},
                                             {"DestPredInv", 1}}),
                       s);
            auto combine = [&](bool t) { return op == 0 ? t && p : op == 1 ? t || p : op == 2 ? t != p : t; };
            EXPECT_EQ(s.Pred[0] != 0, combine(true)) << op;
            // The second destination combines the negated test with the predicate; it is not the
            // negation of the first destination. With AND and a false predicate both are false,
            // and with OR and a true one both are true.
            EXPECT_EQ(s.Pred[1] != 0, combine(false)) << op;
        }
    }
}

// Signed 64 bits hold each 32-bit value exactly, signed or unsigned, so the caller picks the
// signedness by how it widens. Unsigned 64-bit operands would not fit.
bool Compare(int cond, std::int64_t a, std::int64_t b) {
    switch (cond) {
    case 0: return false;
    case 1: return a < b;
    case 2: return a == b;
    case 3: return a <= b;
    case 4: return a > b;
    case 5: return a != b;
    case 6: return a >= b;
    default: return true;
    }
}

TEST(IntegerCompare, IsetpMatchesNativeForEveryConditionAndSignedness) {
    for (int cond = 0; cond < 8; cond++) {
        for (int isSigned : {0, 1}) {
            for (std::uint32_t a : kEdges) {
                for (std::uint32_t b : kEdges) {
                    State s;
                    s.Gpr[1] = a;
                    s.Gpr[2] = b;
                    EmitAndRun(Asm::Encode("IsetpR", {{"SrcA", 1}, {"SrcB", 2}, {"IComp", cond}, {"Signed", isSigned},
                                                      {"SrcPred", 7}, {"DestPred", 0}, {"DestPredInv", 1}}),
                               s);
                    // 0xFFFFFFFF widens to -1 when signed and to 4294967295 when unsigned, which
                    // reverses its order against 1.
                    std::int64_t x = isSigned ? std::int64_t{static_cast<std::int32_t>(a)} : std::int64_t{a};
                    std::int64_t y = isSigned ? std::int64_t{static_cast<std::int32_t>(b)} : std::int64_t{b};
                    EXPECT_EQ(s.Pred[0] != 0, Compare(cond, x, y)) << cond << " " << isSigned << " " << a << " " << b;
                    // With PT as source predicate and the default AND, the second destination is
                    // the plain complement. With another predicate it would not be.
                    EXPECT_EQ(s.Pred[1] != 0, !Compare(cond, x, y));
                }
            }
        }
    }
}

// A 64-bit comparison as compilers write it: IADD.CC RZ, a.lo, -b.lo, then ISETP.X on the high
// words. Its result must be the native 64-bit comparison.
TEST(IntegerCompare, ExtendedIsetpAfterLowWordSubtractionIs64BitComparison) {
    const std::vector<std::uint64_t> values = {0, 1, ~0ull, 0xFFFFFFFFull, 0x100000000ull, 0x8000000000000000ull,
                                               0x7FFFFFFFFFFFFFFFull, 0x80000000ull, 0xFFFFFFFF00000001ull};
    for (int cond = 0; cond < 8; cond++) {
        for (int isSigned : {0, 1}) {
            for (std::uint64_t a : values) {
                for (std::uint64_t b : values) {
                    State s;
                    s.Gpr[1] = static_cast<std::uint32_t>(a);
                    s.Gpr[2] = static_cast<std::uint32_t>(b);
                    s.Gpr[3] = static_cast<std::uint32_t>(a >> 32);
                    s.Gpr[4] = static_cast<std::uint32_t>(b >> 32);
                    // The difference goes to RZ and only the flags are kept: C clear records a
                    // borrow from the low words, and Z records that they are equal.
                    EmitAndRun(Asm::Encode("IaddR", {{"Dest", 255}, {"SrcA", 1}, {"SrcB", 2}, {"AvgMode", 1},
                                                     {"WriteCC", 1}}),
                               s);
                    // The X form takes up that borrow and zero state, so it must follow the
                    // subtraction directly. For a = 0x100000000 and b = 1 the low words borrow
                    // with Z clear. The high words then give 1 - 0 - 1 = 0 without a borrow, and
                    // the clear Z from below is what makes the result greater and not equal.
                    EmitAndRun(Asm::Encode("IsetpR", {{"SrcA", 3}, {"SrcB", 4}, {"IComp", cond}, {"Signed", isSigned},
                                                      {"X", 1}, {"SrcPred", 7}, {"DestPred", 0}, {"DestPredInv", 7}}),
                               s);
                    // The unsigned case is written out because Compare takes signed 64-bit values:
                    // ~0 would arrive as -1 and rank below 0.
                    bool expected = isSigned ? Compare(cond, static_cast<std::int64_t>(a), static_cast<std::int64_t>(b))
                                             : (cond == 0   ? false
                                                : cond == 1 ? a < b
                                                : cond == 2 ? a == b
                                                : cond == 3 ? a <= b
                                                : cond == 4 ? a > b
                                                : cond == 5 ? a != b
                                                : cond == 6 ? a >= b
                                                            : true);
                    EXPECT_EQ(s.Pred[0] != 0, expected) << cond << " " << isSigned << " " << a << " " << b;
                }
            }
        }
    }
}

TEST(IntegerCompare, IsetWritesBooleansOrFloatsWithFlags) {
    for (bool boolFloat : {false, true}) {
        for (std::uint32_t a : {1u, 2u}) {
            State s;
            s.Gpr[1] = a;
            s.Gpr[2] = 2;
            EmitAndRun(Asm::Encode("IsetR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"IComp", 2}, {"SrcPred", 7},
                                             {"BVal", boolFloat}, {"WriteCC", 1}}),
                       s);
            bool equal = a == 2;
            // True is all ones in the integer form and 0x3F800000, the bits of 1.0f, in the float
            // form. False is 0 in both, which is why Z is set when the operands differ, whatever
            // the form.
            std::uint32_t expected = boolFloat ? (equal ? 0x3F800000u : 0u) : (equal ? ~0u : 0u);
            EXPECT_EQ(s.R(0), expected);
            EXPECT_EQ(s.FlagSet(0), !equal);
            // A boolean -1 is negative as an integer; 1.0 is never negative as a float.
            EXPECT_EQ(s.FlagSet(1), equal && !boolFloat);
        }
    }
}

TEST(IntegerCompare, IsetpWritesFirstThenSecondDestination) {
    // Both destinations are P2, so the order of the two copies decides what remains: the
    // complement written last. If R1 is below R2, P2 ends up false. Swapping the copies would
    // change the result, which the exact text guards against.
    EXPECT_EQ(EmitText(Asm::Encode("IsetpR", {{"SrcA", 1}, {"SrcB", 2}, {"IComp", 1}, {"Bop", 3}, {"SrcPred", 7},
                                              {"DestPred", 2}, {"DestPredInv", 2}})),
              "%0 = CompareLessU32 R1, R2\n%1 = BitwiseNot %0\nP2 = Copy %0\nP2 = Copy %1\n");
}

TEST(IntegerCompare, IcmpSelectsAByTheComparisonOfCWithZero) {
    // T and F need no comparison at all.
    EXPECT_EQ(EmitText(Asm::Encode("IcmpR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3}, {"IComp", 7}})),
              "%0 = ConditionalSelect -1, R1, R2\nR0 = Copy %0\n");
    EXPECT_EQ(EmitText(Asm::Encode("IcmpR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3}, {"IComp", 0}})),
              "%0 = ConditionalSelect 0, R1, R2\nR0 = Copy %0\n");
    // Condition 1 is less-than. Signed, 0 and 5 are not below zero and select B (22), while
    // 0x80000000 is and selects A (11). An unsigned comparison with zero could never select A
    // here.
    for (std::uint32_t c : {0u, 5u, 0x80000000u}) {
        State s;
        s.Gpr[1] = 11;
        s.Gpr[2] = 22;
        s.Gpr[3] = c;
        EmitAndRun(Asm::Encode("IcmpR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3}, {"IComp", 1},
                                         {"Signed", 1}}),
                   s);
        EXPECT_EQ(s.R(0), static_cast<std::int32_t>(c) < 0 ? 11u : 22u);
    }
}

TEST(IntegerMinMax, PredicateSelectsMinimumOrMaximum) {
    struct Case {
        int Pred;
        bool Inv;
        bool Signed;
        std::uint32_t Expected;
    };
    // A = -1 (0xFFFFFFFF), B = 1.
    const Case cases[] = {{7, false, true, 0xFFFFFFFFu}, {7, true, true, 1u},
                          {7, false, false, 1u},         {7, true, false, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        State s;
        s.Gpr[1] = 0xFFFFFFFFu;
        s.Gpr[2] = 1;
        EmitAndRun(Asm::Encode("ImnmxR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcPred", c.Pred},
                                          {"SrcPredInv", c.Inv}, {"Signed", c.Signed}, {"WriteCC", 1}}),
                   s);
        EXPECT_EQ(s.R(0), c.Expected);
        // N follows the selected value as a signed word, even when the comparison was unsigned.
        EXPECT_EQ(s.FlagSet(1), static_cast<std::int32_t>(c.Expected) < 0);
    }
}

// 64-bit values whose words meet every case of the pair: equal high words with low words on
// either side of the low word's sign bit, the signed and unsigned extremes, high words that
// differ only in sign.
const std::vector<std::uint64_t> kWideEdges = {
    0, 1, ~0ull, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 0x0000000100000000ull,
    0x0000000180000000ull, 0x000000017FFFFFFFull, 0xFFFFFFFF00000000ull, 0xFFFFFFFF80000000ull,
    0x80000000FFFFFFFFull, 0x123456789ABCDEF0ull, 0x1234567812345678ull};

// Only the ordering depends on signedness; the chosen bits come back unchanged. For ~0 and 1 the
// signed minimum is ~0 and the unsigned one is 1.
std::uint64_t WideMinMax(std::uint64_t a, std::uint64_t b, bool isSigned, bool max) {
    if (isSigned) {
        auto sa = static_cast<std::int64_t>(a), sb = static_cast<std::int64_t>(b);
        return static_cast<std::uint64_t>(max ? std::max(sa, sb) : std::min(sa, sb));
    }
    return max ? std::max(a, b) : std::min(a, b);
}

// Compiled code takes min and max of 64-bit integers as IMNMX.XHI.CC on the high words, then
// IMNMX.XLO on the low words (unsigned), under the same predicate.
TEST(IntegerMinMax, HighThenLowWordsGiveThe64BitMinimumOrMaximum) {
    for (bool isSigned : {false, true}) {
        for (bool max : {false, true}) {
            for (std::uint64_t a : kWideEdges) {
                for (std::uint64_t b : kWideEdges) {
                    State s;
                    s.Gpr = {{4, static_cast<std::uint32_t>(a)}, {5, static_cast<std::uint32_t>(a >> 32)},
                             {6, static_cast<std::uint32_t>(b)}, {7, static_cast<std::uint32_t>(b >> 32)}};
                    // Flags left by earlier code must not matter.
                    s.SetFlags(a < b, true, a > b, true);
                    // The high words decide unless they are equal, and WriteCC passes that outcome
                    // to the next instruction through the flags. Without it the low word would be
                    // chosen on stale flags. R8 is none of the sources, so R4 and R6 are intact
                    // for the second step.
                    EmitAndRun(Asm::Encode("ImnmxR", {{"Dest", 8}, {"SrcA", 5}, {"SrcB", 7}, {"SrcPred", 7},
                                                      {"SrcPredInv", max}, {"Signed", isSigned}, {"WriteCC", 1},
                                                      {"XMode", 3}}),
                               s);
                    // Signed is left out even for a signed pair, because the sign lives in the
                    // high word. For 0x180000000 and 0x17FFFFFFF the high words tie and the low
                    // words must rank 0x7FFFFFFF below 0x80000000, which a signed comparison would
                    // reverse.
                    EmitAndRun(Asm::Encode("ImnmxR", {{"Dest", 9}, {"SrcA", 4}, {"SrcB", 6}, {"SrcPred", 7},
                                                      {"SrcPredInv", max}, {"XMode", 1}}),
                               s);
                    std::uint64_t expected = WideMinMax(a, b, isSigned, max);
                    SCOPED_TRACE(testing::Message() << std::hex << a << " " << b << " signed " << isSigned << " max "
                                                    << max);
                    // Both words must come from the same input. For 1 and 0x100000000, separate
                    // minimums of the words would give 0, which is neither value.
                    EXPECT_EQ(s.R(9), static_cast<std::uint32_t>(expected));
                    EXPECT_EQ(s.R(8), static_cast<std::uint32_t>(expected >> 32));
                }
            }
        }
    }
}

// The compiler's own words: IMNMX.U32.XHI.CC R8, R5, R7, PT and IMNMX.U32.XLO R9, R4, R6, PT
// (unsigned minimum); IMNMX.XHI.CC R2, R5, R7, !PT and IMNMX.U32.XLO R3, R4, R6, !PT (signed
// maximum). The high word lands in the first destination, the low word in the second.
TEST(IntegerMinMax, CompiledPairsDecodeToTheirModes) {
    // In the first pair the word orders disagree: the minimum of 2:1 and 1:5 is 1:5, while
    // separate minimums would give 1:1. The second and fourth pairs tie in the high word, and the
    // third has two negative values under signed comparison.
    const std::pair<std::uint64_t, std::uint64_t> pairs[] = {{0x0000000200000001ull, 0x0000000100000005ull},
                                                             {0x0000000100000005ull, 0x0000000100000007ull},
                                                             {0xFFFFFFFF00000009ull, 0x8000000000000007ull},
                                                             {0x7FFFFFFF80000000ull, 0x7FFFFFFF7FFFFFFFull}};
    for (auto [a, b] : pairs) {
        State s;
        s.Gpr = {{4, static_cast<std::uint32_t>(a)}, {5, static_cast<std::uint32_t>(a >> 32)},
                 {6, static_cast<std::uint32_t>(b)}, {7, static_cast<std::uint32_t>(b >> 32)}};
        EmitAndRun(0x5C209B8000770508ull, s);
        EmitAndRun(0x5C200B8000670409ull, s);
        EXPECT_EQ((std::uint64_t{s.R(8)} << 32) | s.R(9), WideMinMax(a, b, false, false));
        // The maximum pair reuses the State. R4 to R7 were not written by the first pair, and the
        // high-word instruction starts a new comparison, so the flags it left do not matter.
        EmitAndRun(0x5C219F8000770502ull, s);
        EmitAndRun(0x5C200F8000670403ull, s);
        EXPECT_EQ((std::uint64_t{s.R(2)} << 32) | s.R(3), WideMinMax(a, b, true, true));
    }
}

// Immediate and constant-buffer forms pair the same way; a middle word (mode 2) passes the
// comparison on, so that three words compare as one 96-bit value.
TEST(IntegerMinMax, PairsOfEveryOperandFormAndAMiddleWord) {
    // The values include both ends of a signed 20-bit immediate, -0x80000 and 0x7FFFF, so sign
    // extension is tested in the high and the low word.
    const std::int32_t imms[] = {0, 5, -1, -0x80000, 0x7FFFF};
    for (bool isSigned : {false, true}) {
        for (bool max : {false, true}) {
            for (std::uint64_t a : kWideEdges) {
                for (std::int32_t hiImm : imms) {
                    for (std::int32_t loImm : imms) {
                        // Each half passes through a 32-bit unsigned type first. Otherwise a low
                        // immediate of -1 would extend to 64 one bits and overwrite the high half
                        // in the OR.
                        std::uint64_t b = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(hiImm)) << 32) |
                                          static_cast<std::uint32_t>(loImm);
                        State s;
                        s.Gpr = {{4, static_cast<std::uint32_t>(a)}, {5, static_cast<std::uint32_t>(a >> 32)}};
                        // The same b is placed in the constant buffer, low word at offset 10 and
                        // high word at 11, so both operand forms share one expected value.
                        s.Cbuf[{3, 10}] = static_cast<std::uint32_t>(b);
                        s.Cbuf[{3, 11}] = static_cast<std::uint32_t>(b >> 32);
                        // The mask keeps the 20 bits the field can hold: -0x80000 is encoded as
                        // 0x80000 and -1 as 0xFFFFF, and the emitted code must extend them back.
                        EmitAndRun(Asm::Encode("ImnmxI", {{"Dest", 8}, {"SrcA", 5}, {"Imm20", hiImm & 0xFFFFF},
                                                          {"SrcPred", 7}, {"SrcPredInv", max}, {"Signed", isSigned},
                                                          {"WriteCC", 1}, {"XMode", 3}}),
                                   s);
                        EmitAndRun(Asm::Encode("ImnmxI", {{"Dest", 9}, {"SrcA", 4}, {"Imm20", loImm & 0xFFFFF},
                                                          {"SrcPred", 7}, {"SrcPredInv", max}, {"XMode", 1}}),
                                   s);
                        // R10 and R11 receive the second pair, high word first, so the results of
                        // the immediate form in R8 and R9 stay available for the checks.
                        EmitAndRun(Asm::Encode("ImnmxC", {{"Dest", 10}, {"SrcA", 5}, {"CbufSlot", 3},
                                                          {"CbufOffset", 11}, {"SrcPred", 7}, {"SrcPredInv", max},
                                                          {"Signed", isSigned}, {"WriteCC", 1}, {"XMode", 3}}),
                                   s);
                        EmitAndRun(Asm::Encode("ImnmxC", {{"Dest", 11}, {"SrcA", 4}, {"CbufSlot", 3},
                                                          {"CbufOffset", 10}, {"SrcPred", 7}, {"SrcPredInv", max},
                                                          {"XMode", 1}}),
                                   s);
                        std::uint64_t expected = WideMinMax(a, b, isSigned, max);
                        SCOPED_TRACE(testing::Message() << std::hex << a << " " << b);
                        EXPECT_EQ((std::uint64_t{s.R(8)} << 32) | s.R(9), expected);
                        EXPECT_EQ((std::uint64_t{s.R(10)} << 32) | s.R(11), expected);
                    }
                }
            }
        }
    }
    // 96 bits: words 2 (XHI), 1 (mode 2, flags written) and 0 (XLO), unsigned minimum.
    const std::uint32_t words[][3] = {{1, 5, 9}, {1, 5, 3}, {1, 4, 0xFFFFFFFF}, {1, 6, 0}, {0, 0xFFFFFFFF, 7}};
    // Index 0 is the most significant word. The rows also meet themselves, which covers a tie in
    // all three words.
    for (const auto& x : words) {
        for (const auto& y : words) {
            State s;
            s.Gpr = {{20, x[0]}, {21, x[1]}, {22, x[2]}, {30, y[0]}, {31, y[1]}, {32, y[2]}};
            EmitAndRun(Asm::Encode("ImnmxR", {{"Dest", 2}, {"SrcA", 20}, {"SrcB", 30}, {"SrcPred", 7},
                                              {"WriteCC", 1}, {"XMode", 3}}),
                       s);
            // The middle word both reads and writes the flags. If the top words differ, it must
            // follow their choice and pass it on; if they tie, it decides or passes the tie down.
            // For {1, 4, 0xFFFFFFFF} against {1, 5, 3} this step picks the first, and the last
            // step must then take 0xFFFFFFFF although 3 is smaller.
            EmitAndRun(Asm::Encode("ImnmxR", {{"Dest", 1}, {"SrcA", 21}, {"SrcB", 31}, {"SrcPred", 7},
                                              {"WriteCC", 1}, {"XMode", 2}}),
                       s);
            EmitAndRun(Asm::Encode("ImnmxR", {{"Dest", 0}, {"SrcA", 22}, {"SrcB", 32}, {"SrcPred", 7}, {"XMode", 1}}),
                       s);
            // Comparing unsigned words from the most significant down is the same as comparing the
            // 96-bit values. On a tie y is taken, which holds the same words as x.
            const auto& least = std::lexicographical_compare(x, x + 3, y, y + 3) ? x : y;
            EXPECT_EQ(s.R(2), least[0]);
            EXPECT_EQ(s.R(1), least[1]);
            EXPECT_EQ(s.R(0), least[2]);
        }
    }
}

} // namespace
} // namespace Kestrov::EmitInt
