/*
 * Builds instruction words from the opcode and operand tables that the two .def files expand to,
 * and lays them out in groups of four slots, the first of each holding a scheduling word. Encode
 * chooses opcode bits that the decoder's table assigns to the wanted row, then fills in default
 * and given fields. Op and Word append to the slots, and labels are recorded as byte addresses.
 * Branches to labels stay unresolved until Words patches a copy of the slots, so a label may be
 * bound after the branch that names it.
 */
#include "common/Asm.h"

#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "Shader/Instructions/InstTable.h"

namespace Kestrov::Test {

namespace {

using Graphics::Shader::Decoders::InstTable;

struct FormRow {
    std::string_view Form;
    std::string_view Pattern;
};

// The first row of each form (Cctlt has two rows; the first is taken).
constexpr FormRow kRows[] = {
#define INST(pattern, name, props, emitter) {#emitter, pattern},
#include "Shader/Instructions/InstTable.def"
#undef INST
};

// A field is Width bits starting at bit Lo, plus one more bit at position Extra when that is not
// negative. The extra bit is the topmost bit of the value: with Width 19, value bits 0 to 18 go to
// Lo and up, and value bit 19 goes to Extra.
struct FieldDesc {
    std::string_view Form;
    std::string_view Name;
    int Lo;
    int Width;
    int Extra;
    bool Signed;
};

constexpr FieldDesc kFields[] = {
#define INST_VIEW(form)
#define INST_VIEW_END(form)
#define INST_FIELD(form, name, lo, width, extra, isSigned, type) {#form, #name, lo, width, extra, isSigned},
#include "Shader/Instructions/InstViews.def"
#undef INST_VIEW
#undef INST_VIEW_END
#undef INST_FIELD
};

// Tests assemble thousands of instructions, some while naming their cases at start-up: a scan of
// every row and every field per instruction made the sanitizer build's test processes start slowly.
const FormRow& FindRow(std::string_view form) {
    // Built on the first call and kept. The keys are views of string literals and the pointers
    // refer to a constant array, so neither can dangle.
    static const auto byForm = [] {
        std::unordered_map<std::string_view, const FormRow*> index;
        for (const FormRow& row : kRows) index.emplace(row.Form, &row);  // the first row stays
        return index;
    }();
    auto it = byForm.find(form);
    if (it == byForm.end()) throw std::invalid_argument("Asm: unknown form " + std::string(form));
    return *it->second;
}

// Takes the position from the address, so row must be an element of kRows and not a copy. The
// result is compared with Row in the decoder's table, which requires both to number the rows
// alike.
int RowIndex(const FormRow& row) {
    return static_cast<int>(&row - kRows);
}

// Returns null both for a form without listed fields and for a missing name. Encode relies on this
// to skip a default that the form does not have.
const FieldDesc* FindField(std::string_view form, std::string_view name) {
    static const auto byForm = [] {
        std::unordered_map<std::string_view, std::vector<const FieldDesc*>> index;
        for (const FieldDesc& field : kFields) index[field.Form].push_back(&field);
        return index;
    }();
    auto it = byForm.find(form);
    if (it == byForm.end()) return nullptr;
    for (const FieldDesc* field : it->second) {
        if (field->Name == name) return field;
    }
    return nullptr;
}

// Clears the field's bits before setting them, so a later value fully replaces an earlier one or a
// default. For a signed field of 20 bits in total, the accepted range is -524288 to 1048575, where
// the upper half is the unsigned spelling of the negative values.
std::uint64_t SetField(std::uint64_t word, const FieldDesc& field, std::int64_t value) {
    int total = field.Width + (field.Extra >= 0 ? 1 : 0);
    std::int64_t low = field.Signed ? -(std::int64_t{1} << (total - 1)) : 0;
    std::int64_t high = field.Signed ? (std::int64_t{1} << (total - 1)) - 1 : (std::int64_t{1} << total) - 1;
    // Signed fields also take their unsigned spelling (0xFFFFFF for -1 in 24 bits).
    bool fits = (value >= low && value <= high) || (field.Signed && value >= 0 && value < (std::int64_t{1} << total));
    if (!fits) {
        throw std::invalid_argument("Asm: value " + std::to_string(value) + " does not fit field " +
                                    std::string(field.Form) + "." + std::string(field.Name));
    }
    std::uint64_t bits = static_cast<std::uint64_t>(value);
    std::uint64_t mask = (std::uint64_t{1} << field.Width) - 1;
    word = (word & ~(mask << field.Lo)) | ((bits & mask) << field.Lo);
    if (field.Extra >= 0) {
        std::uint64_t extraBit = (bits >> field.Width) & 1u;
        word = (word & ~(std::uint64_t{1} << field.Extra)) | (extraBit << field.Extra);
    }
    return word;
}

// The field holds a signed 24-bit byte distance, -8388608 to 8388607. Masking keeps the two's
// complement form, so -32 is stored as 0xFFFFE0.
std::uint64_t SetDisplacement(std::uint64_t word, std::int64_t displacement) {
    if (displacement < -(std::int64_t{1} << 23) || displacement >= (std::int64_t{1} << 23)) {
        throw std::invalid_argument("Asm: branch displacement out of range");
    }
    std::uint64_t field = static_cast<std::uint64_t>(displacement) & 0xFFFFFFu;
    return (word & ~(std::uint64_t{0xFFFFFF} << 20)) | (field << 20);
}

} // namespace

std::uint64_t Asm::Encode(std::string_view form, std::initializer_list<Field> fields) {
    return Encode(form, std::span<const Field>(fields.begin(), fields.size()));
}

std::uint64_t Asm::Encode(std::string_view form, std::span<const Field> fields) {
    const FormRow& row = FindRow(form);
    const int rowIndex = RowIndex(row);

    // Fixed bits of the pattern; the don't-care bits are filled so that the slot belongs to this
    // row (an overlapping, more specific row may own the all-clear filling).
    std::uint64_t fixed = 0;
    std::vector<int> wildcards;
    // The 14 pattern characters run from bit 63 down to bit 50, the same bits that form the table
    // index in word >> 50.
    for (int i = 0; i < 14; i++) {
        int bit = 63 - i;
        if (row.Pattern[static_cast<std::size_t>(i)] == '1') fixed |= std::uint64_t{1} << bit;
        if (row.Pattern[static_cast<std::size_t>(i)] == 'x') wildcards.push_back(bit);
    }
    const auto& table = InstTable::Entries();
    std::uint64_t word = 0;
    bool found = false;
    // Counts through the fillings of the wildcard bits, bit k of fill setting wildcards[k], and
    // keeps the first one whose slot belongs to this row. Two wildcards give four candidates.
    for (std::uint32_t fill = 0; fill < (1u << wildcards.size()) && !found; fill++) {
        std::uint64_t candidate = fixed;
        for (std::size_t k = 0; k < wildcards.size(); k++) {
            if ((fill >> k) & 1u) candidate |= std::uint64_t{1} << wildcards[k];
        }
        if (table[candidate >> 50].Row == rowIndex) {
            word = candidate;
            found = true;
        }
    }
    if (!found) throw std::invalid_argument("Asm: form " + std::string(form) + " owns no table slot");

    // Defaults go in before the caller's fields so that a given Pred or Ccc overrides them.
    if (const FieldDesc* pred = FindField(form, "Pred")) word = SetField(word, *pred, 7);
    if (const FieldDesc* ccc = FindField(form, "Ccc")) word = SetField(word, *ccc, 15);
    for (const Field& field : fields) {
        const FieldDesc* desc = FindField(form, field.Name);
        if (desc == nullptr) {
            throw std::invalid_argument("Asm: form " + std::string(form) + " has no field " + std::string(field.Name));
        }
        word = SetField(word, *desc, field.Value);
    }
    // A field may reach into the top 14 bits and so move the word to a slot of another row; the
    // check is repeated once all fields are set.
    if (table[word >> 50].Row != rowIndex) {
        throw std::invalid_argument("Asm: the fields of " + std::string(form) + " select another opcode");
    }
    return word;
}

// Slots 0, 4, 8 and so on are reserved for scheduling words. With four slots filled the next
// instruction lands in slot 5, at address 40.
std::size_t Asm::NextInstructionSlot() const {
    return slots_.size() % 4 == 0 ? slots_.size() + 1 : slots_.size();
}

// The scheduling word is added only when an instruction follows it, so code that ends on a full
// group has no trailing one.
Asm& Asm::Word(std::uint64_t word) {
    if (slots_.size() % 4 == 0) slots_.push_back(SchedulingWord);
    slots_.push_back(word);
    return *this;
}

Asm& Asm::Op(std::string_view form, std::initializer_list<Field> fields) {
    return Word(Encode(form, fields));
}

Asm& Asm::Op(std::string_view form, std::string_view label, std::initializer_list<Field> fields) {
    Word(Encode(form, fields));
    // Recorded after Word, because Word may push a scheduling word first; the last slot is then
    // certainly the branch.
    fixups_.push_back(Fixup{slots_.size() - 1, std::string(label)});
    return *this;
}

Asm& Asm::Label(std::string_view name) {
    if (!labels_.emplace(std::string(name), Here()).second) {
        throw std::invalid_argument("Asm: label bound twice: " + std::string(name));
    }
    return *this;
}

Asm& Asm::BundleLabel(std::string_view name) {
    // At a group boundary the current size is the slot of the coming scheduling word. With four
    // slots filled this binds address 32, where Label would bind 40.
    if (slots_.size() % 4 != 0) {
        throw std::invalid_argument("Asm: label " + std::string(name) + " does not stand at the start of a bundle");
    }
    if (!labels_.emplace(std::string(name), slots_.size() * 8).second) {
        throw std::invalid_argument("Asm: label bound twice: " + std::string(name));
    }
    return *this;
}

std::uint64_t Asm::Here() const {
    return NextInstructionSlot() * 8;
}

std::uint64_t Asm::AddressOf(std::string_view label) const {
    auto found = labels_.find(label);
    if (found == labels_.end()) throw std::invalid_argument("Asm: unbound label " + std::string(label));
    return found->second;
}

std::vector<std::uint64_t> Asm::Words() const {
    std::vector<std::uint64_t> words = slots_;
    for (const Fixup& fixup : fixups_) {
        // Displacements count from the slot right after the branch, even if that is a scheduling
        // word. A branch in slot 1 to address 24 gets 24 - 16 = 8.
        std::int64_t next = static_cast<std::int64_t>(fixup.Slot * 8 + 8);
        std::int64_t target = static_cast<std::int64_t>(AddressOf(fixup.Label));
        words[fixup.Slot] = SetDisplacement(words[fixup.Slot], target - next);
    }
    return words;
}

std::vector<std::uint8_t> Asm::Bytes() const {
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t word : Words()) {
        for (int i = 0; i < 8; i++) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
    return bytes;
}

} // namespace Kestrov::Test
