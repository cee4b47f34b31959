#pragma once
#include <cstdint>

namespace Kestrov::Graphics::Shader::Translation {

// How one component of a user input attribute is interpolated.
enum class PixelImap : int32_t {
    Unused = 0,
    Constant = 1,
    Perspective = 2,
    ScreenLinear = 3,
};

// The interpolation of one user attribute, decoded from one program header byte.
struct ImapPixelType {
    PixelImap X = PixelImap::Unused;
    PixelImap Y = PixelImap::Unused;
    PixelImap Z = PixelImap::Unused;
    PixelImap W = PixelImap::Unused;

    ImapPixelType() = default;
    explicit ImapPixelType(uint8_t b)
        : X(static_cast<PixelImap>(b & 3)), Y(static_cast<PixelImap>((b >> 2) & 3)),
          Z(static_cast<PixelImap>((b >> 4) & 3)), W(static_cast<PixelImap>((b >> 6) & 3)) {}

    PixelImap GetFirstUsedType() const {
        if (X != PixelImap::Unused) return X;
        if (Y != PixelImap::Unused) return Y;
        if (Z != PixelImap::Unused) return Z;
        return W;
    }

    friend bool operator==(const ImapPixelType&, const ImapPixelType&) = default;
};

} // namespace Kestrov::Graphics::Shader::Translation
