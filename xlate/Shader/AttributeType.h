#pragma once
#include "Common/EnumFlags.h"
#include <cstdint>
#include <string>

#include "Shader/Translation/AggregateType.h"

namespace Kestrov::Graphics::Shader {

enum class AttributeType : uint8_t {
    Float = 0,
    Sint = 1,
    Uint = 2,
    Sscaled = 3,
    Uscaled = 4,
    Packed = 0x40,
    PackedRgb10A2Signed = 0x80,
    AnyPacked = 0xC0,
};

KESTROV_ENUM_FLAGS(AttributeType)

// The member name of a value, or nullptr when no member has exactly that value.
constexpr const char* NameOf(AttributeType value) {
    switch (value) {
    case AttributeType::Float: return "Float";
    case AttributeType::Sint: return "Sint";
    case AttributeType::Uint: return "Uint";
    case AttributeType::Sscaled: return "Sscaled";
    case AttributeType::Uscaled: return "Uscaled";
    case AttributeType::Packed: return "Packed";
    case AttributeType::PackedRgb10A2Signed: return "PackedRgb10A2Signed";
    case AttributeType::AnyPacked: return "AnyPacked";
    }
    return nullptr;
}

// The member name, or the value in decimal when no member has it.
inline std::string ToString(AttributeType value) {
    const char* n = NameOf(value);
    return n ? std::string(n) : std::to_string(static_cast<long long>(value));
}

struct AttributeTypeExtensions {
    static Translation::AggregateType Aggregate(AttributeType type);
    static Translation::AggregateType AsAggregate(AttributeType type, bool scaledAsFloat);
};

} // namespace Kestrov::Graphics::Shader
