/*
 * Answers how an operation is spelled and when its operand needs parentheses. The table is filled
 * at compile time from the macro rows of InstructionTable.def and indexed by base instruction, so
 * references to its rows stay good for the whole run. NeedsParenthesis compares the operand's row
 * with that of its parent, and GetCastExpression finds a node's own type before TypeConversion
 * writes the conversion.
 */
#include "Shader/CodeGen/Glsl/InstGenHelper.h"

#include <array>

#include "Common/Failures.h"
#include "Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Shader/CodeGen/Glsl/TypeConversion.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::OperandType;
using StructuredIr::AstOperand;
using StructuredIr::AstOperation;
using StructuredIr::IAstNode;

std::string InstTypeName(InstType type) {
    switch (type) {
    case InstType::ArityMask: return "ArityMask";
    case InstType::Commutative: return "Commutative";
    case InstType::OpNullary: return "OpNullary";
    case InstType::OpUnary: return "OpUnary";
    case InstType::OpBinary: return "OpBinary";
    case InstType::OpTernary: return "OpTernary";
    case InstType::OpBinaryCom: return "OpBinaryCom";
    case InstType::CallNullary: return "CallNullary";
    case InstType::CallUnary: return "CallUnary";
    case InstType::CallBinary: return "CallBinary";
    case InstType::CallTernary: return "CallTernary";
    case InstType::CallQuaternary: return "CallQuaternary";
    case InstType::Atomic: return "Atomic";
    case InstType::AtomicBinary: return "AtomicBinary";
    case InstType::AtomicTernary: return "AtomicTernary";
    case InstType::Special: return "Special";
    default: return std::to_string(static_cast<int32_t>(type));
    }
}

namespace {

constexpr std::size_t TableSize = static_cast<std::size_t>(Instruction::Count);

// Constant data, built by the compiler: no start-up code, and a short compile.
constexpr std::array<InstInfo, TableSize> BuildTable() {
    // The empty braces give every instruction without a row an empty symbol, kind 0 and level 0.
    std::array<InstInfo, TableSize> table{};
#define GLSL_INSTRUCTION(instruction, kind, level, text) \
    table[static_cast<std::size_t>(Instruction::instruction)] = InstInfo{text, InstType::kind, level};
#include "Shader/CodeGen/Glsl/InstructionTable.def"
#undef GLSL_INSTRUCTION
    return table;
}

constexpr std::array<InstInfo, TableSize> Table = BuildTable();

} // namespace

const InstInfo& InstGenHelper::LookupInfo(Instruction instruction) {
    auto index = static_cast<std::size_t>(IntermediateRepresentation::BaseInstruction(instruction));
    if (index >= TableSize) throw IndexOutOfRangeException();
    return Table[index];
}

bool InstGenHelper::IsNegativeConst(IAstNode* node) {
    const AstOperand* operand = StructuredIr::AsOperand(node);
    return operand != nullptr && operand->Kind == OperandType::Constant && operand->Value < 0;
}

bool InstGenHelper::NeedsParenthesis(IAstNode* operand, Instruction parent, const InstInfo& parentRow, bool isLhs) {
    AstOperation* operation = StructuredIr::AsOperation(operand);
    // A leaf stands bare unless it is a negative constant under a unary operator, where its minus
    // sign would directly follow the operator's symbol.
    if (operation == nullptr) return IsNegativeConst(operand) && parentRow.Kind == InstType::OpUnary;
    // Commas and the closing parenthesis already set a call's arguments apart. AtomicBinary and
    // AtomicTernary contain the Call bit, so they leave here too.
    if (HasBits(parentRow.Kind, InstType::Call) || HasBits(parentRow.Kind, InstType::Special)) return false;

    // A negation is written as a subtraction from zero, so it binds as a subtraction does.
    Instruction base = IntermediateRepresentation::BaseInstruction(operation->Instruction);
    const InstInfo& row = base == Instruction::Negate ? LookupInfo(Instruction::Subtract)
                                                      : LookupInfo(operation->Instruction);
    if (HasBits(row.Kind, InstType::Call) || HasBits(row.Kind, InstType::Special)) return false;
    if (row.Level < parentRow.Level) return false;
    // Operators of one level group from the left: (a - b) - c can lose its parentheses, while a -
    // (b - c) must keep them.
    if (row.Level == parentRow.Level && isLhs) return false;
    // Regrouping is accepted only under the very same commutative instruction, upper bits
    // included, so a + (b + c) becomes a + b + c.
    if (operation->Instruction == parent && row.Kind == InstType::OpBinaryCom) return false;
    return true;
}

Text InstGenHelper::GetCastExpression(CodeGenContext& context, IAstNode* node, Translation::AggregateType type) {
    Translation::AggregateType own = OperandManager::GetNodeDestType(context, node);
    return TypeConversion::ReinterpretCast(context, node, own, type);
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
