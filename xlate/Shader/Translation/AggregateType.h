#pragma once
#include "Common/EnumFlags.h"
#include <cstdint>
#include <string>

namespace Kestrov::Graphics::Shader::Translation {

enum class AggregateType : int32_t {
    Invalid = 0,
    Void = 1,
    Bool = 2,
    FP32 = 3,
    FP64 = 4,
    S32 = 5,
    U32 = 6,
    ElementTypeMask = 0xFF,
    ElementCountShift = 8,
    ElementCountMask = 0x300,
    Scalar = 0,
    Vector2 = 0x100,
    Vector3 = 0x200,
    Vector4 = 0x300,
    Array = 0x400,
};

KESTROV_ENUM_FLAGS(AggregateType)

// The member name of a value, or nullptr when no member has exactly that value.
constexpr const char* NameOf(AggregateType value) {
    switch (value) {
    case AggregateType::Invalid: return "Invalid";
    case AggregateType::Void: return "Void";
    case AggregateType::Bool: return "Bool";
    case AggregateType::FP32: return "FP32";
    case AggregateType::FP64: return "FP64";
    case AggregateType::S32: return "S32";
    case AggregateType::U32: return "U32";
    case AggregateType::ElementTypeMask: return "ElementTypeMask";
    case AggregateType::ElementCountShift: return "ElementCountShift";
    case AggregateType::ElementCountMask: return "ElementCountMask";
    case AggregateType::Vector2: return "Vector2";
    case AggregateType::Vector3: return "Vector3";
    case AggregateType::Array: return "Array";
    }
    return nullptr;
}

// The member name, or the value in decimal when no member has it.
inline std::string ToString(AggregateType value) {
    const char* n = NameOf(value);
    return n ? std::string(n) : std::to_string(static_cast<long long>(value));
}

struct AggregateTypeExtensions {
    // Element size (4, or 8 for FP64, 0 for anything else) times the vector element count; Array is ignored.
    static int GetSizeInBytes(AggregateType type);
};

} // namespace Kestrov::Graphics::Shader::Translation
