/*
 * Replaces signed atomic maximum and minimum on shared memory with calls of a helper function.
 * RunPass picks the helper by instruction, asks for its id for the memory in question, and lets
 * the call write to the atomic's own destination.
 */
#include "Shader/Translation/Transforms/SharedAtomicSignedCas.h"

#include "Shader/Translation/HelperFunctionManager.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

using IntermediateRepresentation::INode;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::StorageKind;

bool SharedAtomicSignedCas::IsEnabled(IGpuAccessor&, ShaderStage stage, Translation::TargetLanguage targetLanguage,
                                      FeatureFlags usedFeatures) {
    // SPIR-V has signed atomic minimum and maximum instructions, so for that target the operation
    // stays as it is.
    return targetLanguage != Translation::TargetLanguage::Spirv && stage == ShaderStage::Compute &&
           HasFlag(usedFeatures, FeatureFlags::SharedMemory);
}

INode* SharedAtomicSignedCas::RunPass(TransformContext& context, Operation* operation) {
    if (operation->StorageKind != StorageKind::SharedMemory || operation->SourcesCount() < 3) return operation;
    HelperFunctionName name;
    if (operation->Inst == Instruction::AtomicMaxS32) {
        name = HelperFunctionName::SharedAtomicMaxS32;
    } else if (operation->Inst == Instruction::AtomicMinS32) {
        name = HelperFunctionName::SharedAtomicMinS32;
    } else {
        return operation;
    }

    HelperFunctionManager& helpers = *context.HelperFunctionManager;
    // The memory id goes into the request for the helper, not into the call, which carries just
    // the other two sources.
    int functionId = helpers.GetOrCreateFunctionId(name, operation->GetSource(0)->Value);
    InsertBefore inserter(context.NodeArena, operation);
    Operand* callee = inserter.Constant(functionId);
    Operand* dest = operation->Dest();
    inserter.EmitTo(dest, Instruction::Call, {callee, operation->GetSource(1), operation->GetSource(2)});
    return ReplaceByInserted(operation, inserter);
}

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
