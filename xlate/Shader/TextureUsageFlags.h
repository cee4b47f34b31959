#pragma once
#include "Common/EnumFlags.h"
#include <cstdint>
#include <string>

namespace Kestrov::Graphics::Shader {

enum class TextureUsageFlags : int32_t {
    None = 0,
    ResScaleUnsupported = 1,
    NeedsScaleValue = 2,
    ImageStore = 4,
    ImageCoherent = 8,
    StencilPlane = 0x10,
};

KESTROV_ENUM_FLAGS(TextureUsageFlags)

// The member name of a value, or nullptr when no member has exactly that value.
constexpr const char* NameOf(TextureUsageFlags value) {
    switch (value) {
    case TextureUsageFlags::None: return "None";
    case TextureUsageFlags::ResScaleUnsupported: return "ResScaleUnsupported";
    case TextureUsageFlags::NeedsScaleValue: return "NeedsScaleValue";
    case TextureUsageFlags::ImageStore: return "ImageStore";
    case TextureUsageFlags::ImageCoherent: return "ImageCoherent";
    case TextureUsageFlags::StencilPlane: return "StencilPlane";
    }
    return nullptr;
}

// The member name, or the value in decimal when no member has it.
inline std::string ToString(TextureUsageFlags value) {
    const char* n = NameOf(value);
    return n ? std::string(n) : std::to_string(static_cast<long long>(value));
}

} // namespace Kestrov::Graphics::Shader
