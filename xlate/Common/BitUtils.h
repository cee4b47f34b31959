#pragma once
#include <cstdint>
#include <type_traits>

#include "Common/Failures.h"

namespace Kestrov::Common {

struct BitUtils {
    // (value + alignment - 1) / alignment, the division truncating toward zero. The sum is formed in
    // 64 bits, so values near the type's limit do not wrap.
    template <typename T>
    static T DivRoundUp(T value, T alignment) {
        static_assert(std::is_integral_v<T> && sizeof(T) <= 4);
        if (alignment == 0) throw DivideByZeroException();
        long long sum = static_cast<long long>(value) + static_cast<long long>(alignment) - 1;
        return static_cast<T>(sum / static_cast<long long>(alignment));
    }

    // The bits of the single-precision float equal to an IEEE half: exact for every input
    // (subnormals, infinities), and a NaN keeps its sign and payload.
    static constexpr uint32_t HalfToFloatBits(uint16_t half) {
        uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
        uint32_t exponent = (half >> 10) & 0x1Fu;
        uint32_t mantissa = half & 0x3FFu;
        if (exponent == 0x1Fu) return sign | 0x7F800000u | (mantissa << 13);
        if (exponent != 0) return sign | ((exponent - 15u + 127u) << 23) | (mantissa << 13);
        if (mantissa == 0) return sign;
        // Subnormal half: normalise; every such value is a normal single.
        uint32_t floatExponent = 127 - 15 + 1;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            floatExponent--;
        }
        return sign | (floatExponent << 23) | ((mantissa & 0x3FFu) << 13);
    }
};

} // namespace Kestrov::Common
