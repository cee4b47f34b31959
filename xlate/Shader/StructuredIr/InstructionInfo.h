#pragma once
// The result type and the source types of every IR instruction, built once and read-only after.
#include <optional>
#include <string>

#include "Shader/IntermediateRepresentation/Instruction.h"
#include "Shader/IntermediateRepresentation/OperandType.h"
#include "Shader/StructuredIr/AstNodes.h"
#include "Shader/Translation/AggregateType.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

struct InstructionInfo {
    static Translation::AggregateType GetDestVarType(IntermediateRepresentation::Instruction inst);
    // Fails (ArgumentOutOfRangeException) for an index past the instruction's source list, or for an
    // instruction without a row; use TryGetSrcVarType where such a request can happen.
    static Translation::AggregateType GetSrcVarType(IntermediateRepresentation::Instruction inst, int index);
    // As GetSrcVarType, but empty where that would fail.
    static std::optional<Translation::AggregateType> TryGetSrcVarType(IntermediateRepresentation::Instruction inst,
                                                                       int index);
    static Translation::AggregateType GetFinalVarType(Translation::AggregateType type,
                                                      IntermediateRepresentation::Instruction inst);
    static bool IsUnary(IntermediateRepresentation::Instruction inst);
};

struct OperandInfo {
    static Translation::AggregateType GetVarType(const AstOperand* operand);
    static Translation::AggregateType GetVarType(IntermediateRepresentation::OperandType kind);
};

// The member name of an instruction as failure messages print it; a value with a float flag, or
// without a member, prints as its number.
std::string InstructionText(IntermediateRepresentation::Instruction inst);

} // namespace Kestrov::Graphics::Shader::StructuredIr
