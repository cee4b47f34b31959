/*
 * Carries text as a SPIR-V operand, with a word count that must match the bytes WriteOperand
 * emits.
 */
#pragma once
#include "Spv/Generator/Operand.h"

#include <string>
#include <utility>

namespace Spv::Generator {

// A nul-terminated string operand padded to whole words.
class LiteralString final : public IOperand {
public:
    explicit LiteralString(std::string text) : text_(std::move(text)) {}

    OperandType Type() const override { return OperandType::String; }
    // The extra word leaves room for the terminator: 3 characters take 3 / 4 + 1 = 1 word, 4 take
    // 2.
    uint16_t WordCount() const override { return static_cast<uint16_t>(text_.size() / 4 + 1); }
    void WriteOperand(BinaryWriter& writer) const override;
    bool Equals(const IOperand& other) const override;
    uint32_t GetHashCode() const override;
    std::string ToString() const override { return text_; }

    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

} // namespace Spv::Generator
