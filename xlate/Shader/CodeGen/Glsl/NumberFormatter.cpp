/*
 * Writes 32-bit constants as GLSL literals, with a notation that depends on the type the bits are
 * read as. TryFormat dispatches to the integer formatters or to the float one, and only the float
 * path can return false. Float text is made from the digits that printf gives, rearranged into
 * fixed-point or exponent form. FormatFloat wraps that path for callers to whom NaN or infinity is
 * an error.
 */
#include "Shader/CodeGen/Glsl/NumberFormatter.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "Common/Failures.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

using Translation::AggregateType;

std::string TypeName(AggregateType type) {
    // Vector4 shares its value with ElementCountMask, whose name the generic table gives.
    if (type == AggregateType::Vector4) return "Vector4";
    return Translation::ToString(type);
}

namespace {

[[noreturn]] void InvalidType(AggregateType type) {
    throw ArgumentException("Invalid variable type \"" + TypeName(type) + "\".");
}

} // namespace

bool NumberFormatter::TryFormat(int32_t value, AggregateType type, std::string& text) {
    switch (type) {
    case AggregateType::Bool: text = value != 0 ? "true" : "false"; return true;
    // The bits are reinterpreted, not converted: 0x3F800000 gives "1.0".
    case AggregateType::FP32: return TryFormatFloat(std::bit_cast<float>(value), text);
    case AggregateType::S32: text = FormatInt(value); return true;
    case AggregateType::U32: text = FormatUint(static_cast<uint32_t>(value)); return true;
    default: InvalidType(type);
    }
}

bool NumberFormatter::TryFormatFloat(float value, std::string& text) {
    // GLSL has no literal for these values. The output text is left untouched on this path.
    if (std::isnan(value) || std::isinf(value)) return false;
    // The exact value rounded to nine significant digits (ties to even), as "d.dddddddde±x".
    char buffer[32];
    // Nine significant digits are enough to read back the same 32-bit float.
    std::snprintf(buffer, sizeof buffer, "%.8e", static_cast<double>(value));
    std::string scientific(buffer);
    // The sign comes from the text and not from a comparison with zero, so negative zero keeps it
    // and prints as "-0.0".
    bool negative = scientific[0] == '-';
    std::size_t start = negative ? 1 : 0;
    std::size_t ePos = scientific.find('e');
    std::string digits;
    for (std::size_t i = start; i < ePos; i++) {
        if (scientific[i] != '.') digits += scientific[i];
    }
    int exponent = std::atoi(scientific.c_str() + ePos + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    bool zero = digits == "0";
    if (zero) exponent = 0;

    std::string result = negative ? "-" : "";
    if (exponent > -5 && exponent < 9) {
        if (exponent < 0) {
            result += "0.";
            // The leading zeros make up for the exponent: digits "125" with exponent -3 get two of
            // them and give "0.00125".
            result.append(static_cast<std::size_t>(-exponent - 1), '0');
            result += digits;
        } else {
            std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= integerDigits) {
                result += digits;
                // Restores zeros trimmed above: digits "15" with exponent 3 become "1500". With
                // digits "12345" the other branch gives "1234.5".
                result.append(integerDigits - digits.size(), '0');
            } else {
                result += digits.substr(0, integerDigits);
                result += '.';
                result += digits.substr(integerDigits);
            }
        }
    } else {
        result += digits.substr(0, 1);
        if (digits.size() > 1) {
            result += '.';
            result += digits.substr(1);
        }
        result += exponent < 0 ? "E-" : "E+";
        int magnitude = exponent < 0 ? -exponent : exponent;
        result += fmt::format("{:02}", magnitude);
    }
    // Without a point or an exponent GLSL would read the literal as an integer, so "1500" becomes
    // "1500.0", while "1E+10" stays as it is.
    if (result.find_first_of(".eE") == std::string::npos) result += ".0";
    text = std::move(result);
    return true;
}

std::string NumberFormatter::FormatFloat(float value) {
    std::string text;
    if (!TryFormatFloat(value, text)) throw ArgumentException("Failed to convert float value to string.");
    return text;
}

std::string NumberFormatter::FormatInt(int32_t value) {
    if (value >= -256 && value <= 256) return std::to_string(value);
    // The cast keeps the two's complement pattern: -257 prints as 0xFFFFFEFF, with no minus sign.
    return fmt::format("0x{:X}", static_cast<uint32_t>(value));
}

std::string NumberFormatter::FormatInt(int32_t value, AggregateType type) {
    switch (type) {
    case AggregateType::S32: return FormatInt(value);
    case AggregateType::U32: return FormatUint(static_cast<uint32_t>(value));
    default: InvalidType(type);
    }
}

std::string NumberFormatter::FormatUint(uint32_t value) {
    // The suffix makes the literal a uint in GLSL; 256 gives "256u" and 257 gives "0x101u".
    if (value <= 256) return std::to_string(value) + "u";
    return fmt::format("0x{:X}u", value);
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
