#pragma once
// Queries and removals over one function's SSA IR that the optimisation passes share.
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/INode.h"
#include "Shader/IntermediateRepresentation/IoVariable.h"
#include "Shader/IntermediateRepresentation/Operand.h"
#include "Shader/IntermediateRepresentation/Operation.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct Utils {
    using BasicBlock = IntermediateRepresentation::BasicBlock;
    using INode = IntermediateRepresentation::INode;
    using IoVariable = IntermediateRepresentation::IoVariable;
    using Operand = IntermediateRepresentation::Operand;
    using Operation = IntermediateRepresentation::Operation;

    // The operation that defines a local variable; null for other operands, phis and locals
    // without a definition.
    static Operation* DefiningOperation(const Operand* operand);
    static bool IsConstant(const Operand* operand, int32_t value);

    // A Load from the Input storage.
    static bool IsInputLoad(const INode* node);
    // The input load of exactly this variable and component.
    static bool IsInputLoad(const INode* node, IoVariable variable, int component);

    // Constants and constant-buffer words compare by value; local variables only by identity.
    static bool IsSameOperand(const Operand* x, const Operand* y);
    static bool AreAllSourcesEqual(const Operation* x, const Operation* y);
    // Every source from index 1 on is the same operand as source 0 (the node has a source).
    static bool AreAllSourcesTheSameOperand(const INode* node);

    // The conditional branch of a predecessor that falls through into block, or null.
    static Operation* FindBranchSource(const BasicBlock* block);
    static bool IsSameCondition(const Operand* current, const Operand* query);
    static bool BlockConditionsMatch(const BasicBlock* current, const BasicBlock* query);

    // The value that a phi source resolves to as seen from block: the source whose block was
    // entered under the same branch condition, or the only defined source.
    static Operand* FindLastOperation(Operand* source, const BasicBlock* block, bool recurse = true);

    // Unlinks the entry from its list, sets every source of the operation to none and clears its
    // destination. The sources' definitions are left for later sweeps.
    static void DeleteNode(INode* entry, Operation* operation);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
