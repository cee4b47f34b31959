/*
 * Keeps predecessor lists in step with the successor slots, and keeps a final control-flow
 * operation last when nodes are appended.
 */
#include "Shader/IntermediateRepresentation/BasicBlock.h"

#include <algorithm>

#include "Shader/IntermediateRepresentation/Operation.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

BasicBlock* BasicBlock::AddSuccessor(BasicBlock* oldBlock, BasicBlock* newBlock) {
    if (oldBlock != nullptr) {
        auto& preds = oldBlock->predecessors_;
        auto it = std::find(preds.begin(), preds.end(), this);
        // Erases one entry only: if Next and Branch are the same block, it lists this block twice,
        // and the other slot still needs its entry.
        if (it != preds.end()) preds.erase(it);
    }
    if (newBlock != nullptr) newBlock->predecessors_.push_back(this);
    return newBlock;
}

INode* BasicBlock::Append(INode* node) {
    INode* last = Operations.Last();
    if (last != nullptr) {
        const Operation* op = last->AsOperation();
        if (op != nullptr && IsControlFlowInst(op->Inst)) return Operations.AddBefore(last, node);
    }
    return Operations.AddLast(node);
}

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
