/*
 * Lists the texel formats known to the translator and converts them to and from text. ToString
 * asks NameOf first and falls back to decimal digits, so a number cast to the enum still prints as
 * something readable. The spelling of the enumerators is part of the behaviour, because NameOf
 * returns it and Parse matches against it.
 */
#pragma once
#include <cstdint>
#include <string>

#include <optional>
#include <string_view>
#include "Shader/Translation/AggregateType.h"

namespace Kestrov::Graphics::Shader {

// A name gives the channels with their bit widths, then the numeric kind: R16G16Sint is two signed
// 16-bit integers, 32 bits per texel. The fixed int32_t base lets the enum hold numbers that have
// no member, so code that switches on it must cope with them.
enum class TextureFormat : int32_t {
    // Zero, so a zero-initialised format is Unknown; TextureDefinition and TextureDescriptor start
    // from it as well.
    Unknown = 0,
    // Unorm channels read as the stored integer divided by its maximum: in 8 bits, 255 gives 1.0
    // and 51 gives 0.2.
    R8Unorm = 1,
    // Snorm channels cover -1.0 to 1.0: in 8 bits, 127 gives 1.0, and both -127 and -128 give
    // -1.0.
    R8Snorm = 2,
    // Uint and Sint channels reach the shader as integers, without scaling.
    R8Uint = 3,
    R8Sint = 4,
    R16Float = 5,
    R16Unorm = 6,
    R16Snorm = 7,
    R16Uint = 8,
    R16Sint = 9,
    R32Float = 10,
    R32Uint = 11,
    R32Sint = 12,
    R8G8Unorm = 13,
    R8G8Snorm = 14,
    R8G8Uint = 15,
    R8G8Sint = 16,
    R16G16Float = 17,
    R16G16Unorm = 18,
    R16G16Snorm = 19,
    R16G16Uint = 20,
    R16G16Sint = 21,
    R32G32Float = 22,
    R32G32Uint = 23,
    R32G32Sint = 24,
    R8G8B8A8Unorm = 25,
    R8G8B8A8Snorm = 26,
    R8G8B8A8Uint = 27,
    R8G8B8A8Sint = 28,
    R16G16B16A16Float = 29,
    R16G16B16A16Unorm = 30,
    R16G16B16A16Snorm = 31,
    R16G16B16A16Uint = 32,
    R16G16B16A16Sint = 33,
    R32G32B32A32Float = 34,
    R32G32B32A32Uint = 35,
    R32G32B32A32Sint = 36,
    // Packed into 10 + 10 + 10 + 2 = 32 bits; the two-bit alpha can only be 0, 1/3, 2/3 or 1.
    R10G10B10A2Unorm = 37,
    R10G10B10A2Uint = 38,
    // Packed into 11 + 11 + 10 = 32 bits; these small floats have no sign bit, so negative values
    // cannot be stored.
    R11G11B10Float = 39,
};

// The member name of a value, or nullptr when no member has exactly that value.
constexpr const char* NameOf(TextureFormat value) {
    // Without a default label, compilers can warn about an enumerator that lacks a case. A member
    // added without one would print as its number.
    switch (value) {
    case TextureFormat::Unknown: return "Unknown";
    case TextureFormat::R8Unorm: return "R8Unorm";
    case TextureFormat::R8Snorm: return "R8Snorm";
    case TextureFormat::R8Uint: return "R8Uint";
    case TextureFormat::R8Sint: return "R8Sint";
    case TextureFormat::R16Float: return "R16Float";
    case TextureFormat::R16Unorm: return "R16Unorm";
    case TextureFormat::R16Snorm: return "R16Snorm";
    case TextureFormat::R16Uint: return "R16Uint";
    case TextureFormat::R16Sint: return "R16Sint";
    case TextureFormat::R32Float: return "R32Float";
    case TextureFormat::R32Uint: return "R32Uint";
    case TextureFormat::R32Sint: return "R32Sint";
    case TextureFormat::R8G8Unorm: return "R8G8Unorm";
    case TextureFormat::R8G8Snorm: return "R8G8Snorm";
    case TextureFormat::R8G8Uint: return "R8G8Uint";
    case TextureFormat::R8G8Sint: return "R8G8Sint";
    case TextureFormat::R16G16Float: return "R16G16Float";
    case TextureFormat::R16G16Unorm: return "R16G16Unorm";
    case TextureFormat::R16G16Snorm: return "R16G16Snorm";
    case TextureFormat::R16G16Uint: return "R16G16Uint";
    case TextureFormat::R16G16Sint: return "R16G16Sint";
    case TextureFormat::R32G32Float: return "R32G32Float";
    case TextureFormat::R32G32Uint: return "R32G32Uint";
    case TextureFormat::R32G32Sint: return "R32G32Sint";
    case TextureFormat::R8G8B8A8Unorm: return "R8G8B8A8Unorm";
    case TextureFormat::R8G8B8A8Snorm: return "R8G8B8A8Snorm";
    case TextureFormat::R8G8B8A8Uint: return "R8G8B8A8Uint";
    case TextureFormat::R8G8B8A8Sint: return "R8G8B8A8Sint";
    case TextureFormat::R16G16B16A16Float: return "R16G16B16A16Float";
    case TextureFormat::R16G16B16A16Unorm: return "R16G16B16A16Unorm";
    case TextureFormat::R16G16B16A16Snorm: return "R16G16B16A16Snorm";
    case TextureFormat::R16G16B16A16Uint: return "R16G16B16A16Uint";
    case TextureFormat::R16G16B16A16Sint: return "R16G16B16A16Sint";
    case TextureFormat::R32G32B32A32Float: return "R32G32B32A32Float";
    case TextureFormat::R32G32B32A32Uint: return "R32G32B32A32Uint";
    case TextureFormat::R32G32B32A32Sint: return "R32G32B32A32Sint";
    case TextureFormat::R10G10B10A2Unorm: return "R10G10B10A2Unorm";
    case TextureFormat::R10G10B10A2Uint: return "R10G10B10A2Uint";
    case TextureFormat::R11G11B10Float: return "R11G11B10Float";
    }
    return nullptr;
}

// The member name, or the value in decimal when no member has it.
inline std::string ToString(TextureFormat value) {
    const char* n = NameOf(value);
    // Unknown gives "Unknown" rather than "0", while a value of 40, which has no member, gives
    // "40".
    return n ? std::string(n) : std::to_string(static_cast<long long>(value));
}

struct TextureFormatExtensions {
    // The GLSL image format word; empty for Unknown and values without a member.
    static std::string ToGlslFormat(TextureFormat format);
    static Translation::AggregateType GetComponentType(TextureFormat format);
    // The member whose name equals the text regardless of case, or, for decimal text, the value
    // it names; nullopt when neither applies.
    static std::optional<TextureFormat> Parse(std::string_view text);
};

} // namespace Kestrov::Graphics::Shader
