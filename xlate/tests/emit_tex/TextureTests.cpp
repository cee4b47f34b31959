// The texture emitters with full register operands (TEX, TLD, TLD4, TMML, TXD, TXQ and their
// bindless forms): instruction words through the opcode table to IR text, one row per form and
// per field that changes the IR.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <set>

#include <span>

#include "Common/Failures.h"
#include "EmitTexKit.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/TextureOperation.h"

namespace Kestrov::EmitTex {
namespace {

namespace IR = Graphics::Shader::IntermediateRepresentation;

// A word of a form with Rd = R0, Ra = R4, Rb = R8 (TXQ has none) and, when bound, handle 3
// (binding 1: the first resource of the translation; bindless forms use set 0 binding 0), then the
// given fields, which may replace those.
std::uint64_t Regs(std::string_view form, std::initializer_list<Asm::Field> fields) {
    // The defaults come first because a later field of the same name wins. Regs("Tex", {{"Dest",
    // 253}, ...}) lists Dest as 0 and then as 253, and its row expects R253 and R254 as
    // destinations. Appending the defaults after the given fields would silently undo such
    // overrides.
    std::vector<Asm::Field> all = {{"Dest", 0}, {"SrcA", 4}};
    // The prefix covers both Txq and TxqB, whose rows read registers from R4 upwards and nothing
    // from Rb.
    if (!form.starts_with("Txq")) all.push_back({"SrcB", 8});
    // A final capital B marks the bindless forms, which read their handle from a register at run
    // time instead of from the word: R8 in the TexB, TldB, Tld4B and TmmlB rows, R4 in the TxdB
    // and TxqB rows. A form name with a different ending, such as SuatomB2, would be taken as
    // bound here.
    if (!form.ends_with('B')) all.push_back({"TexHandle", 3});
    all.insert(all.end(), fields.begin(), fields.end());
    return Asm::Encode(form, all);
}

// Built on first use: the assembler's tables are other globals.
std::span<const GoldenRow> FormsAndFields() {
    // Locals are numbered in emission order, so a row also pins down which registers are read and
    // when, including reads whose value goes unused, such as %2 in LOD mode 5. A 1D texture is
    // typed Texture2D, with a zero as second coordinate and a zero beside each offset. Offsets are
    // signed fields packed in one register: 4 bits at bits 0 and 4 for TEX and TLD, 6 bits at bits
    // 0 and 8 for TLD4, 4 bits at bits 16 and 20 for TXD. A packed 0x1F in a 2D TEX thus means x =
    // -1, y = 1.
    static const GoldenRow rows[] = {
    {"TEX 2D, implicit level, all components",
     Regs("Tex", {{"TexDim", 2}, {"WMask", 15}}),
     R"(%0 = Copy R4
%1 = Copy R5
R0, R1, R2, R3 = TextureSample[15] {Texture2D, Unknown, None, set 0, binding 1} %0, %1
)"},
    {"TEX 1D with offset: (x, 0), offsets (o, 0)",
     Regs("Tex", {{"TexDim", 0}, {"WMask", 1}, {"Aoffi", 1}}),
     R"(%0 = Copy R4
%1 = Copy R8
%2 = BitfieldExtractS32 %1, 0, 4
R0 = TextureSample[1] {Texture2D, Unknown, Offset, set 0, binding 1} %0, 0, %2, 0
)"},
    {"TEX 3D",
     Regs("Tex", {{"TexDim", 4}, {"WMask", 1}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R6
R0 = TextureSample[1] {Texture3D, Unknown, None, set 0, binding 1} %0, %1, %2
)"},
    {"TEX cube array with depth compare",
     Regs("Tex", {{"TexDim", 7}, {"WMask", 1}, {"Dc", 1}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R6
%3 = Copy R7
%4 = Copy R8
R0 = TextureSample[1] {TextureCube|Array|Shadow, Unknown, None, set 0, binding 1} %1, %2, %3, %0, %4
)"},
    {"TEX LOD mode 1: level 0",
     Regs("Tex", {{"TexDim", 2}, {"WMask", 1}, {"Lod", 1}}),
     R"(%0 = Copy R4
%1 = Copy R5
R0 = TextureSample[1] {Texture2D, Unknown, LodLevel, set 0, binding 1} %0, %1, 0
)"},
    {"TEX LOD mode 2: bias",
     Regs("Tex", {{"TexDim", 2}, {"WMask", 1}, {"Lod", 2}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0 = TextureSample[1] {Texture2D, Unknown, LodBias, set 0, binding 1} %0, %1, %2
)"},
    {"TEX LOD mode 3: level",
     Regs("Tex", {{"TexDim", 2}, {"WMask", 1}, {"Lod", 3}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0 = TextureSample[1] {Texture2D, Unknown, LodLevel, set 0, binding 1} %0, %1, %2
)"},
    {"TEX LOD mode 4: Rb consumed",
     Regs("Tex", {{"TexDim", 2}, {"WMask", 1}, {"Lod", 4}, {"Dc", 1}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = Copy R9
R0 = TextureSample[1] {Texture2D|Shadow, Unknown, None, set 0, binding 1} %0, %1, %3
)"},
    {"TEX LOD mode 5: Rb consumed",
     Regs("Tex", {{"TexDim", 2}, {"WMask", 1}, {"Lod", 5}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0 = TextureSample[1] {Texture2D, Unknown, None, set 0, binding 1} %0, %1
)"},
    {"TEX LOD mode 6: bias",
     Regs("Tex", {{"TexDim", 2}, {"WMask", 1}, {"Lod", 6}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0 = TextureSample[1] {Texture2D, Unknown, LodBias, set 0, binding 1} %0, %1, %2
)"},
    {"TEX LOD mode 7: level",
     Regs("Tex", {{"TexDim", 2}, {"WMask", 1}, {"Lod", 7}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0 = TextureSample[1] {Texture2D, Unknown, LodLevel, set 0, binding 1} %0, %1, %2
)"},
    {"TEXB 2D array, bias, depth compare, offset",
     Regs("TexB", {{"TexDim", 3}, {"WMask", 3}, {"Lod", 2}, {"Dc", 1}, {"Aoffib", 1}}),
     R"(%0 = Copy R4
%1 = Copy R8
%2 = Copy R5
%3 = Copy R6
%4 = Copy R9
%5 = Copy R10
%6 = Copy R11
%7 = BitfieldExtractS32 %5, 0, 4
%8 = BitfieldExtractS32 %5, 4, 4
R0, R1 = TextureSample[3] {Texture2D|Array|Shadow, Unknown, Bindless|LodBias|Offset, set 0, binding 0} %1, %2, %3, %0, %6, %7, %8, %4
)"},
    {"TLD 2D level zero",
     Regs("Tld", {{"TexDim", 2}, {"WMask", 15}}),
     R"(%0 = Copy R4
%1 = Copy R5
R0, R1, R2, R3 = TextureSample[15] {Texture2D, Unknown, IntCoords|LodLevel, set 0, binding 1} %0, %1, 0
)"},
    {"TLD 2D level, offset",
     Regs("Tld", {{"TexDim", 2}, {"WMask", 15}, {"Lod", 1}, {"Toff", 1}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = Copy R9
%4 = BitfieldExtractS32 %3, 0, 4
%5 = BitfieldExtractS32 %3, 4, 4
R0, R1, R2, R3 = TextureSample[15] {Texture2D, Unknown, IntCoords|LodLevel|Offset, set 0, binding 1} %0, %1, %2, %4, %5
)"},
    {"TLD 1D level zero (not a buffer)",
     Regs("Tld", {{"TexDim", 0}, {"WMask", 1}}),
     R"(%0 = Copy R4
R0 = TextureSample[1] {Texture2D, Unknown, IntCoords|LodLevel, set 0, binding 1} %0, 0, 0
)"},
    {"TLD 1D array",
     Regs("Tld", {{"TexDim", 1}, {"WMask", 1}, {"Lod", 1}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0 = TextureSample[1] {Texture2D|Array, Unknown, IntCoords|LodLevel, set 0, binding 1} %1, 0, %0, %2
)"},
    {"TLDB 1D level zero: always a buffer",
     Regs("TldB", {{"TexDim", 0}, {"WMask", 1}}),
     R"(%0 = Copy R8
%1 = Copy R4
R0 = TextureSample[1] {TextureBuffer, Unknown, Bindless|IntCoords, set 0, binding 0} %0, %1
)"},
    {"TLDB 1D with level: no buffer",
     Regs("TldB", {{"TexDim", 0}, {"WMask", 1}, {"Lod", 1}}),
     R"(%0 = Copy R8
%1 = Copy R4
%2 = Copy R9
R0 = TextureSample[1] {Texture2D, Unknown, Bindless|IntCoords|LodLevel, set 0, binding 0} %0, %1, 0, %2
)"},
    {"TLD.MS",
     Regs("Tld", {{"TexDim", 2}, {"WMask", 1}, {"Ms", 1}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0 = TextureSample[1] {Texture2D|Multisample, Unknown, IntCoords, set 0, binding 1} %0, %1, %2
)"},
    {"TLD.MS with level bit",
     Regs("Tld", {{"TexDim", 2}, {"WMask", 1}, {"Ms", 1}, {"Lod", 1}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = Copy R9
R0 = TextureSample[1] {Texture2D|Multisample, Unknown, IntCoords, set 0, binding 1} %0, %1, %3
)"},
    {"TLD.MS with offset",
     Regs("Tld", {{"TexDim", 2}, {"WMask", 1}, {"Ms", 1}, {"Toff", 1}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = Copy R9
%4 = BitfieldExtractS32 %2, 0, 4
%5 = BitfieldExtractS32 %2, 4, 4
R0 = TextureSample[1] {Texture2D|Multisample, Unknown, IntCoords|Offset, set 0, binding 1} %0, %1, %3, %4, %5
)"},
    {"TLDB.MS with level and offset",
     Regs("TldB", {{"TexDim", 3}, {"WMask", 1}, {"Ms", 1}, {"Toff", 1}, {"Lod", 1}}),
     R"(%0 = Copy R4
%1 = Copy R8
%2 = Copy R5
%3 = Copy R6
%4 = Copy R9
%5 = Copy R10
%6 = Copy R11
%7 = BitfieldExtractS32 %5, 0, 4
%8 = BitfieldExtractS32 %5, 4, 4
R0 = TextureSample[1] {Texture2D|Array|Multisample, Unknown, Bindless|IntCoords|Offset, set 0, binding 0} %1, %2, %3, %0, %6, %7, %8
)"},
    {"TLD4 2D component 2",
     Regs("Tld4", {{"TexDim", 2}, {"WMask", 15}, {"TexComp", 2}}),
     R"(%0 = Copy R4
%1 = Copy R5
R0, R1, R2, R3 = TextureSample[15] {Texture2D, Unknown, Gather, set 0, binding 1} %0, %1, 2
)"},
    {"TLD4 2D depth compare",
     Regs("Tld4", {{"TexDim", 2}, {"WMask", 15}, {"Dc", 1}, {"TexComp", 2}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
R0, R1, R2, R3 = TextureSample[15] {Texture2D|Shadow, Unknown, Gather, set 0, binding 1} %0, %1, %2
)"},
    {"TLD4 2D one offset",
     Regs("Tld4", {{"TexDim", 2}, {"WMask", 15}, {"TexOffset", 1}, {"TexComp", 1}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = BitfieldExtractS32 %2, 0, 6
%4 = BitfieldExtractS32 %2, 8, 6
R0, R1, R2, R3 = TextureSample[15] {Texture2D, Unknown, Gather|Offset, set 0, binding 1} %0, %1, %3, %4, 1
)"},
    {"TLD4 2D four offsets, depth compare",
     Regs("Tld4", {{"TexDim", 2}, {"WMask", 15}, {"TexOffset", 2}, {"Dc", 1}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = Copy R9
%4 = Copy R10
%5 = BitfieldExtractS32 %2, 0, 6
%6 = BitfieldExtractS32 %2, 8, 6
%7 = BitfieldExtractS32 %2, 16, 6
%8 = BitfieldExtractS32 %2, 24, 6
%9 = BitfieldExtractS32 %3, 0, 6
%10 = BitfieldExtractS32 %3, 8, 6
%11 = BitfieldExtractS32 %3, 16, 6
%12 = BitfieldExtractS32 %3, 24, 6
R0, R1, R2, R3 = TextureSample[15] {Texture2D|Shadow, Unknown, Gather|Offsets, set 0, binding 1} %0, %1, %4, %5, %6, %7, %8, %9, %10, %11, %12
)"},
    {"TLD4 2D TexOffset 3: none",
     Regs("Tld4", {{"TexDim", 2}, {"WMask", 15}, {"TexOffset", 3}}),
     R"(%0 = Copy R4
%1 = Copy R5
R0, R1, R2, R3 = TextureSample[15] {Texture2D, Unknown, Gather, set 0, binding 1} %0, %1, 0
)"},
    {"TLD4 1D one offset",
     Regs("Tld4", {{"TexDim", 0}, {"WMask", 1}, {"TexOffset", 1}}),
     R"(%0 = Copy R4
%1 = Copy R8
%2 = BitfieldExtractS32 %1, 0, 6
R0 = TextureSample[1] {Texture2D, Unknown, Gather|Offset, set 0, binding 1} %0, 0, %2, 0, 0
)"},
    {"TLD4 1D four offsets",
     Regs("Tld4", {{"TexDim", 0}, {"WMask", 1}, {"TexOffset", 2}}),
     R"(%0 = Copy R4
%1 = Copy R8
%2 = Copy R9
%3 = BitfieldExtractS32 %1, 0, 6
%4 = BitfieldExtractS32 %1, 8, 6
%5 = BitfieldExtractS32 %1, 16, 6
%6 = BitfieldExtractS32 %1, 24, 6
R0 = TextureSample[1] {Texture2D, Unknown, Gather|Offsets, set 0, binding 1} %0, 0, %3, 0, %4, 0, %5, 0, %6, 0, 0
)"},
    {"TLD4B 2D array",
     Regs("Tld4B", {{"TexDim", 3}, {"WMask", 1}, {"TexComp", 3}, {"TexOffset", 1}}),
     R"(%0 = Copy R4
%1 = Copy R8
%2 = Copy R5
%3 = Copy R6
%4 = Copy R9
%5 = BitfieldExtractS32 %4, 0, 6
%6 = BitfieldExtractS32 %4, 8, 6
R0 = TextureSample[1] {Texture2D|Array, Unknown, Bindless|Gather|Offset, set 0, binding 0} %1, %2, %3, %0, %5, %6, 3
)"},
    {"TMML 2D xy",
     Regs("Tmml", {{"TexDim", 2}, {"WMask", 3}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Lod[1] {Texture2D, Unknown, None, set 0, binding 1} %0, %1
%3 = Multiply.FP32 %2, 0x43800000
%4 = ConvertFP32ToS32 %3
R0 = Copy %4
%5 = Lod {Texture2D, Unknown, None, set 0, binding 1} %0, %1
%6 = Multiply.FP32 %5, 0x43800000
%7 = ConvertFP32ToS32 %6
R1 = Copy %7
)"},
    {"TMML zw",
     Regs("Tmml", {{"TexDim", 2}, {"WMask", 12}}),
     R"(%0 = Copy R4
%1 = Copy R5
// Unsupported component z or w found
R0 = Copy 0
// Unsupported component z or w found
R1 = Copy 0
)"},
    {"TMMLB 1D array x",
     Regs("TmmlB", {{"TexDim", 1}, {"WMask", 1}}),
     R"(%0 = Copy R8
%1 = Copy R4
%2 = Copy R5
%3 = Lod[1] {Texture2D|Array, Unknown, Bindless, set 0, binding 0} %0, %2, 0, %1
%4 = Multiply.FP32 %3, 0x43800000
%5 = ConvertFP32ToS32 %4
R0 = Copy %5
)"},
    {"TXD 2D array offset: Rb holds d/dx and d/dy of each coordinate in turn",
     Regs("Txd", {{"TexDim", 3}, {"WMask", 1}, {"Toff", 1}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R6
%3 = BitwiseAnd %2, 0xffff
%4 = Copy R8
%5 = Copy R9
%6 = Copy R10
%7 = Copy R11
%8 = BitfieldExtractS32 %2, 16, 4
%9 = BitfieldExtractS32 %2, 20, 4
R0 = TextureSample[1] {Texture2D|Array, Unknown, Derivatives|Offset, set 0, binding 1} %0, %1, %3, %4, %6, %5, %7, %8, %9
)"},
    {"TXD 1D offset",
     Regs("Txd", {{"TexDim", 0}, {"WMask", 1}, {"Toff", 1}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R8
%3 = Copy R9
%4 = BitfieldExtractS32 %1, 16, 4
R0 = TextureSample[1] {Texture2D, Unknown, Derivatives|Offset, set 0, binding 1} %0, 0, %2, 0, %3, 0, %4, 0
)"},
    {"TXDB cube: handle from Ra",
     Regs("TxdB", {{"SrcB", 20}, {"TexDim", 6}, {"WMask", 1}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = Copy R6
%3 = Copy R7
%4 = Copy R8
%5 = Copy R20
%6 = Copy R21
%7 = Copy R22
%8 = Copy R23
%9 = Copy R24
%10 = Copy R25
R0 = TextureSample[1] {TextureCube, Unknown, Bindless|Derivatives, set 0, binding 0} %0, %1, %2, %3, %5, %7, %9, %6, %8, %10
)"},
    {"TXQ dimension",
     Regs("Txq", {{"TexQuery", 1}, {"WMask", 11}}),
     R"(%0 = Copy R4
%1 = TextureQuerySize {Texture2D, Unknown, None, set 0, binding 1} %0
R0 = Copy %1
%2 = TextureQuerySize[1] {Texture2D, Unknown, None, set 0, binding 1} %0
R1 = Copy %2
%3 = TextureQuerySize[3] {Texture2D, Unknown, None, set 0, binding 1} %0
R2 = Copy %3
)"},
    {"TXQ texture type z",
     Regs("Txq", {{"TexQuery", 2}, {"WMask", 4}}),
     R"(%0 = Copy R4
%1 = TextureQuerySamples {Texture2D, Unknown, None, set 0, binding 1} %0
R0 = Copy %1
)"},
    {"TXQB dimension xyz",
     Regs("TxqB", {{"TexQuery", 1}, {"WMask", 7}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = TextureQuerySize {Texture3D, Unknown, Bindless, set 0, binding 0} %0, %1
R0 = Copy %2
%3 = TextureQuerySize[1] {Texture3D, Unknown, Bindless, set 0, binding 0} %0, %1
R1 = Copy %3
%4 = TextureQuerySize[2] {Texture3D, Unknown, Bindless, set 0, binding 0} %0, %1
R2 = Copy %4
)"},
    {"TXQB dimension xy",
     Regs("TxqB", {{"TexQuery", 1}, {"WMask", 3}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = TextureQuerySize {Texture2D, Unknown, Bindless, set 0, binding 0} %0, %1
R0 = Copy %2
%3 = TextureQuerySize[1] {Texture2D, Unknown, Bindless, set 0, binding 0} %0, %1
R1 = Copy %3
)"},
    {"TXQB texture type",
     Regs("TxqB", {{"TexQuery", 2}, {"WMask", 4}}),
     R"(%0 = Copy R4
%1 = Copy R5
%2 = TextureQuerySamples {Texture2D|Multisample, Unknown, Bindless, set 0, binding 0} %0, %1
R0 = Copy %2
)"},
    {"TEX Rd = R253: two destinations",
     Regs("Tex", {{"Dest", 253}, {"TexDim", 2}, {"WMask", 15}}),
     R"(%0 = Copy R4
%1 = Copy R5
R253, R254 = TextureSample[15] {Texture2D, Unknown, None, set 0, binding 1} %0, %1
)"},
    {"TEX mask 0b0101: two destinations",
     Regs("Tex", {{"TexDim", 2}, {"WMask", 5}}),
     R"(%0 = Copy R4
%1 = Copy R5
R0, R1 = TextureSample[5] {Texture2D, Unknown, None, set 0, binding 1} %0, %1
)"},
    {"TEX ranges running past RZ",
     Regs("Tex", {{"SrcA", 254}, {"SrcB", 255}, {"TexDim", 4}, {"WMask", 1}, {"Lod", 3}}),
     R"(%0 = Copy R254
%1 = Copy 0
%2 = Copy 0
R0 = TextureSample[1] {Texture3D, Unknown, LodLevel, set 0, binding 1} %0, %1, 0, %2
)"},
    };
    // The span only points at the rows. It stays valid after the return because the array is
    // static; with an automatic array the caller would read destroyed objects.
    return rows;
}

// Destinations are packed: the selected components go to consecutive registers from Rd, so mask
// 0b0101 writes R0 and R1, and TXQ mask 11 (0b1011) writes sizes 0, 1 and 3 to R0, R1 and R2. The
// run stops before RZ (255), which is why Rd = R253 with four components has two destinations.
// Bindless TXQ has no handle known at translation time, so its rows derive the type from query and
// mask: a dimension query gives Texture3D when z is selected and Texture2D when it is not.
TEST(TextureEmitters, FormsAndFields) {
    // The TMML rows multiply each Lod result by 0x43800000, which is 256.0 as a 32-bit float,
    // before the conversion to an integer. A level of 1.5 is therefore stored as 384, a
    // fixed-point number with 8 fraction bits. The component order is part of the expectation as
    // well: x comes from Lod[1] and y from Lod without an index.
    ExpectGoldenRows(FormsAndFields());
}

// A write mask that selects no register, or a first destination of RZ, leaves nothing to write:
// no operation, no register read and no texture binding.
TEST(TextureEmitters, NoDestinationEmitsNothing) {
    // Some of these words also set a level, an array dimension or four offsets, which would need
    // further register reads, so the check for destinations has to come before the operands are
    // read. The bound Tmml and Txq appear with Rd = RZ but not with a zero mask: with a zero mask
    // they still read their coordinates and register their texture, as QueriesRegisterTheirTexture
    // expects.
    const std::uint64_t words[] = {
        Regs("Tex", {{"TexDim", 2}, {"WMask", 0}}),
        Regs("Tex", {{"Dest", 255}, {"TexDim", 2}, {"WMask", 15}}),
        Regs("TexB", {{"TexDim", 3}, {"WMask", 0}, {"Lod", 2}}),
        Regs("Tld", {{"TexDim", 0}, {"WMask", 0}}),
        Regs("TldB", {{"Dest", 255}, {"TexDim", 2}, {"WMask", 1}}),
        Regs("Tld4", {{"TexDim", 2}, {"WMask", 0}}),
        Regs("Tld4B", {{"TexDim", 2}, {"WMask", 0}, {"TexOffset", 2}}),
        Regs("Txd", {{"TexDim", 2}, {"WMask", 0}}),
        Regs("TxdB", {{"Dest", 255}, {"TexDim", 2}, {"WMask", 15}}),
        Regs("Tmml", {{"Dest", 255}, {"TexDim", 2}, {"WMask", 3}}),
        Regs("Txq", {{"Dest", 255}, {"TexQuery", 1}, {"WMask", 3}}),
    };
    ExpectEmitsNothing(words);
}

// A texel fetch from a 1D texture at level zero, without multisampling or offsets, reads a buffer
// when the accessor reports one; any of those fields keeps it a 1D (sampled as 2D) texture, and
// then the accessor is not asked.
TEST(TextureEmitters, FetchFromBufferTexture) {
    struct Case {
        const char* Name;
        std::uint64_t Encoding;
        const char* Ir;
        // How many questions the accessor must have recorded after the emission. Counting them
        // catches an emitter that asks for the type and then ignores the answer, which the IR text
        // alone would not show.
        int Questions;
    };
    // The second, third and fourth cases each add one field to the plain fetch of the first. The
    // offset case still fetches at level 0, so its sources are the coordinate, the padding zero,
    // the level zero, and then the offset pair %2, 0. The last case has the same 1D shape and
    // level zero but samples instead of fetching, which shows that the buffer rule belongs to TLD
    // and not to the dimension.
    const Case cases[] = {
        {"level zero: buffer with the one coordinate",
         Regs("Tld", {{"TexDim", 0}, {"WMask", 1}}),
         "%0 = Copy R4\nR0 = TextureSample[1] {TextureBuffer, Unknown, IntCoords, set 0, binding 1} %0\n", 1},
        {"explicit level",
         Regs("Tld", {{"TexDim", 0}, {"WMask", 1}, {"Lod", 1}}),
         "%0 = Copy R4\n%1 = Copy R8\n"
         "R0 = TextureSample[1] {Texture2D, Unknown, IntCoords|LodLevel, set 0, binding 1} %0, 0, %1\n",
         0},
        {"offset",
         Regs("Tld", {{"TexDim", 0}, {"WMask", 1}, {"Toff", 1}}),
         "%0 = Copy R4\n%1 = Copy R8\n%2 = BitfieldExtractS32 %1, 0, 4\n"
         "R0 = TextureSample[1] {Texture2D, Unknown, IntCoords|LodLevel|Offset, set 0, binding 1} %0, 0, 0, %2, 0\n",
         0},
        {"multisample",
         Regs("Tld", {{"TexDim", 0}, {"WMask", 1}, {"Ms", 1}}),
         "%0 = Copy R4\n%1 = Copy R8\n"
         "R0 = TextureSample[1] {Texture2D|Multisample, Unknown, IntCoords, set 0, binding 1} %0, 0, %1\n",
         0},
        {"sampling (TEX) never reads a buffer",
         Regs("Tex", {{"TexDim", 0}, {"WMask", 1}, {"Lod", 1}}),
         "%0 = Copy R4\nR0 = TextureSample[1] {Texture2D, Unknown, LodLevel, set 0, binding 1} %0, 0, 0\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Emission emission;
        // Handle 3 is the one Regs encodes. It is reported as a buffer in every case, so an
        // emitter that wrongly consulted the accessor for a level, offset or multisample fetch
        // would also produce the wrong type. The answer has to be in place before Emit, which is
        // when the question is asked.
        emission.Accessor.Types[3] = SamplerType::TextureBuffer;
        emission.Emit(c.Encoding);
        EXPECT_EQ(emission.Text(), c.Ir);
        EXPECT_EQ(static_cast<int>(emission.Accessor.Questions.size()), c.Questions);
        if (c.Questions != 0) {
            EXPECT_EQ(emission.Accessor.Questions[0], "type 3 -1");
        }
    }
}

// A multisampled fetch with offsets: the sample index stands where the level would, right after
// the coordinates (and array index), and the offsets follow it; the registers are still read in
// Rb order (level, packed offsets, sample index).
TEST(TextureEmitters, SampleIndexStandsBeforeOffsets) {
    for (bool bindless : {false, true}) {
        SCOPED_TRACE(bindless ? "TLDB" : "TLD");
        Emission emission;
        // Both words set the multisample, offset and level bits together, so that three values are
        // read from Rb onwards and the order can be told apart. TLD has the level in R8, the
        // packed offsets in R9 and the sample index in R10. TLDB has its handle in R8, which moves
        // the others to R9, R10 and R11.
        std::uint64_t word =
            bindless ? Regs("TldB", {{"TexDim", 2}, {"WMask", 1}, {"Ms", 1}, {"Toff", 1}, {"Lod", 1}})
                     : Regs("Tld", {{"TexDim", 2}, {"WMask", 1}, {"Ms", 1}, {"Toff", 1}, {"Lod", 1}});
        emission.Emit(word);
        const auto& operations = emission.Context().GetOperations();
        // The register copies and offset extractions come before the texture operation in the
        // list, so it has to be searched for. The assertion that follows ends the test before the
        // end iterator could be dereferenced.
        auto it = std::find_if(operations.begin(), operations.end(),
                               [](const IR::Operation* op) { return op->IsTexture(); });
        ASSERT_NE(it, operations.end());
        const IR::Operation& sample = **it;
        // The copy of the register that a source reads, or -1.
        auto copiedRegister = [](const IR::Operand* operand) {
            // Goes from the operand back to the operation that defines it, so the checks do not
            // depend on how locals are numbered. The result is -1 for a source without a defining
            // operation, for one defined by something other than a Copy, and for a Copy of a
            // constant. Since -1 equals none of the expected indices, these cases fail an
            // expectation instead of passing by accident.
            const IR::INode* node = operand->DefiningNode();
            const IR::Operation* definition = node != nullptr ? node->AsOperation() : nullptr;
            if (definition == nullptr || definition->Inst != IR::Instruction::Copy) return -1;
            const IR::Operand* source = definition->GetSource(0);
            return source->Type == IR::OperandType::Register ? source->GetRegister().Index : -1;
        };
        // The bindless handle is source 0 and shifts every later source by one.
        int first = bindless ? 1 : 0;
        // The five sources are x, y, the sample index and the two offsets; the level is not among
        // them although its bit is set. This is an assertion because the code below indexes
        // sources up to first + 4.
        ASSERT_EQ(sample.SourcesCount(), first + 5);
        EXPECT_EQ(copiedRegister(sample.GetSource(first + 0)), 4);
        EXPECT_EQ(copiedRegister(sample.GetSource(first + 1)), 5);
        // The register with the packed offsets: R9 for TLD and R10 for TLDB. The sample index is
        // in the register after it, yet stands before the offsets among the sources, so emitting
        // the sources in the order of the reads would fail here.
        int packed = bindless ? 10 : 9;
        EXPECT_EQ(copiedRegister(sample.GetSource(first + 2)), packed + 1) << "sample index";
        // Both offsets must be extracted from the same packed register. The bit positions are not
        // checked here; the golden rows for TLD.MS with offset cover them.
        for (int i = 0; i < 2; i++) {
            const IR::INode* node = sample.GetSource(first + 3 + i)->DefiningNode();
            const IR::Operation* offset = node != nullptr ? node->AsOperation() : nullptr;
            ASSERT_NE(offset, nullptr);
            EXPECT_EQ(offset->Inst, IR::Instruction::BitfieldExtractS32);
            EXPECT_EQ(copiedRegister(offset->GetSource(0)), packed);
        }
        const auto* texture = sample.AsTexture();
        EXPECT_EQ(texture->Type, SamplerType::Texture2D | SamplerType::Multisample);
        // The level register is read to keep the Rb order, but its value is dropped for a
        // multisampled fetch. A LodLevel flag left set would announce a level that is not among
        // the sources.
        EXPECT_FALSE(IR::HasFlag(texture->Flags, IR::TextureFlags::LodLevel));
    }
}

// The bound queries register their texture even when they write nothing, and share the binding
// of a sample from the same handle; the bound TXQ takes its type from the accessor.
TEST(TextureEmitters, QueriesRegisterTheirTexture) {
    // One Emission takes all four instructions, because sharing a binding can only be seen within
    // one translation. Local numbers also run on from one instruction to the next, so the Tex
    // starts at %3.
    Emission emission;
    emission.Accessor.Types[7] = SamplerType::Texture3D;
    emission.Emit(Regs("Tmml", {{"TexDim", 2}, {"WMask", 0}}));
    // The given handle 5 replaces the 3 from Regs. This query writes nothing, but it takes binding
    // 2, which is why the later query on handle 7 is expected at binding 3.
    emission.Emit(Regs("Txq", {{"TexQuery", 2}, {"WMask", 0}, {"TexHandle", 5}}));
    emission.Emit(Regs("Tex", {{"TexDim", 2}, {"WMask", 1}}));
    // The handle whose type was set above. The expected Texture3D can only come from the accessor,
    // since the word of a bound TXQ carries no dimension and the other TXQ rows show Texture2D.
    emission.Emit(Regs("Txq", {{"TexQuery", 1}, {"WMask", 1}, {"TexHandle", 7}}));
    EXPECT_EQ(emission.Text(),
              "%0 = Copy R4\n%1 = Copy R5\n"
              "%2 = Copy R4\n"
              "%3 = Copy R4\n%4 = Copy R5\n"
              "R0 = TextureSample[1] {Texture2D, Unknown, None, set 0, binding 1} %3, %4\n"
              "%5 = Copy R4\n"
              "%6 = TextureQuerySize {Texture3D, Unknown, None, set 0, binding 3} %5\n"
              "R0 = Copy %6\n");
    std::vector<int> handles;
    for (const auto& descriptor : emission.Resources().GetTextureDescriptors()) handles.push_back(descriptor.Handle);
    // Three descriptors for four instructions: Tmml and Tex both use handle 3 and share one. The
    // order is that of first use, so a query that failed to register its texture would show up as
    // a gap here.
    EXPECT_EQ(handles, (std::vector<int>{3, 5, 7}));
}

// Queries without an equivalent fail the job: their destinations would be left as they were. So
// does the texture type query with any of the components before the sample count, which the
// machine writes with the texture's type.
TEST(TextureEmitters, UnsupportedQueriesFailTheJob) {
    struct Case {
        int Query;
        int Mask;
        const char* Failure;
    };
    // A query type without a name is reported by its number, as the case with 3 expects. For the
    // texture type query the mask decides: 7 (0b111) and 3 (0b011) select x or y and fail, while
    // mask 4 selects z alone and is translated to the sample count in the golden rows.
    const Case cases[] = {
        {5, 15, "TXQ with query type \"TexHeaderSamplerPos\" at 0x0 is not supported."},
        {16, 15, "TXQ with query type \"TexSamplerFilter\" at 0x0 is not supported."},
        {22, 1, "TXQ with query type \"TexSamplerBorderColor\" at 0x0 is not supported."},
        {3, 15, "TXQ with query type \"3\" at 0x0 is not supported."},
        {2, 7, "TXQ of the texture type with write mask 0x7 at 0x0 is not supported."},
        {2, 3, "TXQ of the texture type with write mask 0x3 at 0x0 is not supported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Query);
        // The exception's type is compared along with its message, so a different kind of failure
        // with the same wording does not pass.
        EXPECT_EQ(FailureOf(Regs("Txq", {{"TexQuery", c.Query}, {"WMask", c.Mask}})),
                  std::string("NotImplementedException: ") + c.Failure);
    }
}

// Whatever the operand fields hold, every texture and surface form either emits sound IR (no
// texture operation writes a constant, every local is written before it is read, and no warning
// goes to the log) or fails the job with one of the translator's failures that names the
// instruction's address.
TEST(TextureEmitters, AllFormsTakeAnyFieldValues) {
    // Beyond the forms covered by the tests above, this list holds the short texture forms and the
    // surface forms. A new form has to be added by hand to be exercised.
    const char* const forms[] = {
        "Tex",    "TexB",     "Texs",     "TexsF16",   "Tld",        "TldB",   "Tlds",  "TldsF16", "Tld4",
        "Tld4B",  "Tld4s",    "Tld4sF16", "Tmml",      "TmmlB",      "Txd",    "TxdB",  "Txq",     "TxqB",
        "Suatom", "SuatomB",  "SuatomB2", "SuatomCas", "SuatomCasB", "Suld",   "SuldB", "SuldD",   "SuldDB",
        "Sured",  "SuredB",   "Sust",     "SustB",     "SustD",      "SustDB",
    };
    // A fixed start value makes each run produce the same words, so a failure can be repeated. It
    // must not be zero, because the shifts and exclusive ors below would then yield zero for ever.
    // The state runs on across forms, so inserting a form changes the words tried for those after
    // it.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // The low 50 bits are set by the subtraction and then inverted, which leaves bits 50 to 63.
    // Those are kept from the form's own word, and everything below them is random.
    constexpr std::uint64_t OpcodeBits = ~((std::uint64_t{1} << 50) - 1);
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        std::uint64_t opcode = Word(form, {}) & OpcodeBits;
        for (int i = 0; i < 300; i++) {
            std::uint64_t word = opcode | (next() & ~OpcodeBits);
            // A fresh Emission for each word keeps operations, bindings and log lines of one word
            // from being blamed on the next.
            Emission emission;
            // Bits 36 to 48 hold the texture handle of the bound forms. Reporting that handle as a
            // buffer lets random 1D fetches reach the buffer path as well.
            emission.Accessor.Types[static_cast<int>((word >> 36) & 0x1FFF)] = SamplerType::TextureBuffer;
            try {
                emission.Emit(word);
            } catch (const XlateException& failure) {
                EXPECT_NE(std::string(failure.what()).find(" at 0x0"), std::string::npos)
                    << std::hex << word << ": " << failure.what();
                // A failed emission may have stopped halfway, so its operations are not held to
                // the checks below.
                continue;
            } catch (const std::exception& failure) {
                // Any other standard exception, such as an out-of-range access, means that an
                // emitter did not reject the word itself. It is recorded with the word in
                // hexadecimal and the loop goes on, so one run can show several such words.
                ADD_FAILURE() << std::hex << word << ": " << failure.what();
                continue;
            }
            // An atomic on an image of another format than R32Uint or R32Sint takes the texels as
            // R32Sint (a note of the resource declarations, not of the emitters).
            for (const std::string& log : emission.Accessor.Logs) {
                EXPECT_TRUE(log.starts_with("Unsupported format for texture ")) << std::hex << word << ": " << log;
            }
            // Locals are recognised by the address of their operand, not by a name or number. The
            // set grows in emission order, so membership means written by an earlier operation.
            std::set<const IR::Operand*> written;
            for (const IR::Operation* op : emission.Context().GetOperations()) {
                // Sources are checked before the operation's own destinations are added, so an
                // operation that reads the local it defines is caught too. Registers and constants
                // are skipped because they have a value without an earlier write.
                for (const IR::Operand* source : op->Sources()) {
                    if (source->Type == IR::OperandType::LocalVariable) {
                        EXPECT_EQ(written.count(source), 1u) << std::hex << word << "\n" << emission.Text();
                    }
                }
                for (const IR::Operand* dest : op->Dests()) {
                    // RZ becomes a constant operand, as the Copy 0 lines of the golden rows show.
                    // A constant destination therefore means that the destination run went past
                    // R254 instead of stopping there. Other operations are not held to this.
                    if (op->IsTexture()) {
                        EXPECT_NE(dest->Type, IR::OperandType::Constant) << std::hex << word;
                    }
                    written.insert(dest);
                }
                // An image store has its effect in the image and needs no destination. For the
                // other texture operations, having none would mean that the early exit for an
                // empty mask or RZ was missed.
                if (op->IsTexture() && op->Inst != IR::Instruction::ImageStore) {
                    EXPECT_GT(op->DestsCount(), 0) << std::hex << word << "\n" << emission.Text();
                }
            }
        }
    }
}

} // namespace
} // namespace Kestrov::EmitTex
