#pragma once
// Appends little-endian values to a byte buffer, independent of the host's byte order.
#include <cstdint>
#include <string_view>
#include <vector>

namespace Spv::Generator {

class BinaryWriter {
public:
    explicit BinaryWriter(std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    void WriteUInt16(uint16_t value) {
        const uint8_t bytes[] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        bytes_.insert(bytes_.end(), bytes, bytes + 2);
    }
    // A module is a stream of words: one growth check per word, not per byte.
    void WriteUInt32(uint32_t value) {
        const uint8_t bytes[] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                 static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        bytes_.insert(bytes_.end(), bytes, bytes + 4);
    }
    void WriteUInt64(uint64_t value) {
        WriteUInt32(static_cast<uint32_t>(value));
        WriteUInt32(static_cast<uint32_t>(value >> 32));
    }
    // One byte per character: the builder is only ever given ASCII texts.
    void WriteAscii(std::string_view text) {
        for (char c : text) bytes_.push_back(static_cast<uint8_t>(c));
    }
    void WriteZeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }

private:
    std::vector<uint8_t>& bytes_;
};

} // namespace Spv::Generator
