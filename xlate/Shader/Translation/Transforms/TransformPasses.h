#pragma once
// Runs transform passes over one function. A pass is a type with these static members:
//   static constexpr const char* Name;   // names the pass when the IR check after it fails
//   static bool IsEnabled(IGpuAccessor&, ShaderStage, TargetLanguage, FeatureFlags usedFeatures);
//   static IntermediateRepresentation::INode* RunPass(TransformContext&, IntermediateRepresentation::Operation*);
// where RunPass returns the node after which the walk goes on (the operation itself when it
// changed nothing after it), or none when it removed the operation and put nothing in its place.
#include <initializer_list>
#include <span>

#include "Common/Arena.h"
#include "Shader/IGpuAccessor.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/INode.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/Translation/TransformContext.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

// One pass as a row of the pipeline's table.
struct TransformPass {
    const char* Name;
    bool (*IsEnabled)(IGpuAccessor&, ShaderStage, Translation::TargetLanguage, FeatureFlags);
    IntermediateRepresentation::INode* (*RunPass)(TransformContext&, IntermediateRepresentation::Operation*);

    template <typename TPass>
    static constexpr TransformPass Of(const char* name) {
        return TransformPass{name, &TPass::IsEnabled, &TPass::RunPass};
    }
};

struct TransformPasses {
    // Walks the blocks in order and each block's nodes in order, handing every operation (phis
    // are skipped) to the pass; does nothing when the pass is not enabled. The enabling test sees
    // the used features as the passes before it left them.
    static void RunPass(TransformContext& context, const TransformPass& pass);

    template <typename TPass>
    static void RunPass(TransformContext& context) {
        RunPass(context, TransformPass::Of<TPass>(""));
    }

    // The passes that the pipeline runs after the optimiser, in their order.
    static std::span<const TransformPass> PipelinePasses();
};

// Builds new operations in front of one node of a block, each result in a new local.
class InsertBefore {
public:
    using Instruction = IntermediateRepresentation::Instruction;
    using Operand = IntermediateRepresentation::Operand;
    using Operation = IntermediateRepresentation::Operation;
    using StorageKind = IntermediateRepresentation::StorageKind;

    InsertBefore(Arena& arena, IntermediateRepresentation::INode* node) : arena_(arena), node_(node) {}

    Arena& GetArena() const { return arena_; }
    Operand* Local();
    Operand* Constant(int value);

    // Inserts the operation; returns it.
    Operation* Add(Operation* operation);
    // inst or (inst, kind) with a new local as the destination; returns the local.
    Operand* Emit(Instruction inst, std::initializer_list<Operand*> sources);
    Operand* Emit(Instruction inst, StorageKind kind, std::initializer_list<Operand*> sources);
    // The same into a given destination (none for an operation without one); returns the operation.
    Operation* EmitTo(Operand* dest, Instruction inst, std::initializer_list<Operand*> sources);
    Operation* EmitTo(Operand* dest, Instruction inst, StorageKind kind, std::initializer_list<Operand*> sources);

    // The last operation inserted, or none.
    Operation* Last() const { return last_; }

private:
    Arena& arena_;
    IntermediateRepresentation::INode* node_;
    Operation* last_ = nullptr;
};

// Replaces the operation by what was inserted before it: the operation leaves its block and its
// operands, and the walk goes on after the last inserted node. Nothing inserted: the operation
// stays and is the node to go on after.
IntermediateRepresentation::INode* ReplaceByInserted(IntermediateRepresentation::Operation* operation,
                                                     const InsertBefore& inserted);

// An ordered list of passes, run one after another over the same context; the context's IR check
// runs after each.
template <typename... TPasses>
struct TransformPassList {
    static void Run(TransformContext& context) { (RunAndCheck<TPasses>(context), ...); }

private:
    template <typename TPass>
    static void RunAndCheck(TransformContext& context) {
        TransformPasses::RunPass<TPass>(context);
        if constexpr (requires { TPass::Name; }) {
            context.Check.After(TPass::Name, context.Blocks);
        } else {
            context.Check.After("a transform pass", context.Blocks);
        }
    }
};

// What the pipeline calls for each function: every pass of PipelinePasses, in order.
struct PipelineTransformPasses {
    static void Run(TransformContext& context);
};

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
