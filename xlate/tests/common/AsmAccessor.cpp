/*
 * Assembles little-endian words from the code and constant buffer bytes, and counts the calls,
 * failed ones included, so that tests can check how often the reader asked.
 */
#include "common/AsmAccessor.h"

#include <fmt/format.h>

#include "Common/Failures.h"

namespace Kestrov::Test {

// Returns everything from address to the end, whatever minimum size is asked for. An address equal
// to the size gives an empty list, and a tail shorter than 8 bytes is dropped: 20 bytes give two
// words.
std::vector<std::uint64_t> AsmAccessor::GetCode(std::uint64_t address, int) {
    GetCodeCalls++;
    if (address > Code.size()) {
        throw ArgumentOutOfRangeException("address");
    }
    std::vector<std::uint64_t> words((Code.size() - address) / 8);
    for (std::size_t i = 0; i < words.size(); i++) {
        std::uint64_t word = 0;
        for (int b = 0; b < 8; b++) {
            word |= std::uint64_t{Code[address + i * 8 + static_cast<std::size_t>(b)]} << (8 * b);
        }
        words[i] = word;
    }
    return words;
}

int AsmAccessor::ConstantBuffer1Read(int offset) {
    ConstantBuffer1Reads++;
    // All four bytes must lie inside: with 16 bytes, offset 12 is the last one that reads.
    if (offset >= 0 && static_cast<std::size_t>(offset) + 4 <= C1.size()) {
        std::uint32_t value = 0;
        for (int b = 0; b < 4; b++) {
            value |= std::uint32_t{C1[static_cast<std::size_t>(offset + b)]} << (8 * b);
        }
        return static_cast<int>(value);
    }
    Notes.push_back(fmt::format("c1 read out of range +{:X} (c1 is {} bytes)", static_cast<std::uint32_t>(offset),
                                C1.size()));
    return 0;
}

std::vector<std::uint8_t> AsmAccessor::WordBytes(const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t word : words) {
        for (int b = 0; b < 4; b++) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
    }
    return bytes;
}

} // namespace Kestrov::Test
