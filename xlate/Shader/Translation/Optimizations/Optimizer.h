#pragma once
// The optimiser run over each function once it is in SSA form.
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/INode.h"
#include "Shader/Translation/TransformContext.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct Optimizer {
    using BasicBlock = IntermediateRepresentation::BasicBlock;
    using INode = IntermediateRepresentation::INode;

    // Rewrites the IR of the context's blocks in place; it may add used feature flags.
    static void RunPass(TransformContext& context);

    // Atomics, calls and image atomics: kept even when their result is unused.
    static bool HasSideEffects(const INode* node);
    // Unlinks the entry from the block and detaches from their sources' use sets the side-effect
    // free definitions that only it kept alive (they stay in their blocks; later sweeps remove
    // them as unused).
    static void RemoveNode(BasicBlock* block, INode* entry);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
