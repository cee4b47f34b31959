#pragma once
// What a translation says about its resources, read back for the execution tests: the job's
// result file (<key>.res.json) and the buffer variables that the SPIR-V module itself declares.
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

struct ResultFile {
    std::string Key;
    std::string Stage;
    std::vector<std::string> Notes;
    std::vector<ResultConstantBuffer> ConstantBuffers;
    std::vector<ResultStorageBuffer> StorageBuffers;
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

// The module's buffer variables in declaration order. Throws std::runtime_error when the module
// is not well-formed enough to tell (a variable without set or binding, a struct without Block).
std::vector<DeclaredBuffer> DeclaredBuffers(std::span<const uint8_t> module);

} // namespace Kestrov::Testing
