#pragma once
#include "Common/EnumFlags.h"
#include <cstdint>
#include <string>

namespace Kestrov::Graphics::Shader::Translation {

enum class TranslationFlags : int32_t {
    None = 0,
    VertexA = 1,
    Compute = 2,
    DebugMode = 4,
};

KESTROV_ENUM_FLAGS(TranslationFlags)

// The member name of a value, or nullptr when no member has exactly that value.
constexpr const char* NameOf(TranslationFlags value) {
    switch (value) {
    case TranslationFlags::None: return "None";
    case TranslationFlags::VertexA: return "VertexA";
    case TranslationFlags::Compute: return "Compute";
    case TranslationFlags::DebugMode: return "DebugMode";
    }
    return nullptr;
}

// The member name, or the value in decimal when no member has it.
inline std::string ToString(TranslationFlags value) {
    const char* n = NameOf(value);
    return n ? std::string(n) : std::to_string(static_cast<long long>(value));
}

} // namespace Kestrov::Graphics::Shader::Translation
