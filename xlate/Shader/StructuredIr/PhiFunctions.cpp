/*
 * Walks the operations of each block and replaces phis by copies through a fresh local variable. A
 * phi d with source a from block P and b from block Q becomes temp = a in P, temp = b in Q, and d
 * = temp in its own place.
 */
#include "Shader/StructuredIr/PhiFunctions.h"

#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

namespace IR = IntermediateRepresentation;

void PhiFunctions::Remove(Arena& arena, std::span<IR::BasicBlock* const> blocks) {
    for (IR::BasicBlock* block : blocks) {
        IR::INode* node = block->Operations.First();
        while (node != nullptr) {
            IR::PhiNode* phi = node->AsPhi();
            if (phi == nullptr) {
                node = node->NextNode();
                continue;
            }
            IR::Operand* temp = IR::OperandHelper::LocalVariable(arena);
            for (const IR::PhiNode::PhiSource& source : phi->Sources()) {
                IR::Operand* value[] = {source.Operand};
                auto* copy = arena.New<IR::Operation>(IR::Instruction::Copy, temp, IR::Operation::Operands(value));
                source.Block->Append(copy);
            }
            IR::Operand* value[] = {temp};
            auto* copy = arena.New<IR::Operation>(IR::Instruction::Copy, phi->Dest(), IR::Operation::Operands(value));
            // The copy is inserted while the phi is still in the list to mark the position; the
            // walk then resumes behind the copy.
            block->Operations.AddAfter(phi, copy);
            block->Operations.Remove(phi);
            node = copy->NextNode();
        }
    }
}

} // namespace Kestrov::Graphics::Shader::StructuredIr
