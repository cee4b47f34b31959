#pragma once
#include "Common/Arena.h"
#include "Shader/StructuredIr/AstNodes.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

// The use and definition bookkeeping of local operands, and small tree helpers.
struct AstHelper {
    // Each does nothing unless node is a local-variable operand.
    static void AddUse(IAstNode* node, IAstNode* user);
    static void AddDef(IAstNode* node, IAstNode* definer);
    static void RemoveUse(IAstNode* node, IAstNode* user);

    // A new LogicalNot of node.
    static AstOperation* InverseCond(Arena& arena, IAstNode* node);

    // The sibling after or before node in its block, or null at either end (or outside a block).
    static IAstNode* Next(const IAstNode* node);
    static IAstNode* Previous(const IAstNode* node);
};

} // namespace Kestrov::Graphics::Shader::StructuredIr
