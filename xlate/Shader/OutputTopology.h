#pragma once
#include <cstdint>
#include <string>

namespace Kestrov::Graphics::Shader {

enum class OutputTopology : int32_t {
    PointList = 1,
    LineStrip = 6,
    TriangleStrip = 7,
};

// The member name of a value, or nullptr when no member has exactly that value.
constexpr const char* NameOf(OutputTopology value) {
    switch (value) {
    case OutputTopology::PointList: return "PointList";
    case OutputTopology::LineStrip: return "LineStrip";
    case OutputTopology::TriangleStrip: return "TriangleStrip";
    }
    return nullptr;
}

// The member name, or the value in decimal when no member has it.
inline std::string ToString(OutputTopology value) {
    const char* n = NameOf(value);
    return n ? std::string(n) : std::to_string(static_cast<long long>(value));
}

struct OutputTopologyExtensions {
    static const char* GlslString(OutputTopology topology);
};

} // namespace Kestrov::Graphics::Shader
