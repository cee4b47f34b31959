/*
 * Defines the variables as a macro list of names and numbers, from which the enum is generated, so
 * that a name and its value are written in one place.
 */
#pragma once
// The built-in or user variable that an input or output load or store names.
namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

// The numbers run from 0 to 41 without gaps. Invalid is 0, so a zero-initialised IoVariable names
// no variable.
#define KESTROV_IR_IO_VARIABLES(X) \
    X(Invalid, 0) \
    X(BackColorDiffuse, 1) \
    X(BackColorSpecular, 2) \
    X(BaseInstance, 3) \
    X(BaseVertex, 4) \
    X(ClipDistance, 5) \
    X(CtaId, 6) \
    X(DrawIndex, 7) \
    X(FogCoord, 8) \
    X(FragmentCoord, 9) \
    X(FragmentOutputColor, 10) \
    X(FragmentOutputDepth, 11) \
    X(FrontColorDiffuse, 12) \
    X(FrontColorSpecular, 13) \
    X(FrontFacing, 14) \
    X(GlobalId, 15) \
    X(InstanceId, 16) \
    X(InstanceIndex, 17) \
    X(InvocationId, 18) \
    X(Layer, 19) \
    X(PatchVertices, 20) \
    X(PointCoord, 21) \
    X(PointSize, 22) \
    X(Position, 23) \
    X(PrimitiveId, 24) \
    X(SubgroupEqMask, 25) \
    X(SubgroupGeMask, 26) \
    X(SubgroupGtMask, 27) \
    X(SubgroupLaneId, 28) \
    X(SubgroupLeMask, 29) \
    X(SubgroupLtMask, 30) \
    X(TessellationCoord, 31) \
    X(TessellationLevelInner, 32) \
    X(TessellationLevelOuter, 33) \
    X(TextureCoord, 34) \
    X(ThreadId, 35) \
    X(ThreadKill, 36) \
    X(UserDefined, 37) \
    X(VertexId, 38) \
    X(VertexIndex, 39) \
    X(ViewportIndex, 40) \
    X(ViewportMask, 41)

// The helper macro has the same name as the one in Instruction.h; each header undefines it right
// after use, so both can be included together.
enum class IoVariable : int {
#define KESTROV_X(name, value) name = value,
    KESTROV_IR_IO_VARIABLES(KESTROV_X)
#undef KESTROV_X
};

// Name of the variable, or nullptr for a value without one.
const char* IoVariableName(IoVariable variable);

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
