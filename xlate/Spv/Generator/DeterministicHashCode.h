#pragma once
// A fixed hash function for the module builder's lookup keys: no per-process seed, so a value hashes
// the same in every run. Hashes decide only where keys land in the maps, never the order of output.
#include <cstdint>
#include <span>
#include <string_view>

namespace Spv::Generator::DeterministicHashCode {

uint32_t GetHashCode(std::string_view text);

uint32_t Combine(uint32_t a, uint32_t b);
uint32_t Combine(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
uint32_t Combine(std::span<const uint32_t> values);

// A 64-bit value enters a combination as the exclusive-or of its halves.
constexpr uint32_t Fold(uint64_t value) {
    return static_cast<uint32_t>(value) ^ static_cast<uint32_t>(value >> 32);
}

// Combines a run of values whose count is known up front without collecting them first, so that
// hashing an operand list needs no allocation. Add exactly `count` values, then Finish.
class Combiner {
public:
    explicit Combiner(uint32_t count);
    void Add(uint32_t value);
    uint32_t Finish() const;

private:
    uint32_t h_;
};

} // namespace Spv::Generator::DeterministicHashCode
