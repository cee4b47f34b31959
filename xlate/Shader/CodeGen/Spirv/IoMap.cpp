/*
 * Translates shader input and output variables into SPIR-V terms through switch functions that
 * keep no state, so call order does not matter. One lookup gives the built-in with its value type,
 * and where that type carries the Array flag a second one gives the length. Two predicates tell
 * whether a variable or block access is indexed by vertex, and another lookup gives the member
 * number inside the per-vertex block. Values outside a table get a neutral default or raise
 * ArgumentException, depending on the function.
 */
#include "Shader/CodeGen/Spirv/IoMap.h"

#include "Common/Failures.h"

#include <string>

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::StorageKind;
using Translation::AggregateType;
using BuiltIn = Spv::Spec::BuiltIn;

namespace {

// Text for exception messages. A variable without a name is shown by its enum number, and the null
// test has to come first because building a std::string from a null pointer is undefined.
std::string IoVariableText(IoVariable variable) {
    const char* name = IntermediateRepresentation::IoVariableName(variable);
    return name != nullptr ? std::string(name) : std::to_string(static_cast<int>(variable));
}

// Count and element type are flags of one enum, so OR joins them: Vec(Vector3, U32) is a vector of
// three unsigned 32-bit integers.
constexpr AggregateType Vec(AggregateType count, AggregateType element) {
    return count | element;
}

} // namespace

SpirvBuiltIn IoMap::GetSpirvBuiltIn(IoVariable ioVariable) {
    switch (ioVariable) {
    case IoVariable::BaseInstance: return {BuiltIn::BaseInstance, AggregateType::S32};
    case IoVariable::BaseVertex: return {BuiltIn::BaseVertex, AggregateType::S32};
    // The Array flag gives only the element type. The length comes from
    // GetSpirvBuiltInArrayLength, here 8, which makes this eight floats; a new array entry needs a
    // length there too.
    case IoVariable::ClipDistance: return {BuiltIn::ClipDistance, AggregateType::Array | AggregateType::FP32};
    case IoVariable::CtaId: return {BuiltIn::WorkgroupId, Vec(AggregateType::Vector3, AggregateType::U32)};
    case IoVariable::DrawIndex: return {BuiltIn::DrawIndex, AggregateType::S32};
    case IoVariable::FragmentCoord: return {BuiltIn::FragCoord, Vec(AggregateType::Vector4, AggregateType::FP32)};
    case IoVariable::FragmentOutputDepth: return {BuiltIn::FragDepth, AggregateType::FP32};
    case IoVariable::FrontFacing: return {BuiltIn::FrontFacing, AggregateType::Bool};
    case IoVariable::GlobalId: return {BuiltIn::GlobalInvocationId, Vec(AggregateType::Vector3, AggregateType::U32)};
    case IoVariable::InstanceId: return {BuiltIn::InstanceId, AggregateType::S32};
    case IoVariable::InstanceIndex: return {BuiltIn::InstanceIndex, AggregateType::S32};
    case IoVariable::InvocationId: return {BuiltIn::InvocationId, AggregateType::S32};
    case IoVariable::Layer: return {BuiltIn::Layer, AggregateType::S32};
    case IoVariable::PatchVertices: return {BuiltIn::PatchVertices, AggregateType::S32};
    case IoVariable::PointCoord: return {BuiltIn::PointCoord, Vec(AggregateType::Vector2, AggregateType::FP32)};
    case IoVariable::PointSize: return {BuiltIn::PointSize, AggregateType::FP32};
    case IoVariable::Position: return {BuiltIn::Position, Vec(AggregateType::Vector4, AggregateType::FP32)};
    case IoVariable::PrimitiveId: return {BuiltIn::PrimitiveId, AggregateType::S32};
    // Subgroup masks hold one bit per invocation over 4 x 32 = 128 bits, so invocation 37 is bit 5
    // of component 1.
    case IoVariable::SubgroupEqMask: return {BuiltIn::SubgroupEqMask, Vec(AggregateType::Vector4, AggregateType::U32)};
    case IoVariable::SubgroupGeMask: return {BuiltIn::SubgroupGeMask, Vec(AggregateType::Vector4, AggregateType::U32)};
    case IoVariable::SubgroupGtMask: return {BuiltIn::SubgroupGtMask, Vec(AggregateType::Vector4, AggregateType::U32)};
    case IoVariable::SubgroupLaneId: return {BuiltIn::SubgroupLocalInvocationId, AggregateType::U32};
    case IoVariable::SubgroupLeMask: return {BuiltIn::SubgroupLeMask, Vec(AggregateType::Vector4, AggregateType::U32)};
    case IoVariable::SubgroupLtMask: return {BuiltIn::SubgroupLtMask, Vec(AggregateType::Vector4, AggregateType::U32)};
    case IoVariable::TessellationCoord:
        return {BuiltIn::TessCoord, Vec(AggregateType::Vector3, AggregateType::FP32)};
    case IoVariable::TessellationLevelInner:
        return {BuiltIn::TessLevelInner, AggregateType::Array | AggregateType::FP32};
    case IoVariable::TessellationLevelOuter:
        return {BuiltIn::TessLevelOuter, AggregateType::Array | AggregateType::FP32};
    case IoVariable::ThreadId: return {BuiltIn::LocalInvocationId, Vec(AggregateType::Vector3, AggregateType::U32)};
    case IoVariable::ThreadKill: return {BuiltIn::HelperInvocation, AggregateType::Bool};
    case IoVariable::VertexId: return {BuiltIn::VertexId, AggregateType::S32};
    case IoVariable::VertexIndex: return {BuiltIn::VertexIndex, AggregateType::S32};
    case IoVariable::ViewportIndex: return {BuiltIn::ViewportIndex, AggregateType::S32};
    // Has no case of its own in GetSpirvBuiltInArrayLength and takes the default, which makes it
    // an array of one S32.
    case IoVariable::ViewportMask: return {BuiltIn::ViewportMaskNV, AggregateType::Array | AggregateType::S32};
    // Callers must test Type, not BuiltIn: the zero left in BuiltIn is also the SPIR-V number of
    // Position.
    default: return {};
    }
}

int IoMap::GetSpirvBuiltInArrayLength(IoVariable ioVariable) {
    switch (ioVariable) {
    case IoVariable::ClipDistance: return 8;
    case IoVariable::TessellationLevelInner: return 2;
    case IoVariable::TessellationLevelOuter: return 4;
    // UserDefined has a length although GetSpirvBuiltIn gives it type Invalid, so a length above 1
    // does not prove that a variable is a built-in.
    case IoVariable::UserDefined: return 16;
    default: return 1;
    }
}

// Position read in the geometry stage gives true, while PrimitiveId there gives false because it
// has one value for the whole primitive.
bool IoMap::IsPerVertex(IoVariable ioVariable, ShaderStage stage, bool isOutput) {
    // Outputs are refused for every stage, including tessellation control, where
    // IsPerVertexArrayBuiltIn answers true for an output.
    if (isOutput) return false;
    if (stage != ShaderStage::TessellationControl && stage != ShaderStage::TessellationEvaluation &&
        stage != ShaderStage::Geometry) {
        return false;
    }
    switch (ioVariable) {
    case IoVariable::ClipDistance:
    case IoVariable::Layer:
    case IoVariable::PointCoord:
    case IoVariable::PointSize:
    case IoVariable::Position:
    case IoVariable::UserDefined:
    case IoVariable::ViewportIndex:
    case IoVariable::ViewportMask: return true;
    default: return false;
    }
}

bool IoMap::IsPerVertexArrayBuiltIn(StorageKind storageKind, ShaderStage stage) {
    // Tessellation control writes a whole patch, so its output block is an array over vertices.
    // Evaluation and geometry write one vertex at a time, so their outputs take no vertex index
    // though their inputs do.
    if (storageKind == StorageKind::Output) return stage == ShaderStage::TessellationControl;
    return stage == ShaderStage::TessellationControl || stage == ShaderStage::TessellationEvaluation ||
           stage == ShaderStage::Geometry;
}

// These numbers must match the member order in which the per-vertex block is declared. Element 3
// of ClipDistance for input vertex 1 in a geometry shader is thus reached by the indices 1, 2, 3:
// vertex, member, element.
int IoMap::GetPerVertexStructFieldIndex(IoVariable ioVariable) {
    switch (ioVariable) {
    case IoVariable::Position: return 0;
    case IoVariable::PointSize: return 1;
    case IoVariable::ClipDistance: return 2;
    default: throw ArgumentException("Invalid built-in variable " + IoVariableText(ioVariable) + ".");
    }
}

Spv::Spec::ExecutionModel EnumConversion::Convert(ShaderStage stage) {
    using Model = Spv::Spec::ExecutionModel;
    switch (stage) {
    case ShaderStage::Compute: return Model::GLCompute;
    case ShaderStage::Vertex: return Model::Vertex;
    case ShaderStage::TessellationControl: return Model::TessellationControl;
    case ShaderStage::TessellationEvaluation: return Model::TessellationEvaluation;
    case ShaderStage::Geometry: return Model::Geometry;
    case ShaderStage::Fragment: return Model::Fragment;
    // There is no neutral execution model to fall back on, so an unlisted stage stops the
    // translation here.
    default: throw ArgumentException("Invalid shader stage \"" + ToString(stage) + "\".");
    }
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
