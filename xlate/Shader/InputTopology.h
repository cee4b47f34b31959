#pragma once
#include <cstdint>
#include <string>

namespace Kestrov::Graphics::Shader {

enum class InputTopology : uint8_t {
    Points = 0,
    Lines = 1,
    LinesAdjacency = 2,
    Triangles = 3,
    TrianglesAdjacency = 4,
};

// The member name of a value, or nullptr when no member has exactly that value.
constexpr const char* NameOf(InputTopology value) {
    switch (value) {
    case InputTopology::Points: return "Points";
    case InputTopology::Lines: return "Lines";
    case InputTopology::LinesAdjacency: return "LinesAdjacency";
    case InputTopology::Triangles: return "Triangles";
    case InputTopology::TrianglesAdjacency: return "TrianglesAdjacency";
    }
    return nullptr;
}

// The member name, or the value in decimal when no member has it.
inline std::string ToString(InputTopology value) {
    const char* n = NameOf(value);
    return n ? std::string(n) : std::to_string(static_cast<long long>(value));
}

struct InputTopologyExtensions {
    static const char* GlslString(InputTopology topology);
    static int InputVertexCount(InputTopology topology);
    static int InputVertexCountNoAdjacency(InputTopology topology);
};

} // namespace Kestrov::Graphics::Shader
