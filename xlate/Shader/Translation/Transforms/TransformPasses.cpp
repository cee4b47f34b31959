/*
 * Drives transform passes over the blocks of a function and supplies the builder with which a pass
 * puts new operations in front of an existing one. The pipeline's rows come from a table filled by
 * a macro include; one pass finishes all blocks before the next starts, with an IR check in
 * between. A pass answers with a node and the walk resumes at that node's successor, so the answer
 * decides which new operations the same pass still sees. The builder remembers the last operation
 * it added, which serves as that answer when the original is replaced.
 */
#include "Shader/Translation/Transforms/TransformPasses.h"

#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/Translation/Optimizations/Utils.h"
#include "Shader/Translation/Transforms/DrawParametersReplace.h"
#include "Shader/Translation/Transforms/ForcePreciseEnable.h"
#include "Shader/Translation/Transforms/GeometryToCompute.h"
#include "Shader/Translation/Transforms/SharedAtomicSignedCas.h"
#include "Shader/Translation/Transforms/SharedStoreSmallIntCas.h"
#include "Shader/Translation/Transforms/ShufflePass.h"
#include "Shader/Translation/Transforms/TexturePass.h"
#include "Shader/Translation/Transforms/VectorComponentSelect.h"
#include "Shader/Translation/Transforms/VertexToCompute.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

using IntermediateRepresentation::INode;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::Operation;

namespace {

// The transform rows of the pass table, in its order.
constexpr TransformPass PipelinePassTable[] = {
#define TRANSFORM_PASS(name, type) TransformPass::Of<type>(name),
#include "Shader/Translation/Passes.def"
};

} // namespace

void TransformPasses::RunPass(TransformContext& context, const TransformPass& pass) {
    if (!pass.IsEnabled(*context.GpuAccessor, context.Stage, context.TargetLanguage, context.UsedFeatures)) {
        return;
    }
    for (IntermediateRepresentation::BasicBlock* block : context.Blocks) {
        INode* node = block->Operations.First();
        while (node != nullptr) {
            Operation* operation = node->AsOperation();
            if (operation == nullptr) {
                node = node->NextNode();
                continue;
            }
            // Taken before the pass runs, because a removed operation can no longer lead to its
            // neighbours. A pass that returns none must therefore leave this node in the block.
            INode* previous = node->PreviousNode();
            INode* last = pass.RunPass(context, operation);
            if (last != nullptr) {
                // The successor is read only after the pass has run: operations inserted before
                // the returned node are skipped, while those placed after it are visited by this
                // same pass.
                node = last->NextNode();
            } else {
                // The operation was removed and nothing took its place.
                node = previous != nullptr ? previous->NextNode() : block->Operations.First();
            }
        }
    }
}

std::span<const TransformPass> TransformPasses::PipelinePasses() {
    return PipelinePassTable;
}

void PipelineTransformPasses::Run(TransformContext& context) {
    for (const TransformPass& pass : TransformPasses::PipelinePasses()) {
        TransformPasses::RunPass(context, pass);
        // Runs even when the pass was disabled, since RunPass returns without telling its caller.
        context.Check.After(pass.Name, context.Blocks);
    }
}

Operand* InsertBefore::Local() {
    return OperandHelper::LocalVariable(arena_);
}

Operand* InsertBefore::Constant(int value) {
    return OperandHelper::Constant(arena_, value);
}

Operation* InsertBefore::Add(Operation* operation) {
    // The anchor never moves, so operations end up in call order: adding A and then B before N
    // gives A, B, N.
    node_->OwnerList()->AddBefore(node_, operation);
    last_ = operation;
    return operation;
}

Operand* InsertBefore::Emit(Instruction inst, std::initializer_list<Operand*> sources) {
    Operand* dest = Local();
    EmitTo(dest, inst, sources);
    return dest;
}

Operand* InsertBefore::Emit(Instruction inst, StorageKind kind, std::initializer_list<Operand*> sources) {
    Operand* dest = Local();
    EmitTo(dest, inst, kind, sources);
    return dest;
}

Operation* InsertBefore::EmitTo(Operand* dest, Instruction inst, std::initializer_list<Operand*> sources) {
    return Add(arena_.New<Operation>(inst, dest, sources));
}

Operation* InsertBefore::EmitTo(Operand* dest, Instruction inst, StorageKind kind,
                                std::initializer_list<Operand*> sources) {
    return Add(arena_.New<Operation>(inst, kind, dest, sources));
}

// The inserter must have been anchored at this same operation. Its last node then stands just
// before the operation, and after the deletion its successor is whatever followed the operation.
INode* ReplaceByInserted(Operation* operation, const InsertBefore& inserted) {
    if (inserted.Last() == nullptr) return operation;
    Optimizations::Utils::DeleteNode(operation, operation);
    return inserted.Last();
}

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
