#pragma once
// The GLSL instruction table and the rules that every generator shares: parentheses around
// operands and the text of a node written as a given type.
#include "Shader/CodeGen/Glsl/InstInfo.h"
#include "Shader/CodeGen/Glsl/Text.h"
#include "Shader/IntermediateRepresentation/Instruction.h"
#include "Shader/StructuredIr/AstNodes.h"
#include "Shader/Translation/AggregateType.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

class CodeGenContext;

class InstGenHelper {
public:
    // The row of the instruction's low 16 bits; an index past the table fails
    // (IndexOutOfRangeException).
    static const InstInfo& LookupInfo(IntermediateRepresentation::Instruction instruction);

    // Whether the operand must be put in parentheses under the parent operator.
    static bool NeedsParenthesis(StructuredIr::IAstNode* operand, IntermediateRepresentation::Instruction parent,
                                 const InstInfo& parentRow, bool isLhs);

    // A constant operand whose value is negative.
    static bool IsNegativeConst(StructuredIr::IAstNode* node);

    // The node's text converted from its own type to type.
    static Text GetCastExpression(CodeGenContext& context, StructuredIr::IAstNode* node,
                                  Translation::AggregateType type);
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
