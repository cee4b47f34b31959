#pragma once
#include <cstdint>
#include <string>

namespace Kestrov::Graphics::Shader::Translation {

enum class HostApi : int32_t {
    OpenGL = 0,
    Vulkan = 1,
};

// The member name of a value, or nullptr when no member has exactly that value.
constexpr const char* NameOf(HostApi value) {
    switch (value) {
    case HostApi::OpenGL: return "OpenGL";
    case HostApi::Vulkan: return "Vulkan";
    }
    return nullptr;
}

// The member name, or the value in decimal when no member has it.
inline std::string ToString(HostApi value) {
    const char* n = NameOf(value);
    return n ? std::string(n) : std::to_string(static_cast<long long>(value));
}

} // namespace Kestrov::Graphics::Shader::Translation
