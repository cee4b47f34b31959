#pragma once
// One SPIR-V instruction of the module under construction. Instructions are pooled: a module hands
// out objects that it re-initialises with Set, and after the module is written the same objects
// serve the next module. An instruction also stands for its result id when it is another
// instruction's operand or result type.
#include "Spv/Generator/LiteralInteger.h"
#include "Spv/Generator/Operand.h"
#include "Spv/Generator/SpirvEnums.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Spv::Generator {

// The operand list of one instruction: up to five operands live inline, so most instructions need
// no allocation; a longer list moves into an overflow array that doubles when full.
class InstructionOperands {
public:
    static constexpr int32_t InlineCount = 5;

    void Add(IOperand* operand);
    void Clear();

    std::span<IOperand* const> AsSpan() const;
    std::vector<IOperand*> AllOperands() const;
    int32_t Count() const { return count_; }
    // Slots of the overflow array (0 while the operands fit inline).
    int32_t OverflowCapacity() const { return overflowLength_; }
    std::string ToString(std::span<const char* const> labels) const;

private:
    IOperand* inline_[InlineCount] = {};
    std::unique_ptr<IOperand*[]> overflow_;
    int32_t overflowLength_ = 0;
    int32_t count_ = 0;
};

class Instruction final : public IOperand {
public:
    // The id of an instruction without a result, or of one whose id is bound later (labels,
    // variables).
    static constexpr uint32_t InvalidId = 0xFFFFFFFFu;

    Instruction() = default;

    void Set(Spec::Op opcode, uint32_t id = InvalidId, Instruction* resultType = nullptr);

    void AddOperand(IOperand* operand) { Operands.Add(operand); }
    void AddOperand(std::span<IOperand* const> operands);
    void AddOperand(std::span<LiteralInteger* const> operands);
    void AddOperand(std::span<Instruction* const> operands);

    uint16_t GetTotalWordCount() const;
    void Write(BinaryWriter& writer) const;

    OperandType Type() const override { return OperandType::Instruction; }
    uint16_t WordCount() const override { return 1; }
    void WriteOperand(BinaryWriter& writer) const override;
    bool Equals(const IOperand& other) const override;
    uint32_t GetHashCode() const override;
    std::string ToString() const override;

    bool Equals(const Instruction& other) const;
    bool EqualsContent(const Instruction& other) const;
    // Compares the result types by opcode and operands, not by id. Both must have a result type.
    bool EqualsResultType(const Instruction& other) const;
    uint32_t GetHashCodeContent() const;
    uint32_t GetHashCodeResultType() const;

    Instruction* ResultType = nullptr;
    Spec::Op Opcode{};
    uint32_t Id = 0;
    InstructionOperands Operands;
};

} // namespace Spv::Generator
