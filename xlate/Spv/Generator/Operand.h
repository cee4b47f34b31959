#pragma once
// The three kinds of SPIR-V operand the builder writes: another instruction (as its id), a numeric
// literal and a string literal.
#include "Spv/Generator/BinaryWriter.h"

#include <cstdint>
#include <string>

namespace Spv::Generator {

enum class OperandType : int32_t {
    Invalid = 0,
    Number = 1,
    String = 2,
    Instruction = 3,
};

class IOperand {
public:
    virtual ~IOperand() = default;
    virtual OperandType Type() const = 0;
    // Words the operand occupies inside an instruction.
    virtual uint16_t WordCount() const = 0;
    virtual void WriteOperand(BinaryWriter& writer) const = 0;
    // Operands of different kinds are never equal.
    virtual bool Equals(const IOperand& other) const = 0;
    virtual uint32_t GetHashCode() const = 0;
    // Diagnostic text only; never part of a module.
    virtual std::string ToString() const = 0;
};

} // namespace Spv::Generator
