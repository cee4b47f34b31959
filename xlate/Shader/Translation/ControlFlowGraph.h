#pragma once
// Cuts a function's flat operation list (with MarkLabel operations at block starts) into basic
// blocks, links them, drops the blocks that the entry cannot reach and numbers the rest in
// depth-first post order.
#include <span>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/Operation.h"

namespace Kestrov::Graphics::Shader::Translation {

class ControlFlowGraph {
public:
    using BasicBlock = IntermediateRepresentation::BasicBlock;

    // Blocks are made in arena; the operations move into them and the MarkLabel operations are
    // dropped. Fails on an empty list, on a label marked twice and on a branch to a label that
    // is never marked.
    static ControlFlowGraph Create(Arena& arena, std::span<IntermediateRepresentation::Operation* const> operations);

    // True for a Branch, Discard or Return operation.
    static bool EndsWithUnconditionalInst(const IntermediateRepresentation::INode* node);

    // Every kept block; Blocks[i]->Index == i and Blocks[0] is the entry, which no branch targets.
    std::vector<BasicBlock*> Blocks;
    // The blocks in depth-first post order, fall-through explored first; the entry is last.
    std::vector<BasicBlock*> PostOrderBlocks;
    // By block Index: the position in PostOrderBlocks.
    std::vector<int> PostOrderMap;

private:
    explicit ControlFlowGraph(std::vector<BasicBlock*> blocks);
};

} // namespace Kestrov::Graphics::Shader::Translation
