// Constant folding. Every folded instruction is checked against the test kit's interpreters over
// edge values: the folded constant must be what the unfolded operation computes. Operations that
// must stay (typed forms, non-constant sources, results the GPU leaves undefined) are in the
// tables too.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Common/Arena.h"
#include "Common/Failures.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/Translation/Optimizations/ConstantFolding.h"
#include "Shader/Translation/ResourceManager.h"
#include "common/AsmAccessor.h"
#include "common/IrInterpreter.h"
#include "common/IrInterpreterFloat.h"
#include "Shader/IntermediateRepresentation/IrVerifier.h"
#include "PassText.h"

namespace Kestrov::OptTest {
namespace {

namespace IR = Graphics::Shader::IntermediateRepresentation;
namespace Tr = Graphics::Shader::Translation;
using IR::Instruction;
using IR::Operand;
using IR::OperandHelper;
using IR::OperandType;
using IR::Operation;
using IR::StorageKind;
using Tr::Optimizations::ConstantFolding;
using I = Instruction;

constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();

// Comparisons of results go through this text form, so a failed check prints both bit patterns. It
// also makes NaN results comparable, since a NaN never equals itself as a float, and it keeps +0
// apart from -0. The text needs 11 characters with its terminator, which fits the 16-byte buffer.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

// GoogleTest builds a new fixture for each test, so the arena and the resource manager are shared
// by the cases within one test but not between tests. The helpers build loose operations that
// belong to no basic block. ConstOp prepares one from raw bits, and Fold runs the pass on it and
// checks the shape of the outcome.
class ConstantFoldingTest : public ::testing::Test {
protected:
    ConstantFoldingTest() : resources(Graphics::Shader::ShaderStage::Compute, accessor, Tr::ResourceReservations(false, false)) {}

    // An operation with a fresh local destination and the given sources.
    Operation* Op(Instruction inst, const std::vector<Operand*>& sources, StorageKind kind = StorageKind::None) {
        Operand* dest = OperandHelper::LocalVariable(arena);
        auto* operation = arena.New<Operation>(inst, kind, dest, Operation::Operands(sources.data(), sources.size()));
        return operation;
    }
    // Builds an operation whose sources are all constants, with one new operand per value even
    // when values repeat. Values are given as raw 32-bit patterns, so the same helper serves
    // signed, unsigned and float cases. The index matters for UnpackHalf2x16, where it picks the
    // half to read.
    Operation* ConstOp(Instruction inst, const std::vector<uint32_t>& values, int index = 0) {
        std::vector<Operand*> sources;
        for (uint32_t value : values) sources.push_back(OperandHelper::Constant(arena, static_cast<int32_t>(value)));
        Operation* operation = Op(inst, sources);
        operation->Index = index;
        return operation;
    }
    // Folds and returns true with the constant's bits when the operation became a copy of a new
    // constant; false when it was left alone (then it must be untouched).
    bool Fold(Operation* operation, uint32_t& value) {
        // The pass rewrites the operation in place, so the instruction, the sources and the
        // destination are saved before it runs. The sources are copied into a separate vector so
        // that the later comparison is against the old list.
        Instruction before = operation->Inst;
        std::vector<Operand*> sourcesBefore = operation->Sources();
        Operand* dest = operation->Dest();
        ConstantFolding::RunPass(arena, resources, operation);
        EXPECT_EQ(operation->Dest(), dest);
        // An unchanged instruction is what counts as "not folded", and value is then left
        // unwritten. An operation that is a Copy to begin with therefore takes this branch
        // whatever the pass does, and the comparison of its sources is what would reveal a change.
        if (operation->Inst == before) {
            EXPECT_EQ(operation->Sources(), sourcesBefore);
            return false;
        }
        // These checks are EXPECT and not ASSERT because the fatal form can only be used in
        // functions that return void. A failure here is recorded and the function carries on.
        EXPECT_EQ(operation->Inst, I::Copy);
        EXPECT_EQ(operation->SourcesCount(), 1);
        const Operand* result = operation->GetSource(0);
        EXPECT_EQ(result->Type, OperandType::Constant);
        // The comparison is by address, not by value. Adding 0 and 5 gives 5, the same number as
        // the second source, yet the result must still be a separate operand and not that source
        // reused.
        for (const Operand* old : sourcesBefore) EXPECT_NE(result, old) << "the result is a new operand";
        value = static_cast<uint32_t>(result->Value);
        return true;
    }

    // Members are constructed in the order of their declaration. The accessor has to stay above
    // resources, because the constructor hands it to the resource manager.
    Arena arena;
    Kestrov::Test::AsmAccessor accessor{std::vector<std::uint8_t>{}};
    Tr::ResourceManager resources;
};

// Integer edge values: the extremes, signs, and shift counts and bit-field limits.
const uint32_t kIntEdges[] = {0u, 1u, 2u, 4u, 8u, 15u, 16u, 31u, 32u, 33u, 63u, 64u, 0xF0u, 0x7FFFFFFCu,
                              static_cast<uint32_t>(kIntMax), static_cast<uint32_t>(kIntMin), 0x80000001u,
                              0xFFFFFFF8u /* -8 */, 0xFFFFFFFEu, 0xFFFFFFFFu, 0x12345678u};

// Pairs an instruction with its number of sources. The arity sets how many times the edge table is
// multiplied with itself: 21 values give 21 inputs for one source, 441 for two and 9261 for three.
struct IntRule {
    Instruction inst;
    int arity;
};

// The integer instructions that fold and that the interpreter models.
const IntRule kIntRules[] = {
    {I::Add, 2}, {I::Subtract, 2}, {I::Multiply, 2}, {I::Negate, 1}, {I::BitwiseAnd, 2}, {I::BitwiseOr, 2},
    {I::BitwiseExclusiveOr, 2}, {I::BitwiseNot, 1}, {I::BitCount, 1}, {I::ShiftLeft, 2}, {I::ShiftRightS32, 2},
    {I::ShiftRightU32, 2}, {I::Maximum, 2}, {I::Minimum, 2}, {I::MaximumU32, 2}, {I::MinimumU32, 2},
    {I::Clamp, 3}, {I::ClampU32, 3}, {I::CompareEqual, 2}, {I::CompareNotEqual, 2}, {I::CompareLess, 2},
    {I::CompareLessOrEqual, 2}, {I::CompareGreater, 2}, {I::CompareGreaterOrEqual, 2}, {I::CompareLessU32, 2},
    {I::CompareLessOrEqualU32, 2}, {I::CompareGreaterU32, 2}, {I::CompareGreaterOrEqualU32, 2},
    {I::BitfieldExtractU32, 3}, {I::BitfieldExtractS32, 3},
};

// The cases that are deliberately left unfolded, because the generated code has no defined result
// for them: reversed clamp bounds and bit fields that reach past bit 31.
bool IntFoldExpected(Instruction inst, const std::vector<uint32_t>& s) {
    // The signedness of the clamp comparison decides the answer. Bounds 0xFFFFFFFF and 0 are in
    // order for Clamp, which reads them as -1 and 0, but reversed for ClampU32, which reads the
    // first as the largest value.
    switch (inst) {
    case I::Clamp: return static_cast<int32_t>(s[1]) <= static_cast<int32_t>(s[2]);
    case I::ClampU32: return s[1] <= s[2];
    case I::BitfieldExtractU32:
    // For bit fields s[1] is the offset and s[2] the length. The length is tested first because 32
    // - s[2] is unsigned: a length of 33 would wrap to 0xFFFFFFFF and accept every offset. Adding
    // offset and length instead could wrap too, as 0xFFFFFFFF + 1 gives 0. Offset 28 with length 8
    // fails since 28 > 24, while offset 32 with length 0 passes.
    case I::BitfieldExtractS32: return s[2] <= 32 && s[1] <= 32 - s[2];
    default: return true;
    }
}

TEST_F(ConstantFoldingTest, IntegerFoldsAgreeWithTheInterpreterOverEdgeValues) {
    std::vector<uint32_t> edges(std::begin(kIntEdges), std::end(kIntEdges));
    for (const IntRule& rule : kIntRules) {
        // The input list starts with one empty prefix, not with nothing. Each round extends every
        // prefix by every edge value, so an empty starting list would stay empty and no case would
        // run.
        std::vector<std::vector<uint32_t>> inputs{{}};
        for (int i = 0; i < rule.arity; i++) {
            std::vector<std::vector<uint32_t>> next;
            for (const auto& prefix : inputs) {
                for (uint32_t value : edges) {
                    next.push_back(prefix);
                    next.back().push_back(value);
                }
            }
            inputs = std::move(next);
        }
        int folded = 0;
        for (const auto& values : inputs) {
            Operation* operation = ConstOp(rule.inst, values);
            uint32_t result = 0;
            std::string what = std::string(IR::InstructionName(rule.inst)) + " of";
            for (uint32_t v : values) what += " " + Hex(v);
            bool didFold = Fold(operation, result);
            // The decision to fold is checked in both directions: a fold that should not happen
            // fails just like one that is missing. Inputs that stay unfolded are then skipped, so
            // the interpreter is not asked about cases with no defined result.
            ASSERT_EQ(didFold, IntFoldExpected(rule.inst, values)) << what;
            if (!didFold) continue;
            folded++;
            uint32_t expected = TestKit::EvaluateIrInstruction(rule.inst, values);
            ASSERT_EQ(Hex(result), Hex(expected)) << what;
        }
        // Guards against a rule that passes without comparing a single value, for example if the
        // expectation function rejected all of its inputs.
        EXPECT_GT(folded, 0) << IR::InstructionName(rule.inst);
    }
}

// Known answers, so that a fault shared by the folding and the interpreter still shows.
struct KnownCase {
    // One hand-computed answer. The result field is read only when folds is true, so the 0 in the
    // rows that stay is a filler and not an expected value.
    const char* name;
    Instruction inst;
    std::vector<uint32_t> sources;
    bool folds;
    uint32_t result;
};

// Integer Divide is absent from the rule table above, so its folding is checked by these rows
// alone. Some answers worked out: a shift count of 33 keeps its low five bits, which is 1; 0x10001
// squared is 0x100020001, whose low word is 0x20001; the signed field 0xF of length 4 has its top
// bit set and so extends to -1; 7 / -2 is -3.5, cut to -3, or 0xFFFFFFFD.
const KnownCase kKnownCases[] = {
    {"shift left by 33 uses 1", I::ShiftLeft, {1, 33}, true, 2},
    {"arithmetic shift right", I::ShiftRightS32, {0xFFFFFFF8u, 1}, true, 0xFFFFFFFCu},
    {"logical shift right", I::ShiftRightU32, {0xFFFFFFF8u, 1}, true, 0x7FFFFFFCu},
    {"shift right by 32 uses 0", I::ShiftRightU32, {0x80000000u, 32}, true, 0x80000000u},
    {"negate of INT_MIN wraps", I::Negate, {0x80000000u}, true, 0x80000000u},
    {"multiply keeps the low 32 bits", I::Multiply, {0x10001u, 0x10001u}, true, 0x20001u},
    {"add wraps", I::Add, {0x7FFFFFFFu, 1}, true, 0x80000000u},
    {"divide rounds toward zero", I::Divide, {7, 0xFFFFFFFEu}, true, 0xFFFFFFFDu},
    {"negative dividend", I::Divide, {0xFFFFFFF9u, 2}, true, 0xFFFFFFFDu},
    {"divide by zero folds to 0", I::Divide, {5, 0}, true, 0},
    {"INT_MIN by zero folds to 0", I::Divide, {0x80000000u, 0}, true, 0},
    {"INT_MIN by 1", I::Divide, {0x80000000u, 1}, true, 0x80000000u},
    {"INT_MIN by -1 overflows and stays", I::Divide, {0x80000000u, 0xFFFFFFFFu}, false, 0},
    {"unsigned less: -1 is large", I::CompareLessU32, {0xFFFFFFFFu, 1}, true, 0},
    {"signed less: -1 is small", I::CompareLess, {0xFFFFFFFFu, 1}, true, 0xFFFFFFFFu},
    {"unsigned max", I::MaximumU32, {0xFFFFFFFFu, 1}, true, 0xFFFFFFFFu},
    {"signed max", I::Maximum, {0xFFFFFFFFu, 1}, true, 1},
    {"clamp below", I::Clamp, {0xFFFFFFFBu, 0, 10}, true, 0},
    {"clamp above", I::Clamp, {20, 0, 10}, true, 10},
    {"clamp with reversed bounds stays", I::Clamp, {5, 10, 0}, false, 0},
    {"unsigned clamp: -1 is above", I::ClampU32, {0xFFFFFFFFu, 0, 10}, true, 10},
    {"unsigned clamp with reversed bounds stays", I::ClampU32, {5, 0xFFFFFFFFu, 0}, false, 0},
    {"bit count", I::BitCount, {0xF0F0F0F1u}, true, 17},
    {"extract unsigned field", I::BitfieldExtractU32, {0xF0, 4, 4}, true, 0xF},
    {"extract signed field", I::BitfieldExtractS32, {0xF0, 4, 4}, true, 0xFFFFFFFFu},
    {"extract all 32 bits", I::BitfieldExtractU32, {0x87654321u, 0, 32}, true, 0x87654321u},
    {"extract all 32 bits signed", I::BitfieldExtractS32, {0x87654321u, 0, 32}, true, 0x87654321u},
    {"empty field reads 0", I::BitfieldExtractU32, {0xFFFFFFFFu, 4, 0}, true, 0},
    {"empty signed field reads 0", I::BitfieldExtractS32, {0xFFFFFFFFu, 0, 0}, true, 0},
    {"top bit as a signed field", I::BitfieldExtractS32, {0x80000000u, 31, 1}, true, 0xFFFFFFFFu},
    {"field past bit 31 stays", I::BitfieldExtractS32, {0xF0000000u, 28, 8}, false, 0},
    {"length over 32 stays", I::BitfieldExtractU32, {0xF0, 0, 33}, false, 0},
    {"comparison true is -1", I::CompareEqual, {7, 7}, true, 0xFFFFFFFFu},
    {"comparison false is 0", I::CompareNotEqual, {7, 7}, true, 0},
};

TEST_F(ConstantFoldingTest, KnownIntegerAnswers) {
    for (const KnownCase& c : kKnownCases) {
        Operation* operation = ConstOp(c.inst, c.sources);
        uint32_t result = 0;
        bool didFold = Fold(operation, result);
        // A wrong decision to fold ends the whole test, while a wrong value below is only
        // recorded, so several wrong values can show up in one run.
        ASSERT_EQ(didFold, c.folds) << c.name;
        if (didFold) {
            EXPECT_EQ(Hex(result), Hex(c.result)) << c.name;
        }
    }
}

// Reinterprets the bits without checking that they encode a NaN. Giving the pattern explicitly
// fixes the sign and payload, which the negate case relies on: 0x7FC00000 must become 0xFFC00000.
float Nan(uint32_t bits) { return std::bit_cast<float>(bits); }

// Float edge values: signed zeros, infinities, quiet and signalling NaNs of both signs,
// subnormals, the extremes, and ordinary numbers.
const uint32_t kFloatEdges[] = {
    0x00000000u, 0x80000000u,              // +0, -0
    0x3F800000u, 0xBF800000u, 0x3FC00000u, // 1, -1, 1.5
    0x40400000u, 0xC0E00000u,              // 3, -7
    0x7F800000u, 0xFF800000u,              // +inf, -inf
    0x7FC00000u, 0xFFC00001u, 0x7F800001u, // quiet NaN, negative NaN with payload, signalling NaN
    0x00000001u, 0x807FFFFFu, 0x00800000u, // smallest subnormal, largest negative subnormal, FLT_MIN
    0x7F7FFFFFu, 0xFF7FFFFFu, 0x7E967699u, // FLT_MAX, -FLT_MAX, 1e38
};

// The float counterpart of the integer rule. With 18 edge values, a rule with two sources gets 324
// inputs and the clamp gets 5832.
struct FloatRule {
    Instruction inst;
    int arity;
};

// The FP32 type is part of the instruction value, so each row is a different instruction from its
// integer namesake. Minimum and Maximum are missing here because their FP32 forms do not fold; a
// later test holds them to that.
const FloatRule kFloatRules[] = {
    {I::Add | I::FP32, 2},          {I::Subtract | I::FP32, 2},     {I::Multiply | I::FP32, 2},
    {I::Divide | I::FP32, 2},       {I::Negate | I::FP32, 1},       {I::Clamp | I::FP32, 3},
    {I::CompareEqual | I::FP32, 2}, {I::CompareNotEqual | I::FP32, 2}, {I::CompareLess | I::FP32, 2},
    {I::CompareLessOrEqual | I::FP32, 2}, {I::CompareGreater | I::FP32, 2}, {I::CompareGreaterOrEqual | I::FP32, 2},
};

// A clamp folds only where the GPU's answer is fixed: no NaN, bounds in order, and no +0/-0 pair
// (the minimum and maximum may return either zero).
bool FloatFoldExpected(Instruction inst, const std::vector<uint32_t>& s) {
    if (inst != (I::Clamp | I::FP32)) return true;
    float x = std::bit_cast<float>(s[0]);
    float y = std::bit_cast<float>(s[1]);
    float z = std::bit_cast<float>(s[2]);
    // NaN has to be tested explicitly, since y > z is false when either bound is a NaN and would
    // let the clamp through. Equal bounds are in order and may fold.
    if (std::isnan(x) || std::isnan(y) || std::isnan(z) || y > z) return false;
    // The pair is found on the bits because +0 and -0 compare equal as floats. Masking off the
    // sign leaves 0 for both zeros, and a != b then means that their signs differ. Two zeros of
    // the same sign are no obstacle: clamping -0 to [-0, 1] is expected to fold, clamping -0 to
    // [+0, 1] is not.
    auto zeroPair = [](uint32_t a, uint32_t b) { return (a & 0x7FFFFFFFu) == 0 && (b & 0x7FFFFFFFu) == 0 && a != b; };
    // All three pairs matter, the bounds included. For a clamp to [-0, +0] the order test above
    // sees equal values and passes, so only the last pair rejects it.
    return !zeroPair(s[0], s[1]) && !zeroPair(s[0], s[2]) && !zeroPair(s[1], s[2]);
}

TEST_F(ConstantFoldingTest, FloatFoldsAgreeWithTheFloatInterpreterOverEdgeValues) {
    std::vector<uint32_t> edges(std::begin(kFloatEdges), std::end(kFloatEdges));
    for (const FloatRule& rule : kFloatRules) {
        std::vector<std::vector<uint32_t>> inputs{{}};
        for (int i = 0; i < rule.arity; i++) {
            std::vector<std::vector<uint32_t>> next;
            for (const auto& prefix : inputs) {
                for (uint32_t value : edges) {
                    next.push_back(prefix);
                    next.back().push_back(value);
                }
            }
            inputs = std::move(next);
        }
        int folded = 0;
        for (const auto& values : inputs) {
            Operation* operation = ConstOp(rule.inst, values);
            std::string what = std::string(IR::InstructionName(rule.inst)) + ".FP32 of";
            for (uint32_t v : values) what += " " + Hex(v);
            uint32_t result = 0;
            bool didFold = Fold(operation, result);
            ASSERT_EQ(didFold, FloatFoldExpected(rule.inst, values)) << what;
            if (!didFold) continue;
            folded++;
            // The float interpreter takes and returns 64-bit words. The 32-bit patterns are
            // zero-extended on the way in, and the low word of the answer is compared on the way
            // out.
            std::vector<uint64_t> wide(values.begin(), values.end());
            uint64_t expected = 0;
            // The interpreter reports through its return value whether it could evaluate the
            // instruction. Without this check, an instruction it does not handle would be compared
            // with the initial 0.
            ASSERT_TRUE(TestKit::EvaluateFloatIrInstruction(rule.inst, 0, wide, expected)) << what;
            ASSERT_EQ(Hex(result), Hex(static_cast<uint32_t>(expected))) << what;
        }
        EXPECT_GT(folded, 0) << IR::InstructionName(rule.inst);
    }
}

TEST_F(ConstantFoldingTest, KnownFloatAnswers) {
    const float nan = Nan(0x7FC00000u);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        Instruction inst;
        std::vector<float> sources;
        bool folds;
        uint32_t result;
    };
    // Expected results are bit patterns, so the sign of a zero or NaN counts. In the rounding row,
    // 16777216 is 2^24, where neighbouring floats are 2 apart; adding 1 lands exactly halfway, and
    // the tie goes to the even mantissa, which is 2^24 again.
    const Case cases[] = {
        {"NaN is not equal to itself", I::CompareEqual | I::FP32, {nan, nan}, true, 0},
        // The code generators emit an ordered not-equal, which is false for a NaN operand.
        {"ordered not-equal with NaN", I::CompareNotEqual | I::FP32, {nan, nan}, true, 0},
        {"ordered not-equal with one NaN", I::CompareNotEqual | I::FP32, {1.0f, nan}, true, 0},
        {"not-equal of different numbers", I::CompareNotEqual | I::FP32, {1.0f, 2.0f}, true, 0xFFFFFFFFu},
        {"+0 equals -0", I::CompareEqual | I::FP32, {0.0f, -0.0f}, true, 0xFFFFFFFFu},
        {"less with NaN", I::CompareLess | I::FP32, {nan, 1.0f}, true, 0},
        {"zero divisor gives infinity", I::Divide | I::FP32, {1.0f, 0.0f}, true, std::bit_cast<uint32_t>(inf)},
        {"zero by zero gives NaN", I::Divide | I::FP32, {0.0f, 0.0f}, true, std::bit_cast<uint32_t>(0.0f / 0.0f)},
        {"negate flips the sign of zero", I::Negate | I::FP32, {0.0f}, true, 0x80000000u},
        {"negate flips the sign of NaN", I::Negate | I::FP32, {nan}, true, 0xFFC00000u},
        {"sum rounds to nearest even", I::Add | I::FP32, {16777216.0f, 1.0f}, true, std::bit_cast<uint32_t>(16777216.0f)},
        {"clamp inside", I::Clamp | I::FP32, {0.5f, 0.0f, 1.0f}, true, std::bit_cast<uint32_t>(0.5f)},
        {"clamp below", I::Clamp | I::FP32, {-2.0f, 0.0f, 1.0f}, true, 0},
        {"clamp above infinity", I::Clamp | I::FP32, {inf, 0.0f, 1.0f}, true, std::bit_cast<uint32_t>(1.0f)},
        {"clamp of NaN stays", I::Clamp | I::FP32, {nan, 0.0f, 1.0f}, false, 0},
        {"clamp with reversed bounds stays", I::Clamp | I::FP32, {0.5f, 1.0f, 0.0f}, false, 0},
        {"clamp of -0 to [+0, 1] stays", I::Clamp | I::FP32, {-0.0f, 0.0f, 1.0f}, false, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> bits;
        // The cast keeps the exact bits, so -0.0f arrives as 0x80000000 and the NaN keeps its
        // payload. A numeric conversion would lose both.
        for (float f : c.sources) bits.push_back(std::bit_cast<uint32_t>(f));
        Operation* operation = ConstOp(c.inst, bits);
        uint32_t result = 0;
        bool didFold = Fold(operation, result);
        ASSERT_EQ(didFold, c.folds) << c.name;
        if (didFold) {
            EXPECT_EQ(Hex(result), Hex(c.result)) << c.name;
        }
    }
}

TEST_F(ConstantFoldingTest, UnpackHalfWidensEitherHalfExactly) {
    // Zeros, one, the smallest and largest subnormals, the smallest normal, the largest finite,
    // infinities, a signalling and a quiet NaN, and a negative NaN with a payload.
    const uint32_t halves[] = {0x0000u, 0x8000u, 0x3C00u, 0xBC00u, 0x0001u, 0x83FFu, 0x0400u,
                               0x7BFFu, 0x7C00u, 0xFC00u, 0x7C01u, 0x7E00u, 0xFFFFu, 0x3555u};
    // Every half is tried beside every other one, 14 * 14 words with two indexes each. A fold that
    // let the unselected half leak into the result would disagree with the interpreter for some
    // pair.
    for (uint32_t low : halves) {
        for (uint32_t high : halves) {
            uint32_t packed = high << 16 | low;
            for (int index = 0; index < 2; index++) {
                Operation* operation = ConstOp(I::UnpackHalf2x16, {packed}, index);
                uint32_t result = 0;
                ASSERT_TRUE(Fold(operation, result)) << Hex(packed);
                uint64_t expected = 0;
                std::vector<uint64_t> wide{packed};
                ASSERT_TRUE(TestKit::EvaluateFloatIrInstruction(I::UnpackHalf2x16, index, wide, expected));
                ASSERT_EQ(Hex(result), Hex(static_cast<uint32_t>(expected))) << Hex(packed) << " index " << index;
            }
        }
    }

    // Fixed answers back up the comparison with the interpreter, in case both swap the halves in
    // the same way. In 0x3C000000 the upper half 0x3C00 is 1.0, so index 1 gives 0x3F800000 and
    // index 0 reads the empty lower half as 0.
    uint32_t result = 0;
    Operation* one = ConstOp(I::UnpackHalf2x16, {0x3C000000u}, 1);
    ASSERT_TRUE(Fold(one, result));
    EXPECT_EQ(Hex(result), "0x3f800000");
    Operation* zero = ConstOp(I::UnpackHalf2x16, {0x3C000000u}, 0);
    ASSERT_TRUE(Fold(zero, result));
    EXPECT_EQ(result, 0u);
    // There are only two halves to a word.
    EXPECT_FALSE(Fold(ConstOp(I::UnpackHalf2x16, {0x3C003C00u}, 2), result));
}

TEST_F(ConstantFoldingTest, OnlyOperationsWithAllSourcesConstantFold) {
    Operand* local = OperandHelper::LocalVariable(arena);
    // Gives the local a definition that is itself a copy of the constant 1. The Add reading it
    // must still stay: folding looks at the kind of the source operand and does not follow it back
    // to its definition.
    arena.New<Operation>(I::Copy, local, std::initializer_list<Operand*>{OperandHelper::Constant(arena, 1)});
    struct Case {
        const char* name;
        Operand* source;
    };
    const Case cases[] = {
        {"local variable", local},
        {"argument", OperandHelper::Argument(arena, 0)},
        {"constant-buffer word", OperandHelper::ConstantBuffer(arena, 1, 4)},
        {"undefined", OperandHelper::Undefined(arena)},
        {"register", OperandHelper::Register(arena, 3, Graphics::Shader::Decoders::RegisterType::Gpr)},
        {"missing", nullptr},
    };
    for (const Case& c : cases) {
        // Each source is tried in both positions, since a check that looked at only one of the two
        // would pass in the other order. The missing source is a null pointer, so the pass has to
        // test for null before it reads the operand's type.
        for (bool first : {true, false}) {
            Operand* constant = OperandHelper::Constant(arena, 2);
            Operation* operation = first ? Op(I::Add, {c.source, constant}) : Op(I::Add, {constant, c.source});
            uint32_t result = 0;
            EXPECT_FALSE(Fold(operation, result)) << c.name;
        }
    }
}

TEST_F(ConstantFoldingTest, InstructionsOutsideTheRulesAreLeftAlone) {
    struct Case {
        Instruction inst;
        std::vector<uint32_t> sources;
    };
    const uint32_t one = 0x3F800000u;
    // Several typed rows, such as BitwiseAnd with FP32, have a plain integer form that does fold.
    // They hold the pass to matching the whole instruction value; ignoring the type bits would run
    // integer arithmetic on float patterns.
    const Case cases[] = {
        // Typed forms without a rule of their own.
        {I::Add | I::FP64, {0, 0}},
        {I::Multiply | I::FP64, {0, 0}},
        {I::FusedMultiplyAdd | I::FP32, {one, one, one}},
        {I::Minimum | I::FP32, {one, 0}},
        {I::Maximum | I::FP32, {one, 0}},
        {I::Absolute | I::FP32, {0xBF800000u}},
        {I::BitwiseAnd | I::FP32, {1, 1}},
        {I::ShiftLeft | I::FP32, {1, 1}},
        // Integer instructions that are not folded at all.
        {I::Absolute, {0xFFFFFFFFu}},
        {I::MultiplyHighS32, {2, 3}},
        {I::BitfieldInsert, {0, 1, 0, 1}},
        {I::BitfieldReverse, {1}},
        {I::FindLSB, {8}},
        {I::ConditionalSelect, {0xFFFFFFFFu, 1, 2}},
        {I::ConvertS32ToFP32, {1}},
        {I::PackHalf2x16, {one, one}},
        {I::LogicalNot, {0}},
        {I::Modulo, {7, 2}},
        {I::Copy, {7}},
        // Too few sources for the rule: nothing to evaluate.
        {I::Add, {1}},
        {I::Clamp, {1, 2}},
        {I::Negate, {}},
    };
    for (const Case& c : cases) {
        uint32_t result = 0;
        EXPECT_FALSE(Fold(ConstOp(c.inst, c.sources), result)) << IR::InstructionName(c.inst);
    }
}

TEST_F(ConstantFoldingTest, ConstantBufferLoadBecomesACopyOfTheWord) {
    // Bindings are requested from the same resource manager that the pass receives, because the
    // load names a binding while the folded operand names a slot. The expected slots 3 and 0 show
    // that the pass maps the binding back.
    int binding = resources.GetConstantBufferBinding(3);
    int otherBinding = resources.GetConstantBufferBinding(0);
    struct Case {
        const char* name;
        StorageKind kind;
        std::vector<int32_t> sources; // binding, field, vector index, component
        bool folds;
        int slot;
        int offset;
    };
    // The word offset is vector index * 4 + component, so 4095 * 4 + 3 = 16383 is the last of the
    // 16384 words in 64 KiB. The limits are probed the same way: -1 * 4 + 1 = -3 is negative,
    // 0x2000000 * 4 = 2^27 is the first offset that 27 bits cannot hold, and five times the
    // largest int overflows 32 bits.
    const Case cases[] = {
        {"word 4 * 2 + 1 of slot 3", StorageKind::ConstantBuffer, {binding, 0, 2, 1}, true, 3, 9},
        {"first word of slot 0", StorageKind::ConstantBuffer, {otherBinding, 0, 0, 0}, true, 0, 0},
        {"last word of a 64 KiB buffer", StorageKind::ConstantBuffer, {binding, 0, 4095, 3}, true, 3, 16383},
        {"field 1", StorageKind::ConstantBuffer, {binding, 1, 2, 1}, false, 0, 0},
        {"binding that is no constant buffer", StorageKind::ConstantBuffer, {binding + 100, 0, 2, 1}, false, 0, 0},
        {"support buffer", StorageKind::ConstantBuffer, {0, 0, 2, 1}, false, 0, 0},
        {"three sources", StorageKind::ConstantBuffer, {binding, 0, 2}, false, 0, 0},
        {"five sources", StorageKind::ConstantBuffer, {binding, 0, 2, 1, 0}, false, 0, 0},
        {"storage buffer load", StorageKind::StorageBuffer, {binding, 0, 2, 1}, false, 0, 0},
        {"negative word offset", StorageKind::ConstantBuffer, {binding, 0, -1, 1}, false, 0, 0},
        {"offset beyond the operand's 27 bits", StorageKind::ConstantBuffer, {binding, 0, 0x2000000, 0}, false, 0, 0},
        {"offset that overflows 32 bits", StorageKind::ConstantBuffer, {binding, 0, kIntMax, kIntMax}, false, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<Operand*> sources;
        for (int32_t value : c.sources) sources.push_back(OperandHelper::Constant(arena, value));
        Operation* load = Op(I::Load, sources, c.kind);
        Operand* dest = load->Dest();
        // The pass is run directly and not through Fold, which insists on a Constant result. A
        // folded load reads a constant-buffer word whose content is still unknown at this point.
        ConstantFolding::RunPass(arena, resources, load);
        if (!c.folds) {
            EXPECT_EQ(load->Inst, I::Load) << c.name;
            EXPECT_EQ(load->SourcesCount(), static_cast<int>(c.sources.size())) << c.name;
            continue;
        }
        ASSERT_EQ(load->Inst, I::Copy) << c.name;
        ASSERT_EQ(load->SourcesCount(), 1) << c.name;
        const Operand* word = load->GetSource(0);
        EXPECT_EQ(word->Type, OperandType::ConstantBuffer) << c.name;
        EXPECT_EQ(word->GetCbufSlot(), c.slot) << c.name;
        EXPECT_EQ(word->GetCbufOffset(), c.offset) << c.name;
        // Pins the packed layout: the slot sits above the low 27 bits that hold the offset. Slot 3
        // with offset 9 gives 0x18000000 | 9 = 0x18000009. The shift is done unsigned so that a
        // slot of 16 or more can reach the top bit without trouble.
        EXPECT_EQ(static_cast<uint32_t>(word->Value), static_cast<uint32_t>(c.slot) << 27 | static_cast<uint32_t>(c.offset));
        EXPECT_EQ(load->Dest(), dest);
        EXPECT_EQ(load->StorageKind, StorageKind::ConstantBuffer) << "the copy keeps what it was";
    }

    // A variable component is not folded.
    Operand* component = OperandHelper::LocalVariable(arena);
    // The binding is a real constant buffer and the field and vector index are valid constants, so
    // the variable component is the only thing that can keep this load from folding.
    Operation* load = Op(I::Load, {OperandHelper::Constant(arena, binding), OperandHelper::Constant(arena, 0),
                                   OperandHelper::Constant(arena, 0), component},
                         StorageKind::ConstantBuffer);
    ConstantFolding::RunPass(arena, resources, load);
    EXPECT_EQ(load->Inst, I::Load);
}

TEST_F(ConstantFoldingTest, FoldingKeepsTheLinksOfTheFunction) {
    // The folded copy keeps its destination and its reader.
    ExpectPassText(R"(
        block 0
          %0 = Add 2, 3
          Store.LocalMemory 0, %0
          Return
    )",
                   R"(
        block 0
          %0 = Copy 5
          Store.LocalMemory 0, %0
          Return
    )",
                   [&](Arena& arena, std::vector<IR::BasicBlock*>& blocks) {
                       // The pass is offered every node, the store and the return included, and
                       // the text comparison shows that these two come through unchanged. Folding
                       // edits the node in place and does not insert or remove any, so running it
                       // inside the loop over the list is fine. The arena parameter hides the
                       // fixture's member of the same name, while resources is the fixture's.
                       for (IR::INode* node : blocks[0]->Operations) {
                           ConstantFolding::RunPass(arena, resources, node->AsOperation());
                       }
                       // The links between operands and nodes do not appear in the text, so they
                       // are checked on the objects. The first node is still the former Add, now a
                       // Copy, and the next one is the store. The destination must name the first
                       // as its definition and list the second among its uses, or later passes
                       // would work from stale links.
                       Operation* add = blocks[0]->Operations.First()->AsOperation();
                       Operation* store = add->NextNode()->AsOperation();
                       Operand* a = add->Dest();
                       EXPECT_EQ(a->DefiningNode(), add);
                       EXPECT_TRUE(a->Uses().Contains(store));
                   });
}

} // namespace
} // namespace Kestrov::OptTest
