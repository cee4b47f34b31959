#pragma once
#include <cstdint>
#include <string>

namespace Kestrov::Graphics::Shader {

enum class AlphaTestOp : int32_t {
    Never = 1,
    Less = 2,
    Equal = 3,
    LessOrEqual = 4,
    Greater = 5,
    NotEqual = 6,
    GreaterOrEqual = 7,
    Always = 8,
};

// The member name of a value, or nullptr when no member has exactly that value.
constexpr const char* NameOf(AlphaTestOp value) {
    switch (value) {
    case AlphaTestOp::Never: return "Never";
    case AlphaTestOp::Less: return "Less";
    case AlphaTestOp::Equal: return "Equal";
    case AlphaTestOp::LessOrEqual: return "LessOrEqual";
    case AlphaTestOp::Greater: return "Greater";
    case AlphaTestOp::NotEqual: return "NotEqual";
    case AlphaTestOp::GreaterOrEqual: return "GreaterOrEqual";
    case AlphaTestOp::Always: return "Always";
    }
    return nullptr;
}

// The member name, or the value in decimal when no member has it.
inline std::string ToString(AlphaTestOp value) {
    const char* n = NameOf(value);
    return n ? std::string(n) : std::to_string(static_cast<long long>(value));
}

} // namespace Kestrov::Graphics::Shader
