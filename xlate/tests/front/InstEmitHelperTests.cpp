/*
 * Tests the small helpers that turn instruction fields into IR operands and write results back. A
 * helper either returns a ready constant, which Bits reads directly, or appends operations to the
 * fixture's context, which Printed shows as text. The printed text covers everything emitted since
 * the test began, so it also proves which calls emitted nothing.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "Common/BitUtils.h"
#include "Common/Failures.h"
#include "Shader/Instructions/InstEmitHelper.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"

namespace Kestrov::Graphics::Shader::Instructions {
namespace {

using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandType;
using Translation::EmitterContext;
namespace H = InstEmitHelper;

struct HelperTest : ::testing::Test {
    Arena arena;
    EmitterContext context{arena};
    std::string Printed() const { return IntermediateRepresentation::PrintOperations(context.GetOperations()); }
};

// The type check does not stop the test, so after a failure the value read from another kind of
// operand means nothing.
uint32_t Bits(const Operand* operand) {
    EXPECT_EQ(operand->Type, OperandType::Constant);
    return static_cast<uint32_t>(operand->Value);
}

// Compares bit patterns because a float comparison would treat both zeros as equal and NaN as
// unequal. Normal halves add 112 to the exponent and shift the fraction by 13: 0x3C00 has exponent
// 15, which becomes 127.
TEST(HalfToFloatTest, ConvertsEveryClassExactly) {
    struct Case {
        uint16_t half;
        uint32_t floatBits;
    };
    const Case cases[] = {
        {0x0000, 0x00000000}, {0x8000, 0x80000000}, {0x3C00, 0x3F800000}, {0xC000, 0xC0000000},
        {0x7BFF, 0x477FE000}, // largest normal, 65504
        {0x0001, 0x33800000}, // smallest subnormal, 2^-24
        {0x03FF, 0x387FC000}, // largest subnormal
        {0x8200, 0xB8000000}, // negative subnormal, -2^-15
        {0x7C00, 0x7F800000}, {0xFC00, 0xFF800000},
        {0x7E00, 0x7FC00000}, // quiet NaN keeps its payload
        {0x7C01, 0x7F802000}, // signalling NaN stays a NaN
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Common::BitUtils::HalfToFloatBits(c.half), c.floatBits) << std::hex << c.half;
    }
}

// The two short immediates hold the top ten bits of a half: 0x0F0 << 6 = 0x3C00 is 1.0 and 0x200
// << 6 = 0x8000 is -0.0. In the packed form the low half comes first. The conversion happens while
// translating, so no operation is emitted.
TEST_F(HelperTest, HalfImmediatesBecomeFloatConstants) {
    auto pair = H::GetHalfSrc(context, 0x0F0, 0x100);
    EXPECT_EQ(Bits(pair[0]), 0x3F800000u);
    EXPECT_EQ(Bits(pair[1]), 0x40000000u);
    auto negativeZero = H::GetHalfSrc(context, 0x200, 0);
    EXPECT_EQ(Bits(negativeZero[0]), 0x80000000u);
    auto packed = H::GetHalfSrc(context, 0x3C000000);
    EXPECT_EQ(Bits(packed[0]), 0u);
    EXPECT_EQ(Bits(packed[1]), 0x3F800000u);
    EXPECT_TRUE(context.GetOperations().empty());
}

TEST_F(HelperTest, ImmediatesByForm) {
    EXPECT_EQ(Bits(H::GetImm(context, 0x7FFFF)), 0x7FFFFu);
    EXPECT_EQ(Bits(H::GetImm(context, 0x80000)), 0xFFF80000u); // bit 19 is the sign: -524288
    EXPECT_EQ(Bits(H::GetImm(context, 0xFFFFF)), 0xFFFFFFFFu);
    EXPECT_EQ(Bits(H::GetImmU(context, 0xFFFFF)), 0xFFFFFu);
    // The 20 bits are the top of the float, so they shift up by 12: 0x3F800 becomes 0x3F800000.
    // The double form fills the high word in the same way, with a zero low word, but emits a pack
    // operation.
    EXPECT_EQ(Bits(H::GetImmFp32(context, 0x3F800)), 0x3F800000u);
    EXPECT_EQ(Bits(H::GetImmFp32(context, 0xBF800)), 0xBF800000u);
    EXPECT_EQ(Bits(H::GetImm32(context, -5)), 0xFFFFFFFBu);
    H::GetImmFp64(context, 0x3FF00);
    EXPECT_EQ(Printed(), "%0 = PackDouble2x32 0, 0x3ff00000\n");
}

// The high half comes from the register number with bit 0 set, so R4 pairs with R5 while R5 pairs
// with itself. Register 255 reads as zero in both halves.
TEST_F(HelperTest, RegisterPairsUseTheEvenOddPair) {
    H::GetReg64(context, 4);
    H::GetReg64(context, 5);
    H::GetReg64(context, 255);
    H::GetCbuf64(context, 1, 6);
    EXPECT_EQ(Printed(),
              "%0 = PackDouble2x32 R4, R5\n"
              "%1 = PackDouble2x32 R5, R5\n"
              "%2 = PackDouble2x32 0, 0\n"
              "%3 = PackDouble2x32 cb1[6], cb1[7]\n");
}

// Register 255 and predicate 7 discard what is written. A 64-bit write to 255 still emits both
// unpacks and leaves out just the copies.
TEST_F(HelperTest, DestinationsDropWritesToRzAndPt) {
    Operand* value = context.LocalVariable();
    H::SetDest(context, value, 6, true);
    H::SetDest(context, value, 255, true);
    H::SetDest(context, value, 255, false);
    H::SetDest(context, value, 3, false);
    H::SetPredicate(context, value, 7);
    H::SetPredicate(context, value, 2);
    EXPECT_EQ(Printed(),
              "%0 = UnpackDouble2x32 %1\n"
              "R6 = Copy %0\n"
              "%2 = UnpackDouble2x32[1] %1\n"
              "R7 = Copy %2\n"
              "%3 = UnpackDouble2x32 %1\n"
              "%4 = UnpackDouble2x32[1] %1\n"
              "R3 = Copy %1\n"
              "P2 = Copy %1\n");
}

// Predicate 7 is constant true, with all bits set. Inverting it and extending from 32 bits are not
// folded: both still emit their operation.
TEST_F(HelperTest, PredicatesAndZeroExtension) {
    Operand* pt = H::GetPredicate(context, 7, false);
    EXPECT_EQ(Bits(pt), 0xFFFFFFFFu);
    H::GetPredicate(context, 7, true);
    H::GetPredicate(context, 1, true);
    Operand* value = context.Constant(0x12345678);
    H::ZeroExtendTo32(context, value, 16);
    H::ZeroExtendTo32(context, value, 8);
    H::ZeroExtendTo32(context, value, 32);
    EXPECT_EQ(Printed(),
              "%0 = BitwiseNot -1\n"
              "%1 = BitwiseNot P1\n"
              "%2 = BitwiseAnd 0x12345678, 0xffff\n"
              "%3 = BitwiseAnd 0x12345678, 255\n"
              "%4 = BitwiseAnd 0x12345678, -1\n");
}

// The order matters because an absolute value taken last would undo the negation. The array form
// replaces its entries with the results, and with both flags false nothing is emitted.
TEST_F(HelperTest, AbsoluteValueComesBeforeNegation) {
    Operand* a = context.Register(Decoders::Register(1, Decoders::RegisterType::Gpr));
    Operand* b = context.Register(Decoders::Register(2, Decoders::RegisterType::Gpr));
    Operand* operands[] = {a, b};
    H::FPAbsNeg(context, operands, true, true);
    H::FPAbsNeg(context, a, false, false);
    EXPECT_EQ(Printed(),
              "%0 = Absolute.FP32 R1\n"
              "%1 = Negate.FP32 %0\n"
              "%2 = Absolute.FP32 R2\n"
              "%3 = Negate.FP32 %2\n");
    EXPECT_EQ(operands[1]->Type, OperandType::LocalVariable);
}

TEST_F(HelperTest, HalfUnpackAndPackBySwizzleAndFormat) {
    Operand* source = context.Register(Decoders::Register(8, Decoders::RegisterType::Gpr));
    auto f32 = H::GetHalfUnpacked(context, source, Decoders::HalfSwizzle::F32);
    EXPECT_EQ(f32[0], source);
    EXPECT_EQ(f32[1], source);
    H::GetHalfUnpacked(context, source, Decoders::HalfSwizzle::H1H1);
    Operand* r0 = context.Constant(1);
    Operand* r1 = context.Constant(2);
    Operand* results[] = {r0, r1};
    // The merge formats keep the other half of the destination register, here R4: MrgH0 puts the
    // first result in the low half, MrgH1 the second in the high half. F32 returns the first
    // result without an operation.
    EXPECT_EQ(H::GetHalfPacked(context, Decoders::OFmt::F32, results, 4), r0);
    H::GetHalfPacked(context, Decoders::OFmt::MrgH0, results, 4);
    H::GetHalfPacked(context, Decoders::OFmt::MrgH1, results, 4);
    EXPECT_EQ(Printed(),
              "%0 = UnpackHalf2x16[1] R8\n"
              "%1 = UnpackHalf2x16[1] R8\n"
              "%2 = UnpackHalf2x16[1] R4\n"
              "%3 = PackHalf2x16 1, %2\n"
              "%4 = UnpackHalf2x16 R4\n"
              "%5 = PackHalf2x16 %4, 2\n");
}

TEST_F(HelperTest, InvalidSwizzleFailsWithItsNumber) {
    Operand* source = context.Constant(0);
    // FAIL leaves the test at once, so the packing check further down runs only if the swizzle was
    // rejected.
    try {
        H::GetHalfUnpacked(context, source, static_cast<Decoders::HalfSwizzle>(4));
        FAIL() << "no failure";
    } catch (const ArgumentException& e) {
        EXPECT_STREQ(e.what(), "Invalid swizzle \"4\".");
    }
    Operand* results[] = {source, source};
    EXPECT_THROW(H::GetHalfPacked(context, static_cast<Decoders::OFmt>(5), results, 0), ArgumentException);
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Instructions
