/*
 * Turns an abstract shader input or output into the GLSL name that stands for it, paired with the
 * type of that name. One switch answers the fixed built-ins directly and passes the names that
 * depend on stage, location or host extensions to small helpers. Nothing is stored, so the same
 * arguments give the same pair. OperandManager calls the same entry point just to learn the type
 * of a load, so the name and type of a variable have to change together.
 */
#include "Shader/CodeGen/Glsl/IoMap.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

using IntermediateRepresentation::IoVariable;
using Translation::AggregateType;

// The type describes the GLSL variable as a whole, so a caller that wants the type of one element
// has to mask it, as StorageResultType does. Location counts only for fragment colors and
// user-defined variables, and component only for user-defined ones; the other cases ignore both.
IoMap::Variable IoMap::GetGlslVariable(const Translation::ShaderDefinitions& definitions,
                                       const HostCapabilities& capabilities, IoVariable ioVariable, int location,
                                       int component, bool isOutput, bool isPerPatch) {
    constexpr AggregateType V2F = AggregateType::Vector2 | AggregateType::FP32;
    constexpr AggregateType V3F = AggregateType::Vector3 | AggregateType::FP32;
    constexpr AggregateType V4F = AggregateType::Vector4 | AggregateType::FP32;
    constexpr AggregateType V3U = AggregateType::Vector3 | AggregateType::U32;
    // Selects between the built-ins of ARB_shader_ballot and those of the KHR subgroup extensions,
    // for the five lane masks and the lane id.
    bool ballot = capabilities.SupportsShaderBallot;
    switch (ioVariable) {
    case IoVariable::BackColorDiffuse: return {"gl_BackColor", V4F};
    case IoVariable::BackColorSpecular: return {"gl_BackSecondaryColor", V4F};
    case IoVariable::BaseInstance: return {"gl_BaseInstanceARB", AggregateType::S32};
    case IoVariable::BaseVertex: return {"gl_BaseVertexARB", AggregateType::S32};
    // The Array bit is combined with the type of one element: GLSL declares gl_ClipDistance as an
    // array of floats, so a use needs an index.
    case IoVariable::ClipDistance: return {"gl_ClipDistance", AggregateType::Array | AggregateType::FP32};
    case IoVariable::CtaId: return {"gl_WorkGroupID", V3U};
    case IoVariable::DrawIndex: return {"gl_DrawIDARB", AggregateType::S32};
    case IoVariable::FogCoord: return {"gl_FogFragCoord", AggregateType::FP32};
    case IoVariable::FragmentCoord: return {"gl_FragCoord", V4F};
    case IoVariable::FragmentOutputColor: return GetFragmentOutputColorVariableName(definitions, location);
    case IoVariable::FragmentOutputDepth: return {"gl_FragDepth", AggregateType::FP32};
    case IoVariable::FrontColorDiffuse: return {"gl_FrontColor", V4F};
    case IoVariable::FrontColorSpecular: return {"gl_FrontSecondaryColor", V4F};
    case IoVariable::FrontFacing: return {"gl_FrontFacing", AggregateType::Bool};
    case IoVariable::GlobalId: return {"gl_GlobalInvocationID", V3U};
    case IoVariable::InstanceId: return {"gl_InstanceID", AggregateType::S32};
    case IoVariable::InstanceIndex: return {"gl_InstanceIndex", AggregateType::S32};
    case IoVariable::InvocationId: return {"gl_InvocationID", AggregateType::S32};
    case IoVariable::Layer: return {"gl_Layer", AggregateType::S32};
    case IoVariable::PatchVertices: return {"gl_PatchVerticesIn", AggregateType::S32};
    case IoVariable::PointCoord: return {"gl_PointCoord", V2F};
    case IoVariable::PointSize: return {"gl_PointSize", AggregateType::FP32};
    case IoVariable::Position: return {"gl_Position", V4F};
    case IoVariable::PrimitiveId: return GetPrimitiveIdVariableName(definitions.Stage, isOutput);
    case IoVariable::SubgroupEqMask: return GetSubgroupMaskVariableName(ballot, "Eq");
    case IoVariable::SubgroupGeMask: return GetSubgroupMaskVariableName(ballot, "Ge");
    case IoVariable::SubgroupGtMask: return GetSubgroupMaskVariableName(ballot, "Gt");
    case IoVariable::SubgroupLaneId: return GetSubgroupInvocationIdVariableName(ballot);
    case IoVariable::SubgroupLeMask: return GetSubgroupMaskVariableName(ballot, "Le");
    case IoVariable::SubgroupLtMask: return GetSubgroupMaskVariableName(ballot, "Lt");
    case IoVariable::TessellationCoord: return {"gl_TessCoord", V3F};
    case IoVariable::TessellationLevelInner: return {"gl_TessLevelInner", AggregateType::Array | AggregateType::FP32};
    case IoVariable::TessellationLevelOuter: return {"gl_TessLevelOuter", AggregateType::Array | AggregateType::FP32};
    case IoVariable::TextureCoord: return {"gl_TexCoord", AggregateType::Array | V4F};
    case IoVariable::ThreadId: return {"gl_LocalInvocationID", V3U};
    // gl_HelperInvocation is true in fragment invocations that run only to supply derivatives to
    // their neighbours.
    case IoVariable::ThreadKill: return {"gl_HelperInvocation", AggregateType::Bool};
    case IoVariable::UserDefined:
        return GetUserDefinedVariableName(definitions, location, component, isOutput, isPerPatch);
    case IoVariable::VertexId: return {"gl_VertexID", AggregateType::S32};
    case IoVariable::VertexIndex: return {"gl_VertexIndex", AggregateType::S32};
    case IoVariable::ViewportIndex: return {"gl_ViewportIndex", AggregateType::S32};
    case IoVariable::ViewportMask: return {"gl_ViewportMask", AggregateType::Array | AggregateType::S32};
    default: return {std::string(), AggregateType::Invalid};
    }
}

// Decides by variable first and by stage second. Position read in a geometry shader gives true,
// since it comes from gl_in[i]; Position written there gives false, since gl_Position is written
// bare.
bool IoMap::IsPerVertexBuiltIn(ShaderStage stage, IoVariable ioVariable, bool isOutput) {
    switch (ioVariable) {
    case IoVariable::ClipDistance:
    case IoVariable::Layer:
    case IoVariable::PointCoord:
    case IoVariable::PointSize:
    case IoVariable::Position:
    case IoVariable::ViewportIndex:
    case IoVariable::ViewportMask: break;
    default: return false;
    }
    // Of the stages, only tessellation control writes an array of output vertices, gl_out[]; the
    // others write the plain built-in.
    if (isOutput) return stage == ShaderStage::TessellationControl;
    // These three stages receive a whole patch or primitive, so their built-in inputs arrive as
    // one gl_in[] element per vertex. A fragment shader reading PointCoord gets false here.
    return stage == ShaderStage::TessellationControl || stage == ShaderStage::TessellationEvaluation ||
           stage == ShaderStage::Geometry;
}

IoMap::Variable IoMap::GetFragmentOutputColorVariableName(const Translation::ShaderDefinitions& definitions,
                                                          int location) {
    // A negative location asks for the name without a number and borrows the type of location 0.
    // Location 2 would give "out_attr2" with the type of that output.
    if (location < 0) return {"out_attr", definitions.GetFragmentOutputColorType(0)};
    return {"out_attr" + std::to_string(location), definitions.GetFragmentOutputColorType(location)};
}

// A geometry shader can both read and write the primitive id, and GLSL gives the two directions
// different names there. Elsewhere the direction makes no difference.
IoMap::Variable IoMap::GetPrimitiveIdVariableName(ShaderStage stage, bool isOutput) {
    if (stage == ShaderStage::Geometry && !isOutput) return {"gl_PrimitiveIDIn", AggregateType::S32};
    return {"gl_PrimitiveID", AggregateType::S32};
}

// The condition goes into the middle of the name: "Eq" gives gl_SubGroupEqMaskARB or
// gl_SubgroupEqMask. The capital G belongs to the ARB spelling only.
IoMap::Variable IoMap::GetSubgroupMaskVariableName(bool supportsShaderBallot, const std::string& condition) {
    if (supportsShaderBallot) {
        // The ARB mask is one 64-bit integer, so it is unpacked into two 32-bit words, the low one
        // in x. The KHR mask is already a uvec4, which is why the two branches return different
        // vector sizes.
        return {"unpackUint2x32(gl_SubGroup" + condition + "MaskARB)", AggregateType::Vector2 | AggregateType::U32};
    }
    return {"gl_Subgroup" + condition + "Mask", AggregateType::Vector4 | AggregateType::U32};
}

IoMap::Variable IoMap::GetSubgroupInvocationIdVariableName(bool supportsShaderBallot) {
    return {supportsShaderBallot ? "gl_SubGroupInvocationARB" : "gl_SubgroupInvocationID", AggregateType::U32};
}

IoMap::Variable IoMap::GetUserDefinedVariableName(const Translation::ShaderDefinitions& definitions, int location,
                                                  int component, bool isOutput, bool isPerPatch) {
    // The patch prefix wins over the direction, so isOutput doesn't alter the name of a per-patch
    // variable. It still takes part in the choice of type below.
    std::string prefix = isPerPatch ? "patch_attr_" : isOutput ? "out_attr" : "in_attr";
    if (location < 0) return {prefix, definitions.GetUserDefinedType(0, isOutput)};
    std::string name = prefix + std::to_string(location);
    // A component that transform feedback captures alone is a variable of its own and needs a
    // suffix: location 3, component 1 gives "out_attr3_y". The returned type is still the one of
    // the location.
    if (definitions.HasTransformFeedbackOutputs(isOutput) &&
        definitions.GetTransformFeedbackOutputComponents(location, component) == 1) {
        name += "_";
        // The mask keeps the index within the four letters, so component 5 would select "y".
        name += "xyzw"[component & 3];
    }
    return {name, definitions.GetUserDefinedType(location, isOutput)};
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
