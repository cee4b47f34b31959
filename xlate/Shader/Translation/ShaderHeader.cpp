/*
 * Unpacks the bit fields of a graphics program header into plain members. Both constructors end up
 * with the same 20 words, one of them by splitting 64-bit words fetched through the accessor, and
 * hand them to Read, which rejects an out-of-range stage before it fills the fields that follow.
 */
#include "Shader/Translation/ShaderHeader.h"

#include <string>

#include "Common/Failures.h"

namespace Kestrov::Graphics::Shader::Translation {

namespace {

// count must stay below 32, since shifting by the full word width is undefined; a whole word is
// read directly instead.
uint32_t Bits(uint32_t word, int low, int count) {
    return (word >> low) & ((1u << count) - 1u);
}

bool Bit(uint32_t word, int bit) { return ((word >> bit) & 1u) != 0; }

} // namespace

ShaderHeader::ShaderHeader(IGpuAccessor& gpuAccessor, uint64_t address) {
    std::vector<uint64_t> code = gpuAccessor.GetCode(address, 80);
    // The loop below reads ten 64-bit words, which make up the 80 bytes.
    if (code.size() < 10) {
        throw IndexOutOfRangeException();
    }
    std::array<uint32_t, 20> words{};
    for (std::size_t i = 0; i < 10; i++) {
        // The low half comes first, so code[3] fills words 6 and 7.
        words[i * 2] = static_cast<uint32_t>(code[i]);
        words[i * 2 + 1] = static_cast<uint32_t>(code[i] >> 32);
    }
    Read(words);
}

ShaderHeader::ShaderHeader(const std::array<uint32_t, 20>& words) { Read(words); }

void ShaderHeader::Read(const std::array<uint32_t, 20>& w) {
    SphType = static_cast<int>(Bits(w[0], 0, 5));
    Version = static_cast<int>(Bits(w[0], 5, 5));
    uint32_t stage = Bits(w[0], 10, 4);
    // A stage beyond Fragment would index every per-stage table out of range later on.
    if (stage > static_cast<uint32_t>(ShaderStage::Fragment)) {
        throw InvalidOperationException("Invalid shader stage " + std::to_string(stage) + " in the program header.");
    }
    // Zero is read as Vertex too; other values are taken as the enum's own numbers.
    Stage = stage == 0 ? ShaderStage::Vertex : static_cast<ShaderStage>(stage);
    MrtEnable = Bit(w[0], 14);
    KillsPixels = Bit(w[0], 15);
    DoesGlobalStore = Bit(w[0], 16);
    SassVersion = static_cast<int>(Bits(w[0], 17, 4));
    GpPassthrough = Bit(w[0], 24);
    DoesLoadOrStore = Bit(w[0], 26);
    DoesFp64 = Bit(w[0], 27);
    StreamOutMask = static_cast<int>(Bits(w[0], 28, 4));

    ShaderLocalMemoryLowSize = static_cast<int>(Bits(w[1], 0, 24));
    PerPatchAttributeCount = static_cast<int>(Bits(w[1], 24, 8));
    ShaderLocalMemoryHighSize = static_cast<int>(Bits(w[2], 0, 24));
    ThreadsPerInputPrimitive = static_cast<int>(Bits(w[2], 24, 8));
    ShaderLocalMemoryCrsSize = static_cast<int>(Bits(w[3], 0, 24));
    OutputTopology = static_cast<Shader::OutputTopology>(Bits(w[3], 24, 4));
    MaxOutputVertexCount = static_cast<int>(Bits(w[4], 0, 12));
    StoreReqStart = static_cast<int>(Bits(w[4], 12, 8));
    StoreReqEnd = static_cast<int>(Bits(w[4], 24, 8));

    for (int i = 0; i < 32; i++) {
        // Each word packs four one-byte entries, lowest byte first: i = 5 comes from bits 8 to 15
        // of word 7.
        uint32_t word = w[6 + i / 4];
        ImapTypes[i] = ImapPixelType(static_cast<uint8_t>(word >> ((i % 4) * 8)));
    }

    OmapTargets = static_cast<int>(w[18]);
    OmapSampleMask = Bit(w[19], 0);
    OmapDepth = Bit(w[19], 1);
}

} // namespace Kestrov::Graphics::Shader::Translation
