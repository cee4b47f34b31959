/*
 * Combines independent one-bit options with a numbered field in a single int, and supplies the
 * operators a scoped enum lacks.
 */
#pragma once
// Bit set of a texture or image operation; bits 16-19 hold the operation of an image atomic.
namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

enum class TextureFlags : int {
    None = 0,
    Bindless = 1,
    Gather = 2,
    Derivatives = 4,
    IntCoords = 8,
    LodBias = 0x10,
    LodLevel = 0x20,
    Offset = 0x40,
    Offsets = 0x80,
    Coherent = 0x100,

    // The values below are numbers within this field, not separate bits: compare flags &
    // AtomicMask with them. Increment (0x30000) contains the bits of both Minimum and Maximum, so
    // HasFlag would report all three.
    AtomicMask = 0xF0000,
    Add = 0,
    Minimum = 0x10000,
    Maximum = 0x20000,
    Increment = 0x30000,
    Decrement = 0x40000,
    BitwiseAnd = 0x50000,
    BitwiseOr = 0x60000,
    BitwiseXor = 0x70000,
    Swap = 0x80000,
    CAS = 0x90000,
};

constexpr TextureFlags operator|(TextureFlags a, TextureFlags b) {
    return static_cast<TextureFlags>(static_cast<int>(a) | static_cast<int>(b));
}
constexpr TextureFlags operator&(TextureFlags a, TextureFlags b) {
    return static_cast<TextureFlags>(static_cast<int>(a) & static_cast<int>(b));
}
constexpr TextureFlags operator~(TextureFlags a) { return static_cast<TextureFlags>(~static_cast<int>(a)); }
constexpr TextureFlags& operator|=(TextureFlags& a, TextureFlags b) { return a = a | b; }
constexpr TextureFlags& operator&=(TextureFlags& a, TextureFlags b) { return a = a & b; }
// Needs all bits of flag to be set; a zero flag such as None or Add therefore gives true for any
// flags.
constexpr bool HasFlag(TextureFlags flags, TextureFlags flag) { return (flags & flag) == flag; }

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
