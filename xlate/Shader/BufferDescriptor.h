#pragma once
#include <cstdint>
#include "Common/EnumFlags.h"

namespace Kestrov::Graphics::Shader {

enum class BufferDescriptorFlags : uint8_t {
    None = 0,
    Write = 1,
};

KESTROV_ENUM_FLAGS(BufferDescriptorFlags)

// One constant or storage buffer that a translation reports.
struct BufferDescriptor {
    int Set = 0;
    int Binding = 0;
    uint8_t Slot = 0;    // constant buffer slot, or the storage buffer's index
    uint8_t CbSlot = 0;  // storage buffers: constant buffer slot that holds the address
    uint16_t CbOffset = 0; // storage buffers: word offset of that address
    BufferDescriptorFlags Flags = BufferDescriptorFlags::None;

    friend bool operator==(const BufferDescriptor&, const BufferDescriptor&) = default;
};

} // namespace Kestrov::Graphics::Shader
