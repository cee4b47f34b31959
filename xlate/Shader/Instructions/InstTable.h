#pragma once
// The opcode table: 16,384 slots indexed by the top 14 bits of an instruction word, filled once
// from the pattern rows of InstTable.def and read-only afterwards.
#include <array>
#include <cstdint>
#include <string_view>

#include "Shader/Instructions/InstOp.h"

namespace Kestrov::Graphics::Shader::Decoders {

class InstTable {
public:
    struct TableEntry {
        InstName Name = InstName::Invalid;
        Instructions::InstEmitter Emitter = nullptr; // null: the slot holds nothing
        InstProps Props = InstProps::None;
        std::int32_t WildcardBits = 0; // don't-care positions of the pattern that filled the slot
        std::int32_t Row = -1;         // index of that pattern among the rows
    };

    static constexpr std::size_t SlotCount = 1u << 14;
    static constexpr int RowCount = 294;

    using Table = std::array<TableEntry, SlotCount>;

    // The op for one instruction word; an empty slot gives an Invalid op without emitter.
    static InstOp GetOp(std::uint64_t address, std::uint64_t opCode) {
        const TableEntry& entry = Entries()[opCode >> 50];
        InstOp op;
        op.Address = address;
        op.Encoding = opCode;
        if (entry.Emitter != nullptr) {
            op.Emitter = entry.Emitter;
            op.Props = entry.Props;
            op.Name = entry.Name;
        }
        return op;
    }

    // The built table (built on first use; thread-safe static initialisation).
    static const Table& Entries();

    // Writes one pattern row into a table with the winning rule: a filled slot keeps its entry
    // unless the new pattern has fewer don't-care bits. Only the first 14 characters are read;
    // a shorter pattern is an ArgumentOutOfRangeException.
    static void Add(Table& table, std::string_view pattern, InstName name,
                    Instructions::InstEmitter emitter, InstProps props, int row);
};

} // namespace Kestrov::Graphics::Shader::Decoders
