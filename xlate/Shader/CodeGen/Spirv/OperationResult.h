#pragma once
#include "Shader/Translation/AggregateType.h"
#include "Spv/Generator/Instruction.h"

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

// What an instruction generator returns: the value and its real SPIR-V type (scalar or vector).
// Generators that only have an effect return type Invalid and no value.
struct OperationResult {
    Translation::AggregateType Type = Translation::AggregateType::Invalid;
    Spv::Generator::Instruction* Value = nullptr;
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
