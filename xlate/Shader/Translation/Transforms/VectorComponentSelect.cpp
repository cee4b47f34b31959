/*
 * Rewrites constant buffer loads that pick a vector component with an index known only at run
 * time, for hosts that report such indexing as broken. Each component is loaded with a constant
 * index, and a chain of compares and selects keeps the one asked for. The original operation then
 * becomes a copy of the chain's result, so it stays in its block as the node from which the walk
 * goes on.
 */
#include "Shader/Translation/Transforms/VectorComponentSelect.h"

#include "Common/Failures.h"
#include "Shader/Translation/ResourceManager.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

using IntermediateRepresentation::INode;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::StorageKind;

namespace {

int ComponentCount(AggregateType type) {
    // The mask drops the element type and keeps only the vector bits; a type with none of them
    // counts as one component.
    switch (type & AggregateType::Vector4) {
    case AggregateType::Vector2: return 2;
    case AggregateType::Vector3: return 3;
    case AggregateType::Vector4: return 4;
    default: return 1;
    }
}

} // namespace

bool VectorComponentSelect::IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage, Translation::TargetLanguage,
                                      FeatureFlags) {
    return gpuAccessor.QueryHostVectorIndexingBroken();
}

INode* VectorComponentSelect::RunPass(TransformContext& context, Operation* operation) {
    // Two sources are just the binding and the field index; a component index exists only from the
    // third on.
    if (operation->Inst != Instruction::Load || operation->StorageKind != StorageKind::ConstantBuffer ||
        operation->SourcesCount() <= 2) {
        return operation;
    }
    Operand* binding = operation->GetSource(0);
    Operand* fieldIndex = operation->GetSource(1);
    int last = operation->SourcesCount() - 1;
    Operand* component = operation->GetSource(last);
    if (binding == nullptr || binding->Type != OperandType::Constant || fieldIndex == nullptr ||
        fieldIndex->Type != OperandType::Constant || component == nullptr || component->Type == OperandType::Constant) {
        return operation;
    }

    const StructuredIr::BufferDefinition& buffer = context.ResourceManager->Properties.ConstantBuffers.At(binding->Value);
    const std::vector<StructuredIr::StructureField>& fields = buffer.Type.Fields;
    if (fieldIndex->Value < 0 || static_cast<std::size_t>(fieldIndex->Value) >= fields.size()) {
        throw IndexOutOfRangeException("Field " + std::to_string(fieldIndex->Value) + " of constant buffer binding " +
                                       std::to_string(binding->Value) + " does not exist.");
    }
    int count = ComponentCount(fields[static_cast<std::size_t>(fieldIndex->Value)].Type);
    // With a single component there is nothing to choose between, so the load stays as it is.
    if (count == 1) return operation;

    InsertBefore inserter(context.NodeArena, operation);
    Arena& arena = inserter.GetArena();
    Operand* result = nullptr;
    for (int i = 0; i < count; i++) {
        // Every load starts from the full source list, so any indices between the field and the
        // component are kept and only the last one changes.
        std::vector<Operand*> sources = operation->Sources();
        sources.back() = inserter.Constant(i);
        Operand* value = inserter.Local();
        inserter.Add(arena.New<Operation>(Instruction::Load, StorageKind::ConstantBuffer, value,
                                          Operation::Operands(sources)));
        if (i == 0) {
            result = value;
            continue;
        }
        Operand* index = inserter.Constant(i);
        Operand* isThis = inserter.Emit(Instruction::CompareEqual, {component, index});
        // For three components and index 2, the result starts as component 0, stays so at i = 1
        // and becomes component 2 at i = 2. An index that matches none, such as 7, yields
        // component 0.
        result = inserter.Emit(Instruction::ConditionalSelect, {isThis, value, result});
    }
    operation->TurnInto(Instruction::Copy, result);
    return operation;
}

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
