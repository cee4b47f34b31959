#pragma once
// Renders a translated graphics shader and the GLSL it was compiled from, offscreen on the CPU
// Vulkan driver, in two pipelines that differ only in the stage under test, and compares what they
// draw. The translated module comes from either back end (BackEnds.h): the GLSL back end's text,
// compiled, declares the bindings and varyings that the SPIR-V back end's module does, and both
// come with the result file that the job runner writes.
//
// The other stages are small GLSL stages of the harness, made here from the declarations of the
// stage under test:
// - a vertex shader that feeds the next stage's inputs at their locations from vertex attributes
//   (the position from one more attribute);
// - a fragment shader that writes every varying of the stage before it into a colour target of its
//   own, gl_FragCoord into another and gl_PrimitiveID and gl_FrontFacing into a third;
// - for a tessellation evaluation shader under test, a control shader with fixed levels that
//   passes the control points through; for a control shader under test, an evaluation shader that
//   places each patch in a cell of the target and records every control point's outputs, the
//   per-patch outputs and the levels in a storage buffer;
// - for a vertex or evaluation shader under test, a second draw whose geometry shader records every
//   primitive that reaches it (position, point size, clip distances and varyings of each vertex)
//   in a storage buffer and passes it on unchanged (the first draw has no geometry shader, so that
//   its picture is the stage's own).
// The targets, the depth target when the fragment shader writes depth, the storage buffers that
// the shader writes, the records and the primitive counts of the pipeline statistics are compared:
// integers exactly, floats with the case's tolerances (any NaN matches any NaN). A case whose GLSL
// draws or records nothing fails: it would pass whatever the translation did.
//
// The translated module declares every varying as four 32-bit floats; where a harness stage meets
// it, the harness declares the same and passes integers by their bits, so both pipelines carry the
// same bits.
//
// The translated module finds its resources as the compiled code expects them: uniform buffer N in
// constant buffer N + 2, storage buffer N by its address in constant buffer 0 (at the stage's
// resource block + 0xA0 + 16 N), draw parameters at the start of constant buffer 0, and the support
// buffer with render scales of 1, the viewport's size and inverse, and a point size of 1. The GLSL
// gets its uniform buffers, storage buffers, textures and storage images in set 0 at their bindings,
// each kind moved past the ones before it (GlslBindingShifts). The translated module's textures and
// images are found by their handles (90 + 2 N for texture binding N, 218 + 2 N for image binding N)
// in the result file. Harness buffers are in set HarnessSet. Bindings and sets are kept without
// gaps: with a gap, lavapipe (Mesa 22.3) has lost the storage buffer writes of later stages.
#include "common/CorpusRun.h"
#include "common/GraphicsStages.h"
#include "common/VkGraphics.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrov::Testing {

// A uniform or storage buffer of the GLSL stage under test.
struct RenderBuffer {
    VkBufferKind Kind = VkBufferKind::Uniform;
    int Binding = 0;
    std::vector<uint8_t> Data;
    bool Output = false; // the stage writes it: its contents after the draw are compared
    // A written buffer of records that invocations append in the order they run: compared as a
    // set of records of this many words, leaving out the words listed (such as the append index).
    size_t RecordWords = 0;
    std::vector<size_t> UnorderedWords;
};

// A texture or storage image of the GLSL stage under test.
struct RenderImage {
    VkImageUse Use = VkImageUse::Sampled;
    int Binding = 0;
    VkImageData Image;
    VkSamplerState Sampler;
    bool Output = false; // a storage image the stage writes: its contents after the draw are compared
};

struct RenderCase {
    std::string Name;
    GraphicsStage Stage = GraphicsStage::Vertex;
    std::string Source; // the GLSL of the stage under test, as compiled for the GLSL side
    std::vector<RenderBuffer> Buffers;
    std::vector<uint8_t> C1; // the job's constant buffer 1
    std::vector<RenderImage> Images;

    uint32_t Width = 32;
    uint32_t Height = 32;
    // The scene: a grid of Grid x Grid cells of two triangles each, or its (Grid + 1)^2 corners as
    // points, or Patches patches; a vertex shader without vertex inputs draws VertexCount vertices.
    VkPrimitiveTopology Topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    uint32_t Grid = 4;
    uint32_t Patches = 6;
    int PatchVertices = 0; // control points of a patch for an evaluation shader; 0: those of its domain
    uint32_t VertexCount = 0;
    uint32_t InstanceCount = 1;
    uint32_t FirstVertex = 0;
    uint32_t FirstInstance = 0;
    uint32_t Seed = 1;
    // The vertex shader under test reads its first float input as a position: x and y on the grid,
    // z in [0.05, 0.95]; a four-component one also gets a w in [0.5, 2] by which x, y and z are
    // scaled. Other inputs get values in [-Spread, Spread] (floats), [IntMin, IntMax] (signed
    // integers) or anywhere (unsigned integers).
    float Spread = 2.0f;
    int IntMin = -1000;
    int IntMax = 1000;
    // The job declares the geometry shader's input as triangles (the graphics state it gives has no
    // other topology): the translated side draws each point of the scene as a triangle of three
    // copies of it, which a shader that reads vertex 0 alone sees as the point.
    bool TranslatedPointsAsTriangles = false;
    // The translation declares the other winding for tessellation (a fixed graphics state): the
    // recorded triangles are compared with their vertices in a canonical order.
    bool WindingMayDiffer = false;
    // The fragment shader's depth target: compare and clear value.
    std::optional<DepthTarget> Depth;
    // Tolerance of float values: at most Ulp representable values or Abs apart (interpolated values
    // near 0 keep the absolute error of the vertex values they come from, not their relative one).
    uint64_t Ulp = 0;
    double Abs = 0;
};

// One draw of a case with everything needed to compare it.
struct PlannedDraw {
    std::string What; // "image" or "recorded"
    DrawDescription Draw;
    std::vector<TargetCheck> Targets;
    // The storage buffers compared after the draw: index in Draw.Buffers, index in the case's buffers.
    // (Draw.Images are the case's images, in its order.)
    std::vector<std::pair<size_t, size_t>> Outputs;
    // Records of the harness: index in Draw.Buffers, the kind of each word of a record, the number
    // of words before the first vertex, the words per vertex, and whether records are counted by
    // the buffer's first word (appended in any order) or placed by primitive.
    std::optional<size_t> RecordBuffer;
    std::vector<ScalarKind> RecordWords;
    std::vector<bool> RecordCompared;
    size_t RecordHeader = 0;
    size_t VertexWords = 0;
    bool Appended = false;
    bool CompareDepth = false;
};

// The draws of one side: the image draw first, then, for vertex and evaluation shaders, the draw
// with the recording geometry shader. The harness stages are compiled here; the translated side
// binds its buffers and images from the result file, and misfits between the result file and the
// module are appended to faults.
std::vector<PlannedDraw> PlanDraws(const RenderCase& renderCase, Side side, std::span<const uint8_t> module,
                                   const ResultFile* result, std::vector<std::string>& faults);

// The differences between the two sides' results of one planned draw: first differing pixels with
// their coordinates, depth, record words, written buffer words and image texels, and primitive
// counts. Empty when they match.
std::vector<std::string> CompareDraws(const RenderCase& renderCase, const PlannedDraw& glslPlan,
                                      const DrawResult& glsl, const PlannedDraw& translatedPlan,
                                      const DrawResult& translated, size_t maxLines = 8);

// Renders both sides of a case and compares them. Returns the problems: faults of the translated
// module's bindings and every difference; empty when the pictures match. Throws std::runtime_error
// when the GLSL does not compile or a Vulkan call fails.
std::vector<std::string> RenderAndCompare(VkGraphicsRunner& runner, const RenderCase& renderCase,
                                          const Translated& translated);

// Renders the GLSL side twice, the second time with the given source: for showing that a
// difference comes from the driver or the compiler (two spellings of one computation that render
// differently). Returns the differences.
std::vector<std::string> CompareGlslSpellings(VkGraphicsRunner& runner, const RenderCase& renderCase,
                                              std::string_view otherSource);

// Where the GLSL side's storage buffers, textures and storage images begin.
BindingShifts GlslBindingShifts(const RenderCase& renderCase);

// Constant buffer 0 offsets of a graphics stage's resource block.
uint32_t ResourceBlockBase(GraphicsStage stage);

} // namespace Kestrov::Testing
