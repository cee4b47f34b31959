#pragma once
#include <cstdint>
#include <string>

namespace Kestrov::Graphics::Shader::Translation {

enum class TargetLanguage : int32_t {
    Glsl = 0,
    Spirv = 1,
    Arb = 2,
};

// The member name of a value, or nullptr when no member has exactly that value.
constexpr const char* NameOf(TargetLanguage value) {
    switch (value) {
    case TargetLanguage::Glsl: return "Glsl";
    case TargetLanguage::Spirv: return "Spirv";
    case TargetLanguage::Arb: return "Arb";
    }
    return nullptr;
}

// The member name, or the value in decimal when no member has it.
inline std::string ToString(TargetLanguage value) {
    const char* n = NameOf(value);
    return n ? std::string(n) : std::to_string(static_cast<long long>(value));
}

} // namespace Kestrov::Graphics::Shader::Translation
