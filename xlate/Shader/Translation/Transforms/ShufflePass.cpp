#include "Shader/Translation/Transforms/ShufflePass.h"

#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/Translation/HelperFunctionManager.h"
#include "Shader/Translation/HelperFunctionName.h"
#include "Shader/Translation/Optimizations/Utils.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

using IntermediateRepresentation::INode;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::Operation;

bool ShufflePass::IsEnabled(IGpuAccessor&, ShaderStage, TargetLanguage, FeatureFlags usedFeatures) {
    return (usedFeatures & FeatureFlags::Shuffle) != FeatureFlags::None;
}

INode* ShufflePass::RunPass(TransformContext& context, Operation* operation) {
    HelperFunctionName name;
    switch (operation->Instruction) {
    case Instruction::Shuffle: name = HelperFunctionName::Shuffle; break;
    case Instruction::ShuffleDown: name = HelperFunctionName::ShuffleDown; break;
    case Instruction::ShuffleUp: name = HelperFunctionName::ShuffleUp; break;
    case Instruction::ShuffleXor: name = HelperFunctionName::ShuffleXor; break;
    default: return operation;
    }
    // The helpers' own two-operand shuffles, and any other shape, stay as they are.
    if (operation->SourcesCount() != 3 || operation->DestsCount() != 2) return operation;

    int subgroupSize = context.GpuAccessor->QueryHostSubgroupSize();
    int functionId = context.HelperFunctionManager->GetOrCreateShuffleFunctionId(name, subgroupSize);
    Arena& arena = context.NodeArena;
    Operand* result = operation->GetDest(0);
    Operand* valid = operation->GetDest(1);
    Operand* sources[] = {OperandHelper::Constant(arena, functionId), operation->GetSource(0),
                          operation->GetSource(1), operation->GetSource(2), valid};
    // The old operation lets go of both destinations before the call defines the result.
    INode* entry = operation;
    auto* call = arena.New<Operation>(Instruction::Call, static_cast<Operand*>(nullptr), Operation::Operands(sources));
    INode* callEntry = entry->OwnerList()->AddBefore(entry, call);
    Optimizations::Utils::DeleteNode(entry, operation);
    call->SetDest(result);
    return callEntry;
}

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
