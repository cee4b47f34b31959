/*
 * Turns 8- and 16-bit shared memory stores in compute shaders into helper calls. RunPass maps the
 * storage kind to the helper of that width, obtains the function id for the memory and swaps the
 * call in for the store; other stores pass through.
 */
#include "Shader/Translation/Transforms/SharedStoreSmallIntCas.h"

#include "Shader/Translation/HelperFunctionManager.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

using IntermediateRepresentation::INode;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::StorageKind;

bool SharedStoreSmallIntCas::IsEnabled(IGpuAccessor&, ShaderStage stage, Translation::TargetLanguage,
                                       FeatureFlags usedFeatures) {
    return stage == ShaderStage::Compute && HasFlag(usedFeatures, FeatureFlags::SharedMemory);
}

INode* SharedStoreSmallIntCas::RunPass(TransformContext& context, Operation* operation) {
    // Sources 0 to 2 are read below, so a shorter store is left alone.
    if (operation->Inst != Instruction::Store || operation->SourcesCount() < 3) return operation;
    HelperFunctionName name;
    if (operation->StorageKind == StorageKind::SharedMemory8) {
        name = HelperFunctionName::SharedStore8;
    } else if (operation->StorageKind == StorageKind::SharedMemory16) {
        name = HelperFunctionName::SharedStore16;
    } else {
        return operation;
    }

    HelperFunctionManager& helpers = *context.HelperFunctionManager;
    // The memory id is settled here, at translation time, so the call passes just the two
    // remaining sources.
    int functionId = helpers.GetOrCreateFunctionId(name, operation->GetSource(0)->Value);
    InsertBefore inserter(context.NodeArena, operation);
    Operand* callee = inserter.Constant(functionId);
    // A store has no result, so the call gets no destination.
    inserter.EmitTo(nullptr, Instruction::Call, {callee, operation->GetSource(1), operation->GetSource(2)});
    return ReplaceByInserted(operation, inserter);
}

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
