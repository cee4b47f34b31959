#pragma once
// The expression builder: the GLSL text of one AST node.
//
// An expression is as deep as the input makes it, and the text of an operation is made from the
// texts of its sources. Made by plain recursion that needs a native stack as deep as the
// expression; here the operations below a node are first visited by an explicit walk, deepest
// first, and each one's text is made once its sources have theirs, so a generator that asks for a
// source's text finds it ready. The texts refer to each other (Text), so making them takes time
// linear in their length. A generator's failure is kept with its operation and raised when a
// reader asks for that text, so failures surface in the order a recursive walk would meet them.
#include <optional>
#include <string>

#include "Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Shader/CodeGen/Glsl/InstInfo.h"
#include "Shader/CodeGen/Glsl/Text.h"
#include "Shader/StructuredIr/AstNodes.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

class InstGen {
public:
    // The node's text; none for an operation that writes no text (an interlock bound that the
    // host has no call for).
    static std::optional<std::string> GetExpression(CodeGenContext& context, StructuredIr::IAstNode* node);

    // The same as a Text, valid while an ExpressionScope is open on the context.
    static std::optional<Text> GetExpressionTextOrNone(CodeGenContext& context, StructuredIr::IAstNode* node);
    // As above; an operation without text gives the empty text.
    static Text GetExpressionText(CodeGenContext& context, StructuredIr::IAstNode* node);

    // A negation written as a subtraction from zero.
    static Text Negate(CodeGenContext& context, StructuredIr::AstOperation& operation, const InstInfo& row);

    // The text of one operation from the texts of its sources (which must be ready).
    static std::optional<Text> GenerateOperation(CodeGenContext& context, StructuredIr::AstOperation& operation);
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
