/*
 * Writes GLSL that reinterprets a scalar's bits as another type. The overload taking a context
 * settles constants as literals and otherwise fetches the node's expression for the overload
 * taking text, which picks the conversion by source and destination. Booleans become integers
 * through ReinterpretBoolToInt, also on their way to float.
 */
#include "Shader/CodeGen/Glsl/TypeConversion.h"

#include "Common/Failures.h"
#include "Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Shader/CodeGen/Glsl/InstGen.h"
#include "Shader/CodeGen/Glsl/InstGenHelper.h"
#include "Shader/CodeGen/Glsl/NumberFormatter.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::OperandType;
using Translation::AggregateType;

namespace {

// Being noreturn, it lets the default cases and the end of ReinterpretCast stand without a return
// value.
[[noreturn]] void InvalidCast(AggregateType srcType, AggregateType dstType) {
    throw ArgumentException("Invalid reinterpret cast from \"" + TypeName(srcType) + "\" to \"" + TypeName(dstType) +
                            "\".");
}

} // namespace

Text TypeConversion::ReinterpretCast(CodeGenContext& context, StructuredIr::IAstNode* node, AggregateType srcType,
                                     AggregateType dstType) {
    const StructuredIr::AstOperand* operand = StructuredIr::AsOperand(node);
    if (operand != nullptr && operand->Kind == OperandType::Constant) {
        std::string literal;
        // The operand's raw value is formatted straight as dstType, without looking at srcType.
        // When there is no such literal, the general path below takes over.
        if (NumberFormatter::TryFormat(operand->Value, dstType, literal)) return Text(std::move(literal));
    }
    Text expr = InstGen::GetExpressionText(context, node);
    return ReinterpretCast(std::move(expr), node, srcType, dstType);
}

Text TypeConversion::ReinterpretCast(Text expr, StructuredIr::IAstNode* node, AggregateType srcType,
                                     AggregateType dstType) {
    if (srcType == dstType) return expr;
    if (srcType == AggregateType::FP32) {
        switch (dstType) {
        // The bits are tested, not the number: -0.0 has the bits 0x80000000 and so counts as true.
        case AggregateType::Bool: return "(floatBitsToInt(" + std::move(expr) + ") != 0)";
        case AggregateType::S32: return "floatBitsToInt(" + std::move(expr) + ")";
        case AggregateType::U32: return "floatBitsToUint(" + std::move(expr) + ")";
        default: InvalidCast(srcType, dstType);
        }
    }
    if (dstType == AggregateType::FP32) {
        switch (srcType) {
        case AggregateType::Bool:
            // True passes through the integer -1, so the float has all 32 bits set, which is a NaN
            // pattern; false gives 0.0.
            return "intBitsToFloat(" + ReinterpretBoolToInt(std::move(expr), node, AggregateType::S32) + ")";
        case AggregateType::S32: return "intBitsToFloat(" + std::move(expr) + ")";
        case AggregateType::U32: return "uintBitsToFloat(" + std::move(expr) + ")";
        default: InvalidCast(srcType, dstType);
        }
    }
    if (srcType == AggregateType::Bool) return ReinterpretBoolToInt(std::move(expr), node, dstType);
    if (dstType == AggregateType::Bool) {
        const InstInfo& row = InstGenHelper::LookupInfo(Instruction::CompareNotEqual);
        // In GLSL != binds tighter than &, so a & b without parentheses would be read as a & (b !=
        // 0).
        if (InstGenHelper::NeedsParenthesis(node, Instruction::CompareNotEqual, row, true)) {
            expr = "(" + std::move(expr) + ")";
        }
        return "(" + std::move(expr) + " != 0)";
    }
    // The int and uint constructors keep the bit pattern between the two integer types: uint(-1)
    // is 4294967295.
    if (dstType == AggregateType::S32) return "int(" + std::move(expr) + ")";
    if (dstType == AggregateType::U32) return "uint(" + std::move(expr) + ")";
    InvalidCast(srcType, dstType);
}

Text TypeConversion::ReinterpretBoolToInt(Text expr, StructuredIr::IAstNode* node, AggregateType dstType) {
    std::string trueText = NumberFormatter::FormatInt(-1, dstType);
    std::string falseText = NumberFormatter::FormatInt(0, dstType);
    const InstInfo& row = InstGenHelper::LookupInfo(Instruction::ConditionalSelect);
    // The expression becomes the condition of ?:, so one that binds more loosely has to be wrapped
    // first. The outer parentheses in the result let callers embed it without a check of their
    // own.
    if (InstGenHelper::NeedsParenthesis(node, Instruction::ConditionalSelect, row, false)) {
        expr = "(" + std::move(expr) + ")";
    }
    return "(" + std::move(expr) + " ? " + trueText + " : " + falseText + ")";
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
