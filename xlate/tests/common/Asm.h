#pragma once
// Test assembler for Maxwell code. Instructions are written by form name (the emitter's name, as
// in the opcode table: "FaddR", "IsetpI", "Bra") and field values (the operand-view field names:
// "Dest", "SrcA", "Imm20", ...). The assembler lays them out as the hardware does: a scheduling
// word at every 32-byte boundary, i.e. before every three instructions, starting at address 0.
//
//     Asm a;
//     a.Op("Ssy", "join")                                // branch fields may name a label
//      .Op("IsetpI", {{"SrcA", 0}, {"Imm20", 5}, {"DestPred", 0}})
//      .Op("Bra", "join", {{"Pred", 0}})                 // guard predicate P0 (default: PT)
//      .Label("join")
//      .Op("Sync")
//      .Op("Exit");
//     std::vector<std::uint8_t> code = a.Bytes();
//
// Defaults: the guard predicate is PT (Pred 7) and a condition-code field (Ccc) is 15 (always);
// every other field is 0 unless given. Misuse (unknown form or field, a value that does not fit,
// an unbound label, a word that no longer selects the form's table row) throws
// std::invalid_argument, so a broken test fixture fails loudly.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrov::Test {

class Asm {
public:
    struct Field {
        std::string_view Name;
        std::int64_t Value;
    };

    // Filler of the scheduling slots; its top bits select no opcode, so decoding one by mistake
    // shows up as an Invalid instruction.
    static constexpr std::uint64_t SchedulingWord = 0xFFFFFFFFFFFFFFFFull;

    // One instruction word of a form with the given fields (no label resolution).
    static std::uint64_t Encode(std::string_view form, std::initializer_list<Field> fields = {});
    // The same from a list built at run time; a later field overrides an earlier one of its name.
    static std::uint64_t Encode(std::string_view form, std::span<const Field> fields);

    Asm& Op(std::string_view form, std::initializer_list<Field> fields = {});
    // As Op, with the 24-bit branch displacement (bits 20..43) aimed at label.
    Asm& Op(std::string_view form, std::string_view label, std::initializer_list<Field> fields = {});
    // A raw instruction word in the next instruction slot.
    Asm& Word(std::uint64_t word);
    // Binds label to the address of the next instruction.
    Asm& Label(std::string_view name);
    // Binds label to the scheduling word in front of the next instruction, which must start a
    // bundle: compiled code often aims a branch there, meaning the instruction after it.
    Asm& BundleLabel(std::string_view name);

    // Address that the next instruction will get.
    std::uint64_t Here() const;
    // Address of a bound label.
    std::uint64_t AddressOf(std::string_view label) const;

    // The code with labels resolved, scheduling words included.
    std::vector<std::uint64_t> Words() const;
    std::vector<std::uint8_t> Bytes() const;

private:
    struct Fixup {
        std::size_t Slot;
        std::string Label;
    };

    std::size_t NextInstructionSlot() const;

    std::vector<std::uint64_t> slots_;
    std::vector<Fixup> fixups_;
    std::map<std::string, std::uint64_t, std::less<>> labels_;
};

} // namespace Kestrov::Test
