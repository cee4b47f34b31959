/*
 * Names the helper functions by number and turns such a number back into text. The numbers run
 * without gaps from 0 to 12, and the switch in ToString repeats the list by hand, so a new member
 * needs its own case there or it prints as a bare number.
 */
#pragma once
#include <string>

namespace Kestrov::Graphics::Shader::Translation {

// The IR helper functions that passes call in place of operations the host lacks.
enum class HelperFunctionName : int {
    // Zero is kept for no helper, so a value-initialised HelperFunctionName reads as Invalid.
    Invalid = 0,
    ConvertDoubleToFloat = 1,
    ConvertFloatToDouble = 2,
    SharedAtomicMaxS32 = 3,
    SharedAtomicMinS32 = 4,
    SharedStore8 = 5,
    SharedStore16 = 6,
    Shuffle = 7,
    ShuffleDown = 8,
    ShuffleUp = 9,
    ShuffleXor = 10,
    TexelFetchScale = 11,
    TextureSizeUnscale = 12,
};

// The member name, or the value in decimal when no member has it.
inline std::string ToString(HelperFunctionName name) {
    switch (name) {
    case HelperFunctionName::Invalid: return "Invalid";
    case HelperFunctionName::ConvertDoubleToFloat: return "ConvertDoubleToFloat";
    case HelperFunctionName::ConvertFloatToDouble: return "ConvertFloatToDouble";
    case HelperFunctionName::SharedAtomicMaxS32: return "SharedAtomicMaxS32";
    case HelperFunctionName::SharedAtomicMinS32: return "SharedAtomicMinS32";
    case HelperFunctionName::SharedStore8: return "SharedStore8";
    case HelperFunctionName::SharedStore16: return "SharedStore16";
    case HelperFunctionName::Shuffle: return "Shuffle";
    case HelperFunctionName::ShuffleDown: return "ShuffleDown";
    case HelperFunctionName::ShuffleUp: return "ShuffleUp";
    case HelperFunctionName::ShuffleXor: return "ShuffleXor";
    case HelperFunctionName::TexelFetchScale: return "TexelFetchScale";
    case HelperFunctionName::TextureSizeUnscale: return "TextureSizeUnscale";
    }
    // Reached only by a value cast from an integer that no case matches: 13 gives "13".
    return std::to_string(static_cast<int>(name));
}

} // namespace Kestrov::Graphics::Shader::Translation
