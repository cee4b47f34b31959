// The surface emitters (SULD, SUST, SUATOM, SURED in their bound, bindless, component and D
// forms): instruction words through the opcode table to IR text, the dimension, size and operation
// tables, and the image bindings they register.
#include <gtest/gtest.h>

#include <span>

#include <fmt/format.h>

#include "EmitTexKit.h"
#include "Shader/TextureUsageFlags.h"

namespace Kestrov::EmitTex {
namespace {

// Bound forms name handle 5 (binding 1); bindless forms take the handle from Rc = R12. Ra starts
// at R4; the values of SUATOM come from Rb = R8, those of SUST and SURED from the register in
// bits 0..7 (R8 here).
// Built on first use: the assembler's tables are other globals.
std::span<const GoldenRow> FormsAndFields() {
    // The array is a function-local static, so the returned span stays valid after the call.
    // Operands print in a fixed order: the bindless handle first, then the coordinates, then the
    // data. A component mask packs its registers with no gaps: RGBA 0b1011 selects x, y and w, yet
    // loads R0, R1 and R2, and the store with 0b1010 reads just R8 and R9. A 1D array gets a
    // literal 0 as its y, between x and the layer.
    static const GoldenRow rows[] = {
    {"SULD 2D, RGBA 0b1011, coherent",
     Word("Suld", {{"Dest", 0}, {"SrcA", 4}, {"SuRgba", 11}, {"CacheOp", 1}, {"SuDim", 3}, {"TexHandle", 5}}),
     R"(%0 = Copy R4
%1 = Copy R5
R0, R1, R2 = ImageLoad[11] {Texture2D, Unknown, Coherent, set 0, binding 1} %0, %1
)"},
    {"SULDB 1D",
     Word("SuldB", {{"Dest", 0}, {"SrcA", 4}, {"SrcC", 12}, {"SuRgba", 1}, {"SuDim", 0}}),
     R"(%0 = Copy R12
%1 = Copy R4
R0 = ImageLoad[1] {Texture2D, Unknown, Bindless, set 0, binding 0} %0, %1, 0
)"},
    {"SULD.D 64 without byte address",
     Word("SuldD", {{"Dest", 0}, {"SrcA", 4}, {"SuSize", 5}, {"SuDim", 3}, {"TexHandle", 5}}),
     R"(%0 = Copy R4
%1 = Copy R5
R0, R1 = ImageLoad[3] {Texture2D, R32G32Uint, None, set 0, binding 1} %0, %1
)"},
    {"SULDDB 2D array 32, byte address",
     Word("SuldDB", {{"Dest", 0}, {"SrcA", 4}, {"SrcC", 12}, {"SuSize", 4}, {"Ba", 1}, {"SuDim", 4}}),
     R"(%0 = Copy R12
%1 = Copy R4
%2 = Copy R5
%3 = Copy R6
%4 = ShiftRightS32 %1, 2
R0 = ImageLoad[1] {Texture2D|Array, R32Uint, Bindless, set 0, binding 0} %0, %4, %2, %3
)"},
    {"SUST 2D, RGBA 0b1010",
     Word("Sust", {{"Dest", 8}, {"SrcA", 4}, {"SuRgba", 10}, {"SuDim", 3}, {"TexHandle", 5}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = Copy R9
ImageStore {Texture2D, Unknown, None, set 0, binding 1} %0, %1, %2, %3
)"},
    {"SUSTB 3D, coherent",
     Word("SustB", {{"Dest", 8}, {"SrcA", 4}, {"SrcC", 12}, {"SuRgba", 15}, {"CacheOp", 1}, {"SuDim", 5}}),
     R"(%0 = Copy R12
%1 = Copy R4
%2 = Copy R5
%3 = Copy R6
%4 = Copy R8
%5 = Copy R9
%6 = Copy R10
%7 = Copy R11
ImageStore {Texture3D, Unknown, Bindless|Coherent, set 0, binding 0} %0, %1, %2, %3, %4, %5, %6, %7
)"},
    {"SUST.D 128",
     Word("SustD", {{"Dest", 8}, {"SrcA", 4}, {"SuSize", 6}, {"SuDim", 3}, {"TexHandle", 5}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = Copy R9
%4 = Copy R10
%5 = Copy R11
ImageStore {Texture2D, R32G32B32A32Uint, None, set 0, binding 1} %0, %1, %2, %3, %4, %5
)"},
    {"SUSTDB buffer 64, byte address",
     Word("SustDB", {{"Dest", 8}, {"SrcA", 4}, {"SrcC", 12}, {"SuSize", 5}, {"Ba", 1}, {"SuDim", 1}}),
     R"(%0 = Copy R12
%1 = Copy R4
%2 = ShiftRightS32 %1, 3
%3 = Copy R8
%4 = Copy R9
ImageStore {TextureBuffer, R32G32Uint, Bindless, set 0, binding 0} %0, %2, %3, %4
)"},
    {"SUATOM 2D Min U32",
     Word("Suatom", {{"Dest", 0}, {"SrcA", 4}, {"SrcB", 8}, {"SuatomOp", 1}, {"SuDim", 3}, {"TexHandle", 5},
                {"SuatomSize", 0}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = ImageAtomic {Texture2D, R32Uint, Minimum, set 0, binding 1} %0, %1, %2
R0 = Copy %3
)"},
    {"SUATOM 2D byte address, size 2",
     Word("Suatom", {{"Dest", 0}, {"SrcA", 4}, {"SrcB", 8}, {"Ba", 1}, {"SuatomOp", 8}, {"SuDim", 3},
                {"TexHandle", 5}, {"SuatomSize", 2}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = ShiftRightS32 %0, 3
%3 = Copy R8
%4 = ImageAtomic {Texture2D, R32G32Uint, Swap, set 0, binding 1} %2, %1, %3
R0 = Copy %4
)"},
    {"SUATOMB 1D array",
     Word("SuatomB", {{"Dest", 0}, {"SrcA", 4}, {"SrcB", 8}, {"SrcC", 12}, {"SuatomOp", 0}, {"SuDim", 2},
                {"SuatomSize", 1}}),
     R"(%0 = Copy R12
%1 = Copy R4
%2 = Copy R5
%3 = Copy R8
%4 = ImageAtomic {Texture2D|Array, R32Sint, Bindless, set 0, binding 0} %0, %1, 0, %2, %3
R0 = Copy %4
)"},
    {"SUATOMB2 1D array",
     Word("SuatomB2", {{"Dest", 0}, {"SrcA", 4}, {"SrcB", 8}, {"SrcC", 12}, {"SuatomOp", 0}, {"SuDim", 2},
                {"SuatomSize", 1}}),
     R"(%0 = Copy R12
%1 = Copy R4
%2 = Copy R5
%3 = Copy R8
%4 = ImageAtomic {Texture2D|Array, R32Sint, Bindless, set 0, binding 0} %0, %1, 0, %2, %3
R0 = Copy %4
)"},
    {"SUATOM.CAS 2D",
     Word("SuatomCas", {{"Dest", 0}, {"SrcA", 4}, {"SrcB", 8}, {"SuDim", 3}, {"TexHandle", 5}, {"SuatomSize", 0}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = Copy R9
%4 = ImageAtomic {Texture2D, R32Uint, CAS, set 0, binding 1} %0, %1, %2, %3
R0 = Copy %4
)"},
    {"SUATOMCASB 3D",
     Word("SuatomCasB", {{"Dest", 0}, {"SrcA", 4}, {"SrcB", 8}, {"SrcC", 12}, {"SuDim", 5}, {"SuatomSize", 0}}),
     R"(%0 = Copy R12
%1 = Copy R4
%2 = Copy R5
%3 = Copy R6
%4 = Copy R8
%5 = Copy R9
%6 = ImageAtomic {Texture3D, R32Uint, Bindless|CAS, set 0, binding 0} %0, %1, %2, %3, %4, %5
R0 = Copy %6
)"},
    {"SUATOM Rd = RZ: the atomic stays",
     Word("Suatom", {{"Dest", 255}, {"SrcA", 4}, {"SrcB", 8}, {"SuatomOp", 2}, {"SuDim", 3}, {"TexHandle", 5}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = ImageAtomic {Texture2D, R32Uint, Maximum, set 0, binding 1} %0, %1, %2
)"},
    {"SURED 2D Xor",
     Word("Sured", {{"Dest", 8}, {"SrcA", 4}, {"RedOp", 7}, {"SuDim", 3}, {"TexHandle", 5}, {"RedSize", 0}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = ImageAtomic {Texture2D, R32Uint, BitwiseXor, set 0, binding 1} %0, %1, %2
)"},
    {"SUREDB buffer, byte address",
     Word("SuredB", {{"Dest", 8}, {"SrcA", 4}, {"SrcC", 12}, {"RedOp", 0}, {"Ba", 1}, {"SuDim", 1}, {"RedSize", 3}}),
     R"(%0 = Copy R12
%1 = Copy R4
%2 = ShiftRightS32 %1, 2
%3 = Copy R8
%4 = ImageAtomic {TextureBuffer, R32Float, Bindless, set 0, binding 0} %0, %2, %3
)"},
    };
    return rows;
}

TEST(SurfaceEmitters, FormsAndFields) {
    // The rows hold the complete IR text, so an extra operation, a changed order of the register
    // copies or a shifted local number fails the row as surely as a wrong format does.
    ExpectGoldenRows(FormsAndFields());
}

// SULD.D with a byte address, every size: x shifts right by the log2 of the size in bytes, the
// format follows the size, and the 8- and 16-bit sizes extend the loaded value.
TEST(SurfaceEmitters, SuldDSizes) {
    // Dests and Mask must agree: the mask has one bit set for each register named. Dests, Format
    // and Extension are pasted into the expected text as they stand, so they have to match the IR
    // printer's spelling exactly.
    struct Case {
        int Size;
        int Shift;
        const char* Dests;
        int Mask;
        const char* Format;
        const char* Extension; // what follows the load
    };
    // Size 3 is a signed 16-bit load: two bytes give a shift of 1, and the value is sign-extended
    // from bit 0 over 16 bits. Size 5 is eight bytes: the shift is 3, and mask 3 loads two 32-bit
    // components. Sizes 6 and 7 both expect the 16-byte form with shift 4. Sizes from 32 bits up
    // fill whole registers, so nothing follows their load.
    const Case cases[] = {
        {0, 0, "R0", 1, "R8Uint", "%3 = BitwiseAnd R0, 255\nR0 = Copy %3\n"},
        {1, 0, "R0", 1, "R8Sint", "%3 = BitfieldExtractS32 R0, 0, 8\nR0 = Copy %3\n"},
        {2, 1, "R0", 1, "R16Uint", "%3 = BitwiseAnd R0, 0xffff\nR0 = Copy %3\n"},
        {3, 1, "R0", 1, "R16Sint", "%3 = BitfieldExtractS32 R0, 0, 16\nR0 = Copy %3\n"},
        {4, 2, "R0", 1, "R32Uint", ""},
        {5, 3, "R0, R1", 3, "R32G32Uint", ""},
        {6, 4, "R0, R1, R2, R3", 15, "R32G32B32A32Uint", ""},
        {7, 4, "R0, R1, R2, R3", 15, "R32G32B32A32Uint", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Size);
        // Doubled braces print as literal braces, and each single pair takes the next argument in
        // order. The load reads %2, the shifted x, in place of %0, while y in %1 is passed on
        // unshifted, because only x counts bytes. For size 4 the shift line becomes "%2 =
        // ShiftRightS32 %0, 2".
        std::string expected = fmt::format("%0 = Copy R4\n%1 = Copy R5\n%2 = ShiftRightS32 %0, {}\n"
                                           "{} = ImageLoad[{}] {{Texture2D, {}, None, set 0, binding 1}} %2, %1\n{}",
                                           c.Shift, c.Dests, c.Mask, c.Format, c.Extension);
        // The load writes straight to registers and so takes no local number. That is why the
        // extension of the small sizes begins at %3, right after the two copies and the shift.
        EXPECT_EQ(EmitText(Word("SuldD", {{"Dest", 0}, {"SrcA", 4}, {"SuSize", c.Size}, {"Ba", 1}, {"SuDim", 3},
                                          {"TexHandle", 5}})),
                  expected);
    }
}

// The header of the one image operation in the IR text: "{type, format, flags" and its sources.
std::string ImageOp(const std::string& text) {
    // The search starts at the operation's name, so destinations ahead of it are dropped: "R0 =
    // ImageLoad[1] {...} %0, 0" comes back as "ImageLoad[1] {...} %0, 0". Only the first image
    // operation is found, so callers pass the text of a single instruction.
    std::size_t at = text.find("Image");
    // Without this return, substr would throw on npos. An empty string lets the caller's
    // comparison fail and show what was expected.
    if (at == std::string::npos) return "";
    // If no newline follows, end is npos and the length end - at is larger than what remains,
    // which substr cuts to the end of the text.
    std::size_t end = text.find('\n', at);
    return text.substr(at, end - at);
}

TEST(SurfaceEmitters, Dimensions) {
    // The index is the SuDim value. Dimension 0 is a 1D image accessed as a 2D one with y fixed at
    // 0, and dimension 2 is a 1D array accessed as a 2D array at (x, 0, layer). That is why
    // dimension 2 reads two registers and prints three coordinates, while dimension 1, the buffer,
    // prints its one coordinate alone.
    const char* const expected[] = {
        "ImageLoad[1] {Texture2D, Unknown, None, set 0, binding 1} %0, 0",
        "ImageLoad[1] {TextureBuffer, Unknown, None, set 0, binding 1} %0",
        "ImageLoad[1] {Texture2D|Array, Unknown, None, set 0, binding 1} %0, 0, %1",
        "ImageLoad[1] {Texture2D, Unknown, None, set 0, binding 1} %0, %1",
        "ImageLoad[1] {Texture2D|Array, Unknown, None, set 0, binding 1} %0, %1, %2",
        "ImageLoad[1] {Texture3D, Unknown, None, set 0, binding 1} %0, %1, %2",
    };
    // The bound has to equal the length of expected; the two remaining values of the field are
    // handled below as failures.
    for (int dim = 0; dim < 6; dim++) {
        SCOPED_TRACE(dim);
        std::string text =
            EmitText(Word("Suld", {{"Dest", 0}, {"SrcA", 4}, {"SuRgba", 1}, {"SuDim", dim}, {"TexHandle", 5}}));
        // ImageOp leaves out the register copies, so this compares the type, the flags and the
        // coordinate operands, whose numbers still show which copy each one came from.
        EXPECT_EQ(ImageOp(text), expected[dim]);
    }
    // Dimensions 6 and 7 select no surface: the job fails rather than leave the destination as it
    // was or drop the store.
    const std::uint64_t invalid[] = {
        Word("SuldD", {{"Dest", 0}, {"SrcA", 4}, {"SuSize", 4}, {"SuDim", 6}, {"TexHandle", 5}}),
        Word("Sust", {{"Dest", 8}, {"SrcA", 4}, {"SuRgba", 15}, {"SuDim", 7}, {"TexHandle", 5}}),
        Word("SustDB", {{"Dest", 8}, {"SrcA", 4}, {"SrcC", 12}, {"SuSize", 4}, {"SuDim", 6}}),
        Word("Suatom", {{"Dest", 0}, {"SrcA", 4}, {"SrcB", 8}, {"SuDim", 6}, {"TexHandle", 5}, {"SuatomSize", 6}}),
        Word("SuatomCasB", {{"Dest", 0}, {"SrcA", 4}, {"SrcB", 8}, {"SrcC", 12}, {"SuDim", 7}}),
        Word("Sured", {{"Dest", 8}, {"SrcA", 4}, {"SuDim", 7}, {"TexHandle", 5}, {"RedSize", 7}}),
    };
    // The words mix loads, stores, atomics and reductions, bound and bindless, so that each path
    // has to reject the dimension. Two of them also carry size 6 or 7, which would need a format
    // from the accessor, and the dimension is still the failure reported. The check accepts either
    // number, and the hex word in the message tells which case failed.
    for (std::uint64_t word : invalid) {
        std::string failure = FailureOf(word);
        EXPECT_TRUE(failure == "InvalidOperationException: Invalid surface dimension 6 at 0x0." ||
                    failure == "InvalidOperationException: Invalid surface dimension 7 at 0x0.")
            << std::hex << word << ": " << failure;
    }
}

// A load into RZ, and a load or a store with an empty RGBA mask write nothing, register no image
// and ask the accessor nothing.
TEST(SurfaceEmitters, NothingToDo) {
    // Register 255 is RZ. Dest is the data source of a store, so the stores here are emptied by
    // their mask and not by RZ. Atomics are left out on purpose: with Rd = RZ they still change
    // memory, as the golden row for SUATOM into RZ shows.
    const std::uint64_t words[] = {
        Word("Suld", {{"Dest", 255}, {"SrcA", 4}, {"SuRgba", 15}, {"SuDim", 3}, {"TexHandle", 5}}),
        Word("SuldD", {{"Dest", 255}, {"SrcA", 4}, {"SuSize", 4}, {"SuDim", 3}, {"TexHandle", 5}}),
        Word("Suld", {{"Dest", 0}, {"SrcA", 4}, {"SuRgba", 0}, {"SuDim", 3}, {"TexHandle", 5}}),
        Word("SuldB", {{"Dest", 0}, {"SrcA", 4}, {"SrcC", 12}, {"SuRgba", 0}, {"SuDim", 3}}),
        Word("Sust", {{"Dest", 8}, {"SrcA", 4}, {"SuRgba", 0}, {"SuDim", 3}, {"TexHandle", 5}}),
        Word("SustB", {{"Dest", 8}, {"SrcA", 4}, {"SrcC", 12}, {"SuRgba", 0}, {"SuDim", 4}}),
    };
    ExpectEmitsNothing(words);
}

// SUATOM's 4-bit operation and SURED's 3-bit one: values past Swap are Add (flags 0, shown as
// None).
TEST(SurfaceEmitters, AtomicOperations) {
    // The index is the operation number. Entries 3 and 4 are not compared, because the loop
    // handles those operations earlier, but they must stay so that the later names keep their
    // positions.
    const char* const names[9] = {"None",      "Minimum",   "Maximum",    "Increment", "Decrement",
                                  "BitwiseAnd", "BitwiseOr", "BitwiseXor", "Swap"};
    // Sixteen values cover the whole 4-bit field of SUATOM. Operations 9 to 15 lie past the names
    // table and leave the loop body before it is indexed.
    for (int op = 0; op < 16; op++) {
        SCOPED_TRACE(op);
        std::uint64_t atomWord =
            Word("Suatom", {{"Dest", 0}, {"SrcA", 4}, {"SrcB", 8}, {"SuatomOp", op}, {"SuDim", 3}, {"TexHandle", 5}});
        std::uint64_t atomBWord =
            Word("SuatomB", {{"Dest", 0}, {"SrcA", 4}, {"SrcB", 8}, {"SrcC", 12}, {"SuatomOp", op}, {"SuDim", 3}});
        // SURED's field has three bits and cannot hold 8 or more. The 0 is only a filler:
        // operation 8 skips the reduction check at the end of the loop, and higher ones have
        // already moved on.
        std::uint64_t redWord =
            op < 8 ? Word("Sured", {{"Dest", 8}, {"SrcA", 4}, {"RedOp", op}, {"SuDim", 3}, {"TexHandle", 5}}) : 0;
        // The machine's INC and DEC wrap at the operand, which the host's image increment and
        // decrement do not; operations past EXCH have no name. Both fail the job.
        if (op == 3 || op == 4) {
            // The suffix begins with the dot, so it joins either mnemonic: operation 3 gives
            // "SUATOM.INC at 0x0 is not supported." and the same ending after SURED. The bindless
            // atomic reports plain SUATOM too.
            std::string suffix = op == 3 ? ".INC at 0x0 is not supported." : ".DEC at 0x0 is not supported.";
            EXPECT_EQ(FailureOf(atomWord), "NotImplementedException: SUATOM" + suffix);
            EXPECT_EQ(FailureOf(atomBWord), "NotImplementedException: SUATOM" + suffix);
            EXPECT_EQ(FailureOf(redWord), "NotImplementedException: SURED" + suffix);
            continue;
        }
        if (op > 8) {
            // The message carries the raw operation number, so operation 12 must fail with
            // "Invalid SUATOM operation 12 at 0x0." for the bound and the bindless form alike.
            std::string text = "InvalidOperationException: Invalid SUATOM operation " + std::to_string(op) + " at 0x0.";
            EXPECT_EQ(FailureOf(atomWord), text);
            EXPECT_EQ(FailureOf(atomBWord), text);
            continue;
        }
        std::string name = names[op];
        // The expected text stops at the closing brace, so this test leaves the operands to the
        // golden rows. The words set no size, and R32Uint is the format that goes with size 0.
        std::string expected = "ImageAtomic {Texture2D, R32Uint, " + name + ", set 0, binding 1}";
        std::string atom = ImageOp(EmitText(atomWord));
        // Only the prefix is compared. An empty or shorter result is not an error for substr at
        // position 0; it simply compares unequal.
        EXPECT_EQ(atom.substr(0, expected.size()), expected);
        // The IR text prints None only when no flag is set at all. Add has no flag of its own, so
        // its bindless form shows just "Bindless", while Minimum shows "Bindless|Minimum".
        std::string bindlessFlags = name == "None" ? "Bindless" : "Bindless|" + name;
        std::string expectedB = "ImageAtomic {Texture2D, R32Uint, " + bindlessFlags + ", set 0, binding 0}";
        std::string atomB = ImageOp(EmitText(atomBWord));
        EXPECT_EQ(atomB.substr(0, expectedB.size()), expectedB);
        // Operation 8, Swap, exists for SUATOM alone, so only operations 0 to 7 have a reduction
        // to compare.
        if (op < 8) {
            std::string red = ImageOp(EmitText(redWord));
            EXPECT_EQ(red.substr(0, expected.size()), expected);
        }
    }
}

// SUATOM and SURED sizes: the format and the shift of a byte address. Sizes 6 and 7 take the
// bound image's own format when it is R32Uint or R32Sint and R32Sint otherwise; a bindless image
// has no known format.
TEST(SurfaceEmitters, AtomicSizes) {
    // JobFormat is what the accessor answers for handle 5, with Unknown meaning that the test
    // gives no answer. Format is the result expected in both the IR text and the descriptor.
    struct Case {
        int Size;
        TextureFormat JobFormat;
        const char* Format;
        int Shift;
    };
    // The shift follows the size field and not the chosen format: sizes 6 and 7 can both end as
    // R32Sint, yet one shifts by 2 and the other by 3. The R8G8B8A8Unorm and R32Float rows check
    // that an unsuitable image format falls back to R32Sint.
    const Case cases[] = {
        {0, TextureFormat::Unknown, "R32Uint", 2},     {1, TextureFormat::Unknown, "R32Sint", 2},
        {2, TextureFormat::Unknown, "R32G32Uint", 3},  {3, TextureFormat::Unknown, "R32Float", 2},
        {4, TextureFormat::Unknown, "R16G16Float", 2}, {5, TextureFormat::Unknown, "R32G32Uint", 3},
        {6, TextureFormat::R8G8B8A8Unorm, "R32Sint", 2}, {6, TextureFormat::R32Uint, "R32Uint", 2},
        {7, TextureFormat::R32Sint, "R32Sint", 3},     {7, TextureFormat::R32Float, "R32Sint", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.Size << " job format " << ToString(c.JobFormat));
        // Both instructions are held to the same table, so a change to the size handling of one
        // must be made for the other as well.
        for (bool reduction : {false, true}) {
            // Descriptors and accessor questions pile up over the life of an Emission, so the
            // counts below need a new one for each word. EmitText would not do, since it returns
            // only the text.
            Emission emission;
            // The format has to be in place before Emit, because the emitter asks for it while it
            // handles the word. An Unknown case adds no entry, so handle 5 stays unlisted.
            if (c.JobFormat != TextureFormat::Unknown) emission.Accessor.Formats[5] = c.JobFormat;
            emission.Emit(reduction ? Word("Sured", {{"Dest", 8}, {"SrcA", 4}, {"Ba", 1}, {"SuDim", 3},
                                                     {"TexHandle", 5}, {"RedSize", c.Size}})
                                    : Word("Suatom", {{"Dest", 0}, {"SrcA", 4}, {"SrcB", 8}, {"Ba", 1}, {"SuDim", 3},
                                                      {"TexHandle", 5}, {"SuatomSize", c.Size}}));
            std::string text = emission.Text();
            // %0 is the x coordinate, the only one that a byte address scales. Size 2 has
            // eight-byte elements and so expects "= ShiftRightS32 %0, 3".
            EXPECT_NE(text.find(fmt::format("= ShiftRightS32 %0, {}\n", c.Shift)), std::string::npos) << text;
            EXPECT_NE(text.find(fmt::format("{{Texture2D, {}, ", c.Format)), std::string::npos) << text;
            auto images = emission.Resources().GetImageDescriptors();
            // This stops the test before images[0] is read if no image was registered.
            ASSERT_EQ(images.size(), 1u);
            // The descriptor must name the same format as the operation, or the image would be
            // declared one way and accessed another.
            EXPECT_EQ(ToString(images[0].Format), c.Format);
            // Sizes 0 to 5 fix the format by themselves and must not query the accessor. Sizes 6
            // and 7 ask exactly once.
            EXPECT_EQ(emission.Accessor.Questions.size(), c.Size >= 6 ? 1u : 0u);
        }
    }
    // With no handle known at translation time there is no format to look up, so Unknown stays in
    // the text. No operation is set, which means Add, and therefore Bindless is the only flag
    // printed.
    for (int size : {6, 7}) {
        EXPECT_NE(EmitText(Word("SuatomB", {{"Dest", 0}, {"SrcA", 4}, {"SrcB", 8}, {"SrcC", 12}, {"SuDim", 3},
                                             {"SuatomSize", size}}))
                      .find("{Texture2D, Unknown, Bindless, set 0, binding 0}"),
                  std::string::npos);
    }
}

// Bound surface instructions declare their images; stores and atomics mark them written, coherent
// accesses coherent; the component forms' images have no format of their own.
TEST(SurfaceEmitters, ImageBindings) {
    using Sh::TextureUsageFlags;
    // All five words share one Emission, because the test is about how bindings accumulate. Each
    // bound word uses its own handle, so each gets its own descriptor, in the order of emission.
    Emission emission(Sh::ShaderStage::Compute);
    emission.Emit(Word("Suld", {{"Dest", 0}, {"SrcA", 4}, {"SuRgba", 15}, {"SuDim", 3}, {"TexHandle", 64}}));
    emission.Emit(Word("Sust", {{"Dest", 8}, {"SrcA", 4}, {"SuRgba", 15}, {"CacheOp", 1}, {"SuDim", 3},
                                {"TexHandle", 65}}));
    emission.Emit(Word("SuldD", {{"Dest", 0}, {"SrcA", 4}, {"SuSize", 4}, {"SuDim", 5}, {"TexHandle", 66}}));
    emission.Emit(Word("Sured", {{"Dest", 8}, {"SrcA", 4}, {"SuDim", 3}, {"TexHandle", 67}}));
    // This bindless store is the fifth word but must add no descriptor, which is why four are
    // expected below.
    emission.Emit(Word("SustB", {{"Dest", 8}, {"SrcA", 4}, {"SrcC", 12}, {"SuRgba", 15}, {"SuDim", 3}}));
    auto images = emission.Resources().GetImageDescriptors();
    ASSERT_EQ(images.size(), 4u);
    struct Expected {
        int Handle;
        TextureFormat Format;
        TextureUsageFlags Flags;
    };
    // Only the plain component load, handle 64, goes without ResScaleUnsupported. The sized load
    // of handle 66 carries it although it writes nothing, and the coherent store and the reduction
    // carry it together with ImageStore. The flags are compared for equality, so an additional
    // flag fails the row too.
    const Expected expected[] = {
        {64, TextureFormat::Unknown, TextureUsageFlags::NeedsScaleValue},
        {65, TextureFormat::Unknown,
         TextureUsageFlags::NeedsScaleValue | TextureUsageFlags::ResScaleUnsupported | TextureUsageFlags::ImageStore |
             TextureUsageFlags::ImageCoherent},
        {66, TextureFormat::R32Uint, TextureUsageFlags::NeedsScaleValue | TextureUsageFlags::ResScaleUnsupported},
        {67, TextureFormat::R32Uint,
         TextureUsageFlags::NeedsScaleValue | TextureUsageFlags::ResScaleUnsupported | TextureUsageFlags::ImageStore},
    };
    // The row order must match the order of the Emit calls. Bindings run from 1 to 4, since
    // binding 0 is the one that bindless operations print, and a CbufSlot of -1 goes with a handle
    // given in the instruction itself.
    for (std::size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(images[i].Handle, expected[i].Handle);
        EXPECT_EQ(images[i].CbufSlot, -1);
        EXPECT_EQ(images[i].Format, expected[i].Format);
        EXPECT_EQ(images[i].Flags, expected[i].Flags);
        EXPECT_EQ(images[i].Binding, static_cast<int>(i) + 1);
    }
    // Surfaces belong in the image list alone; an entry here would declare the same handle a
    // second time as a sampled texture.
    EXPECT_TRUE(emission.Resources().GetTextureDescriptors().empty());
}

} // namespace
} // namespace Kestrov::EmitTex
