// FSET, DSET, FSETP, DSETP, FCMP, HSET2, HSETP2, FMNMX and DMNMX.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "EmitFloatKit.h"

namespace Kestrov::EmitFloat {
namespace {

// Checks comparisons and min/max on floats, doubles and halves, including the predicates,
// registers and flags they write. Reference gives the expected answer for the sixteen conditions,
// and two tests sweep all of them over special values through it; the other value tests use tables
// of worked cases. Each case fills a fresh Machine, emits and runs one word and reads the outcome
// back. A last test compares the emitted operations as exact text. The special values are kept as
// doubles and narrowed to float where the instruction works on floats.
constexpr double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The sixteen conditions: ordered ones are false with a NaN operand, the unordered ones (8..14)
// true.
bool Reference(int cond, double a, double b) {
    // With a NaN operand lt, eq and gt are all false, so the ordered conditions need no NaN test
    // and only 7 and up look at this value.
    bool unordered = std::isnan(a) || std::isnan(b);
    bool lt = a < b, eq = a == b, gt = a > b;
    // cond must be 0 to 15. Conditions 9 to 14 reach the default case, which recurses once into 1
    // to 6: 13 is condition 5 (less or greater) or unordered, so it is true for (NaN, 1) while 5
    // is false. Cases 8 and 15 stand apart because 8 less than them would give 0 and 7, and 15
    // must be true for every input.
    switch (cond) {
    case 0: return false;
    case 1: return lt;
    case 2: return eq;
    case 3: return lt || eq;
    case 4: return gt;
    case 5: return lt || gt;
    case 6: return gt || eq;
    case 7: return !unordered;
    case 8: return unordered;
    case 15: return true;
    default: return Reference(cond - 8, a, b) || unordered;
    }
}

// As a float 1e-45 becomes the smallest denormal, 2^-149, so a flush to zero would make it equal
// to 0 and fail the sweep.
const std::vector<double> kValues = {0.0, -0.0, 1.0, -1.0, Inf, -Inf, NaN, 1e-45, -2.5};

TEST(FloatComparisonValues, FsetpEveryConditionOverSpecialValues) {
    for (int cond = 0; cond < 16; cond++) {
        for (double a : kValues) {
            for (double b : kValues) {
                Machine m;
                m.SetF(1, static_cast<float>(a));
                m.SetF(2, static_cast<float>(b));
                // SrcPred 7 is the constant true predicate and Bop is left at its default, the
                // and, so P0 is the bare comparison and P1 its negation.
                EmitAndRun(Asm::Encode("FsetpR", {{"SrcA", 1}, {"SrcB", 2}, {"FComp", cond}, {"SrcPred", 7},
                                                  {"DestPred", 0}, {"DestPredInv", 1}}),
                           m);
                // The reference gets the same narrowed floats as the registers; with the original
                // doubles it could see a difference that the float operands do not have.
                bool expected = Reference(cond, static_cast<float>(a), static_cast<float>(b));
                EXPECT_EQ(m.P(0), expected) << "cond " << cond << " " << a << " " << b;
                EXPECT_EQ(m.P(1), !expected) << "cond " << cond << " " << a << " " << b;
            }
        }
    }
}

TEST(FloatComparisonValues, DsetpComparesWholeDoubles) {
    // Values that are equal as floats but not as doubles.
    const std::vector<double> values = {1.0, 1.0 + 0x1p-40, -0.0, 0.0, NaN, -Inf};
    for (int cond = 0; cond < 16; cond++) {
        for (double a : values) {
            for (double b : values) {
                Machine m;
                m.SetD(2, a);
                m.SetD(4, b);
                // Only P3 is read back; the second result is directed at predicate 7, and the
                // float sweep already covers the negated output.
                EmitAndRun(Asm::Encode("DsetpR", {{"SrcA", 2}, {"SrcB", 4}, {"FComp", cond}, {"SrcPred", 7},
                                                  {"DestPred", 3}, {"DestPredInv", 7}}),
                           m);
                EXPECT_EQ(m.P(3), Reference(cond, a, b)) << "cond " << cond << " " << a << " " << b;
            }
        }
    }
}

// The first output is the comparison combined with the source predicate, and the second is the
// negated comparison combined with the same predicate. The second is therefore not always the
// opposite of the first: with or and a true P2 both are true.
TEST(FloatComparisonValues, PredicateCombinationAndModifiers) {
    struct Case {
        const char* name;
        std::uint64_t word;
        float a, b;
        bool p2;
        bool first, second;
    };
    // In the xor row 1 < 2 is true and !P2 is true, so the first output is true xor true = false
    // and the second is false xor true = true. With bop 3 the predicate takes no part.
    const Case cases[] = {
        {"T and PT: true, then false", Asm::Encode("FsetpR", {{"FComp", 15}, {"SrcPred", 7}, {"DestPred", 0},
                                                              {"DestPredInv", 1}}),
         0, 0, false, true, false},
        {"or with P2", Asm::Encode("FsetpR", {{"SrcA", 1}, {"SrcB", 2}, {"FComp", 1}, {"Bop", 1}, {"SrcPred", 2},
                                              {"DestPred", 0}, {"DestPredInv", 1}}),
         2.0f, 1.0f, true, true, true},
        {"xor with !P2", Asm::Encode("FsetpR", {{"SrcA", 1}, {"SrcB", 2}, {"FComp", 1}, {"Bop", 2}, {"SrcPred", 2},
                                                {"SrcPredInv", 1}, {"DestPred", 0}, {"DestPredInv", 1}}),
         1.0f, 2.0f, false, false, true},
        {"bop 3 passes the comparison", Asm::Encode("FsetpR", {{"SrcA", 1}, {"SrcB", 2}, {"FComp", 2}, {"Bop", 3},
                                                               {"SrcPred", 2}, {"DestPred", 0}, {"DestPredInv", 1}}),
         1.0f, 1.0f, false, true, false},
        {"abs A (bit 7) and neg B (bit 6): |-3| > -(2)",
         Asm::Encode("FsetpR", {{"SrcA", 1}, {"SrcB", 2}, {"FComp", 4}, {"AbsA", 1}, {"NegB", 1}, {"SrcPred", 7},
                                {"DestPred", 0}, {"DestPredInv", 1}}),
         -3.0f, 2.0f, false, true, false},
        {"neg A and abs B: -(1) < |-0.5|", Asm::Encode("FsetpR", {{"SrcA", 1}, {"SrcB", 2}, {"FComp", 1},
                                                                   {"NegA", 1}, {"AbsB", 1}, {"SrcPred", 7},
                                                                   {"DestPred", 0}, {"DestPredInv", 1}}),
         1.0f, -0.5f, false, true, false},
    };
    for (const Case& c : cases) {
        Machine m;
        m.SetF(1, c.a);
        m.SetF(2, c.b);
        // A true predicate is all ones, because the emitted code combines predicates with bitwise
        // operations. With 1 in its place, a bitwise not would give 0xFFFFFFFE, which is still not
        // zero.
        m.Pred[2] = c.p2 ? ~0u : 0u;
        EmitAndRun(c.word, m);
        EXPECT_EQ(m.P(0), c.first) << c.name;
        EXPECT_EQ(m.P(1), c.second) << c.name;
    }
}

// The result format decides how the flags are taken. All ones is negative as an integer and sets
// N; read as a float the same bits are a NaN, which would set neither flag. The float 1.0 is
// neither zero nor negative.
TEST(FloatComparisonValues, FsetResultAndFlags) {
    struct Case {
        const char* name;
        bool bval;
        float a, b;
        // Raw bits, since one column has to hold both integer masks and floats.
        std::uint32_t result;
        bool z, n;
    };
    const Case cases[] = {
        {"true as all ones sets N", false, 1.0f, 2.0f, 0xFFFFFFFFu, false, true},
        {"false as 0 sets Z", false, 2.0f, 1.0f, 0u, true, false},
        {"true as 1.0 sets neither flag", true, 1.0f, 2.0f, FBits(1.0f), false, false},
        {"false as 0 (float) sets Z", true, 2.0f, 1.0f, 0u, true, false},
        {"NaN is false", true, static_cast<float>(NaN), 1.0f, 0u, true, false},
    };
    for (const Case& c : cases) {
        Machine m;
        m.SetF(1, c.a);
        m.SetF(2, c.b);
        EmitAndRun(Asm::Encode("FsetR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"FComp", 1}, {"SrcPred", 7},
                                         {"BVal", c.bval}, {"WriteCC", 1}}),
                   m);
        EXPECT_EQ(m.R(0), c.result) << c.name;
        EXPECT_EQ(m.FlagSet(0), c.z) << c.name;
        EXPECT_EQ(m.FlagSet(1), c.n) << c.name;
    }
}

TEST(FloatComparisonValues, DsetWritesOneRegister) {
    Machine m;
    m.SetD(2, 1.0);
    m.SetD(4, 1.0 + 0x1p-40);
    // A marker in the register next to the destination. A result written as a pair, like those of
    // the double arithmetic, would overwrite it.
    m.Gpr[1] = 0x55555555u;
    EmitAndRun(Asm::Encode("DsetR", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"FComp", 1}, {"SrcPred", 7},
                                     {"BVal", 1}}),
               m);
    // The operands differ only by 2^-40, so "less" holds only if the whole doubles are compared;
    // after narrowing they would be equal and R0 would be 0.
    EXPECT_EQ(m.R(0), FBits(1.0f));
    EXPECT_EQ(m.R(1), 0x55555555u);
}

TEST(FloatComparisonValues, FcmpTestsCAgainstZero) {
    struct Case {
        int cond;
        float c;
        std::uint32_t expected; // A is 0x11, B is 0x22
    };
    // When the condition holds for C against 0 the result is A, otherwise B. With a NaN in C,
    // condition 1 is ordered and false, which picks B, while 9 is its unordered form and picks A.
    // The 1e-45 row fails if C is flushed to zero.
    const Case cases[] = {
        {1, -1.0f, 0x11u}, {1, 0.0f, 0x22u}, {1, -0.0f, 0x22u}, // -0 is not below +0
        {2, -0.0f, 0x11u}, {4, 1e-45f, 0x11u}, {9, static_cast<float>(NaN), 0x11u},
        {1, static_cast<float>(NaN), 0x22u}, {15, 5.0f, 0x11u}, {0, 5.0f, 0x22u},
    };
    for (const Case& c : cases) {
        Machine m;
        // A and B are plain markers, not meaningful floats: the selected operand must arrive bit
        // for bit, whatever it holds.
        m.Gpr[1] = 0x11u;
        m.Gpr[2] = 0x22u;
        m.SetF(3, c.c);
        EmitAndRun(Asm::Encode("FcmpR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3}, {"FComp", c.cond}}),
                   m);
        EXPECT_EQ(m.R(0), c.expected) << "cond " << c.cond << " c " << c.c;
    }
}

// Halves: 1.0 0x3C00, 2.0 0x4000, NaN 0x7E00.
TEST(FloatComparisonValues, HalfComparisons) {
    struct Case {
        const char* name;
        std::uint64_t word;
        std::uint32_t a, b;
        std::uint32_t result;
    };
    // The first three rows give the low lane 2 < 1, which is false, and leave the high lane to
    // decide. In the last row swizzle 2 uses A's low half, 1.0, for both lanes, so both equal B;
    // without it the high lane would compare 2.0 with 1.0 and the result would be 0x0000FFFF.
    const Case cases[] = {
        {"hset2: only the high halves compare true",
         Asm::Encode("Hset2R", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"FComp", 1}, {"SrcPred", 7}}), 0x3C004000u,
         0x40003C00u, 0xFFFF0000u},
        {"hset2 bval: half 1.0 in the true lane",
         Asm::Encode("Hset2R", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"FComp", 1}, {"SrcPred", 7}, {"Bval", 1}}),
         0x3C004000u, 0x40003C00u, 0x3C000000u},
        {"hset2 unordered: a NaN lane is true",
         Asm::Encode("Hset2R", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"FComp", 9}, {"SrcPred", 7}}), 0x7E004000u,
         0x3C003C00u, 0xFFFF0000u},
        {"hset2 with the low half swizzled twice",
         Asm::Encode("Hset2R", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"FComp", 2}, {"SrcPred", 7},
                                {"ASwizzle", 2}}),
         0x40003C00u, 0x3C003C00u, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        Machine m;
        m.Gpr[1] = c.a;
        m.Gpr[2] = c.b;
        EmitAndRun(c.word, m);
        EXPECT_EQ(m.R(0), c.result) << c.name << std::hex << " got " << m.R(0);
    }

    // Without HAnd each lane goes to its own predicate: first is the low lane, second the high
    // one. With HAnd the lanes are joined, first is that joined result and second its negation.
    struct PredCase {
        bool hAnd;
        std::uint32_t a, b;
        bool first, second;
    };
    // The last two rows use the same operands, with both lanes true, and differ only in HAnd: true
    // and false when joined, true and true when separate.
    const PredCase predCases[] = {
        {false, 0x3C004000u, 0x40003C00u, false, true}, // lane 0: 2 < 1 false; lane 1: 1 < 2 true
        {true, 0x3C004000u, 0x40003C00u, false, true},  // and of the lanes, then its negation
        {true, 0x3C003C00u, 0x40004000u, true, false},
        {false, 0x3C003C00u, 0x40004000u, true, true},
    };
    for (const PredCase& c : predCases) {
        Machine m;
        m.Gpr[1] = c.a;
        m.Gpr[2] = c.b;
        EmitAndRun(Asm::Encode("Hsetp2R", {{"SrcA", 1}, {"SrcB", 2}, {"FComp", 1}, {"SrcPred", 7}, {"DestPred", 0},
                                           {"DestPredInv", 1}, {"HAnd", c.hAnd}}),
                   m);
        EXPECT_EQ(m.P(0), c.first) << "hand " << c.hAnd << std::hex << " " << c.a;
        EXPECT_EQ(m.P(1), c.second) << "hand " << c.hAnd << std::hex << " " << c.a;
    }
}

TEST(FloatMinMaxValues, FmnmxSelectsByPredicate) {
    const float nan = static_cast<float>(NaN);
    struct Case {
        int pred;
        bool inv;
        float a, b;
        std::uint32_t expected;
    };
    // A true predicate picks the minimum and a false one the maximum. The zero rows list the
    // operands so that returning the first one would be wrong, and the same goes for the denormal
    // row, where a flush would lose the result.
    const Case cases[] = {
        {7, false, 1.0f, 2.0f, FBits(1.0f)},     // PT: minimum
        {7, true, 1.0f, 2.0f, FBits(2.0f)},      // !PT: maximum
        {7, false, nan, 2.0f, FBits(2.0f)},      // a NaN gives the other operand
        {7, true, 3.0f, nan, FBits(3.0f)},
        {7, false, 0.0f, -0.0f, FBits(-0.0f)},   // -0 is below +0
        {7, true, -0.0f, 0.0f, FBits(0.0f)},
        {7, false, -static_cast<float>(Inf), 1.0f, FBits(-static_cast<float>(Inf))},
        {7, false, 1e-45f, -1e-45f, FBits(-1e-45f)},
    };
    for (const Case& c : cases) {
        Machine m;
        m.SetF(1, c.a);
        m.SetF(2, c.b);
        EmitAndRun(Asm::Encode("FmnmxR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcPred", c.pred},
                                          {"SrcPredInv", c.inv}}),
                   m);
        // Bits again, since a float compare would accept +0 where the minimum must be -0.
        EXPECT_EQ(m.R(0), c.expected) << c.a << " " << c.b << " inv " << c.inv;
    }
    // Modifiers: min(-|A|, -B) with P3 set.
    Machine m;
    // A becomes -|2| = -2 and B becomes -(-5) = 5. P3 is true, so the minimum -2 is chosen and
    // sets N. Had the modifiers on B been lost, the minimum would be -5.
    m.SetF(1, 2.0f);
    m.SetF(2, -5.0f);
    m.Pred[3] = ~0u;
    EmitAndRun(Asm::Encode("FmnmxR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcPred", 3}, {"AbsA", 1},
                                      {"NegA", 1}, {"NegB", 1}, {"WriteCC", 1}}),
               m);
    EXPECT_EQ(m.F(0), -2.0f);
    EXPECT_TRUE(m.FlagSet(1));

    Machine d;
    // The inverted true predicate picks the maximum. It is 2^-40 above the other operand, so a
    // result computed in float would come back as 1.0 and fail.
    d.SetD(2, 1.0 + 0x1p-40);
    d.SetD(4, 1.0);
    EmitAndRun(Asm::Encode("DmnmxR", {{"Dest", 6}, {"SrcA", 2}, {"SrcB", 4}, {"SrcPred", 7}, {"SrcPredInv", 1}}), d);
    EXPECT_EQ(d.D(6), 1.0 + 0x1p-40);
}

// The arithmetic tests have a type of the same name. Both sit in unnamed namespaces, so each is
// local to its own source file and they do not clash.
struct Golden {
    const char* name;
    std::uint64_t word;
    const char* text;
};

TEST(FloatComparisonIr, ComparisonShapes) {
    // The rows show which steps are left out as well as which are emitted. Bop 3 drops the
    // combining and, while the default keeps it even against the constant true predicate, seen as
    // "BitwiseAnd %3, -1". Dset without BVal copies the boolean itself, as true is already all
    // ones. Fmnmx computes both minimum and maximum, then selects one with P1.
    const Golden cases[] = {
        {"unordered: the ordered compare, then or IsNan(A), then or IsNan(B)",
         Asm::Encode("FsetpR", {{"SrcA", 1}, {"SrcB", 2}, {"FComp", 9}, {"SrcPred", 7}, {"DestPred", 0},
                                {"DestPredInv", 1}, {"Bop", 3}}),
         "%0 = CompareLess.FP32 R1, R2\n%1 = IsNan.FP32 R1\n%2 = BitwiseOr %0, %1\n%3 = IsNan.FP32 R2\n"
         "%4 = BitwiseOr %2, %3\n%5 = BitwiseNot %4\nP0 = Copy %4\nP1 = Copy %5\n"},
        {"num: not (IsNan(A) or IsNan(B)); fsetp writes no flags even with WriteCC",
         Asm::Encode("FsetpR", {{"SrcA", 1}, {"SrcB", 2}, {"FComp", 7}, {"SrcPred", 7}, {"DestPred", 0},
                                {"DestPredInv", 1}, {"WriteCC", 1}}),
         "%0 = IsNan.FP32 R1\n%1 = IsNan.FP32 R2\n%2 = BitwiseOr %0, %1\n%3 = BitwiseNot %2\n%4 = BitwiseNot %3\n"
         "%5 = BitwiseAnd %3, -1\n%6 = BitwiseAnd %4, -1\nP0 = Copy %5\nP1 = Copy %6\n"},
        {"dset: double compare, one register", Asm::Encode("DsetR", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4},
                                                                       {"FComp", 6}, {"SrcPred", 7}, {"Bop", 3}}),
         "%0 = PackDouble2x32 R2, R3\n%1 = PackDouble2x32 R4, R5\n%2 = CompareGreaterOrEqual.FP64 %0, %1\n"
         "R0 = Copy %2\n"},
        {"fcmp: C against zero selects A or B",
         Asm::Encode("FcmpI", {{"Dest", 0}, {"SrcA", 1}, {"Imm20", 0x3F800}, {"SrcC", 3}, {"FComp", 5}}),
         "%0 = CompareNotEqual.FP32 R3, 0\n%1 = ConditionalSelect %0, R1, 0x3f800000\nR0 = Copy %1\n"},
        {"fmnmx: the minimum is emitted first", Asm::Encode("FmnmxC", {{"Dest", 0}, {"SrcA", 1}, {"CbufSlot", 2},
                                                                        {"CbufOffset", 4}, {"SrcPred", 1}}),
         "%0 = Minimum.FP32 R1, cb2[4]\n%1 = Maximum.FP32 R1, cb2[4]\n%2 = ConditionalSelect P1, %0, %1\n"
         "R0 = Copy %2\n"},
        {"hsetp2 constant buffer with its abs and neg of B",
         Asm::Encode("Hsetp2C", {{"SrcA", 1}, {"CbufSlot", 1}, {"CbufOffset", 0}, {"FComp", 2}, {"SrcPred", 7},
                                 {"Bop", 3}, {"AbsB", 1}, {"NegB", 1}, {"DestPred", 0}, {"DestPredInv", 1}}),
         "%0 = UnpackHalf2x16 R1\n%1 = UnpackHalf2x16[1] R1\n%2 = Absolute.FP32 cb1[0]\n%3 = Negate.FP32 %2\n"
         "%4 = Absolute.FP32 cb1[0]\n%5 = Negate.FP32 %4\n%6 = CompareEqual.FP32 %0, %3\n"
         "%7 = CompareEqual.FP32 %1, %5\nP0 = Copy %6\nP1 = Copy %7\n"},
    };
    for (const Golden& c : cases) EXPECT_EQ(EmitText(c.word), c.text) << c.name;
}

} // namespace
} // namespace Kestrov::EmitFloat
