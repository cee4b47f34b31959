#pragma once
#include <cstdint>
#include <string>

namespace Kestrov::Graphics::Shader {

enum class TessSpacing : int32_t {
    EqualSpacing = 0,
    FractionalEvenSpacing = 1,
    FractionalOddSpacing = 2,
};

// The member name of a value, or nullptr when no member has exactly that value.
constexpr const char* NameOf(TessSpacing value) {
    switch (value) {
    case TessSpacing::EqualSpacing: return "EqualSpacing";
    case TessSpacing::FractionalEvenSpacing: return "FractionalEvenSpacing";
    case TessSpacing::FractionalOddSpacing: return "FractionalOddSpacing";
    }
    return nullptr;
}

// The member name, or the value in decimal when no member has it.
inline std::string ToString(TessSpacing value) {
    const char* n = NameOf(value);
    return n ? std::string(n) : std::to_string(static_cast<long long>(value));
}

struct TessSpacingExtensions {
    static const char* Glsl(TessSpacing spacing);
};

} // namespace Kestrov::Graphics::Shader
