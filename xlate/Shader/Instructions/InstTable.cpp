/*
 * Fills the opcode table by expanding InstTable.def into one Add call per row. Each pattern is
 * spread over the slots it matches, so a lookup is a single array index. Rows are numbered in file
 * order, and that order settles ties between equally specific patterns.
 */
#include "Shader/Instructions/InstTable.h"

#include "Common/Failures.h"
#include "Shader/Instructions/InstEmit.h"

namespace Kestrov::Graphics::Shader::Decoders {

namespace {

InstTable::Table Build() {
    InstTable::Table table{};
    using P = InstProps;
    int row = 0;
#define INST(pattern, name, props, emitter)                                                \
    InstTable::Add(table, pattern, InstName::name, Instructions::InstEmit::emitter, props, row); \
    row++;
#include "Shader/Instructions/InstTable.def"
#undef INST
    return table;
}

} // namespace

const InstTable::Table& InstTable::Entries() {
    static const Table table = Build();
    return table;
}

void InstTable::Add(Table& table, std::string_view pattern, InstName name,
                    Instructions::InstEmitter emitter, InstProps props, int row) {
    constexpr int Bits = 14;
    if (pattern.size() < Bits) {
        throw ArgumentOutOfRangeException("Invalid encoding: " + std::string(pattern));
    }
    std::uint32_t fixed = 0;
    int wildcardPositions[Bits];
    int wildcardCount = 0;
    for (int i = 0; i < Bits; i++) {
        int bit = Bits - 1 - i;
        char c = pattern[static_cast<std::size_t>(i)];
        if (c == '1') {
            fixed |= 1u << bit;
        } else if (c == 'x') {
            wildcardPositions[wildcardCount++] = bit;
        }
    }
    // Counts through each combination of the don't-care bits: two of them give four fills and so
    // four slots.
    for (std::uint32_t fill = 0; fill < (1u << wildcardCount); fill++) {
        std::uint32_t index = fixed;
        for (int k = 0; k < wildcardCount; k++) {
            if ((fill >> k) & 1u) {
                index |= 1u << wildcardPositions[k];
            }
        }
        TableEntry& slot = table[index];
        // Equal counts also keep the earlier entry, so among equally specific rows the first wins.
        // The emitter marks a slot as filled, so a null one would leave it open to later rows.
        if (slot.Emitter != nullptr && slot.WildcardBits <= wildcardCount) {
            continue;
        }
        slot = TableEntry{name, emitter, props, wildcardCount, row};
    }
}

} // namespace Kestrov::Graphics::Shader::Decoders
