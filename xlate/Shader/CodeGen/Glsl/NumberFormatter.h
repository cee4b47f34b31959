#pragma once
// GLSL literals of 32-bit constants.
#include <cstdint>
#include <optional>
#include <string>

#include "Shader/Translation/AggregateType.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

class NumberFormatter {
public:
    // The literal of value read as type (Bool, FP32, S32 or U32); false for a NaN or infinite float.
    // Any other type fails (ArgumentException "Invalid variable type ...").
    static bool TryFormat(int32_t value, Translation::AggregateType type, std::string& text);

    // Nine significant digits, fixed-point for decimal exponents -5 < e < 9, otherwise with "E".
    static std::string FormatFloat(float value);
    static bool TryFormatFloat(float value, std::string& text);

    // Decimal from -256 to 256, otherwise "0x" and the upper-case hexadecimal bit pattern.
    static std::string FormatInt(int32_t value);
    // S32 as FormatInt, U32 as FormatUint; any other type fails.
    static std::string FormatInt(int32_t value, Translation::AggregateType type);
    // As FormatInt up to 256, with "u" after the digits.
    static std::string FormatUint(uint32_t value);
};

// The enumerator name of a type for messages, or its number when it has none.
std::string TypeName(Translation::AggregateType type);

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
