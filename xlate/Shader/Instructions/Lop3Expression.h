#pragma once
// Turns an 8-bit LOP3 truth table into a short IR expression of its three operands.
#include <cstdint>

#include "Shader/IntermediateRepresentation/Operand.h"

namespace Kestrov::Graphics::Shader::Translation {
class EmitterContext;
}

namespace Kestrov::Graphics::Shader::Instructions::Lop3Expression {

using TruthTable = std::uint8_t;
using IntermediateRepresentation::Operand;

// Bit i of a table is the result for the operand bits a, b, c with i = 4a + 2b + c: A alone is
// 0xF0, B 0xCC and C 0xAA. Every table has an expression, so this never fails.
Operand* GetFromTruthTable(Translation::EmitterContext& context, Operand* srcA, Operand* srcB, Operand* srcC,
                           int imm);

// The expression of one of 20 known tables, or null.
Operand* GetExpr(TruthTable imm, Translation::EmitterContext& context, Operand* x, Operand* y, Operand* z);

// Bit k of imm moves to bit pk of the result.
TruthTable PermuteTable(TruthTable imm, int bit7, int bit6, int bit5, int bit4, int bit3, int bit2, int bit1,
                        int bit0);

} // namespace Kestrov::Graphics::Shader::Instructions::Lop3Expression
