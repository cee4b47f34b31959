// Vertex shaders of the corpus translated to run as compute shaders (through the pipeline's own
// entry, which the job runner never takes) and run on the CPU Vulkan driver: one invocation per
// vertex and instance, attributes pulled from buffer textures by the vertex info buffer's offsets
// and strides, and each vertex's outputs written to its record of the vertex output buffer. The
// records are compared with values computed here from the shaders' sources.
#include "common/GlslRun.h"
#include "common/SpirvVal.h"
#include "common/VkCompute.h"
#include "AssembledKit.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Accessor.h"
#include "Common/Arena.h"
#include "Common/Failures.h"
#include "Json.h"
#include "Shader/SupportBuffer.h"
#include "Shader/Translation/Translator.h"
#include "Shader/Translation/TranslatorContext.h"

namespace {

using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;
using namespace Kestrov::Testing;
using Kestrov::Testing::AssembledKit::Bits;
using Kestrov::Testing::AssembledKit::WordBytes;

// Where the emulation's resources sit (the reservations of every translation).
constexpr uint32_t VertexInfoBinding = 1;
constexpr uint32_t VertexOutputSet = 1;
constexpr uint32_t VertexOutputBinding = 0;
constexpr uint32_t GeometryVertexOutputBinding = 1;
constexpr uint32_t GeometryIndexOutputBinding = 2;
constexpr uint32_t BufferTextureSet = 2;
constexpr uint32_t IndexBufferTextureBinding = 0;
constexpr uint32_t TopologyRemapBufferTextureBinding = 1;
constexpr uint32_t VertexBufferTextureBaseBinding = 2;
// The work-group size of every vertex-as-compute module.
constexpr uint32_t LocalSizeX = 32;
constexpr uint32_t LocalSizeY = 32;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t word) {
    std::memcpy(bytes.data() + offset, &word, 4);
}

struct Attribute {
    int Location = 0;
    std::vector<uint32_t> Data; // 32-bit elements
    uint32_t Stride = 4;        // elements from one vertex (or instance) to the next
    uint32_t Offset = 0;        // element of vertex 0
    bool PerInstance = false;
    int Components = 4;
};

struct VertexCase {
    std::string Name; // the corpus case
    uint32_t VertexCount = 0;
    uint32_t InstanceCount = 1;
    uint32_t BaseVertex = 0;
    uint32_t BaseInstance = 0;
    uint32_t FirstIndex = 0;       // of the index buffer texture, given as geometry_counts.w
    std::vector<uint32_t> Indices; // the index buffer texture
    std::vector<Attribute> Attributes;
    std::vector<uint32_t> Uniform; // the shader's one uniform buffer, when it has one
    float PointSize = 1.0f;
    uint32_t WordsPerVertex = 0;
    // The record of vertex (x) of instance (y).
    std::function<std::vector<uint32_t>(const VertexCase&, uint32_t, uint32_t)> Expected;
};

struct Translation {
    std::optional<ShaderProgram> Program;
    std::string Error;
};

// With debug statements or without them (the pipeline's own entry takes the flags as given).
Translation TranslateAsCompute(const std::string& name, bool debug) {
    std::filesystem::path dir = std::filesystem::path(XLATE_TEST_DATA) / "e2e" / name;
    Xlate::Json job = Xlate::Json::parse(ReadFile(dir / "job.json"));
    std::string code = ReadFile(dir / job["code"].get<std::string>());
    Xlate::Accessor accessor(std::vector<uint8_t>(code.begin(), code.end()), job);
    Graphics::Shader::Translation::TranslationOptions options{Graphics::Shader::Translation::TargetLanguage::Spirv,
                                                              Graphics::Shader::Translation::HostApi::Vulkan,
                                                              debug ? Graphics::Shader::Translation::TranslationFlags::DebugMode
                                                                    : Graphics::Shader::Translation::TranslationFlags::None};
    Arena arena;
    Translation translation;
    try {
        auto* context = Graphics::Shader::Translation::Translator::DecodeShader(0, accessor, options, arena);
        translation.Program.emplace(context->Translate(true));
    } catch (const XlateException& e) {
        translation.Error = std::string(e.Kind()) + ": " + e.what();
    }
    return translation;
}

std::vector<uint8_t> VertexInfo(const VertexCase& c) {
    std::vector<uint8_t> info(VertexInfoBuffer::RequiredSize, 0);
    // vertex_counts: vertices, instances, base vertex, base instance; geometry_counts.w: first index.
    PutWord(info, 0, c.VertexCount);
    PutWord(info, 4, c.InstanceCount);
    PutWord(info, 8, c.BaseVertex);
    PutWord(info, 12, c.BaseInstance);
    PutWord(info, 16 + 12, c.FirstIndex);
    for (const Attribute& a : c.Attributes) {
        size_t strides = 32 + 16 * static_cast<size_t>(a.Location);
        size_t offsets = 544 + 16 * static_cast<size_t>(a.Location);
        PutWord(info, strides, a.Stride);
        for (int k = 1; k < 4; k++) PutWord(info, strides + 4 * static_cast<size_t>(k), k < a.Components ? 1 : 0);
        PutWord(info, offsets, a.Offset);
        PutWord(info, offsets + 4, a.PerInstance ? 1 : 0);
    }
    return info;
}

VkBufferBinding Binding(uint32_t set, uint32_t binding, VkBufferKind kind, std::vector<uint8_t> data) {
    VkBufferBinding b;
    b.Set = set;
    b.Binding = binding;
    b.Kind = kind;
    b.Data = std::move(data);
    return b;
}

VertexCase Passthrough() {
    VertexCase c;
    c.Name = "vs_passthrough";
    c.VertexCount = 5;
    c.InstanceCount = 2;
    c.BaseVertex = 1;
    c.BaseInstance = 1;
    c.FirstIndex = 2;
    c.Indices = {7, 7, 3, 0, 4, 1, 2};
    c.PointSize = 3.25f;
    // Position (vec4) per vertex; colour (vec4) per instance from element 2; UV (vec2) per vertex,
    // three elements apart from element 1.
    Attribute position{0, {}, 4, 0, false, 4};
    for (uint32_t e = 0; e < 24; e++) position.Data.push_back(Bits(static_cast<float>(e) * 0.5f - 3.0f));
    Attribute colour{1, {}, 4, 2, true, 4};
    for (uint32_t e = 0; e < 14; e++) colour.Data.push_back(Bits(100.0f + static_cast<float>(e)));
    Attribute uv{2, {}, 3, 1, false, 2};
    for (uint32_t e = 0; e < 18; e++) uv.Data.push_back(Bits(200.0f + static_cast<float>(e) * 0.25f));
    c.Attributes = {position, colour, uv};
    // Position, point size, vColor (location 0), vUV (location 1, z and w as initialised).
    c.WordsPerVertex = 13;
    c.Expected = [](const VertexCase& c, uint32_t x, uint32_t y) {
        uint32_t vertex = c.BaseVertex + c.Indices[c.FirstIndex + x];
        uint32_t instance = c.BaseInstance + y;
        std::vector<uint32_t> record;
        for (uint32_t k = 0; k < 4; k++) record.push_back(c.Attributes[0].Data[vertex * 4 + k]);
        record.push_back(Bits(c.PointSize));
        for (uint32_t k = 0; k < 4; k++) record.push_back(c.Attributes[1].Data[2 + instance * 4 + k]);
        for (uint32_t k = 0; k < 2; k++) record.push_back(c.Attributes[2].Data[1 + vertex * 3 + k]);
        record.push_back(Bits(0.0f));
        record.push_back(Bits(1.0f));
        return record;
    };
    return c;
}

VertexCase VertexAndInstanceIds() {
    VertexCase c;
    c.Name = "vs_vertex_instance_id";
    c.VertexCount = 3;
    c.InstanceCount = 3;
    c.BaseVertex = 2;  // counted once in gl_VertexIndex
    c.Indices = {2, 0, 1};
    // offsetScale[i] = (i + 0.5, -i, 2, 0.5): values whose results are exact.
    for (uint32_t i = 0; i < 32; i++) {
        c.Uniform.push_back(Bits(static_cast<float>(i) + 0.5f));
        c.Uniform.push_back(Bits(-static_cast<float>(i)));
        c.Uniform.push_back(Bits(2.0f));
        c.Uniform.push_back(Bits(0.5f));
    }
    // Position, point size, vUV (location 0), vInstance (location 1).
    c.WordsPerVertex = 13;
    c.Expected = [](const VertexCase& c, uint32_t x, uint32_t y) {
        uint32_t id = c.BaseVertex + c.Indices[x];
        float u = static_cast<float>((id << 1) & 2);
        float v = static_cast<float>(id & 2);
        float ox = std::bit_cast<float>(c.Uniform[4 * y]);
        float oy = std::bit_cast<float>(c.Uniform[4 * y + 1]);
        float sx = std::bit_cast<float>(c.Uniform[4 * y + 2]);
        float sy = std::bit_cast<float>(c.Uniform[4 * y + 3]);
        return std::vector<uint32_t>{Bits((u * 2.0f - 1.0f) * sx + ox), Bits((v * 2.0f - 1.0f) * sy + oy), Bits(0.0f),
                                     Bits(1.0f), Bits(c.PointSize), Bits(u), Bits(v), Bits(0.0f), Bits(1.0f), y,
                                     Bits(0.0f), Bits(0.0f), Bits(1.0f)};
    };
    return c;
}

std::vector<std::function<VertexCase()>> Cases() {
    return {Passthrough, VertexAndInstanceIds};
}

class VertexAsComputeRunTest : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(VertexAsComputeRunTest, RecordsHoldTheVertexOutputs) {
    auto [index, debug] = GetParam();
    VertexCase c = Cases()[index]();
    Translation translation = TranslateAsCompute(c.Name, debug);
    if (translation.Error == "NotImplementedException: TextureSample") {
        GTEST_SKIP() << "buffer texture fetches are not generated yet";
    }
    ASSERT_TRUE(translation.Program.has_value()) << translation.Error;
    const std::vector<uint8_t>& module = *translation.Program->BinaryCode;
    ASSERT_TRUE(IsValidSpirv(module));

    std::vector<VkBufferBinding> buffers;
    std::vector<uint8_t> support(SupportBuffer::RequiredSize, 0);
    for (size_t i = 0; i < 73; i++) PutWord(support, SupportBuffer::GraphicsRenderScaleOffset + 16 * i, Bits(1.0f));
    PutWord(support, SupportBuffer::PointSizeOffset, Bits(c.PointSize));
    buffers.push_back(Binding(0, 0, VkBufferKind::Uniform, support));
    buffers.push_back(Binding(0, VertexInfoBinding, VkBufferKind::Uniform, VertexInfo(c)));
    for (const BufferDescriptor& descriptor : translation.Program->Info.ConstantBuffers) {
        ASSERT_FALSE(c.Uniform.empty()) << "the shader reads constant buffer slot " << int(descriptor.Slot);
        std::vector<uint8_t> data = WordBytes(c.Uniform);
        data.resize(std::max<size_t>(data.size(), 4096 * 16), 0);
        buffers.push_back(Binding(0, static_cast<uint32_t>(descriptor.Binding), VkBufferKind::Uniform, data));
    }
    size_t outputIndex = buffers.size();
    std::vector<uint32_t> poison(static_cast<size_t>(c.VertexCount) * c.InstanceCount * c.WordsPerVertex, 0xCDCDCDCD);
    buffers.push_back(Binding(VertexOutputSet, VertexOutputBinding, VkBufferKind::Storage, WordBytes(poison)));
    buffers.push_back(Binding(BufferTextureSet, IndexBufferTextureBinding, VkBufferKind::UniformTexel, WordBytes(c.Indices)));
    for (const Attribute& a : c.Attributes) {
        buffers.push_back(Binding(BufferTextureSet, VertexBufferTextureBaseBinding + static_cast<uint32_t>(a.Location),
                                  VkBufferKind::UniformTexel, WordBytes(a.Data)));
    }

    KESTROV_VK_RUNNER_OR_SKIP(runner);
    uint32_t groupsX = (c.VertexCount + LocalSizeX - 1) / LocalSizeX;
    uint32_t groupsY = (c.InstanceCount + LocalSizeY - 1) / LocalSizeY;
    runner->Run(module, buffers, groupsX, groupsY);

    std::vector<uint32_t> records = FromBytes<uint32_t>(buffers[outputIndex].Data);
    for (uint32_t y = 0; y < c.InstanceCount; y++) {
        for (uint32_t x = 0; x < c.VertexCount; x++) {
            std::vector<uint32_t> expected = c.Expected(c, x, y);
            ASSERT_EQ(expected.size(), c.WordsPerVertex);
            size_t start = (static_cast<size_t>(y) * c.VertexCount + x) * c.WordsPerVertex;
            std::vector<uint32_t> got(records.begin() + static_cast<std::ptrdiff_t>(start),
                                      records.begin() + static_cast<std::ptrdiff_t>(start + c.WordsPerVertex));
            EXPECT_EQ(got, expected) << "vertex " << x << " of instance " << y;
        }
    }
}

// The harness's buffer textures, through the same GLSL compiled by glslangValidator on the same
// driver: float texels keep their bits (small integers are denormal floats), unsigned texels their
// values.
TEST(BufferTextureHarnessTest, FetchesTexelsOfBothFormats) {
    const char* source = R"(#version 450
layout(local_size_x = 8) in;
layout(set = 2, binding = 0) uniform samplerBuffer floats;
layout(set = 2, binding = 3) uniform usamplerBuffer words;
layout(set = 1, binding = 0) buffer Out { uint data[]; } result;
void main() {
    int i = int(gl_GlobalInvocationID.x);
    result.data[i] = floatBitsToUint(texelFetch(floats, 7 - i).x) ^ texelFetch(words, i).x;
}
)";
    // A source that does not compile, or a missing glslangValidator, fails the test.
    std::vector<uint8_t> spirv = CompileGlslSource(source);

    std::vector<uint32_t> floats = {3, 0, 0x80000001u, Bits(1.5f), 0x7F800001u, 9, 0x00400000u, 1};
    std::vector<uint32_t> words = {10, 20, 30, 40, 50, 60, 70, 0xFFFFFFFFu};
    std::vector<VkBufferBinding> buffers;
    buffers.push_back(Binding(2, 0, VkBufferKind::UniformTexel, WordBytes(floats)));
    VkBufferBinding uints = Binding(2, 3, VkBufferKind::UniformTexel, WordBytes(words));
    uints.TexelFormat = VkTexelFormat::R32Uint;
    buffers.push_back(uints);
    buffers.push_back(Binding(1, 0, VkBufferKind::Storage, std::vector<uint8_t>(32, 0)));

    KESTROV_VK_RUNNER_OR_SKIP(runner);
    runner->Run(spirv, buffers, 1);
    std::vector<uint32_t> got = FromBytes<uint32_t>(buffers[2].Data);
    for (uint32_t i = 0; i < 8; i++) {
        // A signalling NaN may come back quieted; every other float keeps its bits.
        uint32_t texel = floats[7 - i];
        uint32_t value = got[i] ^ words[i];
        if (texel == 0x7F800001u) {
            EXPECT_TRUE((value & 0x7F800000u) == 0x7F800000u && (value & 0x7FFFFF) != 0) << i;
        } else {
            EXPECT_EQ(value, texel) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, VertexAsComputeRunTest,
                         ::testing::Combine(::testing::Range(size_t(0), Cases().size()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
                             return Cases()[std::get<0>(info.param)]().Name +
                                    (std::get<1>(info.param) ? "" : "_debug_off");
                         });

// The triangle pass-through geometry shader as a compute shader after the vertex stage: one
// invocation per triangle and instance reads its three vertices' records (every input location
// has its words: 4 + 1 + 32 x 4 = 133 per vertex), writes three vertices of 17 words (position,
// point size, locations 0 to 2) and a strip of four index entries ending in a restart.
class GeometryAsComputeRunTest : public ::testing::TestWithParam<bool> {};

TEST_P(GeometryAsComputeRunTest, TrianglesPassThroughWithTheirFaceNormal) {
    Translation translation = TranslateAsCompute("gs_passthrough", GetParam());
    if (translation.Error == "NotImplementedException: TextureSample") {
        GTEST_SKIP() << "buffer texture fetches are not generated yet";
    }
    ASSERT_TRUE(translation.Program.has_value()) << translation.Error;
    const std::vector<uint8_t>& module = *translation.Program->BinaryCode;
    ASSERT_TRUE(IsValidSpirv(module));

    constexpr uint32_t InputWords = 133;
    constexpr uint32_t OutputWords = 17;
    constexpr uint32_t Triangles = 3;
    constexpr uint32_t Instances = 2;
    constexpr uint32_t VerticesPerInstance = 6;
    // Triangle t of either instance takes the vertices remap[3t ... 3t + 2] of its instance.
    const std::vector<uint32_t> remap = {0, 1, 2, 3, 4, 5, 2, 3, 4};
    std::vector<uint32_t> inputs(static_cast<size_t>(Instances) * VerticesPerInstance * InputWords, 0);
    auto input = [&](uint32_t instance, uint32_t vertex, uint32_t word) -> uint32_t& {
        return inputs[(static_cast<size_t>(instance) * VerticesPerInstance + vertex) * InputWords + word];
    };
    // World positions on the axes, so that every face normal is a whole unit vector.
    const float world[VerticesPerInstance][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 0}, {0, 0, 2}, {2, 0, 0}};
    for (uint32_t instance = 0; instance < Instances; instance++) {
        for (uint32_t vertex = 0; vertex < VerticesPerInstance; vertex++) {
            for (uint32_t k = 0; k < 4; k++) input(instance, vertex, k) = Bits(static_cast<float>(instance * 100 + vertex * 4 + k));
            for (uint32_t k = 0; k < 3; k++) input(instance, vertex, 5 + k) = Bits(world[vertex][k]);
            for (uint32_t k = 0; k < 2; k++) input(instance, vertex, 9 + k) = Bits(static_cast<float>(instance) + 0.25f * static_cast<float>(vertex * 2 + k));
        }
    }

    std::vector<uint8_t> info(VertexInfoBuffer::RequiredSize, 0);
    // vertex_counts.x: the stride of the vertex numbering and of the primitive id per instance;
    // .y the instances; geometry_counts.x the primitives.
    PutWord(info, 0, VerticesPerInstance);
    PutWord(info, 4, Instances);
    PutWord(info, 16, Triangles);

    std::vector<VkBufferBinding> buffers;
    buffers.push_back(Binding(0, 0, VkBufferKind::Uniform, std::vector<uint8_t>(SupportBuffer::RequiredSize, 0)));
    buffers.push_back(Binding(0, VertexInfoBinding, VkBufferKind::Uniform, info));
    buffers.push_back(Binding(VertexOutputSet, VertexOutputBinding, VkBufferKind::Storage, WordBytes(inputs)));
    // Room for the primitive ids of the whole dispatch row (vertex_counts.x per instance).
    size_t primitives = static_cast<size_t>(Instances) * VerticesPerInstance;
    buffers.push_back(Binding(VertexOutputSet, GeometryVertexOutputBinding, VkBufferKind::Storage,
                              WordBytes(std::vector<uint32_t>(primitives * 3 * OutputWords, 0xCDCDCDCD))));
    buffers.push_back(Binding(VertexOutputSet, GeometryIndexOutputBinding, VkBufferKind::Storage,
                              WordBytes(std::vector<uint32_t>(primitives * 4, 0xCDCDCDCD))));
    buffers.push_back(Binding(BufferTextureSet, TopologyRemapBufferTextureBinding, VkBufferKind::UniformTexel, WordBytes(remap)));

    KESTROV_VK_RUNNER_OR_SKIP(runner);
    runner->Run(module, buffers, 1, 1);
    std::vector<uint32_t> vertices = FromBytes<uint32_t>(buffers[3].Data);
    std::vector<uint32_t> indices = FromBytes<uint32_t>(buffers[4].Data);

    for (uint32_t instance = 0; instance < Instances; instance++) {
        for (uint32_t triangle = 0; triangle < Triangles; triangle++) {
            uint32_t primitive = instance * VerticesPerInstance + triangle;
            uint32_t corner[3] = {remap[3 * triangle], remap[3 * triangle + 1], remap[3 * triangle + 2]};
            float e1[3];
            float e2[3];
            for (uint32_t k = 0; k < 3; k++) {
                e1[k] = world[corner[1]][k] - world[corner[0]][k];
                e2[k] = world[corner[2]][k] - world[corner[0]][k];
            }
            float normal[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                               e1[0] * e2[1] - e1[1] * e2[0]};
            for (float& n : normal) n /= 4.0f; // every cross product here is 4 long
            std::vector<uint32_t> expectedIndices = {primitive * 3, primitive * 3 + 1, primitive * 3 + 2, 0xFFFFFFFFu};
            std::vector<uint32_t> gotIndices(indices.begin() + primitive * 4, indices.begin() + primitive * 4 + 4);
            EXPECT_EQ(gotIndices, expectedIndices) << "triangle " << triangle << " of instance " << instance;
            for (uint32_t i = 0; i < 3; i++) {
                std::vector<uint32_t> expected;
                for (uint32_t k = 0; k < 4; k++) expected.push_back(input(instance, corner[i], k));
                for (uint32_t k = 0; k < 3; k++) expected.push_back(Bits(normal[k]));
                expected.push_back(Bits(1.0f));
                for (uint32_t k = 0; k < 2; k++) expected.push_back(input(instance, corner[i], 9 + k));
                expected.push_back(Bits(0.0f));
                expected.push_back(Bits(1.0f));
                for (uint32_t k = 0; k < 3; k++) expected.push_back(Bits(k == i ? 1.0f : 0.0f));
                expected.push_back(Bits(1.0f));
                // Word 4, the point size, is not written by a geometry shader: left out.
                size_t start = (static_cast<size_t>(primitive) * 3 + i) * OutputWords;
                std::vector<uint32_t> got(vertices.begin() + static_cast<std::ptrdiff_t>(start),
                                          vertices.begin() + static_cast<std::ptrdiff_t>(start + 4));
                got.insert(got.end(), vertices.begin() + static_cast<std::ptrdiff_t>(start + 5),
                           vertices.begin() + static_cast<std::ptrdiff_t>(start + OutputWords));
                // The normal comes through the host's inverse square root, which may be a few
                // units in the last place off on some CPUs.
                for (size_t k = 4; k < 7; k++) {
                    EXPECT_NEAR(std::bit_cast<float>(got[k]), std::bit_cast<float>(expected[k]), 1e-6f)
                        << "normal of vertex " << i << " of triangle " << triangle << " of instance " << instance;
                    got[k] = expected[k];
                }
                EXPECT_EQ(got, expected) << "vertex " << i << " of triangle " << triangle << " of instance " << instance;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, GeometryAsComputeRunTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "debug" : "debug_off");
                         });

} // namespace
