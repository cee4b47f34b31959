#pragma once
// Text of an expression of one scalar type turned into text of another.
#include "Shader/CodeGen/Glsl/Text.h"
#include "Shader/StructuredIr/AstNodes.h"
#include "Shader/Translation/AggregateType.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

class CodeGenContext;

class TypeConversion {
public:
    // A constant is written directly as a literal of dstType where it has one; any other node is
    // its expression converted.
    static Text ReinterpretCast(CodeGenContext& context, StructuredIr::IAstNode* node,
                                Translation::AggregateType srcType, Translation::AggregateType dstType);
    static Text ReinterpretCast(Text expr, StructuredIr::IAstNode* node, Translation::AggregateType srcType,
                                Translation::AggregateType dstType);
    // "(expr ? -1 : 0)" with both literals written in dstType.
    static Text ReinterpretBoolToInt(Text expr, StructuredIr::IAstNode* node, Translation::AggregateType dstType);
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
