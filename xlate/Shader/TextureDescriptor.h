#pragma once
#include "Shader/SamplerType.h"
#include "Shader/TextureFormat.h"
#include "Shader/TextureUsageFlags.h"

namespace Kestrov::Graphics::Shader {

// One texture or image that a translation reports.
struct TextureDescriptor {
    int Set = 0;
    int Binding = 0;
    SamplerType Type = SamplerType::None;
    TextureFormat Format = TextureFormat::Unknown;
    int CbufSlot = 0;
    int Handle = 0;      // the handle's word offset
    int ArrayLength = 1; // 0: an array without a fixed length
    bool Separate = false;
    TextureUsageFlags Flags = TextureUsageFlags::None;

    friend bool operator==(const TextureDescriptor&, const TextureDescriptor&) = default;
};

} // namespace Kestrov::Graphics::Shader
