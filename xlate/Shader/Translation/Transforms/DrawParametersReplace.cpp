/*
 * Flags vertex shaders that read draw parameters out of constant buffer slot 0. RunPass looks
 * through the sources of the operation it is given, adds the DrawParameters feature on a match,
 * and hands the same operation back, so the shader's code does not change.
 */
#include "Shader/Translation/Transforms/DrawParametersReplace.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

using IntermediateRepresentation::INode;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;

namespace {

// Slot 1 begins here: the slot number starts at bit 27, so 1 << 27 is 0x8000000, and a smaller
// unsigned value belongs to slot 0.
constexpr uint32_t SlotZeroLimit = 0x8000000;
constexpr int FirstDrawParameterWord = 400;
constexpr int LastDrawParameterWord = 402;

} // namespace

bool DrawParametersReplace::IsEnabled(IGpuAccessor&, ShaderStage stage, Translation::TargetLanguage, FeatureFlags) {
    return stage == ShaderStage::Vertex;
}

INode* DrawParametersReplace::RunPass(TransformContext& context, Operation* operation) {
    if (HasConstantBufferDrawParameters(operation)) context.UsedFeatures |= FeatureFlags::DrawParameters;
    return operation;
}

bool DrawParametersReplace::HasConstantBufferDrawParameters(const Operation* operation) {
    for (int i = 0; i < operation->SourcesCount(); i++) {
        const Operand* source = operation->GetSource(i);
        if (source == nullptr || source->Type != OperandType::ConstantBuffer) continue;
        // The slot sits in the top bits: compared as a signed value, slots 16 and up would look
        // like slot 0.
        auto value = static_cast<uint32_t>(source->Value);
        if (value >= SlotZeroLimit) continue;
        int word = source->GetCbufOffset();
        if (word >= FirstDrawParameterWord && word <= LastDrawParameterWord) return true;
    }
    return false;
}

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
