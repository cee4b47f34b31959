// Integer add and multiply emitters: IR shape for the cases where the shape itself matters, and
// values (with flags) against native 64-bit arithmetic over edge values.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "EmitIntKit.h"

namespace Kestrov::EmitInt {
namespace {

// The tests cross this list with itself, so a value added here is tried as both operands. It holds
// the signed and unsigned extremes, and 0x12345678 and 0xFFFF0000 have unequal halves, which
// matters where a test selects 16-bit halves.
const std::vector<std::uint32_t> kEdges = {0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 2u, 0x12345678u, 0xFFFF0000u};

// The defaulted equality lets one expectation compare all four flags at once.
struct Flags {
    bool Z, N, C, V;
    friend bool operator==(const Flags&, const Flags&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Flags. A
// mismatch then prints as, for instance, Z1 N0 C1 V0.
void PrintTo(const Flags& f, std::ostream* os) { *os << "Z" << f.Z << " N" << f.N << " C" << f.C << " V" << f.V; }

// Flag indices 0 to 3 are Z, N, C and V, the same order as the arguments of SetFlags and the
// members of Flags.
Flags FlagsOf(const State& s) { return {s.FlagSet(0), s.FlagSet(1), s.FlagSet(2), s.FlagSet(3)}; }

// Flags of a + b + carryIn computed in 64 bits.
Flags NativeAddFlags(std::uint32_t a, std::uint32_t b, std::uint32_t carryIn, bool zeroIn) {
    // One operand is widened before the addition so that the carry survives in bit 32. For
    // 0xFFFFFFFF + 1 the sum is 0x100000000: the low word is 0, so Z and C are set, while the
    // signed sum -1 + 1 = 0 fits and leaves V clear.
    std::uint64_t wide = std::uint64_t{a} + b + carryIn;
    auto res = static_cast<std::uint32_t>(wide);
    // Both operands are sign-extended, so the exact signed sum is known and overflow shows as a
    // difference from the 32-bit result. 0x7FFFFFFF + 1 gives 2147483648 here but -2147483648 as a
    // word, which sets V.
    std::int64_t signedWide = std::int64_t{static_cast<std::int32_t>(a)} + static_cast<std::int32_t>(b) + carryIn;
    // Z is the zero test combined with an incoming Z, as a multi-word chain needs it. Callers in
    // this file pass true, which reduces it to the plain zero test.
    return {res == 0 && zeroIn, static_cast<std::int32_t>(res) < 0, (wide >> 32) != 0,
            signedWide != static_cast<std::int32_t>(res)};
}

// The sources are fixed to R1 and R2, so callers must load those. A different destination lets the
// low and high results of a pair sit side by side in one State.
std::uint64_t IaddWord(int avgMode, bool extended, bool writeCC, int dest = 0) {
    return Asm::Encode("IaddR", {{"Dest", dest}, {"SrcA", 1}, {"SrcB", 2}, {"AvgMode", avgMode},
                                 {"X", extended ? 1 : 0}, {"WriteCC", writeCC ? 1 : 0}});
}

TEST(IntegerAdd, PlainAddsAndNegatedFormsMatchNativeFlags) {
    // AvgMode 1 computes A - B, AvgMode 2 computes B - A; the adder sees the one's complement of
    // the negated operand plus a carry of 1, so subtracting 0 leaves the carry set (no borrow).
    for (int avgMode : {0, 1, 2}) {
        for (std::uint32_t a : kEdges) {
            for (std::uint32_t b : kEdges) {
                State s;
                s.Gpr[1] = a;
                s.Gpr[2] = b;
                EmitAndRun(IaddWord(avgMode, false, true), s);
                // The model complements the operand rather than negating it, because the flags
                // differ. For 0 - 0x80000000 the sum is 0 + 0x7FFFFFFF + 1, which overflows and
                // sets V; adding the negated value, again 0x80000000, to 0 would leave V clear.
                std::uint32_t x = avgMode == 2 ? ~a : a;
                std::uint32_t y = avgMode == 1 ? ~b : b;
                std::uint32_t carryIn = avgMode == 0 ? 0 : 1;
                SCOPED_TRACE(testing::Message() << "avg " << avgMode << " a " << a << " b " << b);
                EXPECT_EQ(s.R(0), x + y + carryIn);
                EXPECT_EQ(FlagsOf(s), NativeAddFlags(x, y, carryIn, true));
            }
        }
    }
}

TEST(IntegerAdd, ExtendedPairsAreNative64BitAddAndSubtract) {
    const std::vector<std::uint64_t> values = {0,           1,          ~0ull,       0x80000000ull, 0xFFFFFFFFull,
                                               0x100000000ull, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull,
                                               0x00000001FFFFFFFFull, 0xFFFFFFFF00000000ull};
    for (bool subtract : {false, true}) {
        for (std::uint64_t a : values) {
            for (std::uint64_t b : values) {
                State s;
                s.Gpr[1] = static_cast<std::uint32_t>(a);
                s.Gpr[2] = static_cast<std::uint32_t>(b);
                s.SetFlags(false, false, false, false);
                int avg = subtract ? 1 : 0;
                // The low words go first because the second instruction reads the C and Z they
                // leave. For 0x100000000 - 1 the low step is 0 + 0xFFFFFFFE + 1 = 0xFFFFFFFF
                // without a carry, and the high step is then 1 + 0xFFFFFFFF + 0, which gives 0
                // with a carry: 0xFFFFFFFF in total, no borrow.
                EmitAndRun(IaddWord(avg, false, true, 10), s);
                // The same State is used again, so its flags carry over while R1 and R2 are
                // reloaded with the high words. The low result is out of the way in R10.
                s.Gpr[1] = static_cast<std::uint32_t>(a >> 32);
                s.Gpr[2] = static_cast<std::uint32_t>(b >> 32);
                EmitAndRun(IaddWord(avg, true, true, 11), s);
                std::uint64_t result = (std::uint64_t{s.R(11)} << 32) | s.R(10);
                SCOPED_TRACE(testing::Message() << (subtract ? "sub " : "add ") << a << ", " << b);
                std::uint64_t expected = subtract ? a - b : a + b;
                EXPECT_EQ(result, expected);
                // Flags of the whole 64-bit operation: carry out (no borrow for a subtraction),
                // signed overflow, zero of all 64 bits, sign of the high word.
                unsigned __int128 wide = subtract ? (unsigned __int128)a + (std::uint64_t)~b + 1
                                                  : (unsigned __int128)a + b;
                // Both operands are widened to 128 bits before the operation, so the signed result
                // is exact and V is set just when it does not fit in 64 bits. The unsigned sum
                // above it does the same for the carry, which lands in bit 64; subtracting 0 adds
                // ~0 and 1 and so sets it.
                __int128 swide = subtract ? (__int128)(std::int64_t)a - (std::int64_t)b
                                          : (__int128)(std::int64_t)a + (std::int64_t)b;
                Flags expectedFlags{expected == 0, static_cast<std::int64_t>(expected) < 0, (wide >> 64) != 0,
                                    swide != static_cast<std::int64_t>(expected)};
                EXPECT_EQ(FlagsOf(s), expectedFlags);
            }
        }
    }
}

TEST(IntegerAdd, ExtendedWithRzAddsTheCarryAndChainsZero) {
    for (bool carry : {false, true}) {
        for (bool zero : {false, true}) {
            State s;
            s.Gpr[1] = 0;
            s.SetFlags(zero, false, carry, false);
            EmitAndRun(Asm::Encode("IaddR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 255}, {"X", 1}, {"WriteCC", 1}}), s);
            EXPECT_EQ(s.R(0), carry ? 1u : 0u);
            // R1 and RZ are both 0, so the result is the carry itself. Z survives only if it was
            // set on entry and this word is 0 too; without that chaining, a 64-bit value with a
            // nonzero low word and a zero high word would count as zero.
            EXPECT_EQ(s.FlagSet(0), zero && !carry);
        }
    }
}

TEST(IntegerAdd, IrShape) {
    struct Case {
        const char* Name;
        std::uint64_t Word;
        const char* Ir;
    };
    // The strings fix operand order, numbering and operation count. The immediate 0xFFFFF is 20
    // one bits and appears sign-extended as -1, with its negation left as an operation. In IADD3,
    // A's upper half and B's lower half are added and shifted left by 16 before the negated C
    // joins, so C is not shifted. IMAD32I reads R4 before overwriting it. In LEA.HI the bits moved
    // up from the low word would need a right shift by 32 - 0 = 32, so the constant 0 stands in
    // that place.
    const Case cases[] = {
        {"plain add, no flags", Asm::Encode("IaddR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}}),
         "%0 = Add R1, R2\nR0 = Copy %0\n"},
        {"negated B", Asm::Encode("IaddI", {{"Dest", 0}, {"SrcA", 1}, {"Imm20", 0xFFFFF}, {"AvgMode", 1}}),
         "%0 = Negate -1\n%1 = Add R1, %0\nR0 = Copy %1\n"},
        {"write to RZ emits the add only", Asm::Encode("Iadd32i", {{"Dest", 255}, {"SrcA", 1}, {"Imm32", 5}}),
         "%0 = Add R1, 5\n"},
        {"IADD3 halves and shift", Asm::Encode("Iadd3R", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3},
                                                        {"AHalf", 2}, {"BHalf", 1}, {"Lrs", 2}, {"NegC", 1}}),
         "%0 = ShiftRightU32 R1, 16\n%1 = BitwiseAnd R2, 0xffff\n%2 = Negate R3\n%3 = Add %0, %1\n"
         "%4 = ShiftLeft %3, 16\n%5 = Add %4, %2\nR0 = Copy %5\n"},
        {"IMAD with C = RZ adds nothing",
         Asm::Encode("ImadR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 255}}),
         "%0 = Multiply R1, R2\nR0 = Copy %0\n"},
        {"IMUL never adds", Asm::Encode("ImulR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"Hilo", 1}}),
         "%0 = MultiplyHighU32 R1, R2\nR0 = Copy %0\n"},
        {"IMAD32I adds its own destination",
         Asm::Encode("Imad32i", {{"Dest", 4}, {"SrcA", 1}, {"Imm32", 3}}),
         "%0 = Multiply R1, 3\n%1 = Add %0, R4\nR4 = Copy %1\n"},
        {"LEA.HI shift 0 needs no shift by 32",
         Asm::Encode("LeaHiR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3}}),
         "%0 = ShiftLeft R1, 0\n%1 = ShiftLeft R3, 0\n%2 = BitwiseOr 0, %1\n%3 = Add %2, R2\nR0 = Copy %3\n"},
    };
    // EmitText only yields the IR as text, so no register values are needed here.
    for (const Case& c : cases) EXPECT_EQ(EmitText(c.Word), c.Ir) << c.Name;
}

TEST(IntegerMultiply, HighWordMatchesNativeForEverySignedness) {
    for (int aSigned : {0, 1}) {
        for (int bSigned : {0, 1}) {
            for (std::uint32_t a : kEdges) {
                for (std::uint32_t b : kEdges) {
                    State s;
                    s.Gpr[1] = a;
                    s.Gpr[2] = b;
                    // A nonzero C shows that the addend joins the high word after the product has
                    // been cut down, and that this sum wraps at 32 bits.
                    s.Gpr[3] = 7;
                    EmitAndRun(Asm::Encode("ImadR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3},
                                                     {"Hilo", 1}, {"ASigned", aSigned}, {"BSigned", bSigned}}),
                               s);
                    // Signed 64 bits cannot hold 0xFFFFFFFF * 0xFFFFFFFF, so the product is formed
                    // in 128. With both operands 0xFFFFFFFF the high word is 0xFFFFFFFE when both
                    // are unsigned, 0 when both are signed (-1 * -1 = 1), and 0xFFFFFFFF when just
                    // one is signed. Adding 7 gives 5, 7 and 6.
                    __int128 wa = aSigned ? (__int128)static_cast<std::int32_t>(a) : (__int128)a;
                    __int128 wb = bSigned ? (__int128)static_cast<std::int32_t>(b) : (__int128)b;
                    auto high = static_cast<std::uint32_t>(static_cast<unsigned __int128>(wa * wb) >> 32);
                    EXPECT_EQ(s.R(0), high + 7u) << aSigned << bSigned << " " << a << " " << b;
                }
            }
        }
    }
}

TEST(IntegerMultiply, NegationModesOfImad) {
    // AvgMode 2 negates the product (through B), AvgMode 1 negates C.
    for (int avg : {0, 1, 2}) {
        State s;
        s.Gpr[1] = 5;
        s.Gpr[2] = 3;
        s.Gpr[3] = 100;
        EmitAndRun(Asm::Encode("ImadR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3}, {"AvgMode", avg}}), s);
        // The three modes give 115, -85 and 85, so a negation applied to the wrong term cannot
        // pass for another mode.
        std::int32_t expected = avg == 2 ? -15 + 100 : avg == 1 ? 15 - 100 : 115;
        EXPECT_EQ(static_cast<std::int32_t>(s.R(0)), expected) << avg;
    }
}

TEST(ScaledAdd, IscaddAndLeaMatchNative) {
    for (int shift : {0, 1, 5, 31}) {
        for (std::uint32_t a : kEdges) {
            for (std::uint32_t b : kEdges) {
                State s;
                s.Gpr[1] = a;
                s.Gpr[2] = b;
                EmitAndRun(Asm::Encode("IscaddR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"Shift", shift},
                                                   {"WriteCC", 1}}),
                           s);
                // Bits shifted out at the top are lost before the addition and never reach the
                // carry. With a = 0x80000000 and shift 1, x is 0, and adding 1 gives 1 with C
                // clear. The shift stops at 31 because a 32-bit shift by 32 is undefined in C++.
                std::uint32_t x = a << shift;
                EXPECT_EQ(s.R(0), x + b);
                EXPECT_EQ(FlagsOf(s), NativeAddFlags(x, b, 0, true));
                // LEA runs on the same State, since ISCADD wrote only R0 and the flags and left R1
                // and R2 alone. Its negation applies to the shifted A, hence b - x.
                EmitAndRun(Asm::Encode("LeaR", {{"Dest", 3}, {"SrcA", 1}, {"SrcB", 2}, {"Shift", shift},
                                                {"NegA", 1}}),
                           s);
                EXPECT_EQ(s.R(3), b - x);
            }
        }
    }
}

TEST(ScaledAdd, IscaddNegationModes) {
    // AvgMode 1 computes (A << shift) - B; 2 and 3 compute B - (A << shift): compiled code writes
    // x * -7 as mode 3 of (x, x, shift 3). The flags are those of the one's complement plus 1.
    for (int avgMode : {0, 1, 2, 3}) {
        for (int shift : {0, 3, 31}) {
            for (std::uint32_t a : kEdges) {
                for (std::uint32_t b : kEdges) {
                    State s;
                    s.Gpr[1] = a;
                    s.Gpr[2] = b;
                    EmitAndRun(Asm::Encode("IscaddR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"Shift", shift},
                                                       {"AvgMode", avgMode}, {"WriteCC", 1}}),
                               s);
                    std::uint32_t shifted = a << shift;
                    bool negA = avgMode >= 2;
                    // The complement is taken after the shift. For a = 1 and shift 3, ~8 + 1 is -8
                    // as wanted, whereas shifting ~1 left by 3 and adding 1 would give -15.
                    std::uint32_t x = negA ? ~shifted : shifted;
                    std::uint32_t y = avgMode == 1 ? ~b : b;
                    // Modes 2 and 3 share one carry of 1, as each negates a single operand.
                    // Treating mode 3 as the negation of both would break its expected value.
                    std::uint32_t carryIn = avgMode == 0 ? 0 : 1;
                    SCOPED_TRACE(testing::Message() << "avg " << avgMode << " shift " << shift << " a " << a << " b "
                                                    << b);
                    EXPECT_EQ(s.R(0), x + y + carryIn);
                    EXPECT_EQ(FlagsOf(s), NativeAddFlags(x, y, carryIn, true));
                }
            }
        }
    }
    // The result is 5 - (5 << 3) = 5 - 40 = -35. A literal instruction word also checks the
    // decoding of mode, shift and registers without going through Asm::Encode.
    State s;
    s.Gpr[3] = 5;
    EmitAndRun(0x5c1b018000370305ull, s); // R5 = ISCADD mode 3 of (R3, R3, shift 3), from the corpus
    EXPECT_EQ(static_cast<std::int32_t>(s.R(5)), -35);
}

TEST(ScaledAdd, IscaddSubtractingZeroReportsNoBorrow) {
    State s;
    s.Gpr[1] = 0;
    s.Gpr[2] = 9;
    // The adder computes ~0 + 9 + 1 = 0x100000009, so R0 is 9 and C is set. Negating the shifted 0
    // first would add 0 + 9 and lose that carry. The signed sum is 9 as well, so V stays clear.
    EmitAndRun(Asm::Encode("IscaddR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"Shift", 3}, {"AvgMode", 2},
                                       {"WriteCC", 1}}),
               s);
    EXPECT_EQ(s.R(0), 9u);
    EXPECT_TRUE(s.FlagSet(2));
    EXPECT_FALSE(s.FlagSet(3));
}

TEST(ScaledAdd, LeaHiIsTheHighWordOfTheShifted64BitValue) {
    const std::vector<std::uint64_t> values = {0, 1, ~0ull, 0x8000000000000000ull, 0x00000001FFFFFFFFull,
                                               0x123456789ABCDEF0ull};
    for (int shift : {0, 1, 4, 31}) {
        for (bool neg : {false, true}) {
            for (std::uint64_t v : values) {
                State s;
                // The 64-bit value is split between A (low word, R1) and C (high word, R3), while
                // B in R2 is the plain addend.
                s.Gpr[1] = static_cast<std::uint32_t>(v);
                s.Gpr[3] = static_cast<std::uint32_t>(v >> 32);
                s.Gpr[2] = 1000;
                EmitAndRun(Asm::Encode("LeaHiR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3},
                                                  {"Shift", shift}, {"NegA", neg ? 1 : 0}}),
                           s);
                std::uint64_t shifted = v << shift;
                // The negation covers the whole 64-bit value before the high word is taken. For v
                // = 1 and shift 0 the high word becomes 0xFFFFFFFF and the result 999; negating
                // the high word 0 by itself would give 1000.
                if (neg) shifted = 0 - shifted;
                EXPECT_EQ(s.R(0), static_cast<std::uint32_t>(shifted >> 32) + 1000u) << v << " " << shift;
            }
        }
    }
}

// XMAD reference: a 16x16 product with the selected halves, the C mode, PSL, X, MRG and flags.
struct XmadCase {
    // The cases are filled in by position, so the order of these members is part of the table: C
    // mode, half selection for A and B, signedness of A and B, then PSL, MRG and X.
    int Cop;
    bool HiloA, HiloB, ASigned, BSigned, Psl, Mrg, X;
};

TEST(Xmad, MatchesReferenceOverModesAndEdges) {
    const XmadCase cases[] = {
        {0, false, false, false, false, false, false, false}, {1, true, false, false, false, false, false, false},
        {2, false, true, false, false, false, false, false},  {3, true, true, true, true, false, false, false},
        {4, false, true, false, false, true, false, false},   {0, true, false, true, false, false, true, false},
        {0, false, false, false, false, false, false, true},  {4, false, false, false, false, true, true, true},
    };
    for (const XmadCase& c : cases) {
        for (std::uint32_t a : kEdges) {
            for (std::uint32_t b : kEdges) {
                for (bool carry : {false, true}) {
                    // The halves 0x89AB and 0xCDEF differ and both have their top bit set, so
                    // taking the wrong half of C, or sign-extending it, changes the sum.
                    std::uint32_t cIn = 0x89ABCDEFu;
                    State s;
                    s.Gpr[1] = a;
                    s.Gpr[2] = b;
                    s.Gpr[3] = cIn;
                    // The incoming carry varies for the rows without X as well, which shows that
                    // they ignore it.
                    s.SetFlags(true, false, carry, false);
                    EmitAndRun(Asm::Encode("XmadR", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3},
                                                     {"XmadCop", c.Cop}, {"HiloA", c.HiloA}, {"HiloB", c.HiloB},
                                                     {"ASigned", c.ASigned}, {"BSigned", c.BSigned},
                                                     {"Psl", c.Psl}, {"Mrg", c.Mrg}, {"X", c.X}, {"WriteCC", 1}}),
                               s);
                    auto half = [](std::uint32_t v, bool high, bool isSigned) -> std::uint32_t {
                        std::uint32_t h = high ? v >> 16 : v & 0xFFFF;
                        // The narrowing to 16 bits makes bit 15 the sign: the upper half of
                        // 0x80000000 is 0x8000 unsigned and 0xFFFF8000 signed.
                        return isSigned ? static_cast<std::uint32_t>(static_cast<std::int16_t>(h)) : h;
                    };
                    std::uint32_t ea = half(a, c.HiloA, c.ASigned);
                    std::uint32_t eb = half(b, c.HiloB, c.BSigned);
                    // A 16x16 product fits in 32 bits, so multiplying the extended values modulo
                    // 2^32 is right for both signs: 0xFFFFFFFF * 0xFFFFFFFF gives 1, as -1 * -1
                    // should.
                    std::uint32_t product = ea * eb;
                    if (c.Psl) product <<= 16;
                    std::uint32_t addend = cIn;
                    switch (c.Cop) {
                    case 1: addend = cIn & 0xFFFF; break;
                    case 2: addend = cIn >> 16; break;
                    // Each operand that is negative after extension takes 0x10000 off C. With two
                    // negative operands 0x89ABCDEF becomes 0x89A9CDEF. An unsigned half never has
                    // bit 31 set and takes nothing off.
                    case 3: addend = cIn - (((ea >> 31) << 16) + ((eb >> 31) << 16)); break;
                    // This mode adds B's lower half moved to the top, whichever half of B went
                    // into the product. The rows that use it include one with HiloB set, where the
                    // two halves differ in role.
                    case 4: addend = cIn + (b << 16); break;
                    default: break;
                    }
                    std::uint32_t carryIn = c.X && carry ? 1 : 0;
                    std::uint32_t sum = product + addend + carryIn;
                    // Z starts set, so the chained zero of the X form is the plain zero test.
                    Flags flags = NativeAddFlags(product, addend, carryIn, true);
                    // The flags above come from the full sum, before MRG replaces its upper half
                    // with B's lower half. Computing them from the merged word would make N follow
                    // bit 15 of B.
                    std::uint32_t res = c.Mrg ? (sum & 0xFFFF) | (b << 16) : sum;
                    SCOPED_TRACE(testing::Message() << "cop " << c.Cop << " a " << a << " b " << b);
                    EXPECT_EQ(s.R(0), res);
                    EXPECT_EQ(FlagsOf(s), flags);
                }
            }
        }
    }
}

// Encodings that select nothing known fail the job: a destination left as it was, or an operand
// taken whole, would be a guess reported as a result.
TEST(InvalidEncodings, FailTheJob) {
    EXPECT_EQ(FailureOf(Asm::Encode("Iadd3R", {{"Dest", 0}, {"SrcA", 1}, {"SrcB", 2}, {"SrcC", 3}, {"AHalf", 3}})),
              "InvalidOperationException: Iadd3 has invalid component selection 3 at 0x0.");
    // Values 0 to 4 are the modes covered by the table above, which leaves 5 to 7 in this field.
    // The register and immediate forms must fail with the same text.
    for (int cop : {5, 6, 7}) {
        for (const char* form : {"XmadR", "XmadI"}) {
            EXPECT_EQ(FailureOf(Asm::Encode(form, {{"Dest", 0}, {"SrcA", 1}, {"XmadCop", cop}, {"WriteCC", 1}})),
                      fmt::format("InvalidOperationException: Invalid XMAD mode \"{}\" at 0x0.", cop))
                << form;
        }
    }
}

} // namespace
} // namespace Kestrov::EmitInt
