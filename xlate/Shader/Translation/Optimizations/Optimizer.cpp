#include "Shader/Translation/Optimizations/Optimizer.h"

#include <deque>

#include "Shader/IntermediateRepresentation/Operation.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

void Optimizer::RunPass(TransformContext& context) {
    // No optimisation is written yet: the IR goes on as SSA left it.
    (void)context;
}

bool Optimizer::HasSideEffects(const INode* node) {
    if (node == nullptr || node->IsPhi()) return false;
    Instruction inst = node->AsOperation()->Instruction;
    int base = static_cast<int>(BaseInstruction(inst));
    bool atomic = base >= static_cast<int>(Instruction::AtomicAdd) && base <= static_cast<int>(Instruction::AtomicXor);
    return atomic || inst == Instruction::Call || inst == Instruction::ImageAtomic;
}

void Optimizer::RemoveNode(BasicBlock* block, INode* entry) {
    block->Operations.Remove(entry);
    std::deque<INode*> queue{entry};
    while (!queue.empty()) {
        INode* node = queue.front();
        queue.pop_front();
        for (int i = 0; i < node->SourcesCount(); i++) {
            Operand* source = node->GetSource(i);
            if (source == nullptr || !source->IsLocal()) continue;
            if (source->DetachUse(node) && source->Uses().Empty() && source->DefiningNode() != nullptr &&
                !HasSideEffects(source->DefiningNode())) {
                queue.push_back(source->DefiningNode());
            }
        }
    }
}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
