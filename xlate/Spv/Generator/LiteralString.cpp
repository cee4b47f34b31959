#include "Spv/Generator/LiteralString.h"

#include "Spv/Generator/DeterministicHashCode.h"

namespace Spv::Generator {

void LiteralString::WriteOperand(BinaryWriter& writer) const {
    writer.WriteAscii(text_);
    // Always at least one terminating zero byte: a text whose length is a multiple of four gets a
    // whole zero word.
    writer.WriteZeros(4 - text_.size() % 4);
}

bool LiteralString::Equals(const IOperand& other) const {
    if (other.Type() != OperandType::String) return false;
    return static_cast<const LiteralString&>(other).text_ == text_;
}

uint32_t LiteralString::GetHashCode() const {
    return DeterministicHashCode::Combine(static_cast<uint32_t>(OperandType::String),
                                          DeterministicHashCode::GetHashCode(text_));
}

} // namespace Spv::Generator
