#pragma once
// Float semantics of the IR for tests, kept apart from the integer interpreter:
//
//   uint64_t r;
//   if (EvaluateFloatIrInstruction(op.Inst, op.Index, sources, r)) ...
//
// Values are 64-bit: a 32-bit float or integer in the low word, a double in all 64 bits (the
// FP64 forms and PackDouble2x32 / UnpackDouble2x32). What it models:
// - Add, Subtract, Multiply, Divide, FusedMultiplyAdd (one rounding), Negate and Absolute (sign
//   bit only, NaN payloads kept), all in IEEE round-to-nearest with denormals kept.
// - Minimum and Maximum return the other operand when one is a NaN, and order -0 below +0; Clamp
//   is Minimum(Maximum(x, lo), hi), so a saturated NaN is 0.
// - Comparisons are ordered: every one is false with a NaN operand, CompareNotEqual included
//   (the unordered forms are built from IsNan). IsNan gives -1 or 0.
// - Conversions between FP32, FP64 and the 32-bit integers (NaN converts to 0, out-of-range
//   values saturate), and the half and double packing instructions.
// Returns false for an instruction it does not model.
#include <cstdint>
#include <span>

#include "Shader/IntermediateRepresentation/Instruction.h"

namespace Kestrov::TestKit {

// IEEE half conversions, exact: float to half rounds to nearest even, overflows to infinity and
// keeps NaNs NaN (a signalling NaN becomes a quiet one with the same top payload bits).
std::uint16_t FloatToHalf(float value);
float HalfToFloat(std::uint16_t half);

bool EvaluateFloatIrInstruction(Graphics::Shader::IntermediateRepresentation::Instruction inst, int index,
                                std::span<const std::uint64_t> sources, std::uint64_t& result);

} // namespace Kestrov::TestKit
