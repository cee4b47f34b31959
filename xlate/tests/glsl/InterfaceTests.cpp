// Interface variables (user inputs and outputs, per-patch attributes, the dual-source pair and
// transform feedback) and the names and types that loads and stores of inputs and outputs use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Failures.h"
#include "GlslProgram.h"
#include "Shader/CodeGen/Glsl/IoMap.h"

namespace GlslTests {
namespace {

using Lines_t = std::vector<std::string>;
using Ast::IoDefinition;
using Glsl::IoMap;

// The interface lines: from the first "layout (location" (or "layout (xfb") line to the line
// before "void main()", empty lines included.
Lines_t Interface(const std::string& text) {
    // Keeps each line from the first interface declaration up to main. Once a match sets inside it
    // stays true, so blank separators and the body lines of a gl_PerVertex block are kept although
    // they match no prefix. Text with no matching line gives an empty list.
    Lines_t lines = Lines(text);
    Lines_t kept;
    bool inside = false;
    for (const std::string& line : lines) {
        if (line == "void main()") break;
        // rfind with position 0 can only match at the start of the line, so this is a prefix test.
        // The passthrough prefix is listed separately because its location does not come first,
        // and without it a leading passthrough input would be dropped from the result.
        if (line.rfind("layout (location", 0) == 0 || line.rfind("layout (passthrough, location", 0) == 0 ||
            line.rfind("layout (xfb", 0) == 0) {
            inside = true;
        }
        if (inside) kept.push_back(line);
    }
    // The frame's own empty line before the functions.
    if (!kept.empty()) kept.pop_back();
    return kept;
}

// Registers a variable as the translator would find it used. Generate reads these definitions on
// each call, so a test may add more between two calls. The component only matters in the transform
// feedback tests; the others leave it at 0.
void Define(GlslProgram& p, StorageKind kind, IoVariable variable, int location, int component = 0) {
    p.info.IoDefinitions.Add(IoDefinition(kind, variable, location, component));
}

// Defines locations in the order 2, 0, 1 and outputs in the order 1, 0, so the expected ascending
// lists can only come from sorting.
TEST(Interface, FragmentInputsSortedWithInterpolation) {
    GlslProgram p(ShaderStage::Fragment);
    // Location 0 flat, location 2 screen-linear (no perspective), location 1 perspective.
    p.definitions->ImapTypes[0] = Tr::ImapPixelType(0x01);
    p.definitions->ImapTypes[2] = Tr::ImapPixelType(0x0C);
    Define(p, StorageKind::Input, IoVariable::UserDefined, 2);
    Define(p, StorageKind::Input, IoVariable::UserDefined, 0);
    Define(p, StorageKind::Input, IoVariable::UserDefined, 1);
    // The fragment coordinate and the depth output are built-ins. They share location 0 with user
    // variables here, and the expected text shows that they add no declaration of their own.
    Define(p, StorageKind::Input, IoVariable::FragmentCoord, 0);
    Define(p, StorageKind::Output, IoVariable::FragmentOutputColor, 1);
    Define(p, StorageKind::Output, IoVariable::FragmentOutputColor, 0);
    Define(p, StorageKind::Output, IoVariable::FragmentOutputDepth, 0);
    // The output type belongs to the location: slot 1 becomes ivec4 while the untouched slot 0
    // stays vec4.
    p.definitions->GraphicsState.FragmentOutputTypes[1] = Sh::AttributeType::Sint;
    // Each group of declarations ends with its own blank line, which is why an empty string
    // follows the inputs and another closes the list. The frame's extra blank line has already
    // been removed by Interface.
    EXPECT_EQ(Interface(p.Generate()),
              (Lines_t{"layout (location = 0) flat in vec4 in_attr0;",
                       "layout (location = 1) in vec4 in_attr1;",
                       "layout (location = 2) noperspective in vec4 in_attr2;",
                       "",
                       "layout (location = 0) out vec4 out_attr0;",
                       "layout (location = 1) out ivec4 out_attr1;",
                       ""}));
}

TEST(Interface, DualSourceBlending) {
    Sh::GpuGraphicsState state;
    state.DualSourceBlend = true;
    GlslProgram two(ShaderStage::Fragment, state);
    // With dual-source blending, colours 0 and 1 both sit at location 0 and differ only in index,
    // while the variable names keep the numbers 0 and 1. The pair is defined in reverse order to
    // show that index follows the colour number, not the order of definition.
    Define(two, StorageKind::Output, IoVariable::FragmentOutputColor, 1);
    Define(two, StorageKind::Output, IoVariable::FragmentOutputColor, 0);
    // No empty string closes this list: the pair alone writes no blank line of its own, unlike the
    // ordinary outputs in the next check.
    EXPECT_EQ(Interface(two.Generate()), (Lines_t{"layout (location = 0, index = 0) out vec4 out_attr0;",
                                                 "layout (location = 0, index = 1) out vec4 out_attr1;"}));
    // A further colour on the same program keeps its own location 2 and gets no index. It is
    // written after the pair and brings back the group's closing blank line.
    Define(two, StorageKind::Output, IoVariable::FragmentOutputColor, 2);
    EXPECT_EQ(Interface(two.Generate()),
              (Lines_t{"layout (location = 0, index = 0) out vec4 out_attr0;",
                       "layout (location = 0, index = 1) out vec4 out_attr1;",
                       "layout (location = 2) out vec4 out_attr2;", ""}));
}

TEST(Interface, VertexAttributesAndOutputs) {
    // Attribute types are set by location, so location 1 reads as ivec4, location 3 as uvec4 and
    // location 0 keeps the default vec4. Location 2 is never defined and must leave a gap rather
    // than shift location 3.
    Sh::GpuGraphicsState state;
    state.AttributeTypes[1] = Sh::AttributeType::Sint;
    state.AttributeTypes[3] = Sh::AttributeType::Uint;
    GlslProgram p(ShaderStage::Vertex, state);
    Define(p, StorageKind::Input, IoVariable::UserDefined, 3);
    Define(p, StorageKind::Input, IoVariable::UserDefined, 1);
    Define(p, StorageKind::Input, IoVariable::UserDefined, 0);
    Define(p, StorageKind::Output, IoVariable::UserDefined, 1);
    Define(p, StorageKind::Output, IoVariable::UserDefined, 0);
    Define(p, StorageKind::Output, IoVariable::Position, 0);
    Lines_t expected = {"layout (location = 0) in vec4 in_attr0;", "layout (location = 1) in ivec4 in_attr1;",
                        "layout (location = 3) in uvec4 in_attr3;", "",
                        "layout (location = 0) out vec4 out_attr0;", "layout (location = 1) out vec4 out_attr1;", ""};
    EXPECT_EQ(Interface(p.Generate()), expected);
    // Capabilities are read again by the next Generate, so the same program can be checked with
    // the flag off and then on.
    p.Capabilities().ReducedPrecision = true;
    // Entry 4 is the out_attr0 line, after three inputs and a blank. Only location 0 gains
    // invariant; entry 5, out_attr1, must stay as it was.
    expected[4] = "layout (location = 0) invariant out vec4 out_attr0;";
    EXPECT_EQ(Interface(p.Generate()), expected);
}

// With indexing on, a single 16-element array at location 0 replaces the separate variables,
// whatever locations were defined: input 3 and output 1 leave no line of their own. Geometry
// inputs have an outer unsized dimension for the vertex, but the output does not.
TEST(Interface, IndexedAttributesAreArrays) {
    GlslProgram geometry(ShaderStage::Geometry);
    geometry.definitions->InputIndexing = true;
    geometry.definitions->OutputIndexing = true;
    Define(geometry, StorageKind::Input, IoVariable::UserDefined, 3);
    Define(geometry, StorageKind::Output, IoVariable::UserDefined, 1);
    EXPECT_EQ(Interface(geometry.Generate()),
              (Lines_t{"layout (location = 0) in vec4 in_attr[][16];", "",
                       "layout (location = 0) out vec4 out_attr[16];", ""}));
    // Nothing is defined here, yet the array is declared, so the indexing flag alone is enough.
    // Output indexing stays off and no output array appears.
    GlslProgram evaluation(ShaderStage::TessellationEvaluation);
    evaluation.definitions->InputIndexing = true;
    EXPECT_EQ(Interface(evaluation.Generate()), (Lines_t{"layout (location = 0) in vec4 in_attr[16];", ""}));
}

TEST(Interface, TessellationAndGeometryArraysPerVertex) {
    GlslProgram control(ShaderStage::TessellationControl, {}, 3);
    Define(control, StorageKind::Input, IoVariable::UserDefined, 0);
    Define(control, StorageKind::Output, IoVariable::UserDefined, 2);
    Define(control, StorageKind::OutputPerPatch, IoVariable::UserDefined, 3);
    Define(control, StorageKind::OutputPerPatch, IoVariable::UserDefined, 1);
    // Maps a per-patch attribute number to the layout location it is given. Attribute 3 moves to
    // location 1 and attribute 1 to location 0, while the names patch_attr_3 and patch_attr_1 keep
    // the original numbers.
    control.usage.PerPatchAttributeLocations = std::map<int, int>{{1, 0}, {3, 1}};
    EXPECT_EQ(Interface(control.Generate()),
              (Lines_t{"layout (location = 0) in vec4 in_attr0[];", "",
                       "layout (location = 2) out vec4 out_attr2[];", "",
                       "layout (location = 1) patch out vec4 patch_attr_3;",
                       "layout (location = 0) patch out vec4 patch_attr_1;", ""}));

    GlslProgram evaluation(ShaderStage::TessellationEvaluation);
    Define(evaluation, StorageKind::InputPerPatch, IoVariable::UserDefined, 2);
    Define(evaluation, StorageKind::InputPerPatch, IoVariable::UserDefined, 0);
    Define(evaluation, StorageKind::Output, IoVariable::UserDefined, 0);
    // Attribute 0 has no entry and is declared at location 0, its own number, while attribute 2
    // moves to 5. The order also differs from the control shader: there 3 comes before 1, here 0
    // comes before 2, although both define the higher number first.
    evaluation.usage.PerPatchAttributeLocations = std::map<int, int>{{2, 5}};
    EXPECT_EQ(Interface(evaluation.Generate()),
              (Lines_t{"layout (location = 0) out vec4 out_attr0;", "",
                       "layout (location = 0) patch in vec4 patch_attr_0;",
                       "layout (location = 5) patch in vec4 patch_attr_2;", ""}));

    GlslProgram geometry(ShaderStage::Geometry, {}, 1, Sh::OutputTopology::TriangleStrip, 3, nullptr, true);
    // A bit mask by location: 1 << 1 sets bit 1, so location 1 is declared passthrough and
    // location 2 keeps the plain layout.
    geometry.usage.PassthroughAttributes = 1 << 1;
    Define(geometry, StorageKind::Input, IoVariable::UserDefined, 1);
    Define(geometry, StorageKind::Input, IoVariable::UserDefined, 2);
    EXPECT_EQ(Interface(geometry.Generate()),
              (Lines_t{"layout (passthrough, location = 1) in vec4 in_attr1[];",
                       "layout (location = 2) in vec4 in_attr2[];", ""}));
}

TEST(Interface, TransformFeedback) {
    // Location 1: only x captured; location 2: all four components at consecutive offsets;
    // location 3: none; the position's x component (entry 28) captured.
    std::vector<Tr::TransformFeedbackOutput> outputs(256);
    // The fields are enabled, buffer, offset and stride, as the expected qualifiers show.
    outputs[28] = {true, 0, 0, 32};
    // User attributes start at entry 32 with four entries per location, so the index is 32 + 4 *
    // location + component. Location 1, x is entry 36.
    outputs[32 + 4 * 1 + 0] = {true, 0, 16, 32};
    // Fills entries 40 to 43 with offsets 0, 4, 8 and 12 in buffer 1. Because the four components
    // are adjacent in one buffer, they can be declared as a single vec4 with offset 0.
    for (int c = 0; c < 4; c++) outputs[32 + 4 * 2 + c] = {true, 1, 4 * c, 16};
    for (ShaderStage stage : {ShaderStage::Vertex, ShaderStage::TessellationControl}) {
        GlslProgram p(stage, {}, 1, Sh::OutputTopology::TriangleStrip, 3, &outputs);
        // Only component 0 of each location is defined. Location 2 still becomes a whole vec4
        // because its capture is contiguous, while locations 1 and 3 are split into a float named
        // after the component. Location 3 has no capture and so no xfb qualifiers.
        Define(p, StorageKind::Output, IoVariable::UserDefined, 1, 0);
        Define(p, StorageKind::Output, IoVariable::UserDefined, 2, 0);
        Define(p, StorageKind::Output, IoVariable::UserDefined, 3, 0);
        // Tessellation control outputs are arrays over the patch vertices, so the same
        // declarations gain a suffix there; the vertex stage has none.
        std::string array = stage == ShaderStage::TessellationControl ? "[]" : "";
        // Position is never defined as an output here; the captured entry 28 alone brings in the
        // redeclared gl_PerVertex block. GLSL cannot capture x by itself from gl_Position, so the
        // block declares the full vec4 at offset 0.
        EXPECT_EQ(Interface(p.Generate()),
                  (Lines_t{"layout (location = 1, component = 0, xfb_buffer = 0, xfb_offset = 16, xfb_stride = 32) "
                           "out float out_attr1_x" + array + ";",
                           "layout (location = 2, xfb_buffer = 1, xfb_offset = 0, xfb_stride = 16) out vec4 "
                           "out_attr2" + array + ";",
                           "layout (location = 3, component = 0) out float out_attr3_x" + array + ";", "",
                           "layout (xfb_buffer = 0, xfb_offset = 0, xfb_stride = 32) out gl_PerVertex", "{",
                           "    vec4 gl_Position;",
                           stage == ShaderStage::TessellationControl ? "} gl_out[];" : "};"}));
    }

    // A fragment shader reads the captured components as its own variables and writes no block.
    GlslProgram fragment(ShaderStage::Fragment, {}, 1, Sh::OutputTopology::TriangleStrip, 3, &outputs);
    // The inputs must be split the same way as the outputs of the stage before, or the two
    // interfaces would not match: x of location 1 is a float and location 2 a vec4.
    Define(fragment, StorageKind::Input, IoVariable::UserDefined, 1, 0);
    Define(fragment, StorageKind::Input, IoVariable::UserDefined, 2, 0);
    std::string text = fragment.Generate();
    EXPECT_EQ(Interface(text), (Lines_t{"layout (location = 1, component = 0) in float in_attr1_x;",
                                        "layout (location = 2) in vec4 in_attr2;", ""}));
    // Searches the whole text, since Interface would miss a block written before the first layout
    // line.
    EXPECT_EQ(text.find("gl_PerVertex"), std::string::npos);
}

TEST(IoVariables, NamesAndTypes) {
    GlslProgram vertex(ShaderStage::Vertex);
    GlslProgram geometry(ShaderStage::Geometry);
    GlslProgram fragment(ShaderStage::Fragment);
    // Makes colour output 0 unsigned, which is why the out_attr0 rows below expect U32 instead of
    // FP32.
    fragment.definitions->GraphicsState.FragmentOutputTypes[0] = Sh::AttributeType::Uint;
    auto capabilities = PipelineCapabilities();
    auto noBallot = PipelineCapabilities();
    noBallot.SupportsShaderBallot = false;
    const AggregateType V4F = AggregateType::Vector4 | AggregateType::FP32;
    struct Case {
        // Points into the programs above, which own the definitions and must outlive the table.
        const Tr::ShaderDefinitions* Definitions;
        bool Ballot;
        IoVariable Variable;
        int Location;
        bool IsOutput;
        const char* Name;
        AggregateType Type;
    };
    // Ballot picks the capability set: the ARB mask is 64 bits wide and is unpacked to two words,
    // while the subgroup extension gives four. Location -1 names the whole indexed array, hence
    // in_attr without a number. Geometry reads gl_PrimitiveIDIn but writes gl_PrimitiveID. Invalid
    // and the out-of-range value 99 must return an empty name and the Invalid type, not throw.
    const Case cases[] = {
        {vertex.definitions.get(), true, IoVariable::Position, 0, true, "gl_Position", V4F},
        {fragment.definitions.get(), true, IoVariable::PrimitiveId, 0, false, "gl_PrimitiveID", AggregateType::S32},
        {geometry.definitions.get(), true, IoVariable::PrimitiveId, 0, false, "gl_PrimitiveIDIn", AggregateType::S32},
        {geometry.definitions.get(), true, IoVariable::PrimitiveId, 0, true, "gl_PrimitiveID", AggregateType::S32},
        {fragment.definitions.get(), true, IoVariable::SubgroupLtMask, 0, false,
         "unpackUint2x32(gl_SubGroupLtMaskARB)", AggregateType::Vector2 | AggregateType::U32},
        {fragment.definitions.get(), false, IoVariable::SubgroupLtMask, 0, false, "gl_SubgroupLtMask",
         AggregateType::Vector4 | AggregateType::U32},
        {fragment.definitions.get(), true, IoVariable::SubgroupLaneId, 0, false, "gl_SubGroupInvocationARB",
         AggregateType::U32},
        {fragment.definitions.get(), false, IoVariable::SubgroupLaneId, 0, false, "gl_SubgroupInvocationID",
         AggregateType::U32},
        {fragment.definitions.get(), true, IoVariable::FragmentOutputColor, 0, true, "out_attr0",
         AggregateType::Vector4 | AggregateType::U32},
        {fragment.definitions.get(), true, IoVariable::FragmentOutputColor, -1, true, "out_attr",
         AggregateType::Vector4 | AggregateType::U32},
        {vertex.definitions.get(), true, IoVariable::UserDefined, 2, true, "out_attr2", V4F},
        {vertex.definitions.get(), true, IoVariable::UserDefined, 3, false, "in_attr3", V4F},
        {vertex.definitions.get(), true, IoVariable::UserDefined, -1, false, "in_attr", V4F},
        {vertex.definitions.get(), true, IoVariable::ClipDistance, 0, true, "gl_ClipDistance",
         AggregateType::Array | AggregateType::FP32},
        {vertex.definitions.get(), true, IoVariable::FrontFacing, 0, false, "gl_FrontFacing", AggregateType::Bool},
        {vertex.definitions.get(), true, IoVariable::GlobalId, 0, false, "gl_GlobalInvocationID",
         AggregateType::Vector3 | AggregateType::U32},
        {vertex.definitions.get(), true, IoVariable::Invalid, 0, false, "", AggregateType::Invalid},
        {vertex.definitions.get(), true, static_cast<IoVariable>(99), 0, false, "", AggregateType::Invalid},
    };
    for (const Case& c : cases) {
        IoMap::Variable variable = IoMap::GetGlslVariable(*c.Definitions, c.Ballot ? capabilities : noBallot,
                                                          c.Variable, c.Location, 0, c.IsOutput, false);
        EXPECT_EQ(variable.first, c.Name);
        EXPECT_EQ(variable.second, c.Type) << c.Name;
    }
    // The last argument selects the per-patch name; with it false, the same lookup gives names of
    // the in_attr form.
    EXPECT_EQ(IoMap::GetGlslVariable(*vertex.definitions, capabilities, IoVariable::UserDefined, 1, 0, false, true)
                  .first,
              "patch_attr_1");
    // A location that is too large throws, unlike an unknown variable, which yields an empty
    // result. Colour outputs reject 8 and user attributes reject 32.
    EXPECT_THROW(IoMap::GetGlslVariable(*fragment.definitions, capabilities, IoVariable::FragmentOutputColor, 8, 0,
                                        true, false),
                 Kestrov::IndexOutOfRangeException);
    EXPECT_THROW(IoMap::GetGlslVariable(*vertex.definitions, capabilities, IoVariable::UserDefined, 32, 0, false,
                                        false),
                 Kestrov::IndexOutOfRangeException);

    // Transform feedback of component 1 of location 2 alone names the component variable.
    std::vector<Tr::TransformFeedbackOutput> outputs(256);
    // Entry 41 is location 2, component 1. A lone captured component cannot be merged into a
    // vector, so the lookup must return the name with the _y suffix that the split declaration
    // uses.
    outputs[32 + 4 * 2 + 1] = {true, 0, 8, 16};
    GlslProgram captured(ShaderStage::Vertex, {}, 1, Sh::OutputTopology::TriangleStrip, 3, &outputs);
    EXPECT_EQ(IoMap::GetGlslVariable(*captured.definitions, capabilities, IoVariable::UserDefined, 2, 1, true, false)
                  .first,
              "out_attr2_y");
}

TEST(IoVariables, PerVertexBuiltIns) {
    struct Case {
        ShaderStage Stage;
        IoVariable Variable;
        bool IsOutput;
        bool PerVertex;
    };
    // Per-vertex means the built-in is reached through gl_in or gl_out. That holds for inputs of
    // the geometry and tessellation stages, but for outputs only in tessellation control, where
    // each invocation writes its own array element. PrimitiveId is false even as a geometry input,
    // because it belongs to the primitive and not to a vertex.
    const Case cases[] = {
        {ShaderStage::Vertex, IoVariable::Position, true, false},
        {ShaderStage::Geometry, IoVariable::Position, false, true},
        {ShaderStage::Geometry, IoVariable::Position, true, false},
        {ShaderStage::TessellationControl, IoVariable::Position, true, true},
        {ShaderStage::TessellationEvaluation, IoVariable::PointSize, false, true},
        {ShaderStage::TessellationEvaluation, IoVariable::PointSize, true, false},
        {ShaderStage::TessellationControl, IoVariable::ClipDistance, false, true},
        {ShaderStage::Geometry, IoVariable::PrimitiveId, false, false},
        {ShaderStage::Fragment, IoVariable::Layer, false, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IoMap::IsPerVertexBuiltIn(c.Stage, c.Variable, c.IsOutput), c.PerVertex);
}

} // namespace
} // namespace GlslTests
