#pragma once
// Which SPIR-V built-in each IR input or output variable is, with its value type, array length and
// place in the per-vertex block; and the execution model of each shader stage.
#include "Shader/IntermediateRepresentation/IoVariable.h"
#include "Shader/IntermediateRepresentation/StorageKind.h"
#include "Shader/ShaderStage.h"
#include "Shader/Translation/AggregateType.h"
#include "Spv/Generator/SpirvEnums.h"

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

struct SpirvBuiltIn {
    Spv::Spec::BuiltIn BuiltIn = static_cast<Spv::Spec::BuiltIn>(0);
    // Invalid for a variable that is no built-in.
    Translation::AggregateType Type = Translation::AggregateType::Invalid;
};

struct IoMap {
    static SpirvBuiltIn GetSpirvBuiltIn(IntermediateRepresentation::IoVariable ioVariable);
    static int GetSpirvBuiltInArrayLength(IntermediateRepresentation::IoVariable ioVariable);
    // Inputs of the tessellation and geometry stages that are arrays over the input vertices.
    static bool IsPerVertex(IntermediateRepresentation::IoVariable ioVariable, ShaderStage stage, bool isOutput);
    // Whether an access to a per-vertex block member first selects the vertex.
    static bool IsPerVertexArrayBuiltIn(IntermediateRepresentation::StorageKind storageKind, ShaderStage stage);
    static int GetPerVertexStructFieldIndex(IntermediateRepresentation::IoVariable ioVariable);
};

struct EnumConversion {
    static Spv::Spec::ExecutionModel Convert(ShaderStage stage);
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
