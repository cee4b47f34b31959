#pragma once
#include <compare>
#include <cstddef>
#include <functional>

namespace Kestrov::Graphics::Shader {

// A descriptor set number and a binding number; a key in the texture and image maps.
struct SetBindingPair {
    int SetIndex = 0;
    int Binding = 0;

    friend bool operator==(const SetBindingPair&, const SetBindingPair&) = default;
    friend auto operator<=>(const SetBindingPair&, const SetBindingPair&) = default;
};

} // namespace Kestrov::Graphics::Shader

template <>
struct std::hash<Kestrov::Graphics::Shader::SetBindingPair> {
    std::size_t operator()(const Kestrov::Graphics::Shader::SetBindingPair& p) const noexcept {
        return std::hash<long long>()((static_cast<long long>(p.SetIndex) << 32) ^ static_cast<unsigned>(p.Binding));
    }
};
