/*
 * Marks the addition in 1 / (x + c) as precise in fragment shaders when the host reports reduced
 * precision. RunPass starts at a single-precision division and walks back through its divisor to
 * the addition, so the flag lands on an earlier operation while the division itself is returned as
 * it was.
 */
#include "Shader/Translation/Transforms/ForcePreciseEnable.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {

using IntermediateRepresentation::INode;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;

namespace {

// Bit pattern of 1.0f: constants hold raw bits, so the dividend is matched as an integer.
constexpr int32_t OneBits = 0x3F800000;

bool IsConstant(const Operand* operand) {
    return operand != nullptr && operand->Type == OperandType::Constant;
}

} // namespace

bool ForcePreciseEnable::IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, Translation::TargetLanguage,
                                   FeatureFlags) {
    return stage == ShaderStage::Fragment && gpuAccessor.QueryHostReducedPrecision();
}

INode* ForcePreciseEnable::RunPass(TransformContext&, Operation* operation) {
    if (operation->Inst != (Instruction::Divide | Instruction::FP32) || operation->SourcesCount() < 2) {
        return operation;
    }
    const Operand* dividend = operation->GetSource(0);
    const Operand* divisor = operation->GetSource(1);
    if (!IsConstant(dividend) || dividend->Value != OneBits || divisor == nullptr || !divisor->IsLocal()) {
        return operation;
    }
    INode* definition = divisor->DefiningNode();
    Operation* add = definition != nullptr ? definition->AsOperation() : nullptr;
    // The constant has to be the second source: x + 0.5 matches, 0.5 + x does not.
    if (add != nullptr && add->Inst == (Instruction::Add | Instruction::FP32) && add->SourcesCount() >= 2 &&
        IsConstant(add->GetSource(1))) {
        add->ForcePrecise = true;
    }
    return operation;
}

} // namespace Kestrov::Graphics::Shader::Translation::Transforms
