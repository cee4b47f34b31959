/*
 * Supplies a single macro that, given an enumeration, defines the bitwise operators and a flag
 * test for it, each working through the enumeration's underlying integer type.
 */
#pragma once
// Bitwise operators for enumerations whose members combine as flags.
#include <type_traits>

// Use it at namespace scope, beside the enumeration, so that argument-dependent lookup finds the
// operators from other namespaces. The outer cast matters for narrow underlying types, whose
// values are promoted to int: with uint8_t, ~1 is computed as -2 and comes back as 0xFE. The
// complement therefore also sets bits that no member names. HasFlag wants every bit of flag, not
// just one: value 1 with flag 3 is false, value 7 with flag 3 is true, and a zero flag is true for
// every value.
#define KESTROV_ENUM_FLAGS(E)                                                                      \
    constexpr E operator|(E a, E b) {                                                              \
        using U = std::underlying_type_t<E>;                                                       \
        return static_cast<E>(static_cast<U>(a) | static_cast<U>(b));                              \
    }                                                                                              \
    constexpr E operator&(E a, E b) {                                                              \
        using U = std::underlying_type_t<E>;                                                       \
        return static_cast<E>(static_cast<U>(a) & static_cast<U>(b));                              \
    }                                                                                              \
    constexpr E operator^(E a, E b) {                                                              \
        using U = std::underlying_type_t<E>;                                                       \
        return static_cast<E>(static_cast<U>(a) ^ static_cast<U>(b));                              \
    }                                                                                              \
    constexpr E operator~(E a) {                                                                   \
        using U = std::underlying_type_t<E>;                                                       \
        return static_cast<E>(~static_cast<U>(a));                                                 \
    }                                                                                              \
    constexpr E& operator|=(E& a, E b) { return a = a | b; }                                       \
    constexpr E& operator&=(E& a, E b) { return a = a & b; }                                       \
    constexpr bool HasFlag(E value, E flag) { return (value & flag) == flag; }
