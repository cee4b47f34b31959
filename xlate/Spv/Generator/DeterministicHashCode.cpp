/*
 * Hashes texts byte by byte and runs of words through a Combiner seeded with their count; both end
 * in Mix, which spreads high bits into low ones.
 */
#include "Spv/Generator/DeterministicHashCode.h"

#include <bit>

namespace Spv::Generator::DeterministicHashCode {

namespace {

constexpr uint32_t Prime1 = 0x85EBCA77u;
constexpr uint32_t Prime2 = 0xC2B2AE3Du;
constexpr uint32_t Prime3 = 0x27D4EB2Fu;

uint32_t Mix(uint32_t h) {
    h ^= h >> 15;
    h *= Prime1;
    h ^= h >> 13;
    h *= Prime2;
    h ^= h >> 16;
    return h;
}

} // namespace

uint32_t GetHashCode(std::string_view text) {
    uint32_t h = static_cast<uint32_t>(text.size()) + 0x9E3779B1u;
    for (char c : text) {
        // Without the unsigned char step, byte 0xE9 would widen to 0xFFFFFFE9 where char is
        // signed, and hashes would differ between platforms.
        h += (h << 7) ^ static_cast<uint32_t>(static_cast<unsigned char>(c));
    }
    return Mix(h);
}

Combiner::Combiner(uint32_t count) : h_(Prime1 + 4u * count) {}

void Combiner::Add(uint32_t value) {
    // The rotation between the multiplications makes order count, so swapped operands generally
    // hash differently.
    h_ = std::rotl(h_ + value * Prime2, 17) * Prime3;
}

uint32_t Combiner::Finish() const {
    return Mix(h_);
}

uint32_t Combine(uint32_t a, uint32_t b) {
    Combiner c(2);
    c.Add(a);
    c.Add(b);
    return c.Finish();
}

uint32_t Combine(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    Combiner k(4);
    k.Add(a);
    k.Add(b);
    k.Add(c);
    k.Add(d);
    return k.Finish();
}

uint32_t Combine(std::span<const uint32_t> values) {
    Combiner c(static_cast<uint32_t>(values.size()));
    for (uint32_t v : values) c.Add(v);
    return c.Finish();
}

} // namespace Spv::Generator::DeterministicHashCode
