#pragma once
// Operand helpers shared by the instruction emitters: how an instruction field becomes an IR
// operand and how a result goes back to a register. Register 255 (RZ) reads as 0 and predicate 7
// (PT) as -1; writes to either are dropped by Copy.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "Shader/Decoders/Register.h"
#include "Shader/Instructions/InstEnums.h"
#include "Shader/IntermediateRepresentation/Operand.h"

namespace Kestrov::Graphics::Shader::Translation {
class EmitterContext;
}

namespace Kestrov::Graphics::Shader::Instructions::InstEmitHelper {

using Translation::EmitterContext;
using IntermediateRepresentation::Operand;

// Register operands.
Operand* Register(EmitterContext& context, int index, Decoders::RegisterType type);
// General register n (RZ gives the constant 0); used for sources and destinations alike.
Operand* GetReg(EmitterContext& context, int index);
// The 64-bit value of the pair n (low word) and n | 1 (high word).
Operand* GetReg64(EmitterContext& context, int index);
// Condition flag: 0 zero, 1 negative, 2 carry, 3 overflow.
Operand* GetFlag(EmitterContext& context, int flag);

// Constant-buffer word slot:offset, and the 64-bit value of words offset (low) and offset + 1.
// A slot without a buffer fails as CheckConstantBufferSlot does.
Operand* GetCbuf(EmitterContext& context, int slot, int offset);
Operand* GetCbuf64(EmitterContext& context, int slot, int offset);

// Immediates. imm20 is the raw 20-bit field (bit 19 is the sign bit of the encoding).
// Sign-extended integer.
Operand* GetImm(EmitterContext& context, int imm20);
// Zero-extended integer (MOV and P2R).
Operand* GetImmU(EmitterContext& context, int imm20);
// The top 20 bits of a 32-bit float.
Operand* GetImmFp32(EmitterContext& context, int imm20);
// The top 20 bits of a double; the low 44 bits are zero.
Operand* GetImmFp64(EmitterContext& context, int imm20);
// A whole 32-bit immediate.
Operand* GetImm32(EmitterContext& context, int imm32);

// Two 10-bit half immediates, each the top ten bits of a half, as two float constants.
std::array<Operand*, 2> GetHalfSrc(EmitterContext& context, int imm0, int imm1);
// A 32-bit immediate holding two halves (low half first), as two float constants.
std::array<Operand*, 2> GetHalfSrc(EmitterContext& context, int imm32);

// Replaces every element by its absolute value (when abs), then by its negation (when neg).
std::span<Operand*> FPAbsNeg(EmitterContext& context, std::span<Operand*> operands, bool abs, bool neg);
// The same for one 32-bit float operand.
Operand* FPAbsNeg(EmitterContext& context, Operand* operand, bool abs, bool neg);
// The same for one double operand.
Operand* FPAbsNeg64(EmitterContext& context, Operand* operand, bool abs, bool neg);

// The two lanes of a packed half source as 32-bit floats.
std::array<Operand*, 2> GetHalfUnpacked(EmitterContext& context, Operand* source, Decoders::HalfSwizzle swizzle);
// What to write to register rd for the two lane results under the output format.
Operand* GetHalfPacked(EmitterContext& context, Decoders::OFmt format, std::span<Operand* const> results, int rd);

// Predicate index (PT gives -1), inverted with BitwiseNot when invert is set.
Operand* GetPredicate(EmitterContext& context, int index, bool invert);

// Writes value to register rd, or (is64) its low word to rd and its high word to rd | 1.
void SetDest(EmitterContext& context, Operand* value, int rd, bool is64);
// Writes value to predicate index (a write to PT is dropped).
void SetPredicate(EmitterContext& context, Operand* value, int index);

// Keeps the low size bits of value (size 8, 16 or 32).
Operand* ZeroExtendTo32(EmitterContext& context, Operand* value, int size);

// Failures of an instruction that cannot be translated as the machine runs it. An emitter never
// stands in a placeholder (a 0 for a result, nothing for an instruction): the job fails, and the
// text names the instruction's address. NotSupported: a form that the machine has and the translator
// does not build ("<what> at 0x48 is not supported."); InvalidEncoding: field values that select
// nothing known ("<what> at 0x48.").
[[noreturn]] void NotSupported(EmitterContext& context, const std::string& what);
[[noreturn]] void InvalidEncoding(EmitterContext& context, const std::string& what);
// Slot fields have 5 bits (LDC adds more), but only slots 0 to 17 hold a buffer: any other fails
// the job here, where the instruction is known, and not later where the slot indexes the
// buffers ("Constant buffer slot 18 of the instruction at 0x48 is out of range.").
void CheckConstantBufferSlot(EmitterContext& context, int slot);

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmitHelper
