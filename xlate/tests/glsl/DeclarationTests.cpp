// The program header: version and extension lines by stage and host, resources, stage layouts,
// interface variables, fragment layout lines and the helper sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/EmbeddedResources.h"
#include "GlslProgram.h"
#include "Shader/CodeGen/Glsl/Declarations.h"

namespace GlslTests {
namespace {

using Lines_t = std::vector<std::string>;
using Kestrov::Common::EmbeddedResources;

// The lines from the first that starts with prefix, count of them.
Lines_t LinesFrom(const std::string& text, const std::string& prefix, size_t count) {
    // The text is split first, so a prefix is tested against line starts and a match inside a line
    // does not count.
    Lines_t lines = Lines(text);
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].rfind(prefix, 0) == 0) {
            // The end is clamped to the number of lines: asking for 8 lines from the third last
            // returns 3, and the caller's comparison then fails on length instead of reading past
            // the vector.
            return Lines_t(lines.begin() + static_cast<std::ptrdiff_t>(i),
                           lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), i + count)));
        }
    }
    // No match gives an empty list, which differs from any non-empty expected list, so a missing
    // line shows up as an ordinary test failure.
    return {};
}

bool HasLine(const std::string& text, const std::string& line) {
    // The match is on whole lines, indentation included. "    vec4 data[4096];" is therefore not
    // found in a program that writes "    precise vec4 data[4096];", which the reduced precision
    // check relies on.
    Lines_t lines = Lines(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The header up to "const int undef = 0;" and its empty line.
Lines_t Header(const std::string& text) {
    // If the constant is missing, the loop runs to the end of the text and the result holds the
    // whole program, so the comparison with a short expected header fails and prints it.
    Lines_t lines = Lines(text);
    Lines_t header;
    for (const std::string& line : lines) {
        header.push_back(line);
        if (line == "const int undef = 0;") break;
    }
    // The loop stops at the constant, so the closing empty line is added here; expected headers
    // end in "" to match.
    header.push_back("");
    return header;
}

// The headers are compared as complete ordered lists, so an extra, missing or moved extension line
// fails the test. A new extension in the generator has to be added to the lists here at the
// position where it is written.
TEST(Header, VersionAndExtensionsByStageAndHost) {
    Lines_t common = {"#version 460 core", "#extension GL_ARB_gpu_shader_int64 : enable",
                      "#extension GL_ARB_shader_ballot : enable",
                      "#extension GL_KHR_shader_subgroup_shuffle : enable",
                      "#extension GL_ARB_shader_group_vote : enable",
                      "#extension GL_EXT_shader_image_load_formatted : enable",
                      "#extension GL_EXT_texture_shadow_lod : enable"};
    Lines_t tail = {"#extension GL_NV_viewport_array2 : enable", "#pragma optionNV(fastmath off)", "",
                    "const int undef = 0;", ""};
    // The stage's own lines go between the shared ones and the viewport mask line; the vectors are
    // compared element by element, so this order matters.
    auto expected = [&](Lines_t stageLines) {
        Lines_t all = common;
        all.insert(all.end(), stageLines.begin(), stageLines.end());
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    EXPECT_EQ(Header(GlslProgram(ShaderStage::Vertex).Generate()),
              expected({"#extension GL_ARB_shader_draw_parameters : enable",
                        "#extension GL_ARB_shader_viewport_layer_array : enable"}));
    EXPECT_EQ(Header(GlslProgram(ShaderStage::Fragment).Generate()),
              expected({"#extension GL_ARB_fragment_shader_interlock : enable"}));
    EXPECT_EQ(Header(GlslProgram().Generate()), expected({"#extension GL_ARB_compute_shader : enable"}));
    EXPECT_EQ(Header(GlslProgram(ShaderStage::Geometry).Generate()),
              expected({"#extension GL_ARB_shader_viewport_layer_array : enable"}));
    // The last argument turns geometry passthrough on, which adds one extension line after the
    // viewport layer one and changes nothing else in the header.
    Sh::GpuGraphicsState state;
    EXPECT_EQ(Header(GlslProgram(ShaderStage::Geometry, state, 1, Sh::OutputTopology::TriangleStrip, 3, nullptr, true)
                         .Generate()),
              expected({"#extension GL_ARB_shader_viewport_layer_array : enable",
                        "#extension GL_NV_geometry_shader_passthrough : enable"}));

    // Without ballot the three subgroup extensions stand in its place; OpenGL hosts get 450.
    GlslProgram opengl;
    opengl.parameters.TargetHostApi = Tr::HostApi::OpenGL;
    opengl.Capabilities().SupportsShaderBallot = false;
    opengl.Capabilities().SupportsViewportMask = false;
    Lines_t header = Header(opengl.Generate());
    // This list is written out in full because neither shared part fits: the ballot line of the
    // first is replaced and the viewport line of the second is gone. The shuffle extension stands
    // in both variants.
    EXPECT_EQ(header, (Lines_t{"#version 450 core", "#extension GL_ARB_gpu_shader_int64 : enable",
                               "#extension GL_KHR_shader_subgroup_basic : enable",
                               "#extension GL_KHR_shader_subgroup_ballot : enable",
                               "#extension GL_KHR_shader_subgroup_shuffle : enable",
                               "#extension GL_ARB_shader_group_vote : enable",
                               "#extension GL_EXT_shader_image_load_formatted : enable",
                               "#extension GL_EXT_texture_shadow_lod : enable",
                               "#extension GL_ARB_compute_shader : enable", "#pragma optionNV(fastmath off)", "",
                               "const int undef = 0;", ""}));

    // A fragment shader with ordering but no interlock gets the ordering line; with neither, none.
    GlslProgram ordering(ShaderStage::Fragment);
    // Interlock is switched off first, so that the ordering extension is what remains to choose.
    ordering.Capabilities().SupportsFragmentShaderInterlock = false;
    ordering.Capabilities().SupportsFragmentShaderOrdering = true;
    EXPECT_TRUE(HasLine(ordering.Generate(), "#extension GL_INTEL_fragment_shader_ordering : enable"));
    ordering.Capabilities().SupportsFragmentShaderOrdering = false;
    std::string neither = ordering.Generate();
    // The search covers the whole program and not just the header, so neither word may appear in
    // any line of it.
    EXPECT_EQ(neither.find("interlock"), std::string::npos);
    EXPECT_EQ(neither.find("ordering"), std::string::npos);
}

// Resources are added in the order in which the expected text lists them. A buffer's block takes
// its name with an underscore in front and the plain name becomes the instance, so code reads
// "cb1.data" from the block "_cb1".
TEST(Header, Resources) {
    GlslProgram p;
    Ast::StructureType support({
        Ast::StructureField(AggregateType::U32, "alpha_test"),
        Ast::StructureField(AggregateType::Array | AggregateType::U32, "is_bgra", 8),
        Ast::StructureField(AggregateType::Vector4 | AggregateType::FP32, "viewport_inverse"),
        Ast::StructureField(AggregateType::Array | AggregateType::FP32, "render_scale", 73),
        Ast::StructureField(AggregateType::Vector4 | AggregateType::S32, "tfe_offset"),
    });
    p.properties.AddOrUpdateConstantBuffer(
        Ast::BufferDefinition(Ast::BufferLayout::Std140, 0, 0, "support_buffer", support));
    p.AddConstantVectors(3, "cb1", 4096);
    p.AddStorageWords(2, "sb0");
    // Lengths of memories and buffer arrays are written in decimal, here 300, while the texture
    // array of 300 below comes out as 0x12C. A length of 0 gives an unsized "[]".
    p.AddLocalWords("local_memory", 300);
    p.properties.AddLocalMemory(Ast::MemoryDefinition("scalar", AggregateType::FP32, 0));
    p.AddSharedWords("shared_memory", 0);
    p.AddTexture(4, "tex", SamplerType::Texture2D | SamplerType::Array | SamplerType::Shadow);
    // The final argument declares the texture without a sampler, so the type is texture2D instead
    // of sampler2D. The count follows the type: left out it gives no brackets, 8 gives "[8]" and 0
    // gives "[]".
    p.AddTexture(5, "texs", SamplerType::Texture2D, 8, true);
    p.AddTexture(6, "unsized", SamplerType::TextureCube, 0);
    p.AddTexture(7, "many", SamplerType::Texture3D, 300);
    p.AddImage(8, "img", SamplerType::Texture2D | SamplerType::Array, TextureFormat::R32Uint);
    // An unknown format leaves the format qualifier out and gives the plain imageBuffer type,
    // where R32Uint gives both "r32ui" and the unsigned "uimage" prefix.
    p.AddImage(9, "unknown", SamplerType::TextureBuffer, TextureFormat::Unknown, 2);
    // This is a copy of the stored definition. With its set and binding changed it is added under
    // the new key (2, 4), so the original at (0, 8) stays and both images appear in the text.
    Sh::TextureDefinition coherent = p.properties.Images.At(Sh::SetBindingPair{0, 8});
    coherent.Set = 2;
    coherent.Binding = 4;
    coherent.Flags = Sh::TextureUsageFlags::ImageCoherent;
    p.properties.AddOrUpdateImage(coherent);
    // The name is changed on the stored entry, looked up by its new set and binding. Binding 4
    // does not clash with "tex", which is in set 0.
    p.properties.Images.At(Sh::SetBindingPair{2, 4}).Name = "img2";
    Lines_t resources = {
        "layout (set = 0, binding = 0, std140) uniform _support_buffer",
        "{",
        "    uint alpha_test;",
        "    uint is_bgra[8];",
        "    precise vec4 viewport_inverse;",
        "    precise float render_scale[73];",
        "    ivec4 tfe_offset;",
        "} support_buffer;",
        "",
        "layout (set = 0, binding = 3, std140) uniform _cb1",
        "{",
        "    precise vec4 data[4096];",
        "} cb1;",
        "",
        "layout (set = 0, binding = 2, std430) buffer _sb0",
        "{",
        "    uint data[];",
        "} sb0;",
        "",
        "uint local_memory[300];",
        "precise float scalar;",
        "shared uint shared_memory[];",
        "layout (binding = 4, set = 0) uniform sampler2DArrayShadow tex;",
        "layout (binding = 5, set = 0) uniform texture2D texs[8];",
        "layout (binding = 6, set = 0) uniform samplerCube unsized[];",
        "layout (binding = 7, set = 0) uniform sampler3D many[0x12C];",
        "layout (binding = 8, set = 0, r32ui) uniform uimage2DArray img;",
        "layout (binding = 9, set = 0) uniform imageBuffer unknown[2];",
        "layout (binding = 4, set = 2, r32ui) uniform coherent uimage2DArray img2;",
        "layout (local_size_x = 1, local_size_y = 1, local_size_z = 1) in;",
    };
    // The prefix finds the first buffer and the count is the length of the expected list, so the
    // comparison runs without a gap from there to the local size line.
    EXPECT_EQ(LinesFrom(p.Generate(), "layout (set = 0, binding = 0", resources.size()), resources);

    // The same program is generated again with other settings: OpenGL drops "set = N" from the
    // layouts, and reduced precision drops "precise" from the float members. The second image
    // keeps binding 4 although its set is no longer written.
    p.parameters.TargetHostApi = Tr::HostApi::OpenGL;
    p.Capabilities().ReducedPrecision = true;
    std::string opengl = p.Generate();
    EXPECT_TRUE(HasLine(opengl, "layout (binding = 3, std140) uniform _cb1"));
    EXPECT_TRUE(HasLine(opengl, "    vec4 data[4096];"));
    EXPECT_TRUE(HasLine(opengl, "layout (binding = 4) uniform sampler2DArrayShadow tex;"));
    EXPECT_TRUE(HasLine(opengl, "layout (binding = 4, r32ui) uniform coherent uimage2DArray img2;"));
    EXPECT_TRUE(HasLine(opengl, "layout (binding = 9) uniform imageBuffer unknown[2];"));
}

TEST(Header, StageLayouts) {
    // Local sizes follow the same number format as texture counts: 512 becomes 0x200, while 1
    // stays decimal.
    EXPECT_TRUE(HasLine(GlslProgram(512, 1, 1).Generate(),
                        "layout (local_size_x = 0x200, local_size_y = 1, local_size_z = 1) in;"));
    Sh::GpuGraphicsState state;
    state.Topology = Sh::InputTopology::Triangles;
    // Output topology and vertex count are left out of this call, and the text shows
    // triangle_strip and 3 for them.
    std::string geometry = GlslProgram(ShaderStage::Geometry, state, 1).Generate();
    EXPECT_TRUE(HasLine(geometry, "layout (invocations = 1, triangles) in;"));
    EXPECT_TRUE(HasLine(geometry, "layout (triangle_strip, max_vertices = 3) out;"));
    std::string passthrough =
        GlslProgram(ShaderStage::Geometry, state, 1, Sh::OutputTopology::TriangleStrip, 3, nullptr, true).Generate();
    // With passthrough the gl_PerVertex block follows the input layout directly, with no output
    // layout between them.
    EXPECT_EQ(LinesFrom(passthrough, "layout (invocations", 8),
              (Lines_t{"layout (invocations = 1, triangles) in;", "layout (passthrough) in gl_PerVertex", "{",
                       "    vec4 gl_Position;", "    float gl_PointSize;", "    float gl_ClipDistance[];", "};",
                       ""}));
    // The argument that gave the geometry shader "invocations = 1" gives this stage its output
    // patch size, "vertices = 4".
    EXPECT_TRUE(HasLine(GlslProgram(ShaderStage::TessellationControl, state, 4).Generate(),
                        "layout (vertices = 4) out;"));

    state.TessPatchType = Sh::TessPatchType::Triangles;
    state.TessSpacing = Sh::TessSpacing::EqualSpacing;
    // The winding is inverted for Vulkan: clockwise is written as "ccw" there and as "cw" for
    // OpenGL, and counter-clockwise becomes "cw" for Vulkan. By default the two APIs place the
    // origin of the tessellation domain at opposite corners, which mirrors the triangles.
    state.TessClockwise = true;
    GlslProgram evaluation(ShaderStage::TessellationEvaluation, state);
    EXPECT_TRUE(HasLine(evaluation.Generate(), "layout (triangles, equal_spacing, ccw) in;"));
    evaluation.parameters.TargetHostApi = Tr::HostApi::OpenGL;
    EXPECT_TRUE(HasLine(evaluation.Generate(), "layout (triangles, equal_spacing, cw) in;"));
    state.TessClockwise = false;
    state.TessPatchType = Sh::TessPatchType::Quads;
    state.TessSpacing = Sh::TessSpacing::FractionalOddSpacing;
    EXPECT_TRUE(HasLine(GlslProgram(ShaderStage::TessellationEvaluation, state).Generate(),
                        "layout (quads, fractional_odd_spacing, cw) in;"));

    state.EarlyFragmentTests = true;
    state.OriginUpperLeft = true;
    std::string fragment = GlslProgram(ShaderStage::Fragment, state).Generate();
    EXPECT_EQ(LinesFrom(fragment, "layout (early", 4),
              (Lines_t{"layout (early_fragment_tests) in;", "", "layout (origin_upper_left) in vec4 gl_FragCoord;",
                       ""}));
}

// The expected string runs unbroken from the local size line to main, so it fixes the order of the
// helpers (signed multiply, unsigned multiply, swizzle) whatever the order of the flags, and shows
// that the FSI flag writes no source here.
TEST(Header, HelperSources) {
    GlslProgram p;
    p.info.UsedHelperFunctions = Ast::UsedHelperFunctions::SwizzleAdd | Ast::UsedHelperFunctions::MultiplyHighU32 |
                                 Ast::UsedHelperFunctions::MultiplyHighS32 | Ast::UsedHelperFunctions::FSI;
    std::string text = p.Generate();
    std::string s32 = *EmbeddedResources::ReadAllText(
        "Kestrov.Graphics.Shader/CodeGen/Glsl/HelperFunctions/MultiplyHighS32.glsl");
    std::string u32 = *EmbeddedResources::ReadAllText(
        "Kestrov.Graphics.Shader/CodeGen/Glsl/HelperFunctions/MultiplyHighU32.glsl");
    std::string swizzle = *EmbeddedResources::ReadAllText(
        "Kestrov.Graphics.Shader/CodeGen/Glsl/HelperFunctions/SwizzleAdd.glsl");
    std::string ballotLane = "gl_SubGroupInvocationARB";
    std::string adapted = swizzle;
    // The placeholder is 21 characters long. If the resource no longer held it, find would return
    // npos and replace would throw, failing the test.
    adapted.replace(adapted.find("$SUBGROUP_INVOCATION$"), 21, ballotLane);
    // Inner lines keep their own line feeds; the last line and the empty line after end in "\r\n".
    std::string expected = "layout (local_size_x = 1, local_size_y = 1, local_size_z = 1) in;\r\n\r\n" + s32 +
                           "\r\n\r\n" + u32 + "\r\n\r\n" + adapted + "\r\n\r\n\r\nvoid main()";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    // The search string ends in a bare "\n" because inner helper lines keep their own endings. The
    // expression takes two mask bits per lane of a quad: invocation 6 is lane 2, so it shifts by
    // 4, and mask 0xE4 gives 0xE & 3 = 2.
    EXPECT_NE(text.find("    int lutIdx = (mask >> (int(gl_SubGroupInvocationARB & 3u) * 2)) & 3;\n"),
              std::string::npos);

    // Without ballot the placeholder becomes the KHR built-in gl_SubgroupInvocationID. The flags
    // are assigned, not added to, so the multiply helpers of the first generation must be gone
    // from the second text.
    p.Capabilities().SupportsShaderBallot = false;
    p.info.UsedHelperFunctions = Ast::UsedHelperFunctions::SwizzleAdd;
    std::string without = p.Generate();
    EXPECT_NE(without.find("    int lutIdx = (mask >> (int(gl_SubgroupInvocationID & 3u) * 2)) & 3;\n"),
              std::string::npos);
    EXPECT_EQ(without.find("Helper_MultiplyHigh"), std::string::npos);
}

// The checks together catch a resource changed on its way into the binary. Converting line
// endings, for example, would add a carriage return to each of the 6 line feeds, making the first
// file 126 bytes instead of 120.
TEST(Resources, HelperSourcesAreEmbeddedByteForByte) {
    struct Case {
        const char* Name;
        size_t Size;
        const char* FirstLine;
    };
    const Case cases[] = {
        {"MultiplyHighS32.glsl", 120, "int Helper_MultiplyHighS32(int x, int y)"},
        {"MultiplyHighU32.glsl", 125, "uint Helper_MultiplyHighU32(uint x, uint y)"},
        {"SwizzleAdd.glsl", 259, "float Helper_SwizzleAdd(float x, float y, int mask)"},
    };
    for (const Case& c : cases) {
        std::string path = std::string("Kestrov.Graphics.Shader/CodeGen/Glsl/HelperFunctions/") + c.Name;
        std::optional<std::string> text = EmbeddedResources::ReadAllText(path);
        ASSERT_TRUE(text.has_value()) << path;
        EXPECT_EQ(text->size(), c.Size);
        EXPECT_EQ(text->substr(0, text->find('\n')), c.FirstLine);
        // Six line feeds and a closing brace as the last character mean seven lines with no line
        // feed at the end; the generator adds the final line ending itself.
        EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 6);
        EXPECT_EQ(text->back(), '}');
        EXPECT_EQ(text->find('\r'), std::string::npos);
        EXPECT_EQ(text->find('\t'), std::string::npos);
        // The same resource through its module.
        auto [module, relative] = EmbeddedResources::ResolveManifestPath(path);
        // The part before the first "/" selects the module and the rest is the path inside it, so
        // reading through the pair must give the same text as reading the full path.
        EXPECT_STREQ(module->Name, "Kestrov.Graphics.Shader");
        EXPECT_EQ(relative, std::string("CodeGen/Glsl/HelperFunctions/") + c.Name);
        EXPECT_EQ(EmbeddedResources::ReadAllText(*module, relative), text);
        EXPECT_TRUE(EmbeddedResources::GetStream(*module, relative).has_value());
    }
}

TEST(Resources, PathsThatNameNoResource) {
    // No "/" or an unknown first part: the whole path in the default set, which holds nothing.
    for (const char* path : {"SwizzleAdd.glsl", "Nowhere/CodeGen/Glsl/HelperFunctions/SwizzleAdd.glsl",
                             "Kestrov.Graphics.Shader/CodeGen/Glsl/HelperFunctions/Missing.glsl",
                             "Kestrov.Graphics.Shader.CodeGen.Glsl.HelperFunctions.SwizzleAdd.glsl"}) {
        // The third path names a known module but a missing file, and the fourth uses dots where
        // slashes belong, so it has no module part. These give an empty optional, not an
        // exception.
        EXPECT_FALSE(EmbeddedResources::ReadAllText(path).has_value()) << path;
    }
    auto [module, relative] = EmbeddedResources::ResolveManifestPath("Nowhere/a/b");
    // Resolving an unknown module does not fail: it returns the default module itself, compared
    // here by address, with the path unshortened. The miss appears when the resource is read.
    EXPECT_EQ(module, &EmbeddedResources::DefaultModule());
    EXPECT_STREQ(module->Name, "Kestrov.Common");
    EXPECT_EQ(relative, "Nowhere/a/b");
}

TEST(Resources, ByteOrderMarksSelectTheEncoding) {
    struct Case {
        std::vector<uint8_t> Bytes;
        std::string Text;
    };
    // Expected texts are UTF-8 without the mark, whatever the input encoding. The UTF-16 pair D83D
    // DE00 joins into U+1F600, four bytes in UTF-8. The little-endian UTF-32 mark starts with the
    // two bytes of the UTF-16 one, so the longer mark has to be tested first; otherwise the fifth
    // case would decode to "a" with null characters around it.
    const Case cases[] = {
        {{'a', 'b'}, "ab"},
        {{0xEF, 0xBB, 0xBF, 'a', 0xC3, 0xA9}, "a\xC3\xA9"},
        {{0xFF, 0xFE, 'a', 0, 0xE9, 0}, "a\xC3\xA9"},
        {{0xFE, 0xFF, 0, 'a', 0xD8, 0x3D, 0xDE, 0x00}, "a\xF0\x9F\x98\x80"},
        {{0xFF, 0xFE, 0, 0, 'a', 0, 0, 0}, "a"},
        {{0, 0, 0xFE, 0xFF, 0, 0, 0, 'a'}, "a"},
    };
    for (const Case& c : cases) EXPECT_EQ(EmbeddedResources::DecodeText(c.Bytes), c.Text);
}

} // namespace
} // namespace GlslTests
