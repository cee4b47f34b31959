#pragma once
#include <type_traits>

namespace Kestrov::Common {

struct BitUtils {
    // Integer division truncates toward zero, like the callers expect for negative values too.
    template <typename T>
    static constexpr T DivRoundUp(T value, T alignment) {
        static_assert(std::is_integral_v<T>);
        return (value + alignment - 1) / alignment;
    }
};

} // namespace Kestrov::Common
