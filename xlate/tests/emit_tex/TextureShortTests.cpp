// The short texture forms TEXS, TLDS and TLD4S and their F16 variants: every target's sources,
// the component masks and how the components land in the two destination registers.
#include <gtest/gtest.h>

#include <set>

#include <span>

#include <fmt/format.h>

#include "EmitTexKit.h"
#include "Shader/IntermediateRepresentation/Operation.h"

namespace Kestrov::EmitTex {
namespace {

namespace IR = Graphics::Shader::IntermediateRepresentation;

// Handle 3, binding 1; Ra starts at R4, Rb at R8; Rd0 = R0 and Rd1 = RZ (write-mask index 0: x
// only) unless a row says otherwise.
std::uint64_t Short(std::string_view form, int target, int index = 0, int rd1 = 255, int rd0 = 0) {
    // Note that rd1 comes before rd0 in the parameters: Short("Texs", 1, 4, 2, 255) means target
    // 1, mask index 4, Rd1 = R2 and Rd0 = RZ. The value 255 is RZ, so by default there is a single
    // destination register.
    return Word(form, {{"Dest", rd0}, {"Dest2", rd1}, {"SrcA", 4}, {"SrcB", 8}, {"WMask", index}, {"TexHandle", 3},
                       {"Target", target}});
}

// Built on first use: the assembler's tables are other globals.
std::span<const GoldenRow> Targets() {
    // The sources are printed as coordinates, layer, compare value, level, offsets and gather
    // component, whatever registers they came from. In TEXS target 9 the layer sits in R4 ahead of
    // x, yet prints third: "%1, %2, %0, %3, 0". Packed offsets are signed fields, four bits each
    // in TLDS and six bits at bits 0 and 8 in TLD4S: a TLDS value of 0x1F gives -1 for x and 1 for
    // y. The F16 forms sample into locals first and then pack two components per register.
    static const GoldenRow rows[] = {
    {"TEXS target 0: 1D at (x, 0), level 0",
     Short("Texs", 0),
     R"(%0 = Copy R4
R0 = TextureSample[1] {Texture2D, Unknown, LodLevel, set 0, binding 1} %0, 0, 0
)"},
    {"TEXS target 1",
     Short("Texs", 1),
     R"(%0 = Copy R4
%1 = Copy R8
R0 = TextureSample[1] {Texture2D, Unknown, None, set 0, binding 1} %0, %1
)"},
    {"TEXS target 2",
     Short("Texs", 2),
     R"(%0 = Copy R4
%1 = Copy R8
R0 = TextureSample[1] {Texture2D, Unknown, LodLevel, set 0, binding 1} %0, %1, 0
)"},
    {"TEXS target 3",
     Short("Texs", 3),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0 = TextureSample[1] {Texture2D, Unknown, LodLevel, set 0, binding 1} %0, %1, %2
)"},
    {"TEXS target 4",
     Short("Texs", 4),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0 = TextureSample[1] {Texture2D|Shadow, Unknown, None, set 0, binding 1} %0, %1, %2
)"},
    {"TEXS target 5",
     Short("Texs", 5),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = Copy R9
R0 = TextureSample[1] {Texture2D|Shadow, Unknown, LodLevel, set 0, binding 1} %0, %1, %2, %3
)"},
    {"TEXS target 6",
     Short("Texs", 6),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0 = TextureSample[1] {Texture2D|Shadow, Unknown, LodLevel, set 0, binding 1} %0, %1, %2, 0
)"},
    {"TEXS target 7",
     Short("Texs", 7),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0 = TextureSample[1] {Texture2D|Array, Unknown, None, set 0, binding 1} %1, %2, %0
)"},
    {"TEXS target 8",
     Short("Texs", 8),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0 = TextureSample[1] {Texture2D|Array, Unknown, LodLevel, set 0, binding 1} %1, %2, %0, 0
)"},
    {"TEXS target 9",
     Short("Texs", 9),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = Copy R9
R0 = TextureSample[1] {Texture2D|Array|Shadow, Unknown, LodLevel, set 0, binding 1} %1, %2, %0, %3, 0
)"},
    {"TEXS target 10",
     Short("Texs", 10),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0 = TextureSample[1] {Texture3D, Unknown, None, set 0, binding 1} %0, %1, %2
)"},
    {"TEXS target 11",
     Short("Texs", 11),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0 = TextureSample[1] {Texture3D, Unknown, LodLevel, set 0, binding 1} %0, %1, %2, 0
)"},
    {"TEXS target 12",
     Short("Texs", 12),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0 = TextureSample[1] {TextureCube, Unknown, None, set 0, binding 1} %0, %1, %2
)"},
    {"TEXS target 13",
     Short("Texs", 13),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = Copy R9
R0 = TextureSample[1] {TextureCube, Unknown, LodLevel, set 0, binding 1} %0, %1, %2, %3
)"},
    {"TEXS target 1, Rd1 = RZ, index 4: x and y",
     Short("Texs", 1, 4),
     R"(%0 = Copy R4
%1 = Copy R8
R0, R1 = TextureSample[3] {Texture2D, Unknown, None, set 0, binding 1} %0, %1
)"},
    {"TEXS target 5, index 4: four components",
     Short("Texs", 5, 4, 2),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = Copy R9
R0, R1, R2, R3 = TextureSample[15] {Texture2D|Shadow, Unknown, LodLevel, set 0, binding 1} %0, %1, %2, %3
)"},
    {"TLDS target 0",
     Short("Tlds", 0),
     R"(%0 = Copy R4
R0 = TextureSample[1] {Texture2D, Unknown, IntCoords|LodLevel, set 0, binding 1} %0, 0, 0
)"},
    {"TLDS target 1",
     Short("Tlds", 1),
     R"(%0 = Copy R4
%1 = Copy R8
R0 = TextureSample[1] {Texture2D, Unknown, IntCoords|LodLevel, set 0, binding 1} %0, 0, %1
)"},
    {"TLDS target 2",
     Short("Tlds", 2),
     R"(%0 = Copy R4
%1 = Copy R8
R0 = TextureSample[1] {Texture2D, Unknown, IntCoords|LodLevel, set 0, binding 1} %0, %1, 0
)"},
    {"TLDS target 4",
     Short("Tlds", 4),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = BitfieldExtractS32 %2, 0, 4
%4 = BitfieldExtractS32 %2, 4, 4
R0 = TextureSample[1] {Texture2D, Unknown, IntCoords|LodLevel|Offset, set 0, binding 1} %0, %1, 0, %3, %4
)"},
    {"TLDS target 5",
     Short("Tlds", 5),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0 = TextureSample[1] {Texture2D, Unknown, IntCoords|LodLevel, set 0, binding 1} %0, %1, %2
)"},
    {"TLDS target 6",
     Short("Tlds", 6),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0 = TextureSample[1] {Texture2D|Multisample, Unknown, IntCoords|LodLevel, set 0, binding 1} %0, %1, %2
)"},
    {"TLDS target 7",
     Short("Tlds", 7),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0 = TextureSample[1] {Texture3D, Unknown, IntCoords|LodLevel, set 0, binding 1} %0, %1, %2, 0
)"},
    {"TLDS target 8",
     Short("Tlds", 8),
     R"(%0 = Copy R4
%1 = Copy R8
%2 = Copy R9
R0 = TextureSample[1] {Texture2D|Array, Unknown, IntCoords|LodLevel, set 0, binding 1} %1, %2, %0, 0
)"},
    {"TLDS target 12",
     Short("Tlds", 12),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = Copy R9
%4 = BitfieldExtractS32 %3, 0, 4
%5 = BitfieldExtractS32 %3, 4, 4
R0 = TextureSample[1] {Texture2D, Unknown, IntCoords|LodLevel|Offset, set 0, binding 1} %0, %1, %2, %4, %5
)"},
    {"TLD4S: y from Rb, component",
     Word("Tld4s", {{"Dest", 0}, {"Dest2", 2}, {"SrcA", 4}, {"SrcB", 8}, {"TexHandle", 3}, {"TexComp", 1}}),
     R"(%0 = Copy R4
%1 = Copy R8
R0, R1, R2, R3 = TextureSample[15] {Texture2D, Unknown, Gather, set 0, binding 1} %0, %1, 1
)"},
    {"TLD4S depth compare",
     Word("Tld4s", {{"Dest", 0}, {"Dest2", 2}, {"SrcA", 4}, {"SrcB", 8}, {"TexHandle", 3}, {"Dc", 1}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0, R1, R2, R3 = TextureSample[15] {Texture2D|Shadow, Unknown, Gather, set 0, binding 1} %0, %1, %2
)"},
    {"TLD4S offset",
     Word("Tld4s", {{"Dest", 0}, {"Dest2", 2}, {"SrcA", 4}, {"SrcB", 8}, {"TexHandle", 3}, {"Aoffi", 1},
                {"TexComp", 3}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = BitfieldExtractS32 %2, 0, 6
%4 = BitfieldExtractS32 %2, 8, 6
R0, R1, R2, R3 = TextureSample[15] {Texture2D, Unknown, Gather|Offset, set 0, binding 1} %0, %1, %3, %4, 3
)"},
    {"TLD4S depth compare and offset",
     Word("Tld4s", {{"Dest", 0}, {"Dest2", 2}, {"SrcA", 4}, {"SrcB", 8}, {"TexHandle", 3}, {"Dc", 1}, {"Aoffi", 1}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = BitfieldExtractS32 %2, 0, 6
%4 = BitfieldExtractS32 %2, 8, 6
%5 = Copy R9
R0, R1, R2, R3 = TextureSample[15] {Texture2D|Shadow, Unknown, Gather|Offset, set 0, binding 1} %0, %1, %5, %3, %4
)"},
    {"TLD4S Rd1 = RZ: two components",
     Word("Tld4s", {{"Dest", 0}, {"Dest2", 255}, {"SrcA", 4}, {"SrcB", 8}, {"TexHandle", 3}}),
     R"(%0 = Copy R4
%1 = Copy R8
R0, R1 = TextureSample[3] {Texture2D, Unknown, Gather, set 0, binding 1} %0, %1, 0
)"},
    {"TEXSF16 mask 7: (x, y) and (z, 0)",
     Short("TexsF16", 1, 0, 2),
     R"(%0 = Copy R4
%1 = Copy R8
%2, %3, %4 = TextureSample[7] {Texture2D, Unknown, None, set 0, binding 1} %0, %1
%5 = PackHalf2x16 %2, %3
R0 = Copy %5
%6 = PackHalf2x16 %4, 0
R2 = Copy %6
)"},
    {"TLDSF16 Rd1 = RZ, index 4",
     Short("TldsF16", 5, 4),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3, %4 = TextureSample[3] {Texture2D, Unknown, IntCoords|LodLevel, set 0, binding 1} %0, %1, %2
%5 = PackHalf2x16 %3, %4
R0 = Copy %5
%6 = PackHalf2x16 0, 0
)"},
    {"TLD4SF16",
     Word("Tld4sF16", {{"Dest", 0}, {"Dest2", 2}, {"SrcA", 4}, {"SrcB", 8}, {"TexHandle", 3}}),
     R"(%0 = Copy R4
%1 = Copy R8
%2, %3, %4, %5 = TextureSample[15] {Texture2D, Unknown, Gather, set 0, binding 1} %0, %1, 0
%6 = PackHalf2x16 %2, %3
R0 = Copy %6
%7 = PackHalf2x16 %4, %5
R2 = Copy %7
)"},
    {"TEXS Rd0 = RZ: fresh locals for x and y",
     Short("Texs", 1, 4, 2, 255),
     R"(%0 = Copy R4
%1 = Copy R8
%2, %3, R2, R3 = TextureSample[15] {Texture2D, Unknown, None, set 0, binding 1} %0, %1
)"},
    {"TEXS Rd0 = R254, Rd1 = R254",
     Short("Texs", 1, 4, 254, 254),
     R"(%0 = Copy R4
%1 = Copy R8
R254, %2, R254, %3 = TextureSample[15] {Texture2D, Unknown, None, set 0, binding 1} %0, %1
)"},
    };
    return rows;
}

TEST(ShortTextureEmitters, TargetsAndForms) {
    // Since whole texts are compared, the rows also fix the order in which registers are read,
    // which decides the number of each local.
    ExpectGoldenRows(Targets());
}

// The line of the texture operation in the IR text, or "" when there is none.
std::string SampleLine(const std::string& text) {
    // The search is for the operation's name, which stands in the middle of its line, after the
    // destinations.
    std::size_t at = text.find("TextureSample");
    if (at == std::string::npos) return "";
    std::size_t begin = text.rfind('\n', at);
    // With no newline before the operation, it is on the first line and the text begins at 0;
    // otherwise the line starts one character past the newline.
    begin = begin == std::string::npos ? 0 : begin + 1;
    // Cutting before the brace keeps only the destinations and the mask, as in "R2, R3 =
    // TextureSample[9]", so the callers need not spell out types and sources.
    std::size_t end = text.find(" {", at);
    return text.substr(begin, end - begin);
}

// The component mask of each write-mask index, with Rd1 = RZ (two components at most, into Rd0
// and Rd0 + 1) and with Rd1 = R6 (x and y into R2 and R3, z and w into R6 and R7). Indexes 5 to
// 7 select nothing when Rd1 is a register, so nothing is sampled.
TEST(ShortTextureEmitters, ComponentMasksAndDestinations) {
    struct Case {
        int Rd1;
        int Index;
        const char* Line;
    };
    // Components are packed into the destinations in order, whatever their own position. Index 5
    // with Rd1 = RZ has mask 9, that is x and w, and they land in R2 and R3. Index 1 with Rd1 = R6
    // has mask 11, that is x, y and w, so w is the third component and goes to R6. With RZ,
    // indexes 0 to 3 each select the one component whose bit is 1 << index.
    const Case cases[] = {
        {255, 0, "R2 = TextureSample[1]"},
        {255, 1, "R2 = TextureSample[2]"},
        {255, 2, "R2 = TextureSample[4]"},
        {255, 3, "R2 = TextureSample[8]"},
        {255, 4, "R2, R3 = TextureSample[3]"},
        {255, 5, "R2, R3 = TextureSample[9]"},
        {255, 6, "R2, R3 = TextureSample[10]"},
        {255, 7, "R2, R3 = TextureSample[12]"},
        {6, 0, "R2, R3, R6 = TextureSample[7]"},
        {6, 1, "R2, R3, R6 = TextureSample[11]"},
        {6, 2, "R2, R3, R6 = TextureSample[13]"},
        {6, 3, "R2, R3, R6 = TextureSample[14]"},
        {6, 4, "R2, R3, R6, R7 = TextureSample[15]"},
    };
    // TEXS and TLDS must read the mask index in the same way, so both go through one table.
    for (const char* form : {"Texs", "Tlds"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << form << " Rd1 " << c.Rd1 << " index " << c.Index);
            // Target 2 is used because it is valid for both forms, so only the mask and the
            // destinations vary. The last two arguments are Rd1 and then Rd0, which is R2
            // throughout.
            EXPECT_EQ(SampleLine(EmitText(Short(form, 2, c.Index, c.Rd1, 2))), c.Line);
        }
        // With two destinations, indexes 5 to 7 select no components: the destinations would be
        // left as they were.
        for (int index : {5, 6, 7}) {
            // The same indexes are valid in the table above when Rd1 is RZ, so the failure depends
            // on the index and the second destination together and not on the index alone.
            EXPECT_EQ(FailureOf(Short(form, 2, index, 6, 2)),
                      fmt::format("InvalidOperationException: Invalid write mask index {} with two destinations at 0x0.",
                                  index));
        }
    }
}

// Targets without a texture kind fail the job (the destinations would be left as they were).
TEST(ShortTextureEmitters, TargetsWithoutAKindFailTheJob) {
    // The golden rows cover TEXS targets 0 to 13, so these two complete the sixteen values of the
    // field.
    for (int target : {14, 15}) {
        EXPECT_EQ(FailureOf(Word("Texs", {{"Dest", 0}, {"SrcA", 4}, {"SrcB", 8}, {"TexHandle", 3}, {"Target", target}})),
                  fmt::format("InvalidOperationException: Invalid TEXS target {} at 0x0.", target));
    }
    // These seven and the nine TLDS targets in the golden rows make up all sixteen values. A
    // target that gains a meaning has to move from this list to the rows.
    for (int target : {3, 9, 10, 11, 13, 14, 15}) {
        EXPECT_EQ(FailureOf(Word("Tlds", {{"Dest", 0}, {"SrcA", 4}, {"SrcB", 8}, {"TexHandle", 3}, {"Target", target}})),
                  fmt::format("InvalidOperationException: Invalid TLDS target {} at 0x0.", target));
    }
}

// A pair of RZ destinations emits nothing and registers nothing.
TEST(ShortTextureEmitters, NothingToSample) {
    // Both destinations have to be RZ for the sample to be dropped. With only Rd0 = RZ the golden
    // rows still expect an operation that writes the components of Rd1. The three words stand for
    // a sample, an F16 load and a gather.
    std::vector<std::uint64_t> words;
    words.push_back(Word("Texs", {{"Dest", 255}, {"Dest2", 255}, {"SrcA", 4}, {"SrcB", 8}, {"TexHandle", 3}}));
    words.push_back(Word("TldsF16", {{"Dest", 255}, {"Dest2", 255}, {"SrcA", 4}, {"SrcB", 8}, {"TexHandle", 3}}));
    words.push_back(Word("Tld4s", {{"Dest", 255}, {"Dest2", 255}, {"SrcA", 4}, {"SrcB", 8}, {"TexHandle", 3}}));
    ExpectEmitsNothing(words);
}

// A component whose register would be RZ (Rd0 = RZ, or the register after R254) lands in a local
// of its own that nothing reads: never in a constant operand.
TEST(ShortTextureEmitters, RzDestinationsBecomeUnreadLocals) {
    // Registers lists the expected destination of x, y, z and w in that order. The test inspects
    // the operation itself, since the text cannot show whether a local has uses or which operation
    // defines it.
    struct Case {
        int Rd0;
        int Rd1;
        std::vector<int> Registers; // -1: a fresh local
    };
    // In the second case x goes to R254 and y would go to register 255, which is RZ, so y gets a
    // local. The third case does the same to w through Rd1. In the first case Rd0 is RZ already,
    // and both x and y become locals: y must not wrap round to another register.
    const Case cases[] = {
        {255, 6, {-1, -1, 6, 7}},
        {254, 6, {254, -1, 6, 7}},
        {2, 254, {2, 3, 254, -1}},
    };
    for (const char* form : {"Texs", "Tlds"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << form << " Rd0 " << c.Rd0 << " Rd1 " << c.Rd1);
            // The operation and operand pointers below come from this translation, so it has to
            // stay in scope until the last check on them.
            Emission emission;
            // Mask index 4 with a real Rd1 selects all four components, so both registers of each
            // pair are exercised. Rd1 is passed before Rd0.
            emission.Emit(Short(form, 2, 4, c.Rd1, c.Rd0));
            const IR::Operation* sample = nullptr;
            for (const IR::Operation* op : emission.Context().GetOperations()) {
                // The register copies come first in the list, so the loop looks for the texture
                // operation by its kind and not by its position. The word emits one such
                // operation.
                if (op->IsTexture()) sample = op;
            }
            ASSERT_NE(sample, nullptr);
            // The count has to be right before the loop below reads destinations 0 to 3.
            ASSERT_EQ(sample->DestsCount(), 4);
            std::set<const IR::Operand*> locals;
            for (int i = 0; i < 4; i++) {
                const IR::Operand* dest = sample->GetDest(i);
                if (c.Registers[static_cast<std::size_t>(i)] < 0) {
                    ASSERT_EQ(dest->Type, IR::OperandType::LocalVariable) << i;
                    // No uses means that the component is thrown away, and the defining node shows
                    // that the sample writes the local directly, without a copy in between.
                    EXPECT_TRUE(dest->Uses().Empty());
                    EXPECT_EQ(dest->DefiningNode(), sample);
                    locals.insert(dest);
                } else {
                    ASSERT_EQ(dest->Type, IR::OperandType::Register) << i;
                    // The register index is checked so that a component cannot slip into its
                    // neighbour's register when another component is replaced by a local.
                    EXPECT_EQ(dest->GetRegister().Index, c.Registers[static_cast<std::size_t>(i)]);
                }
            }
            // The set keeps distinct pointers, so this fails if two dropped components share one
            // local. For Rd0 = RZ the count must be 2, one local each for x and y.
            EXPECT_EQ(locals.size(), static_cast<std::size_t>(std::count(c.Registers.begin(), c.Registers.end(), -1)));
        }
    }
}

// TLDS target 0 reads a buffer with the one coordinate when the accessor reports one.
TEST(ShortTextureEmitters, TldsTarget0FromBuffer) {
    Emission emission;
    // The type is keyed by the handle, 3 here as in Short, and must be set before Emit because the
    // emitter asks for it on the way.
    emission.Accessor.Types[3] = SamplerType::TextureBuffer;
    // Rd1 stays RZ, so mask index 4 selects x and y, which go to R0 and R1.
    emission.Emit(Short("Tlds", 0, 4));
    // Compared with the golden row for the same target, the buffer drops the zero y, the zero
    // level and the LodLevel flag, and leaves %0 as the only source.
    EXPECT_EQ(emission.Text(),
              "%0 = Copy R4\nR0, R1 = TextureSample[3] {TextureBuffer, Unknown, IntCoords, set 0, binding 1} %0\n");
    // The type must be asked for exactly once, with handle 3 and slot -1; a second question or one
    // about the format would add an entry and fail.
    EXPECT_EQ(emission.Accessor.Questions, std::vector<std::string>{"type 3 -1"});
}

} // namespace
} // namespace Kestrov::EmitTex
