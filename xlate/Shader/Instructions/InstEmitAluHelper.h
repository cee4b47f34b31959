#pragma once
// Integer and flag helpers shared by the integer, comparison, logic, conversion, video,
// floating-point and predicate emitters, and the comparison builders of InstEmit that the branch
// and video emitters reuse.
#include <cstdint>
#include <string>
#include <utility>

#include "Shader/Instructions/InstEnums.h"
#include "Shader/IntermediateRepresentation/Instruction.h"
#include "Shader/IntermediateRepresentation/Operand.h"

namespace Kestrov::Graphics::Shader::Translation {
class EmitterContext;
}

namespace Kestrov::Graphics::Shader::Instructions {

namespace InstEmitAluHelper {

using Translation::EmitterContext;
using IntermediateRepresentation::Operand;

// How the carry enters an addition whose flags are written: none, a known 1 (a two's-complement
// negated addend, written as its one's complement plus one) or the C flag (extended forms).
enum class CarryIn { None, One, Flag };

// Range of an integer format; an unknown format fails with ArgumentException.
int64_t GetIntMin(Decoders::IDstFmt type);
int64_t GetIntMax(Decoders::IDstFmt type);
int64_t GetIntMin(Decoders::ISrcDstFmt type);
int64_t GetIntMax(Decoders::ISrcDstFmt type);

// a AND b, a OR b, a XOR b, or a itself (3, nothing emitted).
Operand* GetPredLogicalOp(EmitterContext& context, Decoders::BoolOp logicOp, Operand* a, Operand* b);

// The byte, half-word or word of src that a video operand selects, zero- or sign-extended.
Operand* Extend(EmitterContext& context, Operand* src, Decoders::VectorSelect type);

void SetZnFlags(EmitterContext& context, Operand* dest, bool setCC, bool extended = false);
void SetFPZnFlags(EmitterContext& context, Operand* dest, bool setCC,
                  IntermediateRepresentation::Instruction fpType = IntermediateRepresentation::Instruction::FP32);

// Carry, overflow, zero and negative of res = x + y + carry in, written in the order C, V, Z, N.
// x and y are the addends as the adder sees them: a negated operand is passed as its one's
// complement together with CarryIn::One (or CarryIn::Flag when extended), so that the flags
// follow 64-bit arithmetic: a subtraction of 0 reports no borrow, A - INT_MIN overflows.
void SetAddFlags(EmitterContext& context, Operand* res, Operand* x, Operand* y, bool setCC, CarryIn carryIn,
                 bool chainZero);

// Two's-complement negation of the 64-bit value (high:low).
std::pair<Operand*, Operand*> NegateLong(EmitterContext& context, Operand* low, Operand* high);

// a + b; carryOut receives 1 when the addition wrapped, else 0.
Operand* AddWithCarry(EmitterContext& context, Operand* a, Operand* b, Operand*& carryOut);

// A constant operand.
Operand* Const(EmitterContext& context, int32_t value);
// Copy of value into flag register index (zero 0, negative 1, carry 2, overflow 3).
void SetFlag(EmitterContext& context, int index, Operand* value);

// The GPU accessor's log, when the context has one.
void Log(EmitterContext& context, const std::string& message);

} // namespace InstEmitAluHelper

namespace InstEmit {

// One comparison of A and B; F and T give the constants 0 and -1 and emit nothing.
IntermediateRepresentation::Operand* GetIntComparison(Translation::EmitterContext& context, Decoders::IComp cond,
                                                      IntermediateRepresentation::Operand* srcA,
                                                      IntermediateRepresentation::Operand* srcB, bool isSigned);
// The high-word step of a 64-bit comparison whose low words set Z and C before.
IntermediateRepresentation::Operand* GetIntComparisonExtended(Translation::EmitterContext& context,
                                                              Decoders::IComp cond,
                                                              IntermediateRepresentation::Operand* srcA,
                                                              IntermediateRepresentation::Operand* srcB,
                                                              bool isSigned);
// The condition-code test of cond over the flags; codes 24 to 29 give defaultCond.
IntermediateRepresentation::Operand* GetCondition(Translation::EmitterContext& context, Decoders::Ccc cond,
                                                  int defaultCond = -1);

} // namespace InstEmit

} // namespace Kestrov::Graphics::Shader::Instructions
