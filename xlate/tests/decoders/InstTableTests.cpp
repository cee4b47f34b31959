// The opcode table: counts, overlaps and winners, lookup and branch targets.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Common/Failures.h"
#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstTable.h"
#include "Shader/Translation/EmitterContext.h"
#include "common/Asm.h"

namespace Kestrov::Graphics::Shader::Decoders {
namespace {

// One line of the instruction list. Its position in the vector is its row number, which is how the
// tests match it to the Row stored in a table entry.
struct Row {
    std::string Pattern;
    InstName Name;
    std::string Emitter;
    // True when the emitter's name resolves to the shared NotYetEmitted function.
    bool Pending;
};

std::vector<Row> Rows() {
    std::vector<Row> rows;
    using P = InstProps;
    (void)P::None;
// The list is included with a local INST, so the tests see its rows before patterns are expanded
// into slots. The emitter is kept as text for messages and also compared as a function; the props
// are dropped.
#define INST(pattern, name, props, emitter)                                                       \
    rows.push_back(Row{pattern, InstName::name, #emitter,                                          \
                       Instructions::InstEmit::emitter == &Instructions::InstEmit::NotYetEmitted});
#include "Shader/Instructions/InstTable.def"
#undef INST
    return rows;
}

const InstTable::Table& Table() {
    return InstTable::Entries();
}

// The word whose top 14 bits are a pattern's characters with every don't-care bit clear.
std::uint64_t Word(const std::string& pattern14) {
    std::uint64_t word = 0;
    for (int i = 0; i < 14; i++) {
        // Character 0 goes to bit 63 and character 13 to bit 50, so shifting the word right by 50
        // gives the slot index. An x is treated like a 0.
        if (pattern14[static_cast<std::size_t>(i)] == '1') word |= std::uint64_t{1} << (63 - i);
    }
    return word;
}

TEST(InstTable, FillsTheStatedNumberOfSlots) {
    int filled = 0;
    for (const auto& entry : Table()) {
        if (entry.Emitter != nullptr) filled++;
    }
    EXPECT_EQ(Rows().size(), 294u);
    EXPECT_EQ(filled, 12262);
    // Filled and empty slots add up to the whole table: 12262 + 4122 = 16384, one slot for each
    // value of 14 bits.
    EXPECT_EQ(static_cast<int>(InstTable::SlotCount) - filled, 4122);
}

TEST(InstTable, EveryRowWinsASlot) {
    std::vector<int> won(InstTable::RowCount, 0);
    for (const auto& entry : Table()) {
        // Row is used as an index only after the emitter shows that the slot is filled.
        if (entry.Emitter != nullptr) won[static_cast<std::size_t>(entry.Row)]++;
    }
    for (int row = 0; row < InstTable::RowCount; row++) {
        // A row without a slot could never be returned by a lookup, however its pattern reads.
        EXPECT_GT(won[static_cast<std::size_t>(row)], 0) << "row " << row;
    }
}

// Recomputes, pattern against pattern, which rows overlap and who wins the shared slots.
TEST(InstTable, OnlyTheKnownPatternsOverlapAndTheMoreSpecificWins) {
    std::vector<Row> rows = Rows();
    auto matches = [](const std::string& pattern, std::uint32_t index) {
        for (int i = 0; i < 14; i++) {
            char c = pattern[static_cast<std::size_t>(i)];
            // The first character belongs to the highest of the 14 index bits, the same order that
            // Word uses.
            bool bit = (index >> (13 - i)) & 1u;
            if (c == 'x') continue;
            if ((c == '1') != bit) return false;
        }
        return true;
    };
    // (first row, second row) -> (slots shared, winning row)
    std::map<std::pair<int, int>, std::pair<int, int>> overlaps;
    for (std::uint32_t index = 0; index < InstTable::SlotCount; index++) {
        std::vector<int> matching;
        for (int r = 0; r < InstTable::RowCount; r++) {
            if (matches(rows[static_cast<std::size_t>(r)].Pattern, index)) matching.push_back(r);
        }
        for (std::size_t a = 0; a < matching.size(); a++) {
            for (std::size_t b = a + 1; b < matching.size(); b++) {
                // A new pair starts with a count of zero. The winner is written again for each
                // shared slot, so the value left is the one from the highest shared index.
                auto& overlap = overlaps[{matching[a], matching[b]}];
                overlap.first++;
                overlap.second = Table()[index].Row;
            }
        }
    }
    std::map<std::pair<int, int>, std::pair<int, int>> expected = {
        {{275, 276}, {16, 276}}, // Txd / TxdB
        {{23, 248}, {2, 23}},    // Cctlt / SuatomCas
        {{24, 248}, {2, 24}},    // Cctlt (Rc) / SuatomCas
        {{190, 248}, {2, 190}},  // OutC / SuatomCas
        {{214, 248}, {2, 214}},  // Red / SuatomCas
        {{247, 248}, {2, 247}},  // SuatomCasB / SuatomCas
        {{245, 248}, {16, 245}}, // Suatom / SuatomCas
        {{246, 248}, {16, 246}}, // SuatomB2 / SuatomCas
    };
    EXPECT_EQ(overlaps, expected);
}

TEST(InstTable, OverlappingPatternsPickTheStatedForm) {
    struct Case {
        const char* What;
        std::uint64_t Word;
        InstName Name;
        int Row;
    };
    // Character 9 corresponds to bit 54. It is fixed to 1 in TxdB, so clearing it leaves just Txd
    // to match. In SuatomCas it is free, and its value decides whether the more specific Suatom
    // pattern matches too.
    const std::uint64_t txdB = Word("1101111001xxxx");
    const std::uint64_t suatomCas = Word("1110101x1xxxxx");
    const Case cases[] = {
        {"TxdB pattern, don't-care bits clear", txdB, InstName::TxdB, 276},
        {"TxdB pattern with bit 54 clear", txdB & ~(std::uint64_t{1} << 54), InstName::Txd, 275},
        {"OutC pattern", Word("1110101111100x"), InstName::Out, 190},
        {"SuatomCas pattern, don't-care bits clear", suatomCas, InstName::Suatom, 245},
        {"SuatomCas pattern with bit 54 set", suatomCas | (std::uint64_t{1} << 54), InstName::SuatomCas, 248},
        {"SuatomB2 pattern", Word("1110101110xxxx"), InstName::SuatomB2, 246},
        {"first Cctlt row", Word("1110101111110x"), InstName::Cctlt, 23},
        {"second Cctlt row", Word("1110101111101x"), InstName::Cctlt, 24},
        {"Tld4B ignores its fixed character 23", Word("1101111011xxxx") | (std::uint64_t{1} << 40), InstName::Tld4B,
         269},
    };
    for (const Case& c : cases) {
        InstOp op = InstTable::GetOp(0x100, c.Word);
        EXPECT_EQ(op.Name, c.Name) << c.What;
        // The name alone can't tell the two Cctlt rows apart, so the winning row is checked as
        // well.
        EXPECT_EQ(Table()[c.Word >> 50].Row, c.Row) << c.What;
    }
    EXPECT_EQ(InstTable::GetOp(0, Word("1110101111110x")).Props, InstProps::None);
    EXPECT_EQ(InstTable::GetOp(0, Word("1110101111101x")).Props, InstProps::Rc);
}

TEST(InstTable, SuatomCasKeeps22OfItsSlots) {
    int kept = 0;
    for (const auto& entry : Table()) {
        if (entry.Row == 248) kept++;
    }
    // The pattern has six free characters and so covers 64 slots. Five rows take 2 each and two
    // rows take 16 each, 42 in total, which leaves 22.
    EXPECT_EQ(kept, 22);
}

TEST(InstTable, EmptySlotsGiveAnInvalidOpWithoutEmitter) {
    // Zero and 0x1234 both select slot 0, and all ones select slot 0x3FFF. The op keeps its
    // address and full word, so an unknown instruction can still be located.
    for (std::uint64_t word : {std::uint64_t{0}, ~std::uint64_t{0}, std::uint64_t{0x1234}}) {
        InstOp op = InstTable::GetOp(0x48, word);
        EXPECT_EQ(op.Name, InstName::Invalid);
        EXPECT_EQ(op.Emitter, nullptr);
        EXPECT_EQ(op.Props, InstProps::None);
        EXPECT_EQ(op.Address, 0x48u);
        EXPECT_EQ(op.Encoding, word);
    }
}

TEST(InstTable, GetOpCarriesTheSlotsEntry) {
    std::uint64_t word = Kestrov::Test::Asm::Encode("IsetpI", {{"SrcA", 3}, {"Imm20", 9}});
    InstOp op = InstTable::GetOp(0x28, word);
    EXPECT_EQ(op.Name, InstName::Isetp);
    EXPECT_EQ(op.Props, InstProps::Ra | InstProps::Ib | InstProps::Pd | InstProps::Pdn | InstProps::Ps);
    EXPECT_EQ(op.Address, 0x28u);
    EXPECT_EQ(op.Encoding, word);
    EXPECT_NE(op.Emitter, nullptr);
}

TEST(InstTable, AddRejectsAShortPatternAndReadsOnly14Characters) {
    // A table of its own keeps these additions out of the shared one.
    InstTable::Table table{};
    EXPECT_THROW(InstTable::Add(table, "1110111", InstName::Nop, &Instructions::InstEmit::NotYetEmitted,
                                InstProps::None, 0),
                 ArgumentOutOfRangeException);
    // The pattern is 64 characters long, but its first 14 are all ones, so it fills slot 0x3FFF
    // whatever follows.
    InstTable::Add(table, std::string("11111111111111") + std::string(50, '0'), InstName::Nop,
                   &Instructions::InstEmit::NotYetEmitted, InstProps::None, 0);
    EXPECT_EQ(table[0x3FFF].Name, InstName::Nop);
    // A later, equally specific pattern does not replace the earlier one; a more specific one does.
    InstTable::Add(table, "1111111111111x", InstName::Exit, &Instructions::InstEmit::NotYetEmitted, InstProps::Bra, 1);
    // The Exit pattern covers 0x3FFE and 0x3FFF with 13 fixed characters. The first slot was empty
    // and is taken; the second stays with the Nop, which has 14.
    EXPECT_EQ(table[0x3FFE].Name, InstName::Exit);
    EXPECT_EQ(table[0x3FFF].Name, InstName::Nop);
    // Fourteen fixed characters beat the thirteen of Exit, so being added later does not stop this
    // one from winning.
    InstTable::Add(table, "11111111111110", InstName::Bra, &Instructions::InstEmit::NotYetEmitted, InstProps::Bra, 2);
    EXPECT_EQ(table[0x3FFE].Name, InstName::Bra);
}

TEST(InstOp, AbsoluteAddressIsRelativeToTheNextInstruction) {
    struct Case {
        std::uint32_t Field;
        std::uint64_t Expected;
    };
    // The field is signed: 0xFFFFF8 is -8, so 0x1000 + 8 - 8 = 0x1000, a branch to itself. The
    // last value is below zero and is expected in its wrapped unsigned form.
    const Case cases[] = {
        {0xFFFFF8, 0x1000},
        {0x000000, 0x1008},
        {0x7FFFFF, 0x1008 + 8388607},
        {0x800000, std::uint64_t{0x1008} - 8388608},
    };
    for (const Case& c : cases) {
        InstOp op;
        op.Address = 0x1000;
        // The field sits at bits 20 to 43. Bits set above and below it show that neighbouring bits
        // don't leak into the offset.
        op.Encoding = (std::uint64_t{c.Field} << 20) | 0xF0000000000000FFull;
        EXPECT_EQ(op.GetAbsoluteAddress(), c.Expected) << std::hex << c.Field;
    }
}

// The slots whose emitter is not written yet. The list shrinks as emitters land; a row that
// names a written emitter must not run the shared placeholder.
TEST(InstTable, ListsTheSlotsStillWaitingForTheirEmitter) {
    std::vector<Row> rows = Rows();
    std::set<std::string> waiting;
    int waitingSlots = 0;
    for (const auto& entry : Table()) {
        if (entry.Emitter == nullptr) continue;
        const Row& row = rows[static_cast<std::size_t>(entry.Row)];
        bool onPlaceholder = entry.Emitter == &Instructions::InstEmit::NotYetEmitted;
        // Compares the emitter stored in the slot with the one named by the winning row, in both
        // directions.
        EXPECT_EQ(onPlaceholder, row.Pending) << row.Emitter;
        if (onPlaceholder) {
            waiting.insert(row.Emitter);
            waitingSlots++;
        }
    }
    std::string list;
    for (const std::string& name : waiting) list += (list.empty() ? "" : " ") + name;
    // The list is reported without an expected count, so landing an emitter needs no change to
    // this test.
    std::printf("%d slots (%zu emitters) still on NotYetEmitted: %s\n", waitingSlots, waiting.size(), list.c_str());
    RecordProperty("NotYetEmitted", list);

    Arena arena;
    Translation::EmitterContext context(arena);
    try {
        // The placeholder has to fail loudly when run, since returning would silently drop the
        // instruction.
        Instructions::InstEmit::NotYetEmitted(context);
        ADD_FAILURE() << "NotYetEmitted returned";
    } catch (const NotImplementedException& e) {
        EXPECT_STREQ(e.Kind(), "NotImplementedException");
        EXPECT_STREQ(e.what(), "The method or operation is not implemented.");
    }
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Decoders
