#pragma once
// The GLSL side of the render harness (GraphicsRun.h): what it reads from the declarations of a
// stage, how it compiles GLSL, and the small GLSL stages it writes around a stage under test.
//
// Where a harness stage meets the stage under test it declares the shared varyings as that stage
// does: on the GLSL side with the GLSL's types (a four-component vector of the kind where the
// harness writes them, a superset of what the stage reads), on the translated side as the
// translated module declares every varying, four 32-bit floats, with integers passed by their bits.
// Between harness stages varyings are four-component vectors of their kind.
#include "common/Glslang.h"
#include "common/ResultFile.h"
#include "common/VkGraphics.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Kestrov::Testing {

inline constexpr uint32_t HarnessSet = 1;

enum class GraphicsStage {
    Vertex,
    TessControl,
    TessEvaluation,
    Geometry,
    Fragment,
};

// The stage of a GLSL source file by its extension (".vert", ".tesc", ".tese", ".geom", ".frag").
std::optional<GraphicsStage> StageOfExtension(std::string_view extension);

VkShaderStageFlagBits VulkanStage(GraphicsStage stage);

// The translator's stage prefix of a result file ("vs", "tcs", ...).
const char* StageName(GraphicsStage stage);

enum class ScalarKind {
    Float,
    Int,
    Uint,
};

enum class Interpolation {
    Smooth,
    Flat,
    NoPerspective,
    Centroid,
};

// One located input or output of a GLSL stage.
struct Varying {
    int Location = 0;
    ScalarKind Kind = ScalarKind::Float;
    int Components = 4;
    Interpolation Interp = Interpolation::Smooth;
    bool Patch = false;
    bool Arrayed = false; // declared with [] or [N]: per vertex of a primitive or patch
    std::string Name;
};

// What the harness needs to know of a GLSL stage, read from its declarations.
struct StageInterface {
    std::vector<Varying> Inputs;
    std::vector<Varying> Outputs;
    int ClipDistances = 0;         // size of a redeclared gl_ClipDistance output
    bool WritesPointSize = false;
    bool WritesDepth = false;      // gl_FragDepth
    bool WritesPrimitiveId = false; // gl_PrimitiveID (a geometry shader)
    int PatchVertices = 0;         // layout(vertices = N) out
    std::string InputPrimitive;    // geometry: points, lines, triangles; evaluation: triangles, quads, isolines
    std::string OutputPrimitive;   // geometry: points, line_strip, triangle_strip
};

// Reads the declarations; throws std::runtime_error on a located declaration it cannot read.
StageInterface ParseStageInterface(std::string_view source);

// The source with every whole identifier `name` replaced.
std::string ReplaceIdentifier(std::string_view source, std::string_view name, std::string_view replacement);

// Compiles GLSL for Vulkan 1.1 as `glslangValidator -V` does (common/Glslang.h), bindings moved by
// the shifts: GLSL numbers uniform buffers, storage buffers, textures and storage images each from
// 0, but one descriptor binding holds one descriptor, so the compiled module has each kind moved up
// past the kinds before it. Throws std::runtime_error with the compiler's messages.
std::vector<uint8_t> CompileGlslStage(std::string_view source, GraphicsStage stage, const BindingShifts& shifts = {});

// The source as glslang compiles it for Vulkan with the meaning it had for OpenGL: gl_VertexID is
// gl_VertexIndex and gl_InstanceID is gl_InstanceIndex - gl_BaseInstance (for draws without an
// index buffer, as all here are).
std::string VulkanGlsl(std::string_view source);

// The position attribute of the harness's feeding vertex shader.
inline constexpr uint32_t PositionLocation = 15;
// Primitives a recording geometry shader keeps.
inline constexpr uint32_t RecordCapacity = 4096;

// The two sides of a case.
enum class Side {
    Glsl,
    Translated,
};

// One colour target as the comparison reads it.
struct TargetCheck {
    std::string What;
    ScalarKind Kind = ScalarKind::Float;
    int Components = 4; // the first ones are compared
};

struct CaptureLayout {
    std::vector<TargetCheck> Targets;
};

// A record of the harness: the kind of each word, whether it is compared (not for the padding of
// varyings of fewer than four components), the words before the first vertex and per vertex.
struct RecordLayout {
    std::vector<ScalarKind> Words;
    std::vector<bool> Compared;
    size_t Header = 0;
    size_t VertexWords = 0;
};

// The per-vertex and the per-patch varyings of a list.
std::vector<Varying> PerVertex(const std::vector<Varying>& varyings);
std::vector<Varying> PerPatch(const std::vector<Varying>& varyings);

// A vertex shader that feeds the next stage's per-vertex inputs from the vertex attributes at the
// same locations and the position from attribute PositionLocation; for points (pointSize > 0), a
// fixed size.
std::string FeedingVertexShader(const std::vector<Varying>& next, Side side, float pointSize = 0);

// A fragment shader that writes each varying of the stage before it into a target of its own,
// then gl_FragCoord, then (when asked) gl_PrimitiveID and gl_FrontFacing; the layout lists the
// targets.
std::string CaptureFragmentShader(const std::vector<Varying>& previous, Side side, bool primitiveId, bool frontFacing,
                                  CaptureLayout& layout);

// A geometry shader that appends each primitive it receives to the storage buffer at HarnessSet,
// binding 0 (a count, three words of padding, then records: the primitive id, then per vertex the
// position, the point size and clip distances when the stage before writes them, and the
// varyings), and passes the primitive on unchanged. Its input block has the members of the stage
// before's block of built-in outputs (previousBlock, as the module declares it).
std::string RecordingGeometryShader(const std::vector<Varying>& previous, std::span<const BuiltInMember> previousBlock,
                                    Side side, const std::string& primitive, int clipDistances, bool pointSize,
                                    RecordLayout& layout);

// A tessellation control shader for an evaluation shader under test: the control points pass
// through, the levels are fixed per patch, the per-patch inputs are made-up values of each patch.
std::string FeedingTessControlShader(const StageInterface& evaluation, int patchVertices, Side side);

// A tessellation evaluation shader for a control shader under test: each patch is placed in a cell
// of the target; every control point's outputs, the per-patch outputs and the levels are recorded
// at the patch's place in the storage buffer at HarnessSet, binding 0, and passed on to the
// fragment shader (the per-vertex floats interpolated) as the varyings passedOn lists.
std::string RecordingTessEvaluationShader(const StageInterface& control, Side side, uint32_t patches,
                                          RecordLayout& layout, std::vector<Varying>& passedOn);

// CompileGlslStage, and the module validated (every module the tests make must validate); throws
// std::runtime_error when it does not.
std::vector<uint8_t> CompileChecked(const std::string& source, GraphicsStage stage, const BindingShifts& shifts = {});

} // namespace Kestrov::Testing
