#pragma once
// What a translation says about its resources, read back for the execution tests: the job's
// result file (<key>.res.json) and the buffer variables that the SPIR-V module itself declares.
#include "common/VkImages.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrov::Testing {

// One "cbufs" entry: the constant buffer slot bound at a binding.
struct ResultConstantBuffer {
    int Binding = 0;
    int Slot = 0;
};

// One "sbufs" entry: the storage buffer whose 64-bit address the shader reads from constant
// buffer CbSlot at word offset CbOffset.
struct ResultStorageBuffer {
    int Binding = 0;
    int Slot = 0;
    int CbSlot = 0;
    int CbOffset = 0;
    int Flags = 0;
};

// One "textures" or "images" entry: the texture or image that the shader names by a handle (in
// constant buffer CbufSlot, -1 for a handle of the instruction itself), bound at a binding.
struct ResultTexture {
    int Binding = 0;
    int Type = 0; // the translator's sampler type: base in the low byte, 0x100 array, 0x200 multisample
    std::string Format;
    int CbufSlot = 0;
    int Handle = 0;
    int Array = 1;
    bool Separate = false;
    int Flags = 0;
};

struct ResultFile {
    std::string Key;
    std::string Stage;
    std::vector<std::string> Notes;
    std::vector<ResultConstantBuffer> ConstantBuffers;
    std::vector<ResultStorageBuffer> StorageBuffers;
    std::vector<ResultTexture> Textures;
    std::vector<ResultTexture> Images;
    int TextureCount = 0;
    int ImageCount = 0;
};

// Parses the text of a result file; throws std::runtime_error naming the member that is missing
// or of the wrong type.
ResultFile ParseResultFile(std::string_view text);

enum class DeclaredBufferKind {
    Uniform, // a Block struct in the Uniform storage class
    Storage, // a BufferBlock struct in the Uniform storage class, or a Block in StorageBuffer
};

// A buffer variable of the module with its DescriptorSet and Binding decorations.
struct DeclaredBuffer {
    uint32_t Set = 0;
    uint32_t Binding = 0;
    DeclaredBufferKind Kind = DeclaredBufferKind::Uniform;
    std::string Name;
    // Some function reads, writes or indexes the variable.
    bool Used = false;
};

// A texture or storage image variable of the module (UniformConstant) with its decorations and
// the shape of its image type.
struct DeclaredImage {
    uint32_t Set = 0;
    uint32_t Binding = 0;
    bool Sampled = false; // a combined image and sampler; else a storage image
    uint32_t Dim = 0;     // SPIR-V Dim: 0 1D, 1 2D, 2 3D, 3 Cube, 5 Buffer
    bool Arrayed = false;
    bool Multisampled = false;
    uint32_t Format = 0; // SPIR-V ImageFormat (0 Unknown)
    TexelKind Texels = TexelKind::Float; // the image type's sampled type
    std::string Name;
};

// The module's texture and storage image variables in declaration order. Throws
// std::runtime_error for a variable without set or binding or of another kind (an array of
// images, a separate sampler).
std::vector<DeclaredImage> DeclaredImages(std::span<const uint8_t> module);

// The module's buffer variables in declaration order. Throws std::runtime_error when the module
// is not well-formed enough to tell (a variable without set or binding, a struct without Block).
std::vector<DeclaredBuffer> DeclaredBuffers(std::span<const uint8_t> module);

// A member of the block of built-in outputs that a vertex, tessellation evaluation or geometry
// shader passes on: its BuiltIn and, for an array, its length (0 otherwise).
struct BuiltInMember {
    uint32_t BuiltIn = 0;
    uint32_t ArrayLength = 0;
};

// The members of the module's output variable of a Block struct whose members are built-ins, in
// member order; none when it has no such variable. Throws std::runtime_error when the module is
// not well-formed enough to tell.
std::vector<BuiltInMember> OutputBuiltInBlock(std::span<const uint8_t> module);

} // namespace Kestrov::Testing
