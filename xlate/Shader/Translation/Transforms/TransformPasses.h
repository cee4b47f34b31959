#pragma once
// Runs transform passes over one function. A pass is a type with these static members:
//   static constexpr const char* Name;   // names the pass when the IR check after it fails
//   static bool IsEnabled(IGpuAccessor&, ShaderStage, TargetLanguage, FeatureFlags usedFeatures);
//   static IntermediateRepresentation::INode* RunPass(TransformContext&, IntermediateRepresentation::Operation*);
// where RunPass returns the node after which the walk goes on (the operation itself when it
// changed nothing after it).
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/INode.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/Translation/TransformContext.h"
#include "Shader/Translation/Transforms/TexturePass.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

struct TransformPasses {
    // Walks the blocks in order and each block's nodes in order, handing every operation (phis
    // are skipped) to the pass; does nothing when the pass is not enabled.
    template <typename TPass>
    static void RunPass(TransformContext& context) {
        if (!TPass::IsEnabled(*context.GpuAccessor, context.Stage, context.TargetLanguage, context.UsedFeatures)) {
            return;
        }
        for (IntermediateRepresentation::BasicBlock* block : context.Blocks) {
            for (IntermediateRepresentation::INode* node = block->Operations.First(); node != nullptr;
                 node = node->NextNode()) {
                IntermediateRepresentation::Operation* operation = node->AsOperation();
                if (operation == nullptr) continue;
                node = TPass::RunPass(context, operation);
                // A pass that hands back no node has consumed the rest of the block.
                if (node == nullptr) break;
            }
        }
    }
};

// An ordered list of passes, run one after another over the same context; the context's IR check
// runs after each.
template <typename... TPasses>
struct TransformPassList {
    static void Run(TransformContext& context) { (RunAndCheck<TPasses>(context), ...); }

private:
    template <typename TPass>
    static void RunAndCheck(TransformContext& context) {
        TransformPasses::RunPass<TPass>(context);
        context.Check.After(TPass::Name, context.Blocks);
    }
};

// The passes that the pipeline runs after the optimiser, in their order. The texture pass runs
// fourth; the others join this list in their places when they land.
using PipelineTransformPasses = TransformPassList<TexturePass>;

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
