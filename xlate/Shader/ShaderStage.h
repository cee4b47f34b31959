#pragma once
#include <cstdint>
#include <string>

namespace Kestrov::Graphics::Shader {

enum class ShaderStage : uint8_t {
    Compute = 0,
    Vertex = 1,
    TessellationControl = 2,
    TessellationEvaluation = 3,
    Geometry = 4,
    Fragment = 5,
    Count = 6,
};

// The member name of a value, or nullptr when no member has exactly that value.
constexpr const char* NameOf(ShaderStage value) {
    switch (value) {
    case ShaderStage::Compute: return "Compute";
    case ShaderStage::Vertex: return "Vertex";
    case ShaderStage::TessellationControl: return "TessellationControl";
    case ShaderStage::TessellationEvaluation: return "TessellationEvaluation";
    case ShaderStage::Geometry: return "Geometry";
    case ShaderStage::Fragment: return "Fragment";
    case ShaderStage::Count: return "Count";
    }
    return nullptr;
}

// The member name, or the value in decimal when no member has it.
inline std::string ToString(ShaderStage value) {
    const char* n = NameOf(value);
    return n ? std::string(n) : std::to_string(static_cast<long long>(value));
}

} // namespace Kestrov::Graphics::Shader
