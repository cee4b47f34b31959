// The render harness itself: it reads the declarations it builds its stages from, and it sees a
// shader that computes something else, stage by stage, in the picture, the records or the counts.
#include "common/GraphicsRun.h"
#include "common/VkGraphics.h"
#include "RenderKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Kestrov::Testing;
using namespace RenderTests;

// The text is no valid shader: it mixes geometry inputs, fragment outputs and a uniform block, so
// one parse meets many forms of declaration. It only has to be read as text, never compiled.
TEST(RenderHarness, ReadsTheDeclarationsOfAStage) {
    StageInterface s = ParseStageInterface(R"(#version 450
// layout(location = 9) in vec4 commentedOut;
layout(triangles) in;
layout(triangle_strip, max_vertices = 4) out;
layout(location = 0) in vec4 gColor[];
layout(location = 1) in float gSize [];
layout(std140, binding = 0) uniform Camera { mat4 proj; } cam;
layout(location = 2) noperspective out vec3 fBary;
layout(location = 0) flat out ivec2 fIds;
layout(location = 1) centroid out uvec4 fMask;
out gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[3]; };
void main() { gl_PrimitiveID = gl_PrimitiveIDIn; if (gl_PointSize == 1.0) return; }
)");
    EXPECT_EQ(s.InputPrimitive, "triangles");
    EXPECT_EQ(s.OutputPrimitive, "triangle_strip");
    // Taken from the array size in the redeclared gl_PerVertex block, not from any write to
    // gl_ClipDistance.
    EXPECT_EQ(s.ClipDistances, 3);
    // The assignment's right-hand side, gl_PrimitiveIDIn, begins with the same letters, so only
    // the name left of the = may count.
    EXPECT_TRUE(s.WritesPrimitiveId);
    EXPECT_FALSE(s.WritesPointSize); // compared, not written
    // Three would mean that the commented-out declaration at location 9 was read. The uniform
    // block has a binding and no location, and is not an input either.
    ASSERT_EQ(s.Inputs.size(), 2u);
    EXPECT_EQ(s.Inputs[0].Name, "gColor");
    EXPECT_TRUE(s.Inputs[0].Arrayed);
    EXPECT_EQ(s.Inputs[1].Components, 1);
    // The source has a space between gSize and its brackets, which must not hide the array.
    EXPECT_TRUE(s.Inputs[1].Arrayed);
    ASSERT_EQ(s.Outputs.size(), 3u); // by location
    // Declared second but at location 0, so it comes before fMask (1) and fBary (2), which was
    // declared first.
    EXPECT_EQ(s.Outputs[0].Name, "fIds");
    EXPECT_EQ(s.Outputs[0].Kind, ScalarKind::Int);
    EXPECT_EQ(s.Outputs[0].Interp, Interpolation::Flat);
    EXPECT_EQ(s.Outputs[1].Kind, ScalarKind::Uint);
    EXPECT_EQ(s.Outputs[1].Interp, Interpolation::Centroid);
    EXPECT_EQ(s.Outputs[2].Components, 3);
    EXPECT_EQ(s.Outputs[2].Interp, Interpolation::NoPerspective);

    StageInterface t = ParseStageInterface(R"(#version 450
layout(vertices = 4) out;
layout(location = 1) patch out vec4 eEdge;
layout(location = 0) out vec3 ePos[];
void main() {}
)");
    EXPECT_EQ(t.PatchVertices, 4);
    // A tessellation control stage declares a vertex count on its out layout and no primitive, so
    // the string stays empty.
    EXPECT_EQ(t.OutputPrimitive, "");
    ASSERT_EQ(t.Outputs.size(), 2u);
    // ePos, at location 0, is declared after the patch output eEdge at location 1; sorting puts it
    // first.
    EXPECT_FALSE(t.Outputs[0].Patch);
    EXPECT_TRUE(t.Outputs[1].Patch);

    // A mat4 takes four locations, one for each column; the parser refuses it instead of recording
    // a single output.
    EXPECT_THROW(ParseStageInterface("layout(location = 0) out mat4 m;"), std::runtime_error);
}

TEST(RenderHarness, SpellsGlslForVulkanAsOpenGlMeantIt) {
    std::string source = VulkanGlsl("#version 450\nvoid main() { int v = gl_VertexID + gl_InstanceID; int w = my_gl_VertexID; }\n");
    // Vulkan's gl_InstanceIndex counts from the draw's first instance, while OpenGL's
    // gl_InstanceID starts at 0, so the base is subtracted: with first instance 5, the second
    // instance gives 6 - 5 = 1. The parentheses keep the difference whole inside a larger
    // expression.
    EXPECT_NE(source.find("gl_VertexIndex + (gl_InstanceIndex - gl_BaseInstanceARB)"), std::string::npos) << source;
    // Only whole identifiers are replaced; a longer name that ends in gl_VertexID keeps its
    // spelling.
    EXPECT_NE(source.find("my_gl_VertexID"), std::string::npos) << source;
    // gl_BaseInstanceARB is declared by this extension, so the rewritten text would not compile
    // without it.
    EXPECT_NE(source.find("#extension GL_ARB_shader_draw_parameters : require"), std::string::npos) << source;
}

// A shader and one that computes a little else: the harness tells them apart.
struct Perturbation {
    // Also the source of the test's name, so two entries may not differ in punctuation alone.
    const char* What;
    GraphicsStage Stage;
    const char* Source;
    // Keeps the interface declarations of Source, so that a difference comes from what is computed
    // and not from how the stages link.
    const char* Other;
    // Only the point size entry sets this, because gl_PointSize has an effect only where points
    // are drawn.
    VkPrimitiveTopology Topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
};

// Some entries change a single element: vertex 7, primitive 5 or patch 1. They are seen only if
// the draw has at least eight vertices, six primitives or two patches. The last-bit entry turns
// 1.0 (0x3F800000) into 0x3F800001, which a comparison with a tolerance or an 8-bit picture would
// miss.
const Perturbation Perturbations[] = {
    {"a fragment output component", GraphicsStage::Fragment, R"(#version 450
layout(location = 0) in vec4 v;
layout(location = 0) out vec4 o;
void main() { o = v; }
)",
     R"(#version 450
layout(location = 0) in vec4 v;
layout(location = 0) out vec4 o;
void main() { o = vec4(v.xyz, v.w + 1e-6); }
)"},
    {"a varying off by its last bit", GraphicsStage::Vertex, R"(#version 450
layout(location = 0) in vec4 p;
layout(location = 1) in vec4 a;
layout(location = 0) out vec4 v;
void main() { gl_Position = p; v = a; }
)",
     R"(#version 450
layout(location = 0) in vec4 p;
layout(location = 1) in vec4 a;
layout(location = 0) out vec4 v;
void main() { gl_Position = p; v = vec4(a.x, uintBitsToFloat(floatBitsToUint(a.y) ^ 1u), a.zw); }
)"},
    {"a point size", GraphicsStage::Vertex, R"(#version 450
layout(location = 0) in vec4 p;
void main() { gl_Position = p; gl_PointSize = 3.0; }
)",
     R"(#version 450
layout(location = 0) in vec4 p;
void main() { gl_Position = p; gl_PointSize = 3.0 + float(gl_VertexIndex == 7); }
)",
     VK_PRIMITIVE_TOPOLOGY_POINT_LIST},
    {"one primitive fewer", GraphicsStage::Geometry, R"(#version 450
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
void main() { for (int i = 0; i < 3; i++) { gl_Position = gl_in[i].gl_Position; EmitVertex(); } }
)",
     R"(#version 450
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
void main() { if (gl_PrimitiveIDIn == 5) return; for (int i = 0; i < 3; i++) { gl_Position = gl_in[i].gl_Position; EmitVertex(); } }
)"},
    {"a tessellation level", GraphicsStage::TessControl, R"(#version 450
layout(vertices = 3) out;
layout(location = 0) in vec4 c[];
layout(location = 0) out vec4 e[];
void main() {
    e[gl_InvocationID] = c[gl_InvocationID];
    gl_TessLevelOuter[0] = 2.0; gl_TessLevelOuter[1] = 2.0; gl_TessLevelOuter[2] = 2.0; gl_TessLevelInner[0] = 2.0;
}
)",
     R"(#version 450
layout(vertices = 3) out;
layout(location = 0) in vec4 c[];
layout(location = 0) out vec4 e[];
void main() {
    e[gl_InvocationID] = c[gl_InvocationID];
    gl_TessLevelOuter[0] = 2.0; gl_TessLevelOuter[1] = 2.0; gl_TessLevelOuter[2] = 2.0;
    gl_TessLevelInner[0] = gl_PrimitiveID == 1 ? 3.0 : 2.0;
}
)"},
    {"a per-patch value", GraphicsStage::TessEvaluation, R"(#version 450
layout(triangles, equal_spacing, ccw) in;
layout(location = 1) patch in vec4 q;
layout(location = 0) out vec4 f;
void main() { gl_Position = vec4(gl_TessCoord.xy * 1.5 - 0.75, 0.5, 1.0); f = q; }
)",
     R"(#version 450
layout(triangles, equal_spacing, ccw) in;
layout(location = 1) patch in vec4 q;
layout(location = 0) out vec4 f;
void main() { gl_Position = vec4(gl_TessCoord.xy * 1.5 - 0.75, 0.5, 1.0); f = q.yxzw; }
)"},
};

class PerturbationTest : public ::testing::TestWithParam<Perturbation> {};

// The usual sense of a comparison is turned round: CompareGlslSpellings returns the differences it
// found, and an empty result fails the test.
TEST_P(PerturbationTest, IsSeen) {
    const Perturbation& p = GetParam();
    RenderCase c;
    c.Name = p.What;
    c.Stage = p.Stage;
    c.Source = p.Source;
    c.Topology = p.Topology;
    KESTROV_VK_GRAPHICS_OR_SKIP(runner);
    EXPECT_FALSE(CompareGlslSpellings(*runner, c, p.Other).empty()) << p.What << ": not seen";
}

INSTANTIATE_TEST_SUITE_P(Stages, PerturbationTest, ::testing::ValuesIn(Perturbations),
                         [](const ::testing::TestParamInfo<Perturbation>& info) {
                             std::string name;
                             // googletest accepts only letters, digits and underscores here, so "a
                             // per-patch value" becomes a_per_patch_value.
                             for (const char* c = info.param.What; *c != 0; c++) name += std::isalnum(*c) ? *c : '_';
                             return name;
                         });

// Every draw goes through the Vulkan validation layer, and what it reports fails that draw, not a
// later one: a storage buffer bound as a uniform buffer, which lavapipe would draw without a word.
TEST(RenderHarness, ValidationErrorsFailTheDrawThatMadeThem) {
    KESTROV_VK_GRAPHICS_OR_SKIP(runner);
    DrawDescription draw;
    // Without vertex buffers, the three indices give (-1, -1), (3, -1) and (-1, 3), a triangle
    // that covers the whole viewport, so no texel keeps its clear value.
    draw.Shaders.push_back({VK_SHADER_STAGE_VERTEX_BIT, CompileChecked(R"(#version 450
void main() { gl_Position = vec4(gl_VertexIndex == 1 ? 3.0 : -1.0, gl_VertexIndex == 2 ? 3.0 : -1.0, 0.5, 1.0); }
)",
                                                                       GraphicsStage::Vertex)});
    draw.Shaders.push_back({VK_SHADER_STAGE_FRAGMENT_BIT, CompileChecked(R"(#version 450
layout(std430, binding = 0) buffer Values { vec4 color; } values;
layout(location = 0) out vec4 o;
void main() { o = values.color; }
)",
                                                                         GraphicsStage::Fragment)});
    draw.VertexCount = 3;
    draw.Width = 4;
    draw.Height = 4;
    draw.Colors.push_back(ColorTarget{});
    // Each value is a sum of few powers of two and exact as a float, so the texels can be compared
    // for equality below.
    const float color[] = {0.25f, 0.5f, 0.75f, 1.0f};
    draw.Buffers.push_back({0, 0, VkBufferKind::Uniform, ToBytes<float>(color)});
    // The draw must throw; reaching the line after it is the failure.
    try {
        runner->Draw(draw);
        ADD_FAILURE() << "a storage buffer bound as a uniform buffer drew without an error";
    } catch (const std::runtime_error& failure) {
        std::string text = failure.what();
        // Draw may throw std::runtime_error for other reasons, so the text has to show that the
        // layer was the cause.
        EXPECT_NE(text.find("the Vulkan validation layer reported"), std::string::npos) << text;
        EXPECT_NE(text.find("VUID-"), std::string::npos) << text;
    }

    // Only the buffer's kind changes, and the runner is the same. Had the first draw's messages
    // been kept, this draw would throw and fail the test.
    draw.Buffers[0].Kind = VkBufferKind::Storage;
    DrawResult drawn = runner->Draw(draw);
    ASSERT_EQ(drawn.Colors.size(), 1u);
    std::vector<float> texels = FromBytes<float>(drawn.Colors[0]);
    // 4 x 4 texels of four floats, 64 in all; the loop indexes by this layout, so texels[6] is the
    // second texel's blue, 0.75.
    ASSERT_EQ(texels.size(), 4u * 4u * 4u);
    for (size_t i = 0; i < texels.size(); i++) EXPECT_EQ(texels[i], color[i % 4]) << "float " << i;
}

} // namespace
