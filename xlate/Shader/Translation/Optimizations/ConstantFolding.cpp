/*
 * Computes at translation time what an operation with only constant sources would yield, and turns
 * that operation into a Copy of the value. RunPass checks the sources, selects a rule by the full
 * instruction value, and hands it either to one of the Evaluate templates with a small lambda or
 * to a dedicated method for bit-fields, half floats and constant-buffer loads. Sources are read
 * into plain values before the operation is rewritten, because the rewrite replaces them. Where a
 * guard finds that the result is not fixed, the operation is left exactly as it was. No state is
 * kept between calls.
 */
#include "Shader/Translation/Optimizations/ConstantFolding.h"

#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

#include "Common/BitUtils.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

namespace {

// Meaningful as a number only after RunPass has checked that the source is a constant; other
// operand kinds may use Value differently.
int32_t SourceValue(const Operation* operation, int index) { return operation->GetSource(index)->Value; }

// The same 32 bits viewed as a float, which is what separates an FP32 rule from its integer
// counterpart.
float SourceFloat(const Operation* operation, int index) { return operation->GetSource(index)->AsFloat(); }

// Must stay constexpr because the results are case labels. The int form also lets an instruction
// combined with FP32 be a label without being an enumerator of its own.
constexpr int Key(Instruction inst) { return static_cast<int>(inst); }

// The IR's booleans.
int32_t BoolValue(bool value) { return value ? -1 : 0; }

// The evaluator's return type selects the encoding: a comparison gives -1 or 0, and 2.0f becomes
// 0x40000000. A lambda that returns uint32_t does not compile, so unsigned results have to pass
// through Wrap first.
template <typename T>
int32_t ResultValue(T value) {
    if constexpr (std::is_same_v<T, bool>) {
        return BoolValue(value);
    } else if constexpr (std::is_same_v<T, float>) {
        // A bit copy, not a numeric conversion, so the sign of a zero and the payload of a NaN
        // survive.
        return std::bit_cast<int32_t>(value);
    } else {
        static_assert(std::is_same_v<T, int32_t>);
        return value;
    }
}

// The operation keeps its place in the block and changes only its instruction and source, so a
// walk over the block is not disturbed.
void TurnIntoConstant(Arena& arena, Operation* operation, int32_t value) {
    Operand* constant = OperandHelper::Constant(arena, value);
    operation->TurnInto(Instruction::Copy, constant);
}

// Wrapping 32-bit arithmetic, done on the unsigned bits.
int32_t Wrap(uint32_t value) { return static_cast<int32_t>(value); }
// Signed overflow is undefined in C++, while unsigned arithmetic wraps: 0x7FFFFFFF + 1 gives
// 0x80000000, which Wrap hands back as the smallest int.
uint32_t Bits(int32_t value) { return static_cast<uint32_t>(value); }

// Two operands that compare equal but are different numbers: +0 and -0. Which of them a
// minimum or maximum picks is not fixed, so a clamp that meets them is left to the program.
bool SignedZeroPair(float a, float b) { return a == b && std::bit_cast<uint32_t>(a) != std::bit_cast<uint32_t>(b); }

// The sum or product of two NaNs carries the first one's payload, quieted. Left to the compiler,
// x + y may be computed as y + x, and the folded constant would then change with the build.
float QuietFirstNan(float x) { return std::bit_cast<float>(std::bit_cast<uint32_t>(x) | 0x00400000u); }

} // namespace

// In this and the other Evaluate templates f sees values only, never the operation, so a rule that
// may refuse has to decide that before the call: once here, the operation is always rewritten.
template <typename F>
void ConstantFolding::EvaluateUnary(Arena& arena, Operation* operation, F f) {
    int32_t x = SourceValue(operation, 0);
    TurnIntoConstant(arena, operation, ResultValue(f(x)));
}

template <typename F>
void ConstantFolding::EvaluateBinary(Arena& arena, Operation* operation, F f) {
    int32_t x = SourceValue(operation, 0);
    int32_t y = SourceValue(operation, 1);
    TurnIntoConstant(arena, operation, ResultValue(f(x, y)));
}

template <typename F>
void ConstantFolding::EvaluateTernary(Arena& arena, Operation* operation, F f) {
    int32_t x = SourceValue(operation, 0);
    int32_t y = SourceValue(operation, 1);
    int32_t z = SourceValue(operation, 2);
    TurnIntoConstant(arena, operation, ResultValue(f(x, y, z)));
}

// The floating-point variants change only how the sources are read. A comparison lambda still
// returns bool, so its result is the integer -1 or 0 and not 1.0f.
template <typename F>
void ConstantFolding::EvaluateFPUnary(Arena& arena, Operation* operation, F f) {
    float x = SourceFloat(operation, 0);
    TurnIntoConstant(arena, operation, ResultValue(f(x)));
}

template <typename F>
void ConstantFolding::EvaluateFPBinary(Arena& arena, Operation* operation, F f) {
    float x = SourceFloat(operation, 0);
    float y = SourceFloat(operation, 1);
    TurnIntoConstant(arena, operation, ResultValue(f(x, y)));
}

template <typename F>
void ConstantFolding::EvaluateFPTernary(Arena& arena, Operation* operation, F f) {
    float x = SourceFloat(operation, 0);
    float y = SourceFloat(operation, 1);
    float z = SourceFloat(operation, 2);
    TurnIntoConstant(arena, operation, ResultValue(f(x, y, z)));
}

// Handles one operation per call. It stays unchanged when a source is not constant, when no case
// matches or when the guard of the matching rule refuses.
void ConstantFolding::RunPass(Arena& arena, ResourceManager& resourceManager, Operation* operation) {
    // Comes before every rule, since they read the source values without looking at the operand
    // type again.
    if (!AreAllSourcesConstant(operation)) return;

    // Every rule reads a fixed number of sources; an operation with fewer is not ours to judge.
    auto has = [operation](int count) { return operation->SourcesCount() >= count; };

    using I = Instruction;
    // Keyed by the whole instruction value, so a typed form only matches its own rule.
    switch (Key(operation->Inst)) {
    case Key(I::Add):
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return Wrap(Bits(x) + Bits(y)); });
        break;
    case Key(I::BitCount):
        if (has(1)) EvaluateUnary(arena, operation, [](int32_t x) { return BitCount(x); });
        break;
    case Key(I::BitwiseAnd):
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return x & y; });
        break;
    case Key(I::BitwiseExclusiveOr):
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return x ^ y; });
        break;
    case Key(I::BitwiseNot):
        if (has(1)) EvaluateUnary(arena, operation, [](int32_t x) { return ~x; });
        break;
    case Key(I::BitwiseOr):
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return x | y; });
        break;
    case Key(I::BitfieldExtractS32):
        // Unlike the lambda rules, the bit-field methods can still refuse, namely when the field
        // reaches past bit 31.
        if (has(3)) BitfieldExtractS32(arena, operation);
        break;
    case Key(I::BitfieldExtractU32):
        if (has(3)) BitfieldExtractU32(arena, operation);
        break;
    case Key(I::Clamp):
        // A lower bound above the upper one has no defined result in the generated code.
        if (has(3) && SourceValue(operation, 1) <= SourceValue(operation, 2)) {
            // With the bounds in order at most one of the two tests can hold, so their sequence
            // does not matter: 12 between 0 and 10 gives 10.
            EvaluateTernary(arena, operation, [](int32_t x, int32_t y, int32_t z) { return x < y ? y : x > z ? z : x; });
        }
        break;
    case Key(I::ClampU32):
        // The bounds are compared unsigned as well. The pair 0 and -1 is reversed for the signed
        // clamp, but here it spans 0 to 0xFFFFFFFF and folds.
        if (has(3) && Bits(SourceValue(operation, 1)) <= Bits(SourceValue(operation, 2))) {
            EvaluateTernary(arena, operation, [](int32_t x, int32_t y, int32_t z) {
                return Bits(x) < Bits(y) ? y : Bits(x) > Bits(z) ? z : x;
            });
        }
        break;
    case Key(I::CompareEqual):
        // The lambda yields bool, so ResultValue stores equality as -1, the form in which the IR
        // expects a true value.
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return x == y; });
        break;
    case Key(I::CompareGreater):
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return x > y; });
        break;
    case Key(I::CompareGreaterOrEqual):
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return x >= y; });
        break;
    case Key(I::CompareGreaterOrEqualU32):
        // Signedness changes the answer: -1 >= 1 is true here because -1 is 0xFFFFFFFF, and false
        // in the signed rule.
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return Bits(x) >= Bits(y); });
        break;
    case Key(I::CompareGreaterU32):
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return Bits(x) > Bits(y); });
        break;
    case Key(I::CompareLess):
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return x < y; });
        break;
    case Key(I::CompareLessOrEqual):
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return x <= y; });
        break;
    case Key(I::CompareLessOrEqualU32):
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return Bits(x) <= Bits(y); });
        break;
    case Key(I::CompareLessU32):
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return Bits(x) < Bits(y); });
        break;
    case Key(I::CompareNotEqual):
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return x != y; });
        break;
    case Key(I::Divide):
        // The one quotient that does not fit in 32 bits has no defined result on the GPU either,
        // so it stays for the program to compute.
        if (has(2) && !(SourceValue(operation, 0) == std::numeric_limits<int32_t>::min() && SourceValue(operation, 1) == -1)) {
            // A zero divisor folds to 0 and is tested first, because the C++ division would be
            // undefined. Other quotients round toward zero: -7 / 2 gives -3.
            EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return y != 0 ? x / y : 0; });
        }
        break;
    case Key(I::Load):
        // Needs no has() check because the method tests the source count itself. Its result is a
        // constant-buffer operand, not a constant.
        FoldConstantBufferLoad(arena, resourceManager, operation);
        break;
    case Key(I::Maximum):
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return x > y ? x : y; });
        break;
    case Key(I::MaximumU32):
        // Only the comparison is unsigned; the chosen operand is returned unchanged, so the
        // maximum of -1 and 1 is -1, that is 0xFFFFFFFF.
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return Bits(x) > Bits(y) ? x : y; });
        break;
    case Key(I::Minimum):
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return x < y ? x : y; });
        break;
    case Key(I::MinimumU32):
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return Bits(x) < Bits(y) ? x : y; });
        break;
    case Key(I::Multiply):
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return Wrap(Bits(x) * Bits(y)); });
        break;
    case Key(I::Negate):
        // Subtracting from unsigned zero keeps the smallest int defined: it negates to itself.
        if (has(1)) EvaluateUnary(arena, operation, [](int32_t x) { return Wrap(0u - Bits(x)); });
        break;
    case Key(I::ShiftLeft):
        // The mask keeps the count within 0 to 31, as C++ leaves a shift by 32 or more undefined.
        // A count of 33 shifts by 1.
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return Wrap(Bits(x) << (y & 31)); });
        break;
    case Key(I::ShiftRightS32):
        // >> of a negative int is arithmetic in C++20.
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return x >> (y & 31); });
        break;
    case Key(I::ShiftRightU32):
        // Shifting the unsigned bits fills with zeros: -8 shifted by 1 gives 0x7FFFFFFC, where the
        // signed rule gives -4.
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return Wrap(Bits(x) >> (y & 31)); });
        break;
    case Key(I::Subtract):
        if (has(2)) EvaluateBinary(arena, operation, [](int32_t x, int32_t y) { return Wrap(Bits(x) - Bits(y)); });
        break;
    case Key(I::UnpackHalf2x16):
        if (has(1)) UnpackHalf2x16(arena, operation);
        break;

    case Key(I::Add | I::FP32):
        if (has(2)) {
            // Only a NaN in x needs this path. When y alone is NaN there is a single payload to
            // carry, and the order of the operands no longer matters.
            EvaluateFPBinary(arena, operation, [](float x, float y) { return std::isnan(x) ? QuietFirstNan(x) : x + y; });
        }
        break;
    case Key(I::Clamp | I::FP32): {
        if (!has(3)) break;
        float x = SourceFloat(operation, 0);
        float y = SourceFloat(operation, 1);
        float z = SourceFloat(operation, 2);
        // A NaN, reversed bounds or a +0/-0 tie: the GPU's minimum and maximum may pick either
        // operand there, so only the unambiguous clamps are folded.
        if (std::isnan(x) || std::isnan(y) || std::isnan(z) || y > z) break;
        // All three pairs matter: even with an ordinary x, bounds of -0 and +0 pass the y > z test
        // although they are different numbers.
        if (SignedZeroPair(x, y) || SignedZeroPair(x, z) || SignedZeroPair(y, z)) break;
        // With NaNs gone every comparison is ordered, and a value equal to a bound has the same
        // bits as that bound, so either choice gives one result.
        EvaluateFPTernary(arena, operation, [](float v, float lo, float hi) { return lo > v ? lo : v > hi ? hi : v; });
        break;
    }
    case Key(I::CompareEqual | I::FP32):
        // IEEE equality, not a comparison of bits: +0 equals -0, and a NaN does not equal even
        // itself.
        if (has(2)) EvaluateFPBinary(arena, operation, [](float x, float y) { return x == y; });
        break;
    case Key(I::CompareGreater | I::FP32):
        if (has(2)) EvaluateFPBinary(arena, operation, [](float x, float y) { return x > y; });
        break;
    case Key(I::CompareGreaterOrEqual | I::FP32):
        if (has(2)) EvaluateFPBinary(arena, operation, [](float x, float y) { return x >= y; });
        break;
    case Key(I::CompareLess | I::FP32):
        if (has(2)) EvaluateFPBinary(arena, operation, [](float x, float y) { return x < y; });
        break;
    case Key(I::CompareLessOrEqual | I::FP32):
        if (has(2)) EvaluateFPBinary(arena, operation, [](float x, float y) { return x <= y; });
        break;
    case Key(I::CompareNotEqual | I::FP32):
        // Ordered, like the comparison that the code generators emit: false when either is NaN.
        if (has(2)) EvaluateFPBinary(arena, operation, [](float x, float y) { return x < y || x > y; });
        break;
    case Key(I::Divide | I::FP32):
        // No guard for a zero divisor, unlike the integer rule: 1.0 / 0.0 gives infinity and 0.0 /
        // 0.0 a NaN.
        if (has(2)) EvaluateFPBinary(arena, operation, [](float x, float y) { return x / y; });
        break;
    case Key(I::Multiply | I::FP32):
        if (has(2)) {
            EvaluateFPBinary(arena, operation, [](float x, float y) { return std::isnan(x) ? QuietFirstNan(x) : x * y; });
        }
        break;
    case Key(I::Negate | I::FP32):
        // The sign bit alone, so zeros and NaNs flip too.
        if (has(1)) EvaluateFPUnary(arena, operation, [](float x) { return -x; });
        break;
    case Key(I::Subtract | I::FP32):
        if (has(2)) EvaluateFPBinary(arena, operation, [](float x, float y) { return x - y; });
        break;
    default: break;
    }
}

// A null source counts as unknown and blocks the fold.
bool ConstantFolding::AreAllSourcesConstant(const Operation* operation) {
    for (const Operand* source : operation->Sources()) {
        if (source == nullptr || source->Type != OperandType::Constant) return false;
    }
    return true;
}

// Counting on the unsigned bits includes the sign bit, so -1 gives 32.
int32_t ConstantFolding::BitCount(int32_t value) { return std::popcount(Bits(value)); }

// Takes value, offset and length from sources 0, 1 and 2, shifts the field down and masks it:
// 0xABCD with offset 4 and length 8 gives 0xBC. The outputs are complete only when it returns
// true.
bool ConstantFolding::GetBitfieldExtractValue(const Operation* operation, uint32_t& field, uint32_t& length) {
    uint32_t value = Bits(SourceValue(operation, 0));
    uint32_t offset = Bits(SourceValue(operation, 1));
    length = Bits(SourceValue(operation, 2));
    // The length is tested first so that 32 - length cannot wrap. Adding offset and length instead
    // could overflow and let a huge offset through.
    if (length > 32 || offset > 32 - length) return false;
    // An empty field reads 0, as the generated bit-field extract does.
    field = length == 0 ? 0 : (value >> (offset & 31)) & (0xFFFFFFFFu >> ((32 - length) & 31));
    return true;
}

void ConstantFolding::BitfieldExtractU32(Arena& arena, Operation* operation) {
    uint32_t field = 0;
    uint32_t length = 0;
    if (!GetBitfieldExtractValue(operation, field, length)) return;
    TurnIntoConstant(arena, operation, Wrap(field));
}

// Value 0xF0 with offset 4 and length 4 gives the field 0xF; shifted left by 28 it is 0xF0000000,
// and shifted back it is -1.
void ConstantFolding::BitfieldExtractS32(Arena& arena, Operation* operation) {
    uint32_t field = 0;
    uint32_t length = 0;
    if (!GetBitfieldExtractValue(operation, field, length)) return;
    // For an empty field the mask turns 32 into 0, which keeps the shift defined, and the field is
    // 0 anyway.
    uint32_t shift = (32 - length) & 31;
    // Shift left on the bits, then an arithmetic shift back spreads the field's top bit.
    int32_t value = Wrap(field << shift) >> shift;
    TurnIntoConstant(arena, operation, value);
}

void ConstantFolding::UnpackHalf2x16(Arena& arena, Operation* operation) {
    if (operation->Index != 0 && operation->Index != 1) return;
    // Index selects the low half (0) or the high half (1). For 0x3C000000 and index 1 the half is
    // 0x3C00, which becomes the bits of 1.0f, 0x3F800000.
    uint32_t half = (Bits(SourceValue(operation, 0)) >> (16 * operation->Index)) & 0xFFFFu;
    TurnIntoConstant(arena, operation, Wrap(Common::BitUtils::HalfToFloatBits(static_cast<uint16_t>(half))));
}

// The four sources are binding, field, vector and component. Since the contents of the buffer are
// unknown here, the load becomes a Copy of the word's operand: vector 3, component 2 is word 14.
void ConstantFolding::FoldConstantBufferLoad(Arena& arena, ResourceManager& resourceManager, Operation* operation) {
    if (operation->StorageKind != StorageKind::ConstantBuffer || operation->SourcesCount() != 4) return;
    int32_t binding = SourceValue(operation, 0);
    int32_t fieldIndex = SourceValue(operation, 1);
    // Held in 64 bits because vectorIndex * 4 can overflow an int; the range check below then sees
    // the true offset.
    int64_t vectorIndex = SourceValue(operation, 2);
    int64_t component = SourceValue(operation, 3);
    int slot = 0;
    // The operand names a slot, not a binding, so a binding without a slot cannot be folded.
    // Neither can a field other than the first.
    if (!resourceManager.TryGetConstantBufferSlot(binding, slot) || fieldIndex != 0) return;
    // The word offset has 27 bits in the operand; one outside them cannot be named by it.
    int64_t offset = component + vectorIndex * 4;
    if (offset < 0 || offset > 0x7FFFFFF) return;
    Operand* word = OperandHelper::ConstantBuffer(arena, slot, static_cast<int>(offset));
    operation->TurnInto(Instruction::Copy, word);
}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
