// FADD, FFMA, FMUL, DADD, DFMA, DMUL, HADD2, HMUL2 and HFMA2: the IR they emit and what it computes.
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

// Checks the arithmetic emitters for floats, doubles and halves from two sides. The Ir tests
// encode an instruction word, emit it and compare the operation list as exact text, which pins
// operand order, modifiers, register writes and flags. The Values tests fill a fresh Machine, emit
// and run the word on it, then compare registers and flags with a result computed on the host or
// written out as a constant. Where the sign of zero matters the bits are compared, because a float
// compare treats -0 and +0 as equal.
constexpr float Inf = std::numeric_limits<float>::infinity();
// A quiet NaN given by its bits. Tests that expect a NaN use isnan on the result, because a NaN is
// unequal even to itself.
const float NaN = std::bit_cast<float>(0x7FC00000u);
// Equals 2^-149, bits 0x00000001. Any flush to zero on the way in or out turns it into 0, so the
// cases that use it catch a lost denormal.
const float MinDenormal = std::numeric_limits<float>::denorm_min();

// One row of a text comparison: the label shown on failure, the encoded instruction and the full
// expected listing, including the newline after the last operation.
struct Golden {
    const char* name;
    std::uint64_t word;
    const char* text;
};

// Each word gets its own EmitText call with the default Config, so numbering starts again at %0 in
// every row. EXPECT_EQ lets the remaining rows run after a mismatch, and the name is needed
// because all rows fail on this same source line.
void ExpectGoldens(const std::vector<Golden>& cases) {
    for (const Golden& c : cases) EXPECT_EQ(EmitText(c.word), c.text) << c.name;
}

// Temporaries are numbered in the order they are created, so moving one operation renumbers the
// rest and fails the row. In the first row A becomes %0 = |R1| and then %1 = -%0; the other order
// would give |-R1| and lose the sign. The flag rows also show that the register is written before
// CC0 and CC1.
TEST(FloatArithmeticIr, OperandOrderModifiersAndWrites) {
    ExpectGoldens({
        {"fadd: abs before neg on each operand, then the add",
         Asm::Encode("FaddR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"AbsA", 1}, {"NegA", 1}, {"NegB", 1}}),
         "%0 = Absolute.FP32 R1\n%1 = Negate.FP32 %0\n%2 = Negate.FP32 R2\n%3 = Add.FP32 %1, %2\nR0 = Copy %3\n"},
        {"fadd: saturation, then the write, then Z and N from the clamped value",
         Asm::Encode("FaddR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"Sat", 1}, {"WriteCC", 1}}),
         "%0 = Add.FP32 R1, R2\n%1 = Clamp.FP32 %0, 0, 0x3f800000\nR0 = Copy %1\n"
         "%2 = CompareEqual.FP32 %1, 0\nCC0 = Copy %2\n%3 = CompareLess.FP32 %1, 0\nCC1 = Copy %3\n"},
        {"fadd: RZ reads as 0 and a write to RZ is dropped",
         Asm::Encode("FaddR", {{"Dest", 255}, {"SrcA", 1}, {"SrcB", 255}}), "%0 = Add.FP32 R1, 0\n"},
        {"fadd immediate: the 20 bits are the top of the float",
         Asm::Encode("FaddI", {{"Dest", 0}, {"SrcA", 1}, {"Imm20", 0xBF800}}),
         "%0 = Add.FP32 R1, 0xbf800000\nR0 = Copy %0\n"},
        {"fadd constant buffer",
         Asm::Encode("FaddC", {{"Dest", 0}, {"SrcA", 1}, {"CbufSlot", 3}, {"CbufOffset", 5}}),
         "%0 = Add.FP32 R1, cb3[5]\nR0 = Copy %0\n"},
        {"fadd32i has no saturation bit",
         Asm::Encode("Fadd32i", {{"Dest", 0}, {"SrcA", 1}, {"Imm32", 0x3F800000}, {"NegA", 1}, {"WriteCC", 1}}),
         "%0 = Negate.FP32 R1\n%1 = Add.FP32 %0, 0x3f800000\nR0 = Copy %1\n"
         "%2 = CompareEqual.FP32 %1, 0\nCC0 = Copy %2\n%3 = CompareLess.FP32 %1, 0\nCC1 = Copy %3\n"},
        {"ffma: NegA negates the product through B, NegC the addend",
         Asm::Encode("FfmaR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3}, {"NegA", 1}, {"NegC", 1}}),
         "%0 = Negate.FP32 R2\n%1 = Negate.FP32 R3\n%2 = FusedMultiplyAdd.FP32 R1, %0, %1\nR0 = Copy %2\n"},
        {"ffma rc: B is the register at C's place, C the constant-buffer word",
         Asm::Encode("FfmaRc", {{"Dest", 0}, {"SrcA", 1}, {"SrcC", 3}, {"CbufSlot", 1}, {"CbufOffset", 2}}),
         "%0 = FusedMultiplyAdd.FP32 R1, R3, cb1[2]\nR0 = Copy %0\n"},
        {"ffma32i adds its own destination",
         Asm::Encode("Ffma32i", {{"Dest", 4}, {"SrcA", 1}, {"Imm32", 0x40000000}}),
         "%0 = FusedMultiplyAdd.FP32 R1, 0x40000000, R4\nR4 = Copy %0\n"},
        {"fmul D2 scales A before the product",
         Asm::Encode("FmulR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"Scale", 1}, {"NegA", 1}}),
         "%0 = Negate.FP32 R2\n%1 = Multiply.FP32 R1, 0x3f000000\n%2 = Multiply.FP32 %1, %0\nR0 = Copy %2\n"},
        {"fmul32i", Asm::Encode("Fmul32i", {{"Dest", 0}, {"SrcA", 1}, {"Imm32", 0x40400000}, {"Sat", 1}}),
         "%0 = Multiply.FP32 R1, 0x40400000\n%1 = Clamp.FP32 %0, 0, 0x3f800000\nR0 = Copy %1\n"},
    });
}

// A double in Rn is read from Rn and Rn|1, low word first: R4 gives (R4, R5), while R3 gives (R3,
// R3). The destination follows the same rule, so with R5 both copies land in R5 and the second,
// the high word, stays. The immediate 0x3FF00 is shifted left by 12 to 0x3ff00000, the high word
// of 1.0. With RZ as destination both unpacks are still emitted and only the copies vanish.
TEST(FloatArithmeticIr, DoubleOperandsArePairs) {
    ExpectGoldens({
        {"dadd: an odd register reads itself twice; Rd and Rd|1 get the halves",
         Asm::Encode("DaddR", {{"Dest", 5}, {"SrcA", 3}, {"SrcB", 4}}),
         "%0 = PackDouble2x32 R3, R3\n%1 = PackDouble2x32 R4, R5\n%2 = Add.FP64 %0, %1\n"
         "%3 = UnpackDouble2x32 %2\nR5 = Copy %3\n%4 = UnpackDouble2x32[1] %2\nR5 = Copy %4\n"},
        {"dadd immediate: high word from the 20 bits, low word 0",
         Asm::Encode("DaddI", {{"Dest", 0}, {"SrcA", 2}, {"Imm20", 0x3FF00}}),
         "%0 = PackDouble2x32 R2, R3\n%1 = PackDouble2x32 0, 0x3ff00000\n%2 = Add.FP64 %0, %1\n"
         "%3 = UnpackDouble2x32 %2\nR0 = Copy %3\n%4 = UnpackDouble2x32[1] %2\nR1 = Copy %4\n"},
        {"dmul constant buffer: two consecutive words, NegA negates B, flags against a widened 0",
         Asm::Encode("DmulC", {{"Dest", 0}, {"SrcA", 2}, {"CbufSlot", 1}, {"CbufOffset", 6}, {"NegA", 1},
                               {"WriteCC", 1}}),
         "%0 = PackDouble2x32 R2, R3\n%1 = PackDouble2x32 cb1[6], cb1[7]\n%2 = Negate.FP64 %1\n"
         "%3 = Multiply.FP64 %0, %2\n%4 = UnpackDouble2x32 %3\nR0 = Copy %4\n%5 = UnpackDouble2x32[1] %3\n"
         "R1 = Copy %5\n%6 = ConvertFP32ToFP64 0\n%7 = CompareEqual.FP64 %3, %6\nCC0 = Copy %7\n"
         "%8 = CompareLess.FP64 %3, %6\nCC1 = Copy %8\n"},
        {"dfma rc", Asm::Encode("DfmaRc", {{"Dest", 0}, {"SrcA", 2}, {"SrcC", 4}, {"CbufSlot", 1}, {"CbufOffset", 0},
                                           {"NegC", 1}}),
         "%0 = PackDouble2x32 R2, R3\n%1 = PackDouble2x32 R4, R5\n%2 = PackDouble2x32 cb1[0], cb1[1]\n"
         "%3 = Negate.FP64 %2\n%4 = FusedMultiplyAdd.FP64 %0, %1, %3\n%5 = UnpackDouble2x32 %4\nR0 = Copy %5\n"
         "%6 = UnpackDouble2x32[1] %4\nR1 = Copy %6\n"},
        {"dadd into RZ writes nothing", Asm::Encode("DaddR", {{"Dest", 255}, {"SrcA", 2}, {"SrcB", 4}}),
         "%0 = PackDouble2x32 R2, R3\n%1 = PackDouble2x32 R4, R5\n%2 = Add.FP64 %0, %1\n"
         "%3 = UnpackDouble2x32 %2\n%4 = UnpackDouble2x32[1] %2\n"},
    });
}

// Each half is widened to FP32, the lanes are computed separately and the results are packed
// again. The swizzle picks the lanes: 0 takes low and high, 1 the whole register as one float, 2
// the low half twice, 3 the high half twice. A ten-bit immediate is the top of a half: 0x0F0
// shifted left by 6 is 0x3C00, or 1.0, which appears in the text as 0x3f800000. A merge reads the
// old destination only after the arithmetic.
TEST(FloatArithmeticIr, HalfOperandsAreUnpackedAndRepacked) {
    ExpectGoldens({
        {"hadd2 constant buffer: one 32-bit float for both halves",
         Asm::Encode("Hadd2C", {{"Dest", 0}, {"SrcA", 1}, {"CbufSlot", 2}, {"CbufOffset", 3}, {"NegB", 1}}),
         "%0 = UnpackHalf2x16 R1\n%1 = UnpackHalf2x16[1] R1\n%2 = Negate.FP32 cb2[3]\n%3 = Negate.FP32 cb2[3]\n"
         "%4 = Add.FP32 %0, %2\n%5 = Add.FP32 %1, %3\n%6 = PackHalf2x16 %4, %5\nR0 = Copy %6\n"},
        {"hmul2 constant buffer: its NegA bit negates B",
         Asm::Encode("Hmul2C", {{"Dest", 0}, {"SrcA", 1}, {"ASwizzle", 2}, {"CbufSlot", 2}, {"CbufOffset", 3},
                                {"NegA", 1}}),
         "%0 = UnpackHalf2x16 R1\n%1 = UnpackHalf2x16 R1\n%2 = Negate.FP32 cb2[3]\n%3 = Negate.FP32 cb2[3]\n"
         "%4 = Multiply.FP32 %0, %2\n%5 = Multiply.FP32 %1, %3\n%6 = PackHalf2x16 %4, %5\nR0 = Copy %6\n"},
        {"hadd2 immediate, F32 output: the first result alone",
         Asm::Encode("Hadd2I", {{"Dest", 0}, {"SrcA", 1}, {"ASwizzle", 1}, {"BimmH0", 0x0F0}, {"BimmH1", 0x100},
                                {"OFmt", 1}}),
         "%0 = Add.FP32 R1, 0x3f800000\n%1 = Add.FP32 R1, 0x40000000\nR0 = Copy %0\n"},
        {"hmul2 MrgH1: the old low half, the new high half",
         Asm::Encode("Hmul2R", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"ASwizzle", 3}, {"BSwizzle", 1},
                                {"OFmt", 3}}),
         "%0 = UnpackHalf2x16[1] R1\n%1 = UnpackHalf2x16[1] R1\n%2 = Multiply.FP32 %0, R2\n"
         "%3 = Multiply.FP32 %1, R2\n%4 = UnpackHalf2x16 R0\n%5 = PackHalf2x16 %4, %3\nR0 = Copy %5\n"},
        {"hfma2 32i: the addend is the destination's two halves, packed F16, no saturation",
         Asm::Encode("Hfma232i", {{"Dest", 4}, {"SrcA", 1}, {"Imm32", 0x40003C00}}),
         "%0 = UnpackHalf2x16 R1\n%1 = UnpackHalf2x16[1] R1\n%2 = UnpackHalf2x16 R4\n%3 = UnpackHalf2x16[1] R4\n"
         "%4 = FusedMultiplyAdd.FP32 %0, 0x3f800000, %2\n%5 = FusedMultiplyAdd.FP32 %1, 0x40000000, %3\n"
         "%6 = PackHalf2x16 %4, %5\nR4 = Copy %6\n"},
        {"hfma2 rc: B from the register at C's place with C's swizzle, NegA on B",
         Asm::Encode("Hfma2Rc", {{"Dest", 0}, {"SrcA", 1}, {"SrcC", 3}, {"CSwizzle", 2}, {"CbufSlot", 1},
                                 {"CbufOffset", 0}, {"NegA", 1}, {"Sat", 1}}),
         "%0 = UnpackHalf2x16 R1\n%1 = UnpackHalf2x16[1] R1\n%2 = UnpackHalf2x16 R3\n%3 = UnpackHalf2x16 R3\n"
         "%4 = Negate.FP32 %2\n%5 = Negate.FP32 %3\n%6 = FusedMultiplyAdd.FP32 %0, %4, cb1[0]\n"
         "%7 = Clamp.FP32 %6, 0, 0x3f800000\n%8 = FusedMultiplyAdd.FP32 %1, %5, cb1[0]\n"
         "%9 = Clamp.FP32 %8, 0, 0x3f800000\n%10 = PackHalf2x16 %7, %9\nR0 = Copy %10\n"},
    });
}

TEST(FloatArithmeticIr, FieldsOutsideTheFormChangeNothing) {
    // Rounding-mode and denormal bits (and any other bit outside the listed fields) are ignored.
    std::uint64_t plain = Asm::Encode("FaddR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}});
    // The baseline is the emitter's own output for the plain word, so this test checks only that
    // the text stays equal, not that it is right; the first golden test covers that.
    std::string expected = EmitText(plain);
    // Bits are set one at a time, so a failure names the bit. Each must be 0 in plain, or the OR
    // changes nothing and the check proves nothing. The 64-bit one is needed because shifting an
    // int by 39 or more is undefined.
    for (int bit : {39, 40, 41, 42, 43, 44, 51}) {
        EXPECT_EQ(EmitText(plain | (std::uint64_t{1} << bit)), expected) << "bit " << bit;
    }
}

// Scale 7 names no factor: multiplying by 1.0 in its place would be a guess reported as a result.
TEST(FloatArithmeticIr, InvalidScaleFailsTheJob) {
    // FailureOf gives an empty string when the word emits, so accepting scale 7 fails here just as
    // a different message would. The kind, the quoted value and the address are all part of the
    // compared text.
    EXPECT_EQ(FailureOf(Asm::Encode("FmulR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"Scale", 7}})),
              "InvalidOperationException: Invalid FP multiply scale \"7\" at 0x0.");
}

// --- What the IR computes ---


TEST(FloatArithmeticValues, FaddOverSpecialValues) {
    // The pairs cover the awkward sums: Inf + -Inf is NaN, 3.4e38 + 3.4e38 overflows to Inf, -0 +
    // -0 stays -0 while 0 + -0 is +0, and two smallest denormals add to 2^-148. With 10 values on
    // each side and 32 modifier sets this makes 3200 runs.
    const float values[] = {0.0f, -0.0f, 1.5f, -2.25f, Inf, -Inf, NaN, MinDenormal, -MinDenormal, 3.4e38f};
    for (float a : values) {
        for (float b : values) {
            // The loop counter is a five-bit mask, one bit per modifier. For example 11 is 1 + 2 +
            // 8, which sets absA, negA and negB and so computes -|a| + -b.
            for (int mods = 0; mods < 32; mods++) {
                // Conversion to bool turns any nonzero mask into 1, so Sat is encoded as 1 and not
                // as 16.
                bool absA = mods & 1, negA = mods & 2, absB = mods & 4, negB = mods & 8, sat = mods & 16;
                // A new machine for each combination keeps registers and flags of the previous run
                // from hiding a missing write: an unwritten R0 reads as 0.
                Machine m;
                m.SetF(1, a);
                m.SetF(2, b);
                EmitAndRun(Asm::Encode("FaddR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"AbsA", absA},
                                                 {"NegA", negA}, {"AbsB", absB}, {"NegB", negB}, {"Sat", sat}}),
                           m);
                // The reference applies abs before neg, as the emitter must. For a = 1.5 with both
                // set, x is 1.5 and then -1.5; the reverse order would end at +1.5.
                float x = absA ? std::fabs(a) : a;
                // Unary minus flips the sign of zero too, giving -0 for 0. Subtracting from 0
                // would give +0 and make the bit comparison below wrong.
                x = negA ? -x : x;
                float y = absB ? std::fabs(b) : b;
                y = negB ? -y : y;
                float sum = x + y;
                // Saturation clamps to [0, 1] and takes a NaN to 0.
                if (sat) sum = std::isnan(sum) ? 0.0f : sum <= 0.0f ? 0.0f : sum > 1.0f ? 1.0f : sum;
                // The sign and payload of a NaN made by the add are not part of the contract here,
                // so any NaN is accepted. Under saturation the sum is never NaN at this point, and
                // the exact branch runs.
                if (std::isnan(sum)) {
                    EXPECT_TRUE(std::isnan(m.F(0))) << a << " " << b << " mods " << mods;
                } else {
                    // Comparing bits makes the sign of zero count: a saturated -0 must come out as
                    // 0x00000000, not 0x80000000.
                    EXPECT_EQ(m.R(0), FBits(sum)) << a << " " << b << " mods " << mods;
                }
            }
        }
    }
}

// Flag 0 is Z (equal to 0) and flag 1 is N (below 0). A value clamped to [0, 1] is never negative,
// so no saturated row expects N; the unsaturated rows after them cover it.
TEST(FloatArithmeticValues, SaturationAndFlags) {
    struct Case {
        float a, b;
        std::uint32_t result;
        bool z, n;
    };
    // In the fourth row 1.25 is clamped to 1. In the last one the denormal is far below half a
    // unit in the last place of 0.25, so the sum rounds back to 0.25 and neither flag is set.
    const Case cases[] = {
        {0.0f, -0.0f, FBits(0.0f), true, false},
        {-0.0f, -0.0f, FBits(0.0f), true, false},  // the clamp gives +0: -0 is not below 0
        {-3.0f, 1.0f, FBits(0.0f), true, false},   // the flags see the clamped value
        {0.75f, 0.5f, FBits(1.0f), false, false},
        {NaN, 1.0f, FBits(0.0f), true, false},     // a saturated NaN is 0
        {0.25f, MinDenormal, FBits(0.25f), false, false},
    };
    for (const Case& c : cases) {
        Machine m;
        m.SetF(1, c.a);
        m.SetF(2, c.b);
        EmitAndRun(Asm::Encode("FaddR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"Sat", 1}, {"WriteCC", 1}}), m);
        EXPECT_EQ(m.R(0), c.result) << c.a << " + " << c.b;
        EXPECT_EQ(m.FlagSet(0), c.z) << c.a << " + " << c.b;
        EXPECT_EQ(m.FlagSet(1), c.n) << c.a << " + " << c.b;
    }
    // Without saturation a NaN sets neither flag and -0 sets Z only.
    struct Plain {
        // The only input; the other operand is RZ, which reads as 0, so the sum keeps the value of
        // a. For -0 the sum is +0, which still compares equal to 0.
        float a;
        bool z, n;
    };
    // The -MinDenormal row is the sensitive one: if the sum were flushed to zero, Z would be set
    // and N would stay clear.
    for (Plain c : {Plain{NaN, false, false}, Plain{-0.0f, true, false}, Plain{-MinDenormal, false, true}}) {
        Machine m;
        m.SetF(1, c.a);
        EmitAndRun(Asm::Encode("FaddR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 255}, {"WriteCC", 1}}), m);
        EXPECT_EQ(m.FlagSet(0), c.z) << c.a;
        EXPECT_EQ(m.FlagSet(1), c.n) << c.a;
    }
}

TEST(FloatArithmeticValues, FusedMultiplyAddRoundsOnce) {
    // (1 + 2^-23)(1 - 2^-23) - 1 is -2^-46 exactly; a separate multiply would round the product
    // to 1 and give 0.
    Machine m;
    // Both factors are exact floats: the spacing is 2^-23 just above 1 and 2^-24 just below it.
    // Their product 1 - 2^-46 needs more than the 24 bits of a float, which is what exposes an
    // early rounding.
    m.SetF(1, 1.0f + std::ldexp(1.0f, -23));
    m.SetF(2, 1.0f - std::ldexp(1.0f, -23));
    m.SetF(3, -1.0f);
    EmitAndRun(Asm::Encode("FfmaR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3}}), m);
    EXPECT_EQ(m.F(0), -std::ldexp(1.0f, -46));

    // NegA negates the product, NegC the addend: -(2 * 3) - 4.
    Machine n;
    n.SetF(1, 2.0f);
    n.SetF(3, 4.0f);
    // Imm20 0x40400 is the top of 0x40400000, which is 3.0 and takes the place of B, so the result
    // is -(2 * 3) - 4 = -10.
    EmitAndRun(Asm::Encode("FfmaI", {{"Dest", 0}, {"SrcA", 1}, {"Imm20", 0x40400}, {"SrcC", 3}, {"NegA", 1},
                                     {"NegC", 1}}),
               n);
    EXPECT_EQ(n.F(0), -10.0f);

    // FFMA32I accumulates into its destination.
    Machine k;
    k.SetF(1, 3.0f);
    // R4 is both addend and destination, so its old value must be read before the write: 3 * 2 +
    // 0.5 = 6.5.
    k.SetF(4, 0.5f);
    EmitAndRun(Asm::Encode("Ffma32i", {{"Dest", 4}, {"SrcA", 1}, {"Imm32", static_cast<std::int64_t>(FBits(2.0f))}}),
               k);
    EXPECT_EQ(k.F(4), 6.5f);
}

// The scale is applied to A and rounded before the multiply by B. Scaling the finished product
// instead would agree in the ordinary rows and differ at the ends of the range, which the first
// and last rows test.
TEST(FloatArithmeticValues, MultiplyScaleIsARoundingStepOfItsOwn) {
    struct Case {
        int scale;
        float a, b, expected;
    };
    // The ordinary rows show the factor: scale 2 turns 8 * 3 = 24 into 6 (a quarter), 3 turns 1
    // into 0.125 and 4 turns 1.5 into 12 (times 8). In the last row 3e38 doubled is already Inf,
    // and Inf * 0.5 stays Inf, while scaling last would give a finite 3e38.
    const Case cases[] = {
        // The smallest denormal halved rounds to 0 before the product: (d * 0.5) * 4 = 0, not 2d.
        {1, MinDenormal, 4.0f, 0.0f},
        {2, 8.0f, 3.0f, 6.0f},
        {3, 1.0f, 1.0f, 0.125f},
        {4, 3.0f, 0.5f, 12.0f},
        {5, Inf, 0.5f, Inf},
        {6, 3.0e38f, 1.0f, Inf}, // doubled before the product: overflows
        {6, 3.0e38f, 0.5f, Inf},
    };
    for (const Case& c : cases) {
        Machine m;
        m.SetF(1, c.a);
        m.SetF(2, c.b);
        EmitAndRun(Asm::Encode("FmulR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"Scale", c.scale}}), m);
        EXPECT_EQ(m.F(0), c.expected) << "scale " << c.scale;
    }
}

TEST(FloatArithmeticValues, DoublePairs) {
    // DADD with A = R3 reads (R3, R3); Rd = R5 ends up holding the high word.
    Machine m;
    m.Gpr[3] = 0x3FF00000u; // (R3, R3) = 0x3FF000003FF00000, a little above 1.0
    // R5 is the high half of B and also the destination, so both operands must be packed before
    // the first write.
    m.SetD(4, 2.0);
    EmitAndRun(Asm::Encode("DaddR", {{"Dest", 5}, {"SrcA", 3}, {"SrcB", 4}}), m);
    double a = std::bit_cast<double>(0x3FF000003FF00000ull);
    // The sum has the high word 0x40080000 and the low word 0x1FF80000. They differ, so the check
    // tells which half was written last.
    EXPECT_EQ(m.R(5), static_cast<std::uint32_t>(DBits(a + 2.0) >> 32));

    // One row shape serves three instructions: c and negC matter only to DfmaR, absA and absB only
    // to DaddR. A modifier set on a form that does not take it would be silently ignored.
    struct Case {
        const char* form;
        double a, b, c;
        double expected;
        bool negA, negC, absA, absB;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double denormal = std::numeric_limits<double>::denorm_min();
    // The cases mirror the float ones: 1e308 + 1e308 overflows, two smallest denormals must not be
    // flushed, and (1 + 2^-52)(1 - 2^-52) - 1 is -2^-104 only when the fused operation rounds
    // once.
    const Case cases[] = {
        {"DaddR", -0.0, 0.0, 0.0, 0.0, false, false, false, false},
        {"DaddR", -3.0, 1.0, 0.0, 4.0, false, false, true, false},
        {"DaddR", 1e308, 1e308, 0.0, std::numeric_limits<double>::infinity(), false, false, false, false},
        {"DaddR", denormal, denormal, 0.0, 2 * denormal, false, false, false, false},
        {"DmulR", 3.0, 2.0, 0.0, -6.0, true, false, false, false},
        {"DmulR", nan, 2.0, 0.0, nan, false, false, false, false},
        {"DfmaR", 1.0 + 0x1p-52, 1.0 - 0x1p-52, -1.0, -0x1p-104, false, false, false, false},
        {"DfmaR", 2.0, 3.0, 1.0, -7.0, true, true, false, false},
    };
    for (const Case& c : cases) {
        Machine d;
        // Even registers keep the operands in separate pairs, (R2, R3), (R4, R5) and (R6, R7), and
        // the result goes to (R0, R1).
        d.SetD(2, c.a);
        d.SetD(4, c.b);
        d.SetD(6, c.c);
        // The copy into a string makes the comparisons below test characters; comparing two char
        // pointers would test addresses.
        std::string form = c.form;
        if (form == "DaddR") {
            EmitAndRun(Asm::Encode("DaddR", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"NegA", c.negA},
                                             {"AbsA", c.absA}, {"AbsB", c.absB}}),
                       d);
        } else if (form == "DmulR") {
            EmitAndRun(Asm::Encode("DmulR", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"NegA", c.negA}}), d);
        } else {
            EmitAndRun(Asm::Encode("DfmaR", {{"Dest", 0}, {"SrcA", 2}, {"SrcB", 4}, {"SrcC", 6}, {"NegA", c.negA},
                                             {"NegC", c.negC}}),
                       d);
        }
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(d.D(0))) << c.form << " " << c.a << " " << c.b;
        } else {
            // The first row needs the bit comparison: -0 + 0 must give +0, and a double compare
            // would also accept -0.
            EXPECT_EQ(DBits(d.D(0)), DBits(c.expected)) << c.form << " " << c.a << " " << c.b;
        }
    }
}

// Halves: 1.0 0x3C00, 2.0 0x4000, -0 0x8000, inf 0x7C00, smallest subnormal 0x0001, 65504 0x7BFF.
TEST(FloatArithmeticValues, HalfLanes) {
    // r4 is the old value of the destination R4. It matters to the merge rows, which keep one of
    // its halves, and to hfma2 32i, which adds both; elsewhere it is 0.
    struct Case {
        const char* name;
        std::uint64_t word;
        std::uint32_t r1, r2, r4;
        std::uint32_t expected;
    };
    // The low half is lane 0. In the first row the low lanes give 1 + 1 = 2 (0x4000) and the high
    // ones 2 + 1 = 3 (0x4200). In the last, (1 + 2^-10)(1 - 2^-11) is 1 + 2^-11 - 2^-21, just
    // under the midpoint to the next half, so it rounds down to 1.0.
    const Case cases[] = {
        {"hadd2 per lane", Asm::Encode("Hadd2R", {{"Dest", 4}, {"SrcA", 1}, {"SrcB", 2}}), 0x40003C00u, 0x3C003C00u,
         0, 0x42004000u},
        {"hadd2 subnormals add exactly", Asm::Encode("Hadd2R", {{"Dest", 4}, {"SrcA", 1}, {"SrcB", 2}}),
         0x00010001u, 0x80010001u, 0, 0x00000002u},
        {"hadd2 overflow to infinity", Asm::Encode("Hadd2R", {{"Dest", 4}, {"SrcA", 1}, {"SrcB", 2}}),
         0x7BFF7BFFu, 0x00007BFFu, 0, 0x7BFF7C00u},
        {"hadd2 saturate, NaN lane becomes 0",
         Asm::Encode("Hadd2R", {{"Dest", 4}, {"SrcA", 1}, {"SrcB", 2}, {"Sat", 1}}), 0x7E004000u, 0x3C003C00u, 0,
         0x00003C00u},
        {"hadd2 abs and neg of A", Asm::Encode("Hadd2R", {{"Dest", 4}, {"SrcA", 1}, {"SrcB", 2}, {"AbsA", 1},
                                                          {"NegA", 1}}),
         0xC0003C00u, 0x00000000u, 0, 0xC000BC00u},
        {"hmul2 H1H1 of A", Asm::Encode("Hmul2R", {{"Dest", 4}, {"SrcA", 1}, {"SrcB", 2}, {"ASwizzle", 3}}),
         0x40003C00u, 0x3C004000u, 0, 0x40004400u},
        {"hmul2 -0 times +inf is NaN", Asm::Encode("Hmul2R", {{"Dest", 4}, {"SrcA", 1}, {"SrcB", 2}}),
         0x3C008000u, 0x3C007C00u, 0, 0x3C00FE00u},
        {"hmul2 F32 swizzle: B is one float for both lanes",
         Asm::Encode("Hmul2R", {{"Dest", 4}, {"SrcA", 1}, {"SrcB", 2}, {"BSwizzle", 1}}), 0x40003C00u,
         FBits(3.0f), 0, 0x46004200u},
        {"hadd2 MrgH0 keeps the old high half", Asm::Encode("Hadd2R", {{"Dest", 4}, {"SrcA", 1}, {"SrcB", 2},
                                                                       {"OFmt", 2}}),
         0x3C003C00u, 0x3C003C00u, 0x12345678u, 0x12344000u},
        {"hadd2 MrgH1 keeps the old low half", Asm::Encode("Hadd2R", {{"Dest", 4}, {"SrcA", 1}, {"SrcB", 2},
                                                                       {"OFmt", 3}}),
         0x3C003C00u, 0x3C003C00u, 0x12345678u, 0x40005678u},
        {"hadd2 F32 output: the first lane as a float",
         Asm::Encode("Hadd2R", {{"Dest", 4}, {"SrcA", 1}, {"SrcB", 2}, {"OFmt", 1}}), 0x00003C00u, 0x00003C00u, 0,
         FBits(2.0f)},
        {"hfma2 32i accumulates into both halves of Rd",
         Asm::Encode("Hfma232i", {{"Dest", 4}, {"SrcA", 1}, {"Imm32", 0x40004000}}), 0x3C004000u, 0, 0x3C003C00u,
         0x42004500u},
        {"hfma2 rounds the fused result once to half",
         Asm::Encode("Hfma2R", {{"Dest", 4}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3}}), 0x3C013C01u, 0x3BFF3BFFu, 0,
         0x3C003C00u},
    };
    for (const Case& c : cases) {
        Machine m;
        // R3 is left unset and reads as 0, so the last row adds a zero C and tests the rounding of
        // the product alone.
        m.Gpr[1] = c.r1;
        m.Gpr[2] = c.r2;
        m.Gpr[4] = c.r4;
        EmitAndRun(c.word, m);
        EXPECT_EQ(m.R(4), c.expected) << c.name << std::hex << " got " << m.R(4);
    }
}

TEST(FloatArithmeticValues, HalfImmediates) {
    // BimmH0 0x0F0 is 1.0 and BimmH1 0x200 is -0 (the top ten bits of the half).
    Machine m;
    // Both halves hold 2.0, so any difference between the result lanes comes from the immediates.
    m.Gpr[1] = 0x40004000u;
    EmitAndRun(Asm::Encode("Hmul2I", {{"Dest", 0}, {"SrcA", 1}, {"BimmH0", 0x0F0}, {"BimmH1", 0x200}}), m);
    // The low lane is 2 * 1 = 2 (0x4000) and the high lane 2 * -0 = -0 (0x8000). Swapped
    // immediates would give 0x40008000.
    EXPECT_EQ(m.R(0), 0x80004000u);
}

} // namespace
} // namespace Kestrov::EmitFloat
