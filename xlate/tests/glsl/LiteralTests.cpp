// Literals, operand names and casts: the text of constants in each type, of locals, arguments and
// undefined values, and the conversions between scalar types.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "Common/Failures.h"
#include "GlslProgram.h"
#include "Shader/CodeGen/Glsl/NumberFormatter.h"
#include "Shader/CodeGen/Glsl/OperandManager.h"

namespace GlslTests {
namespace {

using Glsl::NumberFormatter;

// Compares exact strings at two levels. The first tests hand values to NumberFormatter directly;
// the later ones build small nodes in a GlslProgram and print them with Expression, so the same
// literals appear again inside casts. Expected failures go through FailureOf, which runs a
// callable and returns the message of the named exception type, or "<no failure>" if nothing is
// thrown; an exception of another type passes through and fails the test. Locals get their temp_N
// names in the order of the Local calls, so moving such a call changes the expected texts.
template <typename Exception, typename F>
std::string FailureOf(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.what();
    }
    return "<no failure>";
}

TEST(Literals, Floats) {
    struct Case {
        float Value;
        const char* Text;
    };
    // Nine significant digits are enough to tell neighbouring floats apart. The float nearest 0.1
    // is about 0.10000000149, hence 0.100000001. Near 123456789 floats lie 8 apart, so that value
    // is stored as 123456792, while 123456784 is exact. The float for 0.0001 lies just below 1e-4
    // and takes the exponent form, while 0.00012 stays in fixed form.
    const Case cases[] = {
        {1.0f, "1.0"},
        {0.1f, "0.100000001"},
        {123456789.0f, "123456792.0"},
        {1e9f, "1E+09"},
        {0.0001f, "9.99999975E-05"},
        {0.00012f, "0.000119999997"},
        {-0.0f, "-0.0"},
        {0.0f, "0.0"},
        {-2.5f, "-2.5"},
        {100.0f, "100.0"},
        {16777216.0f, "16777216.0"},
        {123456784.0f, "123456784.0"},
        {1e-5f, "9.99999975E-06"},
        {3.4028235e38f, "3.40282347E+38"},
        {std::numeric_limits<float>::denorm_min(), "1.40129846E-45"},
        {-1.17549435e-38f, "-1.17549435E-38"},
        // An exact tie at the ninth digit (2^-14 = 6.103515625e-05) rounds to the even digit.
        {0.00006103515625f, "6.10351562E-05"},
    };
    for (const Case& c : cases) EXPECT_EQ(NumberFormatter::FormatFloat(c.Value), c.Text) << c.Value;
}

TEST(Literals, EveryFiniteFloatReadsBackExactly) {
    // The fixed seed gives the same bit patterns in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 200000; i++) {
        auto bits = static_cast<uint32_t>(random());
        // Drawing bits rather than values reaches denormals, both signs and the extreme exponents,
        // which an even draw over a range would hardly touch.
        float value = std::bit_cast<float>(bits);
        if (!std::isfinite(value)) continue;
        std::string text = NumberFormatter::FormatFloat(value);
        // Digits alone would be an int literal in GLSL, yet strtof would still read them back
        // correctly, so the round trip below cannot notice a lost point or exponent.
        ASSERT_TRUE(text.find_first_of(".E") != std::string::npos) << text;
        float back = std::strtof(text.c_str(), nullptr);
        // Bits are compared because -0.0 == 0.0 holds for floats, which would hide a lost sign.
        ASSERT_EQ(std::bit_cast<uint32_t>(back), bits) << text;
    }
}

TEST(Literals, NanAndInfinitiesHaveNoFloatLiteral) {
    // The last value is a NaN with the sign bit and a payload bit set, so the test does not rest
    // on one NaN pattern.
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::bit_cast<float>(0xFFC00001u)};
    for (float value : values) {
        // A known text beforehand shows that a failed attempt leaves its output argument alone.
        std::string text = "unchanged";
        EXPECT_FALSE(NumberFormatter::TryFormatFloat(value, text));
        EXPECT_FALSE(NumberFormatter::TryFormat(std::bit_cast<int32_t>(value), AggregateType::FP32, text));
        EXPECT_EQ(text, "unchanged");
        // For the same values FormatFloat throws where TryFormatFloat returns false.
        EXPECT_EQ(FailureOf<Kestrov::ArgumentException>([&] { NumberFormatter::FormatFloat(value); }),
                  "Failed to convert float value to string.");
    }
    // As a float source, such a constant keeps its bits through the integer literal.
    GlslProgram p;
    Ast::AstOperand* x = p.Local(AggregateType::FP32);
    EXPECT_EQ(p.Expression(p.Op(Instruction::Add | Instruction::FP32, {x, p.Const(0x7FC00000)})),
              "temp_0 + intBitsToFloat(0x7FC00000)");
    // These are the bits of negative infinity. As an int32_t they are -8388608, far below -256, so
    // the integer literal inside the cast is hexadecimal.
    EXPECT_EQ(p.Expression(p.Op(Instruction::Add | Instruction::FP32, {x, p.Const(int32_t(0xFF800000u))})),
              "temp_0 + intBitsToFloat(0xFF800000)");
}

TEST(Literals, Integers) {
    struct Case {
        int32_t Value;
        const char* Signed;
        const char* Unsigned;
    };
    // Signed text is decimal from -256 to 256 and hexadecimal beyond, without padding. Unsigned
    // text judges the same bits as an unsigned number: -256 is short enough for decimal when
    // signed, but as 4294967040 it becomes 0xFFFFFF00u.
    const Case cases[] = {
        {0, "0", "0u"},
        {256, "256", "256u"},
        {257, "0x101", "0x101u"},
        {-256, "-256", "0xFFFFFF00u"},
        {-257, "0xFFFFFEFF", "0xFFFFFEFFu"},
        {-1, "-1", "0xFFFFFFFFu"},
        {2147483647, "0x7FFFFFFF", "0x7FFFFFFFu"},
        {std::numeric_limits<int32_t>::min(), "0x80000000", "0x80000000u"},
        {0xABC, "0xABC", "0xABCu"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NumberFormatter::FormatInt(c.Value), c.Signed);
        EXPECT_EQ(NumberFormatter::FormatInt(c.Value, AggregateType::S32), c.Signed);
        EXPECT_EQ(NumberFormatter::FormatInt(c.Value, AggregateType::U32), c.Unsigned);
        EXPECT_EQ(NumberFormatter::FormatUint(static_cast<uint32_t>(c.Value)), c.Unsigned);
    }
}

TEST(Literals, ConstantsInEachType) {
    struct Case {
        int32_t Value;
        AggregateType Type;
        const char* Text;
    };
    // The value is the constant's raw 32 bits and the type decides how they are read: 0x3F800000
    // is 1.0 as a float, a large integer as S32, and true as a Bool because it is not zero.
    const Case cases[] = {
        {0x3F800000, AggregateType::FP32, "1.0"},  {0x3F800000, AggregateType::S32, "0x3F800000"},
        {0x3F800000, AggregateType::U32, "0x3F800000u"}, {0x3F800000, AggregateType::Bool, "true"},
        {0, AggregateType::Bool, "false"},         {-1, AggregateType::Bool, "true"},
        {5, AggregateType::U32, "5u"},
    };
    for (const Case& c : cases) {
        std::string text;
        ASSERT_TRUE(NumberFormatter::TryFormat(c.Value, c.Type, text));
        EXPECT_EQ(text, c.Text);
    }
    for (AggregateType type : {AggregateType::FP64, AggregateType::Void, AggregateType::Vector2 | AggregateType::S32}) {
        std::string text;
        // A type that has no literal throws even from TryFormat; the false result seen above for
        // NaN is for a value that its type cannot spell.
        EXPECT_EQ(FailureOf<Kestrov::ArgumentException>([&] { NumberFormatter::TryFormat(1, type, text); }),
                  "Invalid variable type \"" + Glsl::TypeName(type) + "\".");
    }
    EXPECT_EQ(FailureOf<Kestrov::ArgumentException>([&] { NumberFormatter::FormatInt(1, AggregateType::FP32); }),
              "Invalid variable type \"FP32\".");
}

TEST(OperandText, NamesAndCasts) {
    GlslProgram p;
    Ast::AstOperand* s = p.Local(AggregateType::S32);  // temp_0
    Ast::AstOperand* u = p.Local(AggregateType::U32);  // temp_1
    Ast::AstOperand* b = p.Local(AggregateType::Bool); // temp_2
    Ast::AstOperand* f = p.Local(AggregateType::FP32); // temp_3
    Ast::AstOperand* d = p.Local(AggregateType::FP64); // temp_4
    // Each source of these instructions is read as the type named in the row.
    const Instruction toS32 = Instruction::BitwiseNot;             // S32
    // The outer float( in the expected texts is this instruction itself; what stands inside it is
    // the cast of the source to U32.
    const Instruction toU32 = Instruction::ConvertU32ToFP32;       // U32
    const Instruction toBool = Instruction::LogicalNot;            // Bool
    const Instruction toFP32 = Instruction::Sine | Instruction::FP32; // FP32
    struct Case {
        Ast::IAstNode* Node;
        const char* Text;
    };
    // Some casts take two steps through S32: a bool read as a float first becomes -1 or 0 and then
    // goes through intBitsToFloat. A float read as a bool is tested by its bits, so -0.0, with
    // bits 0x80000000, counts as true. Undefined values and the argument print as S32 sources do,
    // which is why "~undef" has no cast.
    const Case cases[] = {
        {p.Op(toS32, {s}), "~temp_0"},
        {p.Op(toS32, {u}), "~int(temp_1)"},
        {p.Op(toS32, {b}), "~(temp_2 ? -1 : 0)"},
        {p.Op(toS32, {f}), "~floatBitsToInt(temp_3)"},
        {p.Op(toS32, {d}), "~int(temp_4)"},
        {p.Op(toS32, {p.Undefined()}), "~undef"},
        {p.Op(toU32, {s}), "float(uint(temp_0))"},
        {p.Op(toU32, {b}), "float((temp_2 ? 0xFFFFFFFFu : 0u))"},
        {p.Op(toU32, {f}), "float(floatBitsToUint(temp_3))"},
        {p.Op(toU32, {p.Undefined()}), "float(uint(undef))"},
        {p.Op(toU32, {p.Const(5)}), "float(5u)"},
        {p.Op(toBool, {s}), "!(temp_0 != 0)"},
        {p.Op(toBool, {f}), "!(floatBitsToInt(temp_3) != 0)"},
        {p.Op(toBool, {p.Const(0)}), "!false"},
        {p.Op(toFP32, {s}), "sin(intBitsToFloat(temp_0))"},
        {p.Op(toFP32, {u}), "sin(uintBitsToFloat(temp_1))"},
        {p.Op(toFP32, {b}), "sin(intBitsToFloat((temp_2 ? -1 : 0)))"},
        {p.Op(toFP32, {p.Undefined()}), "sin(intBitsToFloat(undef))"},
        {p.Op(toFP32, {p.ConstF(0.5f)}), "sin(0.5)"},
        {p.Op(toFP32, {p.Argument(1)}), "sin(intBitsToFloat(a1))"},
    };
    // The arguments of main: none; give it two S32 in-arguments for the last case.
    p.main->InArgumentTypes = {AggregateType::S32, AggregateType::S32};
    // The nodes exist already, but their text is made here, after the argument types have been
    // set.
    for (const Case& c : cases) EXPECT_EQ(p.Expression(c.Node), c.Text);

    // No cast exists from a double to a float by bits, nor to a double at all.
    EXPECT_EQ(FailureOf<Kestrov::ArgumentException>([&] { p.Expression(p.Op(toFP32, {d})); }),
              "Invalid reinterpret cast from \"FP64\" to \"FP32\".");
    EXPECT_EQ(FailureOf<Kestrov::ArgumentException>(
                  [&] { p.Expression(p.Op(Instruction::ConvertFP64ToFP32, {s})); }),
              "Invalid reinterpret cast from \"S32\" to \"FP64\".");
    // A constant wanted as a double fails before any cast is tried.
    EXPECT_EQ(FailureOf<Kestrov::ArgumentException>(
                  [&] { p.Expression(p.Op(Instruction::ConvertFP64ToFP32, {p.Const(1)})); }),
              "Invalid variable type \"FP64\".");
}

TEST(OperandText, FailuresOfOperandsAndNodes) {
    GlslProgram p;
    // Made straight in the arena instead of through Local, so the operand has no name to look up.
    Ast::AstOperand* undeclared = p.arena.New<Ast::AstOperand>(OperandType::LocalVariable, 0);
    EXPECT_EQ(FailureOf<Kestrov::KeyNotFoundException>([&] { p.Expression(undeclared); }),
              "The given key was not present in the dictionary.");
    for (OperandType kind : {OperandType::ConstantBuffer, OperandType::Label, OperandType::Register}) {
        Ast::AstOperand* operand = p.arena.New<Ast::AstOperand>(kind, 0);
        EXPECT_EQ(FailureOf<Kestrov::ArgumentException>([&] { p.Expression(operand); }),
                  std::string("Invalid operand type \"") + Ir::OperandTypeName(kind) + "\".");
    }
    EXPECT_EQ(FailureOf<Kestrov::ArgumentException>([&] { p.Expression(nullptr); }), "Invalid node type \"null\".");
    // A comment is a valid node of the tree but has no value, so it cannot stand as an expression.
    Ast::AstComment* comment = p.arena.New<Ast::AstComment>("x");
    EXPECT_EQ(FailureOf<Kestrov::ArgumentException>([&] { p.Expression(comment); }),
              "Invalid node type \"AstComment\".");

    // A manager separate from the one p prints with, so its numbering starts at temp_0.
    Glsl::OperandManager manager;
    Ast::AstOperand* local = p.Local(AggregateType::S32);
    EXPECT_EQ(manager.DeclareLocal(local), "temp_0");
    // Declaring the same local twice is refused rather than giving it a second name.
    EXPECT_THROW(manager.DeclareLocal(local), Kestrov::ArgumentException);
    EXPECT_EQ(Glsl::OperandManager::GetArgumentName(12), "a12");
}

} // namespace
} // namespace GlslTests
