// Assembled compute shaders for the texture and surface forms that the corpus lacks, translated by
// the program and run on the CPU Vulkan driver beside the same computation written in GLSL,
// compiled by glslangValidator and run on the same driver with the same textures and images: the
// translated module's outputs must equal the GLSL's.
//
// Every shader runs one group of 64 threads. Thread g reads four words of its own from storage
// buffer 0, samples or accesses its textures and images, and writes its results to storage buffer
// 1 (OutVectors four-word vectors per thread); storage images it writes are compared as well.
// Textures take the bindings from 2 on: in GLSL the storage buffers hold 0 and 1 of the same set.
#include "common/Asm.h"
#include "common/CorpusRun.h"
#include "common/GlslRun.h"
#include "common/SpirvVal.h"
#include "common/VkCompute.h"
#include "AssembledKit.h"
#include "KnownCases.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Kestrov::Test::Asm;
using namespace Kestrov::Testing;
using namespace Kestrov::Testing::AssembledKit;

constexpr uint32_t Threads = 64;

// Registers by role besides the thread's (Tid): the inputs, x = g & 7 and y = g >> 3, the output
// address.
constexpr int In = 8; // R8..R11
constexpr int X = 6;
constexpr int Y = 7;
constexpr int OutAddress = 24;

int TextureHandle(int binding) {
    return 90 + 2 * binding;
}

int ImageHandle(int binding) {
    return 218 + 2 * binding;
}

// Loads the thread's four input words into R8..R11, computes x and y, and the address of the
// thread's output vectors.
void Prologue(Asm& a, int outVectors) {
    int outShift = 4 + std::countr_zero(static_cast<unsigned>(outVectors));
    a.Op("S2r", {{"Dest", Tid}, {"SReg", SrTidX}})
        .Op("ShlI", {{"Dest", 3}, {"SrcA", Tid}, {"Imm20", 4}})
        .Op("IaddC", {{"Dest", 4}, {"SrcA", 3}, {"CbufSlot", 0}, {"CbufOffset", StorageRecordWord(0)}, {"WriteCC", 1}})
        .Op("IaddC", {{"Dest", 5}, {"SrcA", RZ}, {"CbufSlot", 0}, {"CbufOffset", StorageRecordWord(0) + 1}, {"X", 1}})
        .Op("Ldg", {{"Dest", In}, {"SrcA", 4}, {"E", 1}, {"LsSize", B128}})
        .Op("Lop32i", {{"Dest", X}, {"SrcA", Tid}, {"Imm32", 7}, {"LogicOp", 0}})
        .Op("ShrI", {{"Dest", Y}, {"SrcA", Tid}, {"Imm20", 3}})
        .Op("ShlI", {{"Dest", 2}, {"SrcA", Tid}, {"Imm20", outShift}})
        .Op("IaddC",
            {{"Dest", OutAddress}, {"SrcA", 2}, {"CbufSlot", 0}, {"CbufOffset", StorageRecordWord(1)}, {"WriteCC", 1}})
        .Op("IaddC",
            {{"Dest", OutAddress + 1}, {"SrcA", RZ}, {"CbufSlot", 0}, {"CbufOffset", StorageRecordWord(1) + 1}, {"X", 1}});
}

// Deterministic texel bytes.
std::vector<uint8_t> Noise(size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    uint32_t x = seed;
    for (uint8_t& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// Float texels in [0, 1) with few significant bits, so that filtering stays exact.
std::vector<uint8_t> FloatNoise(size_t floats, uint32_t seed) {
    std::vector<uint8_t> bytes = Noise(floats, seed);
    std::vector<uint32_t> words(floats);
    for (size_t i = 0; i < floats; i++) words[i] = Bits(static_cast<float>(bytes[i]) / 256.0f);
    return WordBytes(words);
}

RunImage Texture(int binding, ImageShape shape, TexelFormat format, uint32_t width, uint32_t height, uint32_t depth,
                 uint32_t levels, bool linear, uint32_t samples = 1) {
    RunImage image;
    image.Kind = "tex";
    image.Binding = binding;
    image.Handle = TextureHandle(binding);
    image.Image.Name = "tex" + std::to_string(binding);
    image.Image.Shape = shape;
    image.Image.Format = format;
    image.Image.Width = width;
    image.Image.Height = height;
    image.Image.Depth = depth;
    image.Image.Levels = levels;
    image.Image.Samples = samples;
    size_t bytes = ImageBytes(image.Image);
    bool float32 = format == TexelFormat::Rgba32Float || format == TexelFormat::R32Float;
    image.Image.Data = float32 ? FloatNoise(bytes / 4, 5 + binding) : Noise(bytes, 5 + binding);
    image.Sampler.Linear = linear;
    return image;
}

RunImage StorageImage(int binding, TexelFormat format, uint32_t width, uint32_t height, bool output) {
    RunImage image;
    image.Kind = "img";
    image.Binding = binding;
    image.Handle = ImageHandle(binding);
    image.Image.Name = "img" + std::to_string(binding);
    image.Image.Format = format;
    image.Image.Width = width;
    image.Image.Height = height;
    image.Image.Data = Noise(ImageBytes(image.Image), 17 + binding);
    image.Output = output;
    if (output) {
        CompareRegion region;
        region.Size = static_cast<uint32_t>(image.Image.Data.size());
        region.Type = CompareType::U8;
        image.Compare.push_back(region);
    }
    return image;
}

struct TextureShader {
    std::string Name;
    Asm Code;
    int OutVectors = 1;
    nlohmann::json Tex = nlohmann::json::object();
    nlohmann::json Img = nlohmann::json::object();
    std::vector<uint32_t> Inputs; // four words per thread
    std::vector<RunImage> Images;
    // The body of main() in GLSL; it sees `g`, `in4 = src.v[g]` (uvec4) and writes dst.r[g * OutVectors + k].
    std::string Declarations;
    std::string Body;
    std::vector<std::string> Extensions;
    // The code reads handles from constant buffer 2 (the run gives it zeros: the handles are
    // resolved when the code is translated).
    bool HandleBuffer = false;
};

// A shader whose threads write outVectors vectors each, its code begun with the prologue.
TextureShader Begin(std::string name, int outVectors) {
    TextureShader s;
    s.Name = std::move(name);
    s.OutVectors = outVectors;
    Prologue(s.Code, outVectors);
    return s;
}

// Output vector k of the thread := R[firsts[k]]..R[firsts[k] + 3]; then the code ends.
void Finish(TextureShader& s, std::initializer_list<int> firsts) {
    int vector = 0;
    for (int first : firsts) {
        s.Code.Op("Stg", {{"Dest", first}, {"SrcA", OutAddress}, {"Offset", 16 * vector++}, {"E", 1}, {"LsSize", B128}});
    }
    s.Code.Op("Exit");
}

std::vector<uint32_t> PerThread(const std::function<std::array<uint32_t, 4>(uint32_t)>& make) {
    std::vector<uint32_t> words;
    for (uint32_t g = 0; g < Threads; g++) {
        std::array<uint32_t, 4> four = make(g);
        words.insert(words.end(), four.begin(), four.end());
    }
    return words;
}

// Coordinates that fall between texels and across the edges.
float Coordinate(uint32_t g, uint32_t salt) {
    return static_cast<float>((g * 37u + salt * 11u) % 83u) / 64.0f - 0.15f;
}

// Per thread: u and v (floats), then two zero words.
std::vector<uint32_t> UvInputs(uint32_t saltU, uint32_t saltV) {
    return PerThread([=](uint32_t g) {
        return std::array<uint32_t, 4>{Bits(Coordinate(g, saltU)), Bits(Coordinate(g, saltV)), 0, 0};
    });
}

// TLD4.PTP: the four texels of a gather each moved by an offset of their own.
TextureShader Tld4FourOffsets() {
    TextureShader s = Begin("Tld4FourOffsets", 1);
    s.Tex["2"] = "2d";
    s.Images.push_back(Texture(2, ImageShape::D2, TexelFormat::Rgba32Float, 8, 8, 1, 1, false));
    s.Inputs = UvInputs(1, 2);
    // Offsets (-1, 0), (1, 1), (0, -2), (2, -1): a signed 6-bit value per byte.
    s.Code.Op("Mov32i", {{"Dest", 20}, {"Imm32", 0x0101003F}})
        .Op("Mov32i", {{"Dest", 21}, {"Imm32", 0x3F023E00}})
        .Op("Tld4", {{"Dest", 12}, {"SrcA", In}, {"SrcB", 20}, {"TexDim", 2}, {"WMask", 0xF},
                     {"TexHandle", TextureHandle(2)}, {"TexOffset", 2}, {"TexComp", 1}});
    Finish(s, {12});
    s.Declarations = "layout(binding = 2) uniform sampler2D tex0;\n";
    s.Body = "dst.r[g] = floatBitsToUint(textureGatherOffsets(tex0, uintBitsToFloat(in4.xy), "
             "ivec2[4](ivec2(-1, 0), ivec2(1, 1), ivec2(0, -2), ivec2(2, -1)), 1));\n";
    return s;
}

// TLD4.AOFFI and a plain TLD4 of another component.
TextureShader Tld4OneOffset() {
    TextureShader s = Begin("Tld4OneOffset", 2);
    s.Tex["2"] = "2d";
    s.Images.push_back(Texture(2, ImageShape::D2, TexelFormat::Rgba8Unorm, 8, 4, 1, 1, false));
    s.Inputs = UvInputs(3, 4);
    // Offset (2, -3).
    s.Code.Op("Mov32i", {{"Dest", 20}, {"Imm32", 0x00003D02}})
        .Op("Tld4", {{"Dest", 12}, {"SrcA", In}, {"SrcB", 20}, {"TexDim", 2}, {"WMask", 0xF},
                     {"TexHandle", TextureHandle(2)}, {"TexOffset", 1}, {"TexComp", 3}})
        .Op("Tld4", {{"Dest", 16}, {"SrcA", In}, {"SrcB", RZ}, {"TexDim", 2}, {"WMask", 0xF},
                     {"TexHandle", TextureHandle(2)}, {"TexComp", 0}});
    Finish(s, {12, 16});
    s.Declarations = "layout(binding = 2) uniform sampler2D tex0;\n";
    s.Body = "vec2 uv = uintBitsToFloat(in4.xy);\n"
             "dst.r[g * 2] = floatBitsToUint(textureGatherOffset(tex0, uv, ivec2(2, -3), 3));\n"
             "dst.r[g * 2 + 1] = floatBitsToUint(textureGather(tex0, uv, 0));\n";
    return s;
}

// TXD: explicit gradients pick and blend the levels; with TOFF an offset as well.
TextureShader TxdGradients() {
    TextureShader s = Begin("TxdGradients", 2);
    s.Tex["2"] = "2d";
    s.Images.push_back(Texture(2, ImageShape::D2, TexelFormat::Rgba32Float, 16, 16, 1, 5, true));
    s.Inputs = PerThread([](uint32_t g) {
        // A gradient of 2^(g / 16) texels: levels 0 to 4, most between two.
        float gradient = std::ldexp(1.0f + static_cast<float>(g % 16) / 16.0f, static_cast<int>(g / 16)) / 16.0f;
        return std::array<uint32_t, 4>{Bits(Coordinate(g, 5)), Bits(Coordinate(g, 6)), Bits(gradient),
                                       Bits(gradient * 0.5f)};
    });
    // Ra: u, v, then the packed register (offsets in bits 16..23); Rb: d/dx u, d/dy u, d/dx v, d/dy v.
    s.Code.Op("MovR", {{"Dest", 28}, {"SrcB", In}})
        .Op("MovR", {{"Dest", 29}, {"SrcB", In + 1}})
        .Op("Mov32i", {{"Dest", 30}, {"Imm32", 0x00E10000}}) // offsets (1, -2)
        .Op("MovR", {{"Dest", 32}, {"SrcB", In + 2}})
        .Op("MovR", {{"Dest", 33}, {"SrcB", RZ}})
        .Op("MovR", {{"Dest", 34}, {"SrcB", RZ}})
        .Op("MovR", {{"Dest", 35}, {"SrcB", In + 3}})
        .Op("Txd", {{"Dest", 12}, {"SrcA", 28}, {"SrcB", 32}, {"TexDim", 2}, {"WMask", 0xF},
                    {"TexHandle", TextureHandle(2)}})
        .Op("Txd", {{"Dest", 16}, {"SrcA", 28}, {"SrcB", 32}, {"TexDim", 2}, {"WMask", 0xF},
                    {"TexHandle", TextureHandle(2)}, {"Toff", 1}});
    Finish(s, {12, 16});
    s.Declarations = "layout(binding = 2) uniform sampler2D tex0;\n";
    s.Body = "vec2 uv = uintBitsToFloat(in4.xy);\n"
             "vec2 dx = vec2(uintBitsToFloat(in4.z), 0.0);\n"
             "vec2 dy = vec2(0.0, uintBitsToFloat(in4.w));\n"
             "dst.r[g * 2] = floatBitsToUint(textureGrad(tex0, uv, dx, dy));\n"
             "dst.r[g * 2 + 1] = floatBitsToUint(textureGradOffset(tex0, uv, dx, dy, ivec2(1, -2)));\n";
    return s;
}

// TXQ: width, height, depth or layers and level count of a 2D, a 3D and a cube-array texture at
// a level of the thread's, and the sample count of a multisampled one.
TextureShader TxqSizesAndLevels() {
    TextureShader s = Begin("TxqSizesAndLevels", 4);
    s.Tex["2"] = "2d";
    s.Tex["3"] = "3d";
    s.Tex["4"] = "cubearray";
    s.Tex["5"] = "2dms";
    s.Images.push_back(Texture(2, ImageShape::D2, TexelFormat::Rgba8Unorm, 16, 8, 1, 4, false));
    s.Images.push_back(Texture(3, ImageShape::D3, TexelFormat::Rgba8Unorm, 8, 4, 16, 3, false));
    s.Images.push_back(Texture(4, ImageShape::CubeArray, TexelFormat::Rgba8Unorm, 4, 4, 12, 2, false));
    s.Images.push_back(Texture(5, ImageShape::D2Multisample, TexelFormat::Rgba8Unorm, 4, 4, 1, 1, false, 4));
    s.Inputs = PerThread([](uint32_t g) { return std::array<uint32_t, 4>{g % 2, g % 3, g % 2, 0}; });
    s.Code.Op("Txq", {{"Dest", 12}, {"SrcA", In}, {"TexQuery", 1}, {"WMask", 0xF}, {"TexHandle", TextureHandle(2)}})
        .Op("Txq", {{"Dest", 16}, {"SrcA", In + 1}, {"TexQuery", 1}, {"WMask", 0xF}, {"TexHandle", TextureHandle(3)}})
        .Op("Txq", {{"Dest", 20}, {"SrcA", In + 2}, {"TexQuery", 1}, {"WMask", 0x7}, {"TexHandle", TextureHandle(4)}})
        .Op("Mov32i", {{"Dest", 23}, {"Imm32", 0}})
        .Op("Txq", {{"Dest", 28}, {"SrcA", RZ}, {"TexQuery", 2}, {"WMask", 0x4}, {"TexHandle", TextureHandle(5)}})
        .Op("Mov32i", {{"Dest", 29}, {"Imm32", 0}})
        .Op("Mov32i", {{"Dest", 30}, {"Imm32", 0}})
        .Op("Mov32i", {{"Dest", 31}, {"Imm32", 0}});
    Finish(s, {12, 16, 20, 28});
    s.Extensions = {"GL_ARB_shader_texture_image_samples"};
    s.Declarations = "layout(binding = 2) uniform sampler2D tex0;\n"
                     "layout(binding = 3) uniform sampler3D tex1;\n"
                     "layout(binding = 4) uniform samplerCubeArray tex2;\n"
                     "layout(binding = 5) uniform sampler2DMS tex3;\n";
    // A 2D texture has a depth of 1.
    s.Body = "ivec4 lod = ivec4(in4);\n"
             "dst.r[g * 4] = uvec4(textureSize(tex0, lod.x), 1, textureQueryLevels(tex0));\n"
             "dst.r[g * 4 + 1] = uvec4(textureSize(tex1, lod.y), textureQueryLevels(tex1));\n"
             "dst.r[g * 4 + 2] = uvec4(textureSize(tex2, lod.z), 0);\n"
             "dst.r[g * 4 + 3] = uvec4(textureSamples(tex3), 0, 0, 0);\n";
    return s;
}

// TLD.MS: the sample index stands where the level would, also with an offset.
TextureShader MultisampleFetch() {
    TextureShader s = Begin("MultisampleFetch", 2);
    s.Tex["2"] = "2dms";
    s.Images.push_back(Texture(2, ImageShape::D2Multisample, TexelFormat::Rgba32Float, 8, 8, 1, 1, false, 4));
    // The offset texel stays inside the image.
    s.Inputs = PerThread([](uint32_t g) { return std::array<uint32_t, 4>{g % 7, 1 + (g / 8) % 7, g % 4, 0}; });
    // Rb: the packed offsets (x 1, y -1, four bits each), then the sample index.
    s.Code.Op("Mov32i", {{"Dest", 20}, {"Imm32", 0xF1}})
        .Op("MovR", {{"Dest", 21}, {"SrcB", In + 2}})
        .Op("Tld", {{"Dest", 12}, {"SrcA", In}, {"SrcB", 21}, {"TexDim", 2}, {"WMask", 0xF},
                    {"TexHandle", TextureHandle(2)}, {"Ms", 1}})
        .Op("Tld", {{"Dest", 16}, {"SrcA", In}, {"SrcB", 20}, {"TexDim", 2}, {"WMask", 0xF},
                    {"TexHandle", TextureHandle(2)}, {"Ms", 1}, {"Toff", 1}});
    Finish(s, {12, 16});
    s.Declarations = "layout(binding = 2) uniform sampler2DMS tex0;\n";
    s.Body = "ivec2 p = ivec2(in4.xy);\n"
             "dst.r[g * 2] = floatBitsToUint(texelFetch(tex0, p, int(in4.z)));\n"
             "dst.r[g * 2 + 1] = floatBitsToUint(texelFetch(tex0, p + ivec2(1, -1), int(in4.z)));\n";
    return s;
}

// TEX on a 2D array texture: level zero, and a level of the thread's.
TextureShader ArrayTexture() {
    TextureShader s = Begin("ArrayTexture", 2);
    s.Tex["2"] = "2darray";
    s.Images.push_back(Texture(2, ImageShape::D2Array, TexelFormat::Rgba8Unorm, 8, 8, 5, 3, true));
    s.Inputs = PerThread([](uint32_t g) {
        return std::array<uint32_t, 4>{g % 7, Bits(Coordinate(g, 7)), Bits(Coordinate(g, 8)),
                                       Bits(static_cast<float>(g % 5) * 0.5f)};
    });
    // Ra: the layer (an integer), then u, v; Rb: the level (TEX.LL).
    s.Code.Op("Tex", {{"Dest", 12}, {"SrcA", In}, {"SrcB", RZ}, {"TexDim", 3}, {"WMask", 0xF},
                      {"TexHandle", TextureHandle(2)}, {"Lod", 1}})
        .Op("Tex", {{"Dest", 16}, {"SrcA", In}, {"SrcB", In + 3}, {"TexDim", 3}, {"WMask", 0xF},
                    {"TexHandle", TextureHandle(2)}, {"Lod", 3}});
    Finish(s, {12, 16});
    s.Declarations = "layout(binding = 2) uniform sampler2DArray tex0;\n";
    s.Body = "vec3 p = vec3(uintBitsToFloat(in4.yz), float(int(in4.x)));\n"
             "dst.r[g * 2] = floatBitsToUint(textureLod(tex0, p, 0.0));\n"
             "dst.r[g * 2 + 1] = floatBitsToUint(textureLod(tex0, p, uintBitsToFloat(in4.w)));\n";
    return s;
}

// TEX on a cube and on a cube array, at level zero.
TextureShader CubeTextures() {
    TextureShader s = Begin("CubeTextures", 2);
    s.Tex["2"] = "cube";
    s.Tex["3"] = "cubearray";
    s.Images.push_back(Texture(2, ImageShape::Cube, TexelFormat::Rgba32Float, 4, 4, 6, 1, true));
    s.Images.push_back(Texture(3, ImageShape::CubeArray, TexelFormat::Rgba8Unorm, 4, 4, 12, 1, false));
    s.Inputs = PerThread([](uint32_t g) {
        return std::array<uint32_t, 4>{Bits(Coordinate(g, 9) * 2.0f - 0.7f), Bits(Coordinate(g, 10) - 0.5f),
                                       Bits(Coordinate(g, 11) * 1.5f - 0.9f), g % 2};
    });
    // The cube array's Ra: the layer first, then the direction.
    s.Code.Op("MovR", {{"Dest", 28}, {"SrcB", In + 3}})
        .Op("MovR", {{"Dest", 29}, {"SrcB", In}})
        .Op("MovR", {{"Dest", 30}, {"SrcB", In + 1}})
        .Op("MovR", {{"Dest", 31}, {"SrcB", In + 2}})
        .Op("Tex", {{"Dest", 12}, {"SrcA", In}, {"SrcB", RZ}, {"TexDim", 6}, {"WMask", 0xF},
                    {"TexHandle", TextureHandle(2)}, {"Lod", 1}})
        .Op("Tex", {{"Dest", 16}, {"SrcA", 28}, {"SrcB", RZ}, {"TexDim", 7}, {"WMask", 0xF},
                    {"TexHandle", TextureHandle(3)}, {"Lod", 1}});
    Finish(s, {12, 16});
    s.Declarations = "layout(binding = 2) uniform samplerCube tex0;\n"
                     "layout(binding = 3) uniform samplerCubeArray tex1;\n";
    s.Body = "vec3 d = uintBitsToFloat(in4.xyz);\n"
             "dst.r[g * 2] = floatBitsToUint(textureLod(tex0, d, 0.0));\n"
             "dst.r[g * 2 + 1] = floatBitsToUint(textureLod(tex1, vec4(d, float(int(in4.w))), 0.0));\n";
    return s;
}

struct SurfaceSize {
    const char* Name;
    int Size; // SuSize
    TexelFormat Format;
    const char* Translator;
    const char* Glsl;   // format qualifier
    const char* Prefix; // "u" or "i"
    int Words;
};

const SurfaceSize SurfaceSizes[] = {
    {"U8", 0, TexelFormat::R8Uint, "R8Uint", "r8ui", "u", 1},
    {"S8", 1, TexelFormat::R8Sint, "R8Sint", "r8i", "i", 1},
    {"U16", 2, TexelFormat::R16Uint, "R16Uint", "r16ui", "u", 1},
    {"S16", 3, TexelFormat::R16Sint, "R16Sint", "r16i", "i", 1},
    {"B32", 4, TexelFormat::R32Uint, "R32Uint", "r32ui", "u", 1},
    {"B64", 5, TexelFormat::Rg32Uint, "R32G32Uint", "rg32ui", "u", 2},
    {"B128", 6, TexelFormat::Rgba32Uint, "R32G32B32A32Uint", "rgba32ui", "u", 4},
};

// SULD.D of one size from image 0 at the thread's texel (a byte address for the 16-bit sizes),
// and SUST.D of what it loaded, plus the thread, into image 1.
TextureShader SurfaceWords(const SurfaceSize& size) {
    TextureShader s = Begin(std::string("SurfaceWords") + size.Name, 1);
    s.Img["64"] = {{"type", "2d"}, {"fmt", size.Translator}};
    s.Img["65"] = {{"type", "2d"}, {"fmt", size.Translator}};
    s.Images.push_back(StorageImage(0, size.Format, 8, 8, false));
    s.Images.push_back(StorageImage(1, size.Format, 8, 8, true));
    s.Inputs = std::vector<uint32_t>(Threads * 4, 0);
    bool byteAddress = size.Size == 2 || size.Size == 3;
    int shift = size.Size <= 1 ? 0 : size.Size <= 3 ? 1 : size.Size == 4 ? 2 : size.Size == 5 ? 3 : 4;
    // R28, R29: the coordinates (x in bytes with a byte address).
    s.Code.Op("ShlI", {{"Dest", 28}, {"SrcA", X}, {"Imm20", byteAddress ? shift : 0}})
        .Op("MovR", {{"Dest", 29}, {"SrcB", Y}})
        .Op("Mov32i", {{"Dest", 12}, {"Imm32", 0}})
        .Op("Mov32i", {{"Dest", 13}, {"Imm32", 0}})
        .Op("Mov32i", {{"Dest", 14}, {"Imm32", 0}})
        .Op("Mov32i", {{"Dest", 15}, {"Imm32", 0}})
        .Op("SuldD", {{"Dest", 12}, {"SrcA", 28}, {"SuSize", size.Size}, {"Ba", byteAddress ? 1 : 0}, {"SuDim", 3},
                      {"TexHandle", ImageHandle(0)}});
    for (int w = 0; w < size.Words; w++) s.Code.Op("IaddR", {{"Dest", 16 + w}, {"SrcA", 12 + w}, {"SrcB", Tid}});
    s.Code.Op("SustD", {{"Dest", 16}, {"SrcA", 28}, {"SuSize", size.Size}, {"Ba", byteAddress ? 1 : 0}, {"SuDim", 3},
                        {"TexHandle", ImageHandle(1)}});
    Finish(s, {12});
    std::string vec = size.Words == 1 ? "" : std::to_string(size.Words);
    std::string scalar = std::string(size.Prefix) == "u" ? "uint" : "int";
    s.Declarations = fmt::format("layout(binding = 0, {0}) uniform {1}image2D img0;\n"
                                 "layout(binding = 1, {0}) uniform {1}image2D img1;\n",
                                 size.Glsl, size.Prefix);
    const char* pick = size.Words == 1 ? "x" : size.Words == 2 ? "xy" : "xyzw";
    s.Body = fmt::format("ivec2 p = ivec2(g & 7u, g >> 3u);\n"
                         "{0}vec4 t = imageLoad(img0, p);\n"
                         "uvec4 loaded = uvec4(0);\n"
                         "loaded.{1} = uvec4(t).{1};\n"
                         "dst.r[g] = loaded;\n"
                         "imageStore(img1, p, {0}vec4(t + {2}(g)));\n",
                         size.Prefix, pick, scalar);
    return s;
}

// SUST with all four components into a formatless image: floats from the thread's inputs.
TextureShader SurfaceComponentStore() {
    TextureShader s = Begin("SurfaceComponentStore", 1);
    s.Img["64"] = {{"type", "2d"}};
    s.Images.push_back(StorageImage(0, TexelFormat::Rgba8Unorm, 8, 8, true));
    s.Inputs = PerThread([](uint32_t g) {
        return std::array<uint32_t, 4>{Bits(static_cast<float>(g) / 64.0f), Bits(0.25f), Bits(1.0f - g / 128.0f),
                                       Bits(0.5f)};
    });
    s.Code.Op("MovR", {{"Dest", 28}, {"SrcB", X}})
        .Op("MovR", {{"Dest", 29}, {"SrcB", Y}})
        .Op("Sust", {{"Dest", In}, {"SrcA", 28}, {"SuRgba", 0xF}, {"SuDim", 3}, {"TexHandle", ImageHandle(0)}});
    Finish(s, {In});
    s.Declarations = "layout(binding = 0, rgba8) uniform writeonly image2D img0;\n";
    s.Body = "imageStore(img0, ivec2(g & 7u, g >> 3u), uintBitsToFloat(in4));\n"
             "dst.r[g] = in4;\n";
    return s;
}

// SUATOM on a texel of the thread's own, every operation in turn, each result kept; SUATOM.CAS;
// signed minimum and maximum; and SURED adding every thread into one texel.
TextureShader SurfaceAtomics() {
    TextureShader s = Begin("SurfaceAtomics", 4);
    s.Img["64"] = {{"type", "2d"}, {"fmt", "R32Uint"}};
    s.Img["65"] = {{"type", "2d"}, {"fmt", "R32Sint"}};
    s.Img["66"] = {{"type", "2d"}, {"fmt", "R32Uint"}};
    s.Images.push_back(StorageImage(0, TexelFormat::R32Uint, 8, 8, true));
    s.Images.push_back(StorageImage(1, TexelFormat::R32Sint, 8, 8, true));
    RunImage sum = StorageImage(2, TexelFormat::R32Uint, 1, 1, true);
    sum.Image.Data = {0, 0, 0, 0};
    s.Images.push_back(sum);
    s.Inputs = PerThread([](uint32_t g) {
        return std::array<uint32_t, 4>{g * 0x01010101u, 0xF0F0F0F0u >> (g % 8), g * 0x9E3779B9u,
                                       static_cast<uint32_t>(static_cast<int32_t>(g) - 32) * 0x01000001u};
    });
    s.Code.Op("MovR", {{"Dest", 28}, {"SrcB", X}}).Op("MovR", {{"Dest", 29}, {"SrcB", Y}});
    s.Code.Op("Mov32i", {{"Dest", 40}, {"Imm32", 1}}).Op("Mov32i", {{"Dest", 41}, {"Imm32", -1}});
    // SuatomOp: 0 add, 1 min, 2 max, 5 and, 6 or, 7 xor, 8 exchange (3 and 4, the increment and
    // decrement that wrap at the operand, fail the job); the adds of 1 and of all ones.
    const int ops[] = {0, 1, 2, 0, 0, 5, 6, 7, 8};
    const int values[] = {In, In + 1, In + 2, 40, 41, In + 1, In + 2, In, In + 2};
    int result = 12;
    for (size_t i = 0; i < std::size(ops); i++) {
        s.Code.Op("Suatom", {{"Dest", result + int(i)}, {"SrcA", 28}, {"SrcB", values[i]}, {"SuatomOp", ops[i]},
                             {"SuatomSize", 0}, {"SuDim", 3}, {"TexHandle", ImageHandle(0)}});
    }
    // CAS: the compare value (what the texel holds now, the exchange's value) and the new value.
    s.Code.Op("MovR", {{"Dest", 30}, {"SrcB", In + 2}})
        .Op("MovR", {{"Dest", 31}, {"SrcB", Tid}})
        .Op("SuatomCas", {{"Dest", 21}, {"SrcA", 28}, {"SrcB", 30}, {"SuatomSize", 0}, {"SuDim", 3},
                          {"TexHandle", ImageHandle(0)}})
        .Op("Suatom", {{"Dest", 22}, {"SrcA", 28}, {"SrcB", In + 3}, {"SuatomOp", 1}, {"SuatomSize", 1}, {"SuDim", 3},
                       {"TexHandle", ImageHandle(1)}})
        .Op("Suatom", {{"Dest", 23}, {"SrcA", 28}, {"SrcB", In + 1}, {"SuatomOp", 2}, {"SuatomSize", 1}, {"SuDim", 3},
                       {"TexHandle", ImageHandle(1)}})
        .Op("Iadd32i", {{"Dest", 32}, {"SrcA", Tid}, {"Imm32", 1}})
        .Op("Sured", {{"Dest", 32}, {"SrcA", RZ}, {"RedOp", 0}, {"RedSize", 0}, {"SuDim", 3},
                      {"TexHandle", ImageHandle(2)}});
    Finish(s, {12, 16, 20});
    s.Declarations = "layout(binding = 0, r32ui) uniform uimage2D img0;\n"
                     "layout(binding = 1, r32i) uniform iimage2D img1;\n"
                     "layout(binding = 2, r32ui) uniform uimage2D img2;\n";
    s.Body = "ivec2 p = ivec2(g & 7u, g >> 3u);\n"
             "uint a = imageAtomicAdd(img0, p, in4.x);\n"
             "uint b = imageAtomicMin(img0, p, in4.y);\n"
             "uint c = imageAtomicMax(img0, p, in4.z);\n"
             "uint d = imageAtomicAdd(img0, p, 1u);\n"
             "dst.r[g * 4] = uvec4(a, b, c, d);\n"
             "uint e = imageAtomicAdd(img0, p, 0xFFFFFFFFu);\n"
             "uint f = imageAtomicAnd(img0, p, in4.y);\n"
             "uint h = imageAtomicOr(img0, p, in4.z);\n"
             "uint i = imageAtomicXor(img0, p, in4.x);\n"
             "dst.r[g * 4 + 1] = uvec4(e, f, h, i);\n"
             "uint j = imageAtomicExchange(img0, p, in4.z);\n"
             "uint k = imageAtomicCompSwap(img0, p, in4.z, g);\n"
             "int l = imageAtomicMin(img1, p, int(in4.w));\n"
             "int m = imageAtomicMax(img1, p, int(in4.y));\n"
             "dst.r[g * 4 + 2] = uvec4(j, k, uint(l), uint(m));\n"
             "imageAtomicAdd(img2, ivec2(0), g + 1u);\n";
    return s;
}

// Handles read from constant buffer 2, where the job's slots keep them (word 90 + 2N for texture
// slot N): TEXB samples and SULDB.D and SUSTDB.D load and store through the handle's binding.
TextureShader BindlessHandles() {
    TextureShader s = Begin("BindlessHandles", 2);
    s.HandleBuffer = true;
    s.Tex["2"] = "2d";
    s.Img["64"] = {{"type", "2d"}, {"fmt", "R32Uint"}};
    s.Img["65"] = {{"type", "2d"}, {"fmt", "R32Uint"}};
    s.Images.push_back(Texture(2, ImageShape::D2, TexelFormat::Rgba8Unorm, 8, 8, 1, 1, true));
    s.Images.push_back(StorageImage(0, TexelFormat::R32Uint, 8, 8, false));
    s.Images.push_back(StorageImage(1, TexelFormat::R32Uint, 8, 8, true));
    s.Inputs = UvInputs(12, 13);
    s.Code.Op("MovC", {{"Dest", 20}, {"CbufSlot", 2}, {"CbufOffset", TextureHandle(2)}})
        .Op("MovC", {{"Dest", 21}, {"CbufSlot", 2}, {"CbufOffset", ImageHandle(0)}})
        .Op("MovC", {{"Dest", 22}, {"CbufSlot", 2}, {"CbufOffset", ImageHandle(1)}})
        .Op("TexB", {{"Dest", 12}, {"SrcA", In}, {"SrcB", 20}, {"TexDim", 2}, {"WMask", 0xF}, {"Lod", 1}})
        .Op("MovR", {{"Dest", 28}, {"SrcB", X}})
        .Op("MovR", {{"Dest", 29}, {"SrcB", Y}})
        .Op("SuldDB", {{"Dest", 16}, {"SrcA", 28}, {"SrcC", 21}, {"SuSize", 4}, {"SuDim", 3}})
        .Op("Mov32i", {{"Dest", 17}, {"Imm32", 0}})
        .Op("Mov32i", {{"Dest", 18}, {"Imm32", 0}})
        .Op("Mov32i", {{"Dest", 19}, {"Imm32", 0}})
        .Op("Lop32i", {{"Dest", 30}, {"SrcA", 16}, {"Imm32", 0x00FF00FF}, {"LogicOp", 2}})
        .Op("SustDB", {{"Dest", 30}, {"SrcA", 28}, {"SrcC", 22}, {"SuSize", 4}, {"SuDim", 3}});
    Finish(s, {12, 16});
    s.Declarations = "layout(binding = 2) uniform sampler2D tex0;\n"
                     "layout(binding = 0, r32ui) uniform uimage2D img0;\n"
                     "layout(binding = 1, r32ui) uniform uimage2D img1;\n";
    s.Body = "ivec2 p = ivec2(g & 7u, g >> 3u);\n"
             "dst.r[g * 2] = floatBitsToUint(textureLod(tex0, uintBitsToFloat(in4.xy), 0.0));\n"
             "uint t = imageLoad(img0, p).x;\n"
             "dst.r[g * 2 + 1] = uvec4(t, 0u, 0u, 0u);\n"
             "imageStore(img1, p, uvec4(t ^ 0x00FF00FFu));\n";
    return s;
}

std::vector<std::function<TextureShader()>> Shaders() {
    std::vector<std::function<TextureShader()>> shaders = {Tld4FourOffsets, Tld4OneOffset, TxdGradients,
                                                           TxqSizesAndLevels, MultisampleFetch, ArrayTexture,
                                                           CubeTextures, SurfaceComponentStore, SurfaceAtomics,
                                                           BindlessHandles};
    for (const SurfaceSize& size : SurfaceSizes) shaders.push_back([&size] { return SurfaceWords(size); });
    return shaders;
}

nlohmann::json JobOf(const TextureShader& s) {
    nlohmann::json job = {{"key", s.Name}, {"code", "code.bin"}, {"stage", "cs"}, {"c1", ""},
                          {"local", {Threads, 1, 1}}, {"shared", 0}, {"subgroup", 8}};
    if (!s.Tex.empty()) job["tex"] = s.Tex;
    if (!s.Img.empty()) job["img"] = s.Img;
    return job;
}

std::string GlslOf(const TextureShader& s) {
    std::string text = "#version 450\n";
    for (const std::string& extension : s.Extensions) text += "#extension " + extension + " : require\n";
    text += fmt::format("layout(local_size_x = {}) in;\n"
                        "layout(std430, binding = 0) readonly buffer In {{ uvec4 v[]; }} src;\n"
                        "layout(std430, binding = 1) buffer Out {{ uvec4 r[]; }} dst;\n",
                        Threads);
    text += s.Declarations;
    text += "void main() {\nuint g = gl_GlobalInvocationID.x;\nuvec4 in4 = src.v[g];\n" + s.Body + "}\n";
    return text;
}

RunDescription RunOf(const TextureShader& s) {
    RunDescription run;
    run.Dispatch = {1, 1, 1};
    run.Local = {Threads, 1, 1};
    RunBuffer in;
    in.Name = "ssbo0";
    in.Kind = "ssbo";
    in.Binding = 0;
    in.Data = WordBytes(s.Inputs);
    in.Size = static_cast<uint32_t>(in.Data.size());
    in.Cb0Offset = StorageRecordWord(0) * 4;
    run.Buffers.push_back(in);
    RunBuffer out;
    out.Name = "ssbo1";
    out.Kind = "ssbo";
    out.Binding = 1;
    // A value that neither run writes stays as it was in both.
    out.Data = Noise(Threads * s.OutVectors * 16, 99);
    out.Size = static_cast<uint32_t>(out.Data.size());
    out.Cb0Offset = StorageRecordWord(1) * 4;
    out.Output = true;
    CompareRegion region;
    region.Size = out.Size;
    region.Type = CompareType::U32;
    out.Compare.push_back(region);
    run.Buffers.push_back(out);
    if (s.HandleBuffer) {
        RunBuffer handles;
        handles.Name = "handles";
        handles.Kind = "ubo";
        handles.Binding = 15;
        handles.Data = std::vector<uint8_t>(4096, 0);
        handles.Size = 4096;
        handles.CbSlot = 2;
        run.Buffers.push_back(handles);
    }
    run.Images = s.Images;
    run.HasImages = !run.Images.empty();
    return run;
}

// Each shader is translated with debug statements and without them.
class TextureRunTest : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(TextureRunTest, OutputsMatchTheGlsl) {
    auto [index, debug] = GetParam();
    TextureShader shader = Shaders()[index]();
    nlohmann::json job = JobOf(shader);
    job["debug"] = debug;
    TranslateOutcome outcome = TranslateCode(XLATE_BINARY, job, shader.Code.Bytes());
    RUN_TESTS_APPLY(RunTests::JudgeTranslation(shader.Name, outcome));
    const Translated& translated = *outcome.Success;
    ASSERT_TRUE(IsValidSpirv(translated.Module));
    std::vector<uint8_t> glsl = CompileGlslSource(GlslOf(shader));

    KESTROV_VK_RUNNER_OR_SKIP(runner);
    RunDescription run = RunOf(shader);
    std::vector<std::string> faults;
    RunContents ours = RunTranslated(*runner, translated, run, faults);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    RunContents theirs = RunGlsl(*runner, glsl, run);
    // The GLSL's outputs are what the translated module must give.
    run.Buffers[1].Expected = theirs[1];
    for (size_t i = 0; i < run.Images.size(); i++) run.Images[i].Expected = theirs[run.Buffers.size() + i];
    std::vector<std::string> problems = CompareOutputs(run, ours);
    RUN_TESTS_APPLY(RunTests::JudgeRun(shader.Name, problems));
}

INSTANTIATE_TEST_SUITE_P(Texture, TextureRunTest,
                         ::testing::Combine(::testing::Range(size_t(0), Shaders().size()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
                             return Shaders()[std::get<0>(info.param)]().Name +
                                    (std::get<1>(info.param) ? "" : "_debug_off");
                         });

// In a compute shader the level-of-detail query has no derivatives to work from: TMML reads level
// 0 (0 in the fixed-point result) and the result file says so.
TEST(TextureRunTest, LevelOfDetailOutsideFragmentShadersReadsZeroWithANote) {
    TextureShader s = Begin("LevelOfDetailInCompute", 1);
    s.Tex["2"] = "2d";
    s.Images.push_back(Texture(2, ImageShape::D2, TexelFormat::Rgba8Unorm, 8, 8, 1, 4, true));
    s.Inputs = PerThread([](uint32_t g) {
        return std::array<uint32_t, 4>{Bits(Coordinate(g, 1)), Bits(Coordinate(g, 2)), 0x5A5A5A5A, 0x5A5A5A5A};
    });
    s.Code.Op("Tmml", {{"Dest", In}, {"SrcA", In}, {"SrcB", RZ}, {"TexDim", 2}, {"WMask", 0x3},
                       {"TexHandle", TextureHandle(2)}});
    Finish(s, {In});
    TranslateOutcome outcome = TranslateCode(XLATE_BINARY, JobOf(s), s.Code.Bytes());
    ASSERT_TRUE(outcome.Success) << outcome.Error;
    const Translated& translated = *outcome.Success;
    ASSERT_TRUE(IsValidSpirv(translated.Module));
    EXPECT_EQ(translated.Result.Notes,
              std::vector<std::string>{"level-of-detail query outside a fragment shader reads 0"});

    KESTROV_VK_RUNNER_OR_SKIP(runner);
    RunDescription run = RunOf(s);
    std::vector<uint32_t> expected = s.Inputs;
    for (uint32_t g = 0; g < Threads; g++) expected[g * 4] = expected[g * 4 + 1] = 0;
    run.Buffers[1].Expected = WordBytes(expected);
    std::vector<std::string> faults;
    RunContents ours = RunTranslated(*runner, translated, run, faults);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    EXPECT_EQ(CompareOutputs(run, ours), std::vector<std::string>{});
}

} // namespace
