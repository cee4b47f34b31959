#pragma once
#include <cstdint>
#include <string>

namespace Kestrov::Graphics::Shader {

enum class TessPatchType : int32_t {
    Isolines = 0,
    Triangles = 1,
    Quads = 2,
};

// The member name of a value, or nullptr when no member has exactly that value.
constexpr const char* NameOf(TessPatchType value) {
    switch (value) {
    case TessPatchType::Isolines: return "Isolines";
    case TessPatchType::Triangles: return "Triangles";
    case TessPatchType::Quads: return "Quads";
    }
    return nullptr;
}

// The member name, or the value in decimal when no member has it.
inline std::string ToString(TessPatchType value) {
    const char* n = NameOf(value);
    return n ? std::string(n) : std::to_string(static_cast<long long>(value));
}

struct TessPatchTypeExtensions {
    static const char* Glsl(TessPatchType type);
};

} // namespace Kestrov::Graphics::Shader
