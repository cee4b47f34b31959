/*
 * Identifies a register by an index plus the register file it belongs to, so equal numbers in
 * different files stay distinct.
 */
#pragma once
#include <cstdint>

namespace Kestrov::Graphics::Shader::Decoders {

enum class RegisterType : int {
    Flag = 0,      // condition-code flags
    Gpr = 1,       // general registers R0-R254 (R255 is RZ)
    Predicate = 2, // predicates P0-P6 (P7 is PT)
};

struct Register {
    int Index = 0;
    RegisterType Type = RegisterType::Flag;

    constexpr Register() = default;
    constexpr Register(int index, RegisterType type) : Index(index), Type(type) {}

    constexpr bool IsRZ() const { return Type == RegisterType::Gpr && Index == 255; }
    constexpr bool IsPT() const { return Type == RegisterType::Predicate && Index == 7; }

    constexpr bool Equals(const Register& other) const { return Index == other.Index && Type == other.Type; }
    // Packs Type above the low 16 bits of Index, so Predicate 7 hashes to 0x20007. Indices that
    // agree in those 16 bits collide, and only Equals tells them apart.
    constexpr int GetHashCode() const {
        return static_cast<int>((static_cast<uint32_t>(Index) & 0xffffu) |
                                ((static_cast<uint32_t>(Type) & 0xffffu) << 16));
    }
    friend constexpr bool operator==(const Register& a, const Register& b) { return a.Equals(b); }
};

} // namespace Kestrov::Graphics::Shader::Decoders
