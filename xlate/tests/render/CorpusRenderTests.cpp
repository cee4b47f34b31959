// The corpus's graphics shaders translated by either back end (the SPIR-V one through the program,
// the GLSL one in process, its text compiled by glslangValidator) and rendered on the CPU Vulkan
// driver beside the GLSL they were compiled from: both pictures, the depth the shader writes, the
// primitives that reach the rasteriser and what the harness records of them must match, but for
// what KnownRenderCases.h lists. Each case's buffers hold values that put its geometry on the target.
#include "common/BackEnds.h"
#include "common/CorpusRun.h"
#include "common/GraphicsRun.h"
#include "common/SpirvVal.h"
#include "common/VkGraphics.h"
#include "KnownRenderCases.h"
#include "RenderKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace Kestrov::Testing;
using namespace RenderTests;

fs::path CaseData() {
    return fs::path(XLATE_TEST_DATA) / "e2e";
}

// The GLSL source of a case folder, if it has one.
std::optional<fs::path> SourceOf(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().stem() == "shader" && StageOfExtension(entry.path().extension().string())) return entry.path();
    }
    return std::nullopt;
}

std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(CaseData())) {
        if (SourceOf(entry.path())) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> HexBytes(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A perspective view: x and y scaled, the view 2 units away, depth (z + 0.5) / (z + 2).
Mat4 View(float scale) {
    return Mat4::Rows({scale, 0, 0, 0,  //
                       0, scale, 0, 0,  //
                       0, 0, 1, 0.5f,   //
                       0, 0, 1, 2});
}

// Constant buffer 1 of the shaders that take derivatives with quad shuffles: the compiled code
// scales the values whose differences along y it takes by word 0, a factor (1 or -1, by the
// orientation of the target) that the driver fills in; the jobs leave it 0.
std::vector<uint8_t> DerivativeFactor() {
    return Block(16).Float(0, 1.0f).Bytes();
}

// The setup of each case: buffers that put its geometry on the target and the scene it draws.
RenderCase CaseSetup(const std::string& name) {
    RenderCase c;
    if (name == "vs_passthrough") {
        // The position attribute is the clip-space position.
    } else if (name == "vs_mvp_ubo") {
        // Camera { mat4 viewProj; vec4 eye; }, Object { mat4 model; mat4 normalMat; vec4 uvScaleBias; }
        c.Buffers.push_back(Uniform(0, Block().Matrix(0, View(1.8f)).Vec4(64, {0.3f, -0.2f, -2.0f, 1.0f})));
        Mat4 model = Mat4::Rows({0.8f, -0.3f, 0.1f, 0.1f,  //
                                 0.3f, 0.8f, 0.0f, -0.05f, //
                                 -0.1f, 0.05f, 0.9f, 0.3f, //
                                 0, 0, 0, 1});
        Mat4 normal = Mat4::Rows({0.9f, -0.2f, 0.3f, 0,  //
                                  0.25f, 1.1f, 0.0f, 0,  //
                                  -0.3f, 0.1f, 0.7f, 0,  //
                                  0, 0, 0, 1});
        c.Buffers.push_back(Uniform(1, Block().Matrix(0, model).Matrix(64, normal).Vec4(128, {2.0f, 3.0f, 0.25f, -0.5f})));
        // The compiled code fuses the matrix products' multiply-adds (FFMA) and normalises with
        // MUFU.RSQ: vertex outputs differ in their last bits, and the interpolated ones (up to 6.5
        // in size) by what the slightly moved vertices make of them.
        c.Ulp = 2;
        c.Abs = 1e-5;
    } else if (name == "vs_point_size") {
        // Camera { mat4 viewProj; vec4 eye; vec4 viewport; }: sizes of a few to some tens of pixels.
        c.Topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        // The compiled code divides by the distance as a reciprocal (MUFU.RCP) and a multiply.
        c.Ulp = 2;
        c.Buffers.push_back(Uniform(0, Block().Matrix(0, View(1.4f)).Vec4(64, {0.1f, 0.2f, -2.0f, 4.0f}).Vec4(80, {32.0f, 24.0f, 0, 0})));
    } else if (name == "vs_vertex_instance_id") {
        // Instances { vec4 offsetScale[32]; }: two triangles from vertices 1 to 6, four instances from 2.
        Block offsets;
        for (int i = 0; i < 32; i++) {
            offsets.Vec4(size_t(16 * i), {0.1f * float(i % 7) - 0.3f, 0.15f * float(i % 5) - 0.3f,
                                          0.3f + 0.05f * float(i % 3), 0.25f + 0.1f * float(i % 4)});
        }
        c.Buffers.push_back(Uniform(0, offsets));
        c.VertexCount = 6;
        c.FirstVertex = 1;
        c.InstanceCount = 4;
        c.FirstInstance = 2;
    } else if (name == "vs_clip_distance") {
        // Clip { mat4 mvp; vec4 plane0; vec4 plane1; }: both planes cut through the grid.
        c.Buffers.push_back(Uniform(0, Block()
                                           .Matrix(0, Mat4::Rows({0.9f, 0.1f, 0, 0, -0.1f, 0.9f, 0, 0, 0, 0, 0.8f, 0.1f, 0, 0, 0, 1}))
                                           .Vec4(64, {1.0f, 0.3f, 0.0f, 0.2f})
                                           .Vec4(80, {-0.2f, 1.0f, 0.1f, 0.5f})));
    } else if (name == "vs_vertex_pulling") {
        // Positions { float pos[]; }, Packed { uint data[]; }, Indices { uint idx[]; } and
        // Camera { mat4 viewProj; }: 16 triangles over 20 vertices.
        Block positions, packed, indices;
        for (int v = 0; v < 20; v++) {
            positions.Float(size_t(12 * v), -0.9f + 0.45f * float(v % 5) + 0.01f * float(v % 3))
                .Float(size_t(12 * v + 4), -0.9f + 0.6f * float(v / 5) - 0.02f * float(v % 2))
                .Float(size_t(12 * v + 8), 0.1f + 0.04f * float(v));
            packed.Word(size_t(8 * v), 0x12345678u * uint32_t(v + 1) + 0x9ABCDEFu)
                .Word(size_t(8 * v + 4), 0x3C003800u + uint32_t(v) * 0x00110013u);
        }
        const int quads[][4] = {{0, 1, 5, 6}, {1, 2, 6, 7}, {2, 3, 7, 8}, {3, 4, 8, 9},
                                {5, 6, 10, 11}, {6, 7, 11, 12}, {7, 8, 12, 13}, {8, 9, 13, 14}};
        size_t at = 0;
        for (const auto& q : quads) {
            for (int i : {q[0], q[1], q[3], q[0], q[3], q[2]}) {
                indices.Word(4 * at, uint32_t(i));
                at++;
            }
        }
        c.Buffers.push_back(Storage(0, positions));
        c.Buffers.push_back(Storage(1, packed));
        c.Buffers.push_back(Storage(2, indices));
        c.Buffers.push_back(Uniform(0, Block().Matrix(0, Mat4::Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.9f, 0.05f, 0, 0, 0, 1}))));
        c.VertexCount = uint32_t(at);
        // unpackUnorm4x8 is compiled to conversions and multiplies by 1 / 255.
        c.Ulp = 2;
        c.Abs = 6e-7;
    } else if (name == "vs_int_attribs") {
        // Offsets of up to 64 / 256 keep the grid on the target.
        c.IntMin = -64;
        c.IntMax = 64;
    } else if (name == "fs_varyings_interp") {
        // float(vIds.y) / 255.0 is compiled to a multiply by 1 / 255; the sum after it cancels near 0.
        c.Abs = 1e-6;
    } else if (name == "fs_ssbo_atomic") {
        // Stats { uint fragments; uint maxDepthBits; uint tiles[256]; } and List { uvec4 records[]; }:
        // the records are appended in the order the fragments run; their index is left out.
        c.Buffers.push_back(Storage(0, Block(8 + 256 * 4), true));
        RenderBuffer list = Storage(1, Block(4096 * 16), true);
        list.RecordWords = 4;
        list.UnorderedWords = {3};
        c.Buffers.push_back(list);
    } else if (name == "fs_fragcoord_depth") {
        // Params { vec4 nearFar; vec4 screen; }
        c.Buffers.push_back(Uniform(0, Block().Vec4(0, {0.1f, 10.0f, 0, 0}).Vec4(16, {32.0f, 32.0f, 1.0f / 32, 1.0f / 32})));
    } else if (name == "gs_passthrough") {
        // normalize is compiled to a reciprocal square root (MUFU.RSQ) and multiplies.
        c.Abs = 6e-7;
    } else if (name == "gs_billboard") {
        // Camera { mat4 proj; vec4 ratio; }; sizes in [-0.3, 0.3]: the points of negative size are culled.
        c.Buffers.push_back(Uniform(0, Block().Matrix(0, Mat4::Rows({0.8f, 0, 0, 0, 0, 0.8f, 0, 0, 0, 0, 0.5f, 0.2f, 0, 0, 0, 1}))
                                           .Vec4(64, {0.75f, 0, 0, 0})));
        c.Spread = 0.3f;
        c.TranslatedPointsAsTriangles = true;
    } else if (name == "gs_lines") {
        // Viz { mat4 viewProj; float length; }
        c.Buffers.push_back(Uniform(0, Block().Matrix(0, Mat4::Rows({0.9f, 0, 0, 0, 0, 0.9f, 0, 0, 0, 0, 0.5f, 0.2f, 0, 0, 0, 1}))
                                           .Float(64, 0.25f)));
    } else if (name == "tcs_triangle") {
        // Tess { vec4 outer; float inner; }
        c.Buffers.push_back(Uniform(0, Block().Vec4(0, {3.0f, 2.0f, 4.0f, 0.0f}).Float(16, 3.0f)));
    } else if (name == "tcs_distance_lod") {
        // Lod { vec4 eye; vec4 forward; float scale; float maxLevel; }: some patches behind the eye.
        c.Buffers.push_back(Uniform(0, Block()
                                           .Vec4(0, {0.0f, 0.0f, -1.0f, 0.0f})
                                           .Vec4(16, {0.0f, 0.3f, 1.0f, 0.0f})
                                           .Float(32, 4.0f)
                                           .Float(36, 6.0f)));
        c.Patches = 8;
    } else if (name == "fs_discard_alpha") {
        // Material { vec4 tint; float alphaRef; }: about half the fragments are cut by alpha.
        c.Buffers.push_back(Uniform(0, Block().Vec4(0, {1.2f, 0.8f, 1.0f, 1.0f}).Float(16, 0.5f)));
        c.Images.push_back(Texture(0, MakeImage(ImageShape::D2, TexelFormat::Rgba8Unorm, 16, 1, 5, 1)));
    } else if (name == "fs_lighting") {
        // Lights { PointLight lights[16]; int count; vec3 ambient; } with five lights.
        Block lights(544);
        for (int i = 0; i < 16; i++) {
            lights.Vec4(size_t(32 * i), {0.8f * float(i % 5) - 1.6f, 0.5f * float(i % 3) - 0.5f, -1.0f + 0.3f * float(i % 4),
                                         2.0f + 0.5f * float(i % 3)})
                .Vec4(size_t(32 * i + 16), {0.2f + 0.1f * float(i % 7), 0.9f - 0.1f * float(i % 5), 0.5f, 0});
        }
        lights.Int(512, 5).Vec4(528, {0.1f, 0.12f, 0.15f});
        c.Buffers.push_back(Uniform(0, lights));
        for (int t = 0; t < 3; t++) {
            c.Images.push_back(Texture(t, MakeImage(ImageShape::D2, TexelFormat::Rgba8Unorm, 16, 1, 5, uint32_t(10 + t))));
        }
        // normalize, pow and length are compiled to MUFU.RSQ, MUFU.LG2 and MUFU.EX2 with multiplies.
        c.Ulp = 4;
        c.Abs = 6e-6;
    } else if (name == "fs_parallax") {
        // Pom { float depthScale; int minSteps; int maxSteps; }
        c.Buffers.push_back(Uniform(0, Block().Float(0, 0.05f).Int(4, 4).Int(8, 16)));
        c.C1 = DerivativeFactor();
        c.Images.push_back(Texture(0, MakeImage(ImageShape::D2, TexelFormat::Rgba8Unorm, 16, 1, 5, 20)));
        c.Images.push_back(Texture(1, MakeImage(ImageShape::D2, TexelFormat::Rgba8Unorm, 16, 1, 5, 21)));
        c.Spread = 1.0f;
    } else if (name == "fs_pbr") {
        // Scene { vec4 eye; vec4 sunDir; vec4 sunColor; float envMips; float exposure; }
        c.Buffers.push_back(Uniform(0, Block()
                                           .Vec4(0, {0.0f, 0.5f, -3.0f, 0})
                                           .Vec4(16, {0.3f, 0.8f, -0.5f, 0})
                                           .Vec4(32, {3.0f, 2.8f, 2.5f, 0})
                                           .Float(48, 4.0f)
                                           .Float(52, 1.0f)));
        c.Images.push_back(Texture(0, MakeImage(ImageShape::D2, TexelFormat::Rgba8Unorm, 16, 1, 5, 30)));
        c.Images.push_back(Texture(1, MakeImage(ImageShape::D2, TexelFormat::Rgba8Unorm, 16, 1, 5, 31)));
        c.Images.push_back(Texture(2, MakeImage(ImageShape::Cube, TexelFormat::Rgba16Float, 16, 6, 5, 32)));
        c.Images.push_back(Texture(3, MakeImage(ImageShape::D2, TexelFormat::Rgba8Unorm, 16, 1, 5, 33), true, false));
        // sqrt, exp, pow and normalize are compiled to MUFU instructions with multiplies.
        c.Ulp = 4;
        c.Abs = 2e-6;
    } else if (name == "fs_point_coord") {
        c.Topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        c.Images.push_back(Texture(0, MakeImage(ImageShape::D2, TexelFormat::Rgba8Unorm, 16, 1, 5, 40), true, false));
        // smoothstep's division by 0.4 is compiled to a multiply by 2.5 (FMUL32I.SAT 0x40200001).
        c.Abs = 2e-7;
    } else if (name == "fs_early_tests") {
        // Half the target's depth is nearer than the triangles: only fragments that pass the test
        // before the shader runs store their object id.
        c.Depth = DepthTarget{0.5f, VK_COMPARE_OP_LESS, true};
        RenderImage ids;
        ids.Use = VkImageUse::Storage;
        ids.Binding = 0;
        ids.Image = MakeImage(ImageShape::D2, TexelFormat::R32Uint, 32, 1, 1, 50);
        std::fill(ids.Image.Data.begin(), ids.Image.Data.end(), 0);
        ids.Output = true;
        c.Images.push_back(ids);
        // normalize is compiled to MUFU.RSQ and multiplies.
        c.Abs = 2e-7;
    } else if (name == "tes_quads_displace") {
        // Terrain { mat4 viewProj; vec4 scale; }; its quad domain, fractional odd spacing and
        // clockwise winding are the job's triangles, equal spacing and clockwise (see ForGlslang).
        c.Buffers.push_back(Uniform(0, Block()
                                           .Matrix(0, Mat4::Rows({0.8f, 0, 0, 0, 0, 0.8f, 0, 0, 0, 0, 0.4f, 0.5f, 0, 0, 0, 1}))
                                           .Vec4(64, {1.0f, 0.5f, 0.75f, -1.25f})));
        c.Images.push_back(Texture(0, MakeImage(ImageShape::D2, TexelFormat::Rgba8Unorm, 16, 1, 5, 60)));
        c.PatchVertices = 4;
        c.Spread = 1.0f;
        // mix is compiled to a subtraction and a fused multiply-add.
        c.Abs = 2e-6;
    } else if (name == "tex_2d_bias") {
        // Params { float bias; }
        c.Buffers.push_back(Uniform(0, Block().Float(0, 1.5f)));
        c.Images.push_back(Texture(0, MakeImage(ImageShape::D2, TexelFormat::Rgba8Unorm, 16, 1, 5, 70)));
        c.Images.push_back(Texture(1, MakeImage(ImageShape::D2, TexelFormat::Rgba8Unorm, 16, 1, 5, 71)));
        // textureProj divides by the projection's last coordinate as a reciprocal and multiplies.
        c.Ulp = 4;
        c.Abs = 5e-7;
    } else if (name == "tex_lod_grad") {
        c.C1 = DerivativeFactor();
        c.Images.push_back(Texture(0, MakeImage(ImageShape::D2, TexelFormat::Rgba8Unorm, 16, 1, 5, 80)));
        // mix is compiled to a subtraction and a fused multiply-add.
        c.Ulp = 4;
        c.Images.push_back(Texture(1, MakeImage(ImageShape::D2, TexelFormat::Rgba8Unorm, 16, 1, 5, 81)));
    } else if (name == "tex_offset") {
        c.Images.push_back(Texture(0, MakeImage(ImageShape::D2, TexelFormat::Rgba8Unorm, 64, 1, 1, 90)));
    } else if (name == "tex_3d_cube") {
        c.Images.push_back(Texture(0, MakeImage(ImageShape::D3, TexelFormat::Rgba8Unorm, 8, 8, 1, 100), true, false));
        c.Images.push_back(Texture(1, MakeImage(ImageShape::Cube, TexelFormat::Rgba8Unorm, 16, 6, 5, 101)));
        c.Images.push_back(Texture(2, MakeImage(ImageShape::D3, TexelFormat::Rgba8Unorm, 8, 8, 4, 102)));
        // normalize and reflect are compiled to MUFU.RSQ, multiplies and fused multiply-adds.
        c.Abs = 1e-6;
    } else if (name == "tex_fetch_size") {
        // Levels 0 to 4 of the 16 x 16 texture.
        c.IntMin = 0;
        c.IntMax = 4;
        c.Spread = 1.0f;
        c.Images.push_back(Texture(0, MakeImage(ImageShape::D2, TexelFormat::Rgba8Unorm, 16, 1, 5, 110)));
        c.Images.push_back(Texture(1, MakeImage(ImageShape::D2Array, TexelFormat::Rgba8Unorm, 8, 3, 1, 111)));
        c.Images.push_back(Texture(2, MakeImage(ImageShape::Cube, TexelFormat::Rgba8Unorm, 16, 6, 5, 112)));
    } else if (name == "tex_integer") {
        c.Images.push_back(Texture(0, MakeImage(ImageShape::D2, TexelFormat::R32Uint, 16, 1, 1, 120), false));
        c.Images.push_back(Texture(1, MakeImage(ImageShape::D2, TexelFormat::R32Sint, 16, 1, 1, 121), false));
        c.Images.push_back(Texture(2, MakeImage(ImageShape::D2Array, TexelFormat::Rgba8Unorm, 8, 16, 1, 122)));
    } else if (name == "tex_array") {
        // Layers 0 to 7: the material array has one more for vLayer + 1, the cube-map array four
        // cubes for vLayer & 3, the 1D array two rows for vLayer >> 2.
        c.IntMin = 0;
        c.IntMax = 7;
        c.Images.push_back(Texture(0, MakeImage(ImageShape::D2Array, TexelFormat::Rgba8Unorm, 16, 9, 5, 130)));
        c.Images.push_back(Texture(1, MakeImage(ImageShape::CubeArray, TexelFormat::Rgba16Float, 16, 24, 5, 131)));
        c.Images.push_back(Texture(2, MakeImage(ImageShape::D1Array, TexelFormat::Rgba8Unorm, 64, 2, 4, 132)));
        // The weighted sum is compiled to fused multiply-adds, normalize to MUFU.RSQ and multiplies.
        c.Abs = 5e-7;
    } else if (name == "tes_triangles") {
        // Camera { mat4 viewProj; float bulge; }
        c.Buffers.push_back(Uniform(0, Block().Matrix(0, Mat4::Rows({0.8f, 0, 0, 0, 0, 0.8f, 0, 0, 0, 0, 0.4f, 0.5f, 0, 0, 0, 1}))
                                           .Float(64, 0.5f)));
        c.Spread = 1.0f;
        c.WindingMayDiffer = true;
        // normalize is compiled to MUFU.RSQ and multiplies, the sums to fused multiply-adds.
        c.Abs = 2e-6;
    }
    return c;
}

// Changes to a corpus source that glslang needs and the corpus's compiler did not: a block member
// named `length`, which glslang takes for the length method.
std::string ForGlslang(const std::string& name, std::string source) {
    if (name == "gs_lines") {
        source = ReplaceIdentifier(source, "length", "length_");
    }
    return source;
}

// Changes to a corpus source for what the job can say: its graphics state has the tessellation
// domain of triangles with equal spacing and the counter-clockwise winding that the translation
// declares as clockwise for Vulkan, whatever the shader was compiled with.
std::string ForTheJobsState(const std::string& name, std::string source) {
    if (name == "tes_quads_displace") {
        const std::string from = "layout(quads, fractional_odd_spacing, cw) in;";
        size_t at = source.find(from);
        if (at != std::string::npos) source.replace(at, from.size(), "layout(triangles, equal_spacing, cw) in;");
    }
    return source;
}

RenderCase CorpusCase(const std::string& name) {
    fs::path folder = CaseData() / name;
    fs::path source = *SourceOf(folder);
    RenderCase c = CaseSetup(name);
    c.Name = name;
    c.Stage = *StageOfExtension(source.extension().string());
    c.Source = ForTheJobsState(name, ForGlslang(name, ReadText(source)));
    if (c.C1.empty()) c.C1 = HexBytes(LoadJob(folder).value("c1", std::string()));
    return c;
}

class CorpusRenderTest : public ::testing::TestWithParam<FromBackEnd> {};

TEST_P(CorpusRenderTest, RendersLikeItsGlsl) {
    const std::string& name = GetParam().Name;
    const BackEnd back = GetParam().Back;
    nlohmann::json job = ForRender(LoadJob(CaseData() / name), GetParam());
    RenderCase c = CorpusCase(name);

    BackEndOutcome translation =
        TranslateGraphicsJob(back, XLATE_BINARY, job, ReadBinaryFile(job.at("code").get<std::string>()), c.Stage);
    const TranslateOutcome& outcome = translation.Outcome;
    const KnownUnsupported* unsupported = FindUnsupported(name);
    const KnownGlslHostLimit* hostLimit = back == BackEnd::Glsl ? FindGlslHostLimit(name, !GetParam().Debug) : nullptr;
    if (!translation.CompileError.empty()) {
        ASSERT_NE(hostLimit, nullptr) << outcome.Error << ": " << translation.CompileError;
        GTEST_SKIP() << "host limit of the GLSL back end's text: " << hostLimit->Why << "\n" << translation.CompileError;
    }
    if (!outcome.Success) {
        ASSERT_TRUE(outcome.Error.starts_with("NotImplementedException")) << "translation failed: " << outcome.Error;
        ASSERT_NE(unsupported, nullptr) << "not in the table of unsupported shaders: " << outcome.Error;
        GTEST_SKIP() << unsupported->Why << ": " << outcome.Error
                     << (outcome.Error == unsupported->Error ? "" : std::string(" (the table says \"") + unsupported->Error + "\")");
    }
    const Translated& translated = *outcome.Success;
    ASSERT_TRUE(IsValidSpirv(translated.Module));
    if (unsupported != nullptr) {
        ASSERT_STREQ(unsupported->Error, "") << name << " translates now: remove it from the table of unsupported shaders";
        GTEST_SKIP() << unsupported->Why;
    }
    EXPECT_EQ(translated.Result.Stage, StageName(c.Stage));

    KESTROV_VK_GRAPHICS_OR_SKIP(runner);
    const KnownDeviation* deviation = FindDeviation(name);
    if (deviation != nullptr && deviation->CompareWithOtherSpelling) {
        std::printf("%s: compared with its GLSL spelled otherwise: %s\n", name.c_str(), deviation->Why);
        c.Source = deviation->OtherSpelling;
    }
    std::vector<std::string> problems = RenderAndCompare(*runner, c, translated);
    std::string lines;
    for (const std::string& line : problems) lines += "\n  " + line;
    if (deviation != nullptr && !deviation->CompareWithOtherSpelling) {
        ASSERT_FALSE(problems.empty()) << name << " renders like its GLSL now: remove it from the table of deviations";
        GTEST_SKIP() << "known deviation: " << deviation->Why << lines;
    }
    if (hostLimit != nullptr) {
        ASSERT_FALSE(problems.empty()) << name << " renders from the GLSL back end now: remove it from the host limits";
        GTEST_SKIP() << "host limit of the GLSL back end's text: " << hostLimit->Why << lines;
    }
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(GetParam()) << ":" << lines
                                  << (translation.Glsl.empty() ? "" : "\nthe generated GLSL:\n" + translation.Glsl);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRenderTest, ::testing::ValuesIn(FromBothBackEnds(CaseNames())),
                         FromBackEndName);

// The GLSL of each listed deviation renders otherwise than its other spelling: the difference that
// the entry explains is real on this driver.
TEST(Deviations, ShownByTheGlslSpelledTwoWays) {
    KESTROV_VK_GRAPHICS_OR_SKIP(runner);
    for (const KnownDeviation& deviation : Deviations()) {
        RenderCase c = CorpusCase(deviation.Name);
        std::vector<std::string> differences = CompareGlslSpellings(*runner, c, deviation.OtherSpelling);
        EXPECT_FALSE(differences.empty()) << deviation.Name << ": both spellings render alike now";
    }
}

// The tables name only cases that exist, each once.
TEST(KnownRenderCasesTables, NameExistingCasesOnce) {
    std::vector<std::string> names = CaseNames();
    std::vector<std::string> listed;
    for (const KnownUnsupported& entry : Unsupported()) listed.push_back(entry.Name);
    for (const KnownDeviation& entry : Deviations()) listed.push_back(entry.Name);
    for (size_t i = 0; i < listed.size(); i++) {
        EXPECT_TRUE(std::find(names.begin(), names.end(), listed[i]) != names.end()) << listed[i];
        EXPECT_TRUE(std::find(listed.begin(), listed.begin() + std::ptrdiff_t(i), listed[i]) == listed.begin() + std::ptrdiff_t(i))
            << listed[i];
    }
    // A host limit may stand beside a deviation: the text of one back end meets the host otherwise.
    for (const KnownGlslHostLimit& entry : GlslHostLimits()) {
        EXPECT_TRUE(std::find(names.begin(), names.end(), entry.Name) != names.end()) << entry.Name;
        EXPECT_EQ(FindGlslHostLimit(entry.Name, entry.DebugOff), &entry) << entry.Name;
    }
}

} // namespace
