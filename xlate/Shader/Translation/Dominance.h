#pragma once
#include <span>

#include "Shader/Translation/ControlFlowGraph.h"

namespace Kestrov::Graphics::Shader::Translation {

struct Dominance {
    // Sets ImmediateDominator of every block (iterative Cooper-Harvey-Kennedy over post-order
    // numbers); the entry is its own immediate dominator.
    static void FindDominators(const ControlFlowGraph& cfg);
    // Fills DominanceFrontiers; needs the immediate dominators.
    static void FindDominanceFrontiers(std::span<IntermediateRepresentation::BasicBlock* const> blocks);
};

} // namespace Kestrov::Graphics::Shader::Translation
