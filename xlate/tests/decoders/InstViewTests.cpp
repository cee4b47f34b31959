// Operand views: every field of every form reads exactly its own bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "Shader/Instructions/InstViews.h"

namespace Kestrov::Graphics::Shader::Decoders {
namespace {

// Feeds hand-built instruction words to the operand views and compares what each accessor returns
// with the bits that were set. The first test is driven by a table expanded from InstViews.def:
// each row carries a field's layout and a function that builds the view and reads the field, with
// enums, bools and integers all reduced to one 64-bit type. That sweep takes its bit positions
// from the table itself, so the later tests spell positions and results out as literals and catch
// a wrong number in the table.
template <typename T>
std::int64_t AsInteger(T value) {
    // The branch must be resolved at compile time: std::underlying_type_t has no meaning for a T
    // that is not an enum.
    if constexpr (std::is_enum_v<T>) {
        return static_cast<std::int64_t>(static_cast<std::underlying_type_t<T>>(value));
    } else {
        return static_cast<std::int64_t>(value);
    }
}

struct FieldCase {
    const char* Form;
    const char* Name;
    int Lo;
    int Width;
    // Position of one detached bit that becomes the field's top bit; negative when the field has
    // none. Bit 56 of InstMovI is such a bit and adds 0x80000 to Imm20.
    int Extra;
    bool Signed;
    // The table's lambdas capture nothing, so they convert to this plain function pointer.
    std::int64_t (*Read)(std::uint64_t word);
};

// Each INST_FIELD line of the .def expands to one row here, so a field added there is tested
// without an edit to this file.
const FieldCase kFields[] = {
#define INST_VIEW(form)
#define INST_VIEW_END(form)
#define INST_FIELD(form, name, lo, width, extra, isSigned, type) \
    {#form, #name, lo, width, extra, isSigned, [](std::uint64_t word) { return AsInteger(Inst##form(word).name()); }},
#include "Shader/Instructions/InstViews.def"
#undef INST_VIEW
#undef INST_VIEW_END
#undef INST_FIELD
};

// With only the field's bits set the field reads its maximum (-1 when signed); with every other
// bit set it reads 0. A field placed at the wrong bits, or one that leaks a neighbour's bit,
// fails one of the two.
TEST(InstViews, EveryFieldReadsOnlyItsOwnBits) {
    for (const FieldCase& field : kFields) {
        // Width 3 at Lo 20 gives (8 - 1) << 20 = 0x700000. Width must stay below 64 for the shift
        // to be defined.
        std::uint64_t mask = ((std::uint64_t{1} << field.Width) - 1) << field.Lo;
        int total = field.Width;
        if (field.Extra >= 0) {
            mask |= std::uint64_t{1} << field.Extra;
            total++;
        }
        std::int64_t maximum = field.Signed ? -1 : (std::int64_t{1} << total) - 1;
        if (total == 1 && !field.Signed) maximum = 1;
        std::string what = std::string("Inst") + field.Form + "." + field.Name;
        EXPECT_EQ(field.Read(mask), maximum) << what;
        EXPECT_EQ(field.Read(~mask), 0) << what;
        // The lowest bit alone reads 1: the field is not shifted by one.
        EXPECT_EQ(field.Read(std::uint64_t{1} << field.Lo), 1) << what;
    }
}

TEST(InstViews, FieldsWithExtraBitsAndSignsCombineAsStated) {
    EXPECT_EQ(InstMovI(std::uint64_t{1} << 56).Imm20(), 0x80000);
    EXPECT_EQ(InstI2iR((std::uint64_t{2} << 8) | (std::uint64_t{1} << 12)).IDstFmt(), ISrcDstFmt::S32);
    EXPECT_EQ(InstF2iR(std::uint64_t{2} << 8).IDstFmt(), IDstFmt::U32);
    EXPECT_EQ(InstF2iR((std::uint64_t{2} << 8) | (std::uint64_t{1} << 12)).IDstFmt(), IDstFmt::S32);
    // The detached bit 48 sits above three low bits: 5 + 8 = 13.
    EXPECT_EQ(InstVmad((std::uint64_t{5} << 36) | (std::uint64_t{1} << 48)).ASelect(), VectorSelect(13));
    EXPECT_EQ(InstVmad(std::uint64_t{1} << 49).BSelect(), VectorSelect(8));
    EXPECT_EQ(InstF2fR((std::uint64_t{3} << 39) | (std::uint64_t{1} << 42)).RoundMode(), IntegerRound(7));
    // Bit 41 lies in the gap between the field's low bits at 39 and its top bit at 42, so it must
    // not count.
    EXPECT_EQ(InstF2fR(std::uint64_t{1} << 41).RoundMode(), IntegerRound(0));
    EXPECT_EQ(InstBra(std::uint64_t{0xFFFFF8} << 20).Imm24(), -8);
    // Atom and Red hold Offset in the same bits, but only Atom sign-extends it: 0x80000 - 0x100000
    // = -524288.
    EXPECT_EQ(InstAtom(std::uint64_t{0x80000} << 28).Offset(), -524288);
    EXPECT_EQ(InstRed(std::uint64_t{0x80000} << 28).Offset(), 0x80000);
    EXPECT_EQ(InstLdc(std::uint64_t{0xFFFC} << 20).Offset(), -4);
}

TEST(InstViews, TheConstantBufferOperandIsSlotAndWordOffset) {
    std::uint64_t word = (std::uint64_t{31} << 34) | (std::uint64_t{0x3FFF} << 20);
    InstFaddC op(word);
    EXPECT_EQ(op.CbufSlot(), 31);
    EXPECT_EQ(op.CbufOffset(), 16383);
    // Setting bits 39 to 46 as well leaves the slot at 31, which pins its upper edge at bit 38.
    EXPECT_EQ(InstFaddC(word | (std::uint64_t{0xFF} << 39)).CbufSlot(), 31);
}

// The same name sits at different bits in different forms.
TEST(InstViews, FormsPlaceSharedNamesDifferently) {
    EXPECT_TRUE(InstFsetpR(std::uint64_t{1} << 6).NegB());
    EXPECT_TRUE(InstFsetpR(std::uint64_t{1} << 7).AbsA());
    EXPECT_FALSE(InstFsetpR(std::uint64_t{1} << 53).NegB());
    EXPECT_TRUE(InstFsetR(std::uint64_t{1} << 53).NegB());
    EXPECT_TRUE(InstFsetR(std::uint64_t{1} << 54).AbsA());
    EXPECT_TRUE(InstFaddR(std::uint64_t{1} << 47).WriteCC());
    EXPECT_TRUE(InstFadd32i(std::uint64_t{1} << 52).WriteCC());
    EXPECT_FALSE(InstFadd32i(std::uint64_t{1} << 47).WriteCC());
    EXPECT_EQ(InstAld(std::uint64_t{7} << 39).SrcB(), 7);
    EXPECT_EQ(InstAld(std::uint64_t{7} << 20).SrcB(), 0);
    EXPECT_EQ(InstXmadR(std::uint64_t{1} << 35).HiloB(), true);
    EXPECT_EQ(InstXmadC(std::uint64_t{1} << 52).HiloB(), true);
    EXPECT_EQ(InstXmadR(std::uint64_t{7} << 50).XmadCop(), XmadCop(7));
    // Bit 52 is HiloB in this form, so XmadCop keeps only bits 50 and 51 and the same word reads 3
    // instead of 7.
    EXPECT_EQ(InstXmadC(std::uint64_t{7} << 50).XmadCop(), XmadCop2(3));
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Decoders
