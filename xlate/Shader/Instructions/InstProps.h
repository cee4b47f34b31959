#pragma once
// Operand and control-flow properties of an opcode table row. Only Rd, Rd2, Ib, TexB, Bra and
// NoPred change what the translator does; the others are carried as the table gives them.
#include <cstdint>

namespace Kestrov::Graphics::Shader::Decoders {

enum class InstProps : std::uint16_t {
    None = 0,
    Rd = 1 << 0,
    Rd2 = 1 << 1,
    Ra = 1 << 2,
    Rb = 1 << 3,
    Rb2 = 1 << 4,
    Ib = 1 << 5,
    Rc = 1 << 6,
    Pd = 1 << 7,
    LPd = 2 << 7,
    SPd = 3 << 7,
    TPd = 4 << 7,
    VPd = 5 << 7,
    PdMask = 7 << 7,
    Pdn = 1 << 10,
    Ps = 1 << 11,
    Tex = 1 << 12,
    TexB = 1 << 13,
    Bra = 1 << 14,
    NoPred = 1 << 15,
};

constexpr InstProps operator|(InstProps a, InstProps b) {
    return static_cast<InstProps>(static_cast<std::uint16_t>(a) | static_cast<std::uint16_t>(b));
}

constexpr InstProps operator&(InstProps a, InstProps b) {
    return static_cast<InstProps>(static_cast<std::uint16_t>(a) & static_cast<std::uint16_t>(b));
}

// True when every bit of flag is set in props (for the kind values under PdMask, compare
// props & PdMask instead).
constexpr bool HasFlag(InstProps props, InstProps flag) {
    return (props & flag) == flag;
}

} // namespace Kestrov::Graphics::Shader::Decoders
