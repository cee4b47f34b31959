#pragma once
// Small builders for the render tests: std140 blocks by byte offset, matrices, word buffers.
#include "common/BackEnds.h"
#include "common/GraphicsRun.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace RenderTests {

// A column-major 4x4 matrix, as GLSL stores a mat4 in a std140 block.
struct Mat4 {
    std::array<float, 16> m{}; // m[column * 4 + row]

    static Mat4 Identity() {
        Mat4 r;
        for (int i = 0; i < 4; i++) r.m[size_t(i * 5)] = 1.0f;
        return r;
    }
    // Rows as written on paper.
    static Mat4 Rows(std::initializer_list<float> rows) {
        Mat4 r;
        size_t i = 0;
        for (float value : rows) {
            r.m[(i % 4) * 4 + i / 4] = value;
            i++;
        }
        return r;
    }
};

// A block of bytes filled by offset: the std140 layout of a GLSL declaration, written by hand.
class Block {
public:
    explicit Block(size_t bytes = 256) : bytes_(bytes, 0) {}

    Block& Float(size_t offset, float value) { return Word(offset, std::bit_cast<uint32_t>(value)); }
    Block& Int(size_t offset, int32_t value) { return Word(offset, uint32_t(value)); }
    Block& Word(size_t offset, uint32_t value) {
        if (offset + 4 > bytes_.size()) bytes_.resize(offset + 4, 0);
        std::memcpy(bytes_.data() + offset, &value, 4);
        return *this;
    }
    Block& Vec4(size_t offset, std::initializer_list<float> values) {
        size_t i = 0;
        for (float value : values) Float(offset + 4 * i++, value);
        return *this;
    }
    Block& Matrix(size_t offset, const Mat4& matrix) {
        for (size_t i = 0; i < 16; i++) Float(offset + 4 * i, matrix.m[i]);
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

inline Kestrov::Testing::RenderBuffer Uniform(int binding, const Block& block) {
    Kestrov::Testing::RenderBuffer buffer;
    buffer.Kind = Kestrov::Testing::VkBufferKind::Uniform;
    buffer.Binding = binding;
    buffer.Data = block.Bytes();
    return buffer;
}

inline Kestrov::Testing::RenderBuffer Storage(int binding, const Block& block, bool output = false) {
    Kestrov::Testing::RenderBuffer buffer;
    buffer.Kind = Kestrov::Testing::VkBufferKind::Storage;
    buffer.Binding = binding;
    buffer.Data = block.Bytes();
    buffer.Output = output;
    return buffer;
}

// An image of made-up texels: size x size texels (a row of size for 1D shapes), depth slices (3D)
// or layers (six per cube), the given levels. Floats lie in [0, 1) on a grid of 1 / 1024 (exact in every float format);
// unsigned-normalised and integer texels take any value.
inline Kestrov::Testing::VkImageData MakeImage(Kestrov::Testing::ImageShape shape, Kestrov::Testing::TexelFormat format,
                                               uint32_t size, uint32_t depth, uint32_t levels, uint32_t seed) {
    using namespace Kestrov::Testing;
    VkImageData image;
    image.Name = "image " + std::to_string(seed);
    image.Shape = shape;
    image.Format = format;
    image.Width = size;
    bool oneD = shape == ImageShape::D1 || shape == ImageShape::D1Array;
    image.Height = oneD ? 1 : size;
    image.Depth = depth;
    image.Levels = levels;
    image.Data.resize(ImageBytes(image));
    uint32_t x = seed * 2654435761u + 12345u;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    switch (format) {
    case TexelFormat::Rgba16Float:
        for (size_t i = 0; i + 2 <= image.Data.size(); i += 2) {
            // k / 1024 for k in 1..1023: a normal half of exponent e and mantissa m.
            uint32_t k = 1 + next() % 1023;
            int e = 0;
            while ((k << e) < 1024) e++;
            uint16_t half = uint16_t(((15 - e) << 10) | (((k << e) - 1024) & 0x3FF));
            std::memcpy(image.Data.data() + i, &half, 2);
        }
        break;
    case TexelFormat::Rgba32Float:
    case TexelFormat::R32Float:
        for (size_t i = 0; i + 4 <= image.Data.size(); i += 4) {
            float value = float(next() % 1024) / 1024.0f;
            std::memcpy(image.Data.data() + i, &value, 4);
        }
        break;
    default:
        for (uint8_t& byte : image.Data) byte = uint8_t(next() >> 24);
        break;
    }
    return image;
}

inline Kestrov::Testing::RenderImage Texture(int binding, Kestrov::Testing::VkImageData image, bool linear = true,
                                             bool repeat = true) {
    Kestrov::Testing::RenderImage texture;
    texture.Use = Kestrov::Testing::VkImageUse::Sampled;
    texture.Binding = binding;
    texture.Image = std::move(image);
    texture.Sampler.Linear = linear;
    texture.Sampler.Repeat = repeat;
    return texture;
}

// One case rendered from one of the translator's back ends: the parameter of the render tests.
// Both back ends also render each case with debug statements off, where no comment node stands
// between the optimiser and the code and the optimiser folds values used once into the
// expressions that read them, so that the generators write nested expressions.
struct FromBackEnd {
    std::string Name;
    Kestrov::Testing::BackEnd Back = Kestrov::Testing::BackEnd::Spirv;
    bool Debug = true;
};

inline void PrintTo(const FromBackEnd& render, std::ostream* out) {
    *out << render.Name << " from " << Kestrov::Testing::BackEndName(render.Back)
         << (render.Debug ? "" : " with debug off");
}

// Every case from the SPIR-V back end and from the GLSL back end, each with debug statements on
// and off.
inline std::vector<FromBackEnd> FromBothBackEnds(const std::vector<std::string>& names) {
    using Kestrov::Testing::BackEnd;
    std::vector<FromBackEnd> renders;
    for (const std::string& name : names) {
        renders.push_back({name, BackEnd::Spirv, true});
        renders.push_back({name, BackEnd::Spirv, false});
        renders.push_back({name, BackEnd::Glsl, true});
        renders.push_back({name, BackEnd::Glsl, false});
    }
    return renders;
}

// The test name: the case's, then the back end's.
inline std::string FromBackEndName(const ::testing::TestParamInfo<FromBackEnd>& info) {
    return info.param.Name + "_" + Kestrov::Testing::BackEndName(info.param.Back) + (info.param.Debug ? "" : "_debug_off");
}

// The job as the render translates it.
inline nlohmann::json ForRender(nlohmann::json job, const FromBackEnd& render) {
    if (!render.Debug) job["debug"] = false;
    return job;
}

} // namespace RenderTests
