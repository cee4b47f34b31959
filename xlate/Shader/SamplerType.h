#pragma once
#include "Common/EnumFlags.h"
#include <cstdint>
#include <string>

#include "Shader/Translation/AggregateType.h"

namespace Kestrov::Graphics::Shader {

enum class SamplerType : int32_t {
    None = 0,
    Texture1D = 1,
    TextureBuffer = 2,
    Texture2D = 3,
    Texture3D = 4,
    TextureCube = 5,
    Mask = 0xFF,
    Array = 0x100,
    Multisample = 0x200,
    Shadow = 0x400,
};

KESTROV_ENUM_FLAGS(SamplerType)

// The member name of a value, or nullptr when no member has exactly that value.
constexpr const char* NameOf(SamplerType value) {
    switch (value) {
    case SamplerType::None: return "None";
    case SamplerType::Texture1D: return "Texture1D";
    case SamplerType::TextureBuffer: return "TextureBuffer";
    case SamplerType::Texture2D: return "Texture2D";
    case SamplerType::Texture3D: return "Texture3D";
    case SamplerType::TextureCube: return "TextureCube";
    case SamplerType::Mask: return "Mask";
    case SamplerType::Array: return "Array";
    case SamplerType::Multisample: return "Multisample";
    case SamplerType::Shadow: return "Shadow";
    }
    return nullptr;
}

// The member name, or the value in decimal when no member has it.
inline std::string ToString(SamplerType value) {
    const char* n = NameOf(value);
    return n ? std::string(n) : std::to_string(static_cast<long long>(value));
}

// The base kind is the low byte (Mask); Array, Multisample and Shadow are flags above it.
struct SamplerTypeExtensions {
    static int Dimensions(SamplerType type);
    static std::string ShortTypeName(SamplerType type);
    static std::string GlslSamplerTypeName(SamplerType type);
    static std::string GlslTextureTypeName(SamplerType type);
    static std::string GetGlslImageTypeName(SamplerType type, Translation::AggregateType componentType);
};

} // namespace Kestrov::Graphics::Shader
