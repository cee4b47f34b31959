#pragma once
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
};

} // namespace Kestrov::Common
