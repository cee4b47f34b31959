/*
 * Finds immediate dominators by repeated passes over the flow graph, then derives the dominance
 * frontiers from those links. Both results are stored in the blocks themselves, and the frontier
 * walk climbs the links that FindDominators leaves there, so that method has to run first.
 */
#include "Shader/Translation/Dominance.h"

#include "Common/Failures.h"

namespace Kestrov::Graphics::Shader::Translation {

using namespace IntermediateRepresentation;

void Dominance::FindDominators(const ControlFlowGraph& cfg) {
    const std::vector<int>& order = cfg.PostOrderMap;
    auto number = [&](const BasicBlock* block) { return order[static_cast<std::size_t>(block->Index)]; };
    // Climbs from both blocks until they meet. Post-order numbers grow towards the entry, so the
    // lower-numbered side is the one to move.
    auto intersect = [&](BasicBlock* b1, BasicBlock* b2) {
        while (b1 != b2) {
            while (number(b1) < number(b2)) b1 = b1->ImmediateDominator;
            while (number(b2) < number(b1)) b2 = b2->ImmediateDominator;
        }
        return b1;
    };

    BasicBlock* entry = cfg.Blocks[0];
    // The self link ends climbs at the root and gives the first pass a processed predecessor.
    entry->ImmediateDominator = entry;

    const std::vector<BasicBlock*>& postOrder = cfg.PostOrderBlocks;
    bool changed = true;
    while (changed) {
        changed = false;
        // Walking the list backwards is reverse post-order; size - 2 skips the entry, which comes
        // last.
        for (int i = static_cast<int>(postOrder.size()) - 2; i >= 0; i--) {
            BasicBlock* block = postOrder[static_cast<std::size_t>(i)];
            BasicBlock* candidate = nullptr;
            for (BasicBlock* pred : block->Predecessors()) {
                if (pred->ImmediateDominator == nullptr) continue;
                candidate = candidate == nullptr ? pred : intersect(pred, candidate);
            }
            if (candidate != block->ImmediateDominator) {
                block->ImmediateDominator = candidate;
                changed = true;
            }
        }
    }
}

void Dominance::FindDominanceFrontiers(std::span<BasicBlock* const> blocks) {
    for (BasicBlock* block : blocks) {
        if (block->Predecessors().size() < 2) continue;
        for (BasicBlock* pred : block->Predecessors()) {
            BasicBlock* current = pred;
            // Blocks passed on this climb dominate the predecessor but do not strictly dominate
            // the join.
            while (current != block->ImmediateDominator) {
                if (current == nullptr) {
                    throw InvalidOperationException("A block without an immediate dominator reached the frontier walk.");
                }
                current->DominanceFrontiers.Add(block);
                current = current->ImmediateDominator;
            }
        }
    }
}

} // namespace Kestrov::Graphics::Shader::Translation
