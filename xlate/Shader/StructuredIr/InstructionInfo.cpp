/*
 * Tells which type an instruction produces and which types its sources take, and gives the type of
 * an operand. Row builds a table from the included list on first use and looks instructions up
 * without their flags. Source queries try SpecialSrcVarType before the table. A Scalar entry is a
 * placeholder that GetFinalVarType settles from the float flags of the instruction asked about, so
 * callers must pass the instruction with its flags intact.
 */
#include "Shader/StructuredIr/InstructionInfo.h"

#include <array>
#include <vector>

#include "Common/Failures.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::InstructionExtensions;
using IntermediateRepresentation::OperandType;
using Translation::AggregateType;

namespace {

// An instruction that the list leaves out keeps these defaults: a Scalar result and no sources.
struct InstInfo {
    bool HasRow = false;
    AggregateType DestType = AggregateType::Scalar;
    std::vector<AggregateType> SrcTypes;
};

constexpr std::size_t TableSize = static_cast<std::size_t>(Instruction::Count);

std::array<InstInfo, TableSize> BuildTable() {
    using enum AggregateType;
    std::array<InstInfo, TableSize> table{};
    // A second entry for the same instruction would replace the first.
    auto add = [&table](Instruction inst, AggregateType dest, std::vector<AggregateType> sources) {
        InstInfo& row = table[static_cast<std::size_t>(inst)];
        row.HasRow = true;
        row.DestType = dest;
        row.SrcTypes = std::move(sources);
    };
// Turns each entry of the included list into one call of add, with the arguments after the result
// type as the source types.
#define INSTRUCTION_INFO(name, dest, ...) add(Instruction::name, dest, {__VA_ARGS__});
#include "Shader/StructuredIr/InstructionInfo.def"
#undef INSTRUCTION_INFO
    return table;
}

const InstInfo& Row(Instruction inst) {
    // Initialized once, on the first call, which the language makes thread-safe; later calls read
    // the same table.
    static const std::array<InstInfo, TableSize> table = BuildTable();
    // The flags are removed before indexing, so the FP32 and FP64 forms of an instruction share
    // one row.
    auto index = static_cast<std::size_t>(IntermediateRepresentation::BaseInstruction(inst));
    if (index >= TableSize) throw IndexOutOfRangeException();
    return table[index];
}

bool Is(Instruction inst, Instruction base) { return IntermediateRepresentation::BaseInstruction(inst) == base; }

// The answers that do not depend on the table, or empty.
std::optional<AggregateType> SpecialSrcVarType(Instruction inst) {
    // These answers hold for the instruction as a whole: the caller's source index plays no part,
    // and float flags are ignored in the match.
    if (Is(inst, Instruction::ImageLoad) || Is(inst, Instruction::ImageStore) || Is(inst, Instruction::ImageAtomic) ||
        Is(inst, Instruction::Lod) || Is(inst, Instruction::TextureSample)) {
        return AggregateType::FP32;
    }
    if (Is(inst, Instruction::Call) || Is(inst, Instruction::Load) || Is(inst, Instruction::Store)) {
        return AggregateType::S32;
    }
    if (InstructionExtensions::IsAtomic(inst)) return AggregateType::S32;
    return std::nullopt;
}

} // namespace

std::string InstructionText(Instruction inst) {
    const char* name = IntermediateRepresentation::InstructionName(inst);
    if (name != nullptr && inst == IntermediateRepresentation::BaseInstruction(inst)) return name;
    return std::to_string(static_cast<int>(inst));
}

// Scalar becomes FP32 or FP64 by the flag, with FP32 tested first, and S32 when neither is set.
// Void cannot be an operand type and throws; other types pass through unchanged.
AggregateType InstructionInfo::GetFinalVarType(AggregateType type, Instruction inst) {
    if (type == AggregateType::Scalar) {
        if ((inst & Instruction::FP32) != static_cast<Instruction>(0)) return AggregateType::FP32;
        if ((inst & Instruction::FP64) != static_cast<Instruction>(0)) return AggregateType::FP64;
        return AggregateType::S32;
    }
    if (type == AggregateType::Void) {
        throw ArgumentException("Invalid operand for instruction \"" + InstructionText(inst) + "\".");
    }
    return type;
}

AggregateType InstructionInfo::GetDestVarType(Instruction inst) {
    return GetFinalVarType(Row(inst).DestType, inst);
}

std::optional<AggregateType> InstructionInfo::TryGetSrcVarType(Instruction inst, int index) {
    if (std::optional<AggregateType> special = SpecialSrcVarType(inst)) return special;
    const InstInfo& row = Row(inst);
    // The negative test comes first, because the cast to an unsigned size would turn -1 into a
    // huge index.
    if (index < 0 || static_cast<std::size_t>(index) >= row.SrcTypes.size()) return std::nullopt;
    return GetFinalVarType(row.SrcTypes[static_cast<std::size_t>(index)], inst);
}

AggregateType InstructionInfo::GetSrcVarType(Instruction inst, int index) {
    std::optional<AggregateType> type = TryGetSrcVarType(inst, index);
    if (!type) {
        throw ArgumentOutOfRangeException("Instruction \"" + InstructionText(inst) + "\" has no source " +
                                          std::to_string(index) + " in the type table.");
    }
    return *type;
}

bool InstructionInfo::IsUnary(Instruction inst) {
    // Copy and TextureSample are settled before the table is consulted; the rest are unary when
    // their row lists exactly one source.
    if (inst == Instruction::Copy) return true;
    if (inst == Instruction::TextureSample) return false;
    return Row(inst).SrcTypes.size() == 1;
}

AggregateType OperandInfo::GetVarType(const AstOperand* operand) {
    // A local variable carries its own type. Its kind alone does not determine one, so the
    // overload by kind throws for it.
    if (operand->Kind == OperandType::LocalVariable) return operand->VarType;
    return GetVarType(operand->Kind);
}

AggregateType OperandInfo::GetVarType(OperandType kind) {
    switch (kind) {
    case OperandType::Argument:
    case OperandType::Constant:
    case OperandType::Undefined: return AggregateType::S32;
    default: break;
    }
    const char* name = IntermediateRepresentation::OperandTypeName(kind);
    std::string text = name ? name : std::to_string(static_cast<int>(kind));
    throw ArgumentException("Invalid operand type \"" + text + "\".");
}

} // namespace Kestrov::Graphics::Shader::StructuredIr
