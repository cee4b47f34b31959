/*
 * Replaces the four shuffle instructions with calls of helper functions. RunPass maps the
 * instruction to a helper name, gets a function id for the host's subgroup size, and passes the
 * three sources on along with the second destination.
 */
#include "Shader/Translation/Transforms/ShufflePass.h"

#include "Shader/Translation/HelperFunctionManager.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

using IntermediateRepresentation::INode;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::Operation;

bool ShufflePass::IsEnabled(IGpuAccessor&, ShaderStage, Translation::TargetLanguage, FeatureFlags usedFeatures) {
    return HasFlag(usedFeatures, FeatureFlags::Shuffle);
}

INode* ShufflePass::RunPass(TransformContext& context, Operation* operation) {
    HelperFunctionName name;
    switch (operation->Inst) {
    case Instruction::Shuffle: name = HelperFunctionName::Shuffle; break;
    case Instruction::ShuffleDown: name = HelperFunctionName::ShuffleDown; break;
    case Instruction::ShuffleUp: name = HelperFunctionName::ShuffleUp; break;
    case Instruction::ShuffleXor: name = HelperFunctionName::ShuffleXor; break;
    default: return operation;
    }
    // The call below reads three sources and needs both destinations, the value and the validity
    // flag, so a shuffle of another shape is left as it is.
    if (operation->SourcesCount() != 3 || operation->DestsCount() != 2) return operation;

    HelperFunctionManager& helpers = *context.HelperFunctionManager;
    // The subgroup size is part of the request for the helper, so the translated code depends on
    // the host that reported it.
    int functionId = helpers.GetOrCreateShuffleFunctionId(name, context.GpuAccessor->QueryHostSubgroupSize());
    InsertBefore inserter(context.NodeArena, operation);
    Operand* callee = inserter.Constant(functionId);
    Operand* result = operation->GetDest(0);
    Operand* valid = operation->GetDest(1);
    // The helper writes whether the source lane was valid through its out-argument.
    inserter.EmitTo(result, Instruction::Call,
                    {callee, operation->GetSource(0), operation->GetSource(1), operation->GetSource(2), valid});
    return ReplaceByInserted(operation, inserter);
}

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
