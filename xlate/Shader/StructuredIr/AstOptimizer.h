#pragma once
// Folds temporaries into the expressions that use them, deletes assignments whose result nobody
// reads and deletes empty if and else blocks.
#include "Shader/StructuredIr/AstNodes.h"
#include "Shader/StructuredIr/StructuredProgramContext.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

struct AstOptimizer {
    static void Optimize(StructuredProgramContext& context);

    static bool HasSideEffects(IAstNode* node);
    static bool IsWorthPropagating(IAstNode* source);
    static void PropagateExpression(AstOperand* variable, IAstNode* source);
    static void RemoveEmptyBlocks(Arena& arena, AstBlock* mainBlock);
};

} // namespace Kestrov::Graphics::Shader::StructuredIr
