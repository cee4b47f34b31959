#pragma once
// The optimiser run over each function once it is in SSA form.
#include <span>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/INode.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"
#include "Shader/ShaderStage.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/TransformContext.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct Optimizer {
    using BasicBlock = IntermediateRepresentation::BasicBlock;
    using INode = IntermediateRepresentation::INode;
    using Operation = IntermediateRepresentation::Operation;
    using PhiNode = IntermediateRepresentation::PhiNode;

    // Rewrites the IR of the context's blocks in place; it may add used feature flags. The
    // context's IR check runs after each pass.
    static void RunPass(TransformContext& context);

    // Sweeps the blocks (folding, simplification, copy and phi propagation, the pack and
    // derivative idioms, dead definitions, redundant branches) until a sweep changes nothing.
    // Folded constants are made in arena, the job's. The derivative idiom is matched only in a
    // fragment shader, the one stage with screen-space derivatives.
    static void RunOptimizationPasses(Arena& arena, std::span<BasicBlock* const> blocks,
                                      ResourceManager& resourceManager, ShaderStage stage = ShaderStage::Fragment);

    // Every read of the copy's destination reads its source instead.
    static void PropagateCopy(Operation* copy);
    // When all sources of the phi are one operand, its readers read that operand; true then (the
    // caller removes the phi).
    static bool PropagatePhi(PhiNode* phi);
    // Unpacks of a PackHalf2x16 result become copies of the packed value; true when any did.
    static bool PropagatePack(Operation* pack);
    // ShuffleXor + SwizzleAdd, the quad idiom for screen-space derivatives, becomes Ddx or Ddy;
    // true when any SwizzleAdd was rewritten. Only for fragment shaders: no other stage has
    // derivatives, and there the shuffle and the swizzle add stay as they are.
    static bool MatchDdxOrDdy(Operation* shuffle);

    // (input * w) * (1.0 / w) with w the fragment's w coordinate becomes a copy of the input.
    static void EliminateMultiplyByFragmentCoordW(BasicBlock* block);
    static void EliminateMultiplyByFragmentCoordW(Operation* operation);

    // At least one destination slot, and every destination present is a local variable.
    static bool DestIsLocalVar(const INode* node);
    // No destination has a reader.
    static bool DestHasNoUses(const INode* node);

    // Atomics, calls and image atomics: kept even when their result is unused.
    static bool HasSideEffects(const INode* node);
    // Unlinks the entry from the block and detaches from their sources' use sets the side-effect
    // free definitions that only it kept alive (they stay in their blocks; later sweeps remove
    // them as unused).
    static void RemoveNode(BasicBlock* block, INode* entry);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
