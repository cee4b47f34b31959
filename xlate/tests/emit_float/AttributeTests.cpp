// The attribute map and the attribute emitters AL2P, ALD, AST, IPA, ISBERD and OUT. In the IR
// text a load or store names its variable by number: 3 BaseInstance, 5 ClipDistance, 9
// FragmentCoord, 14 FrontFacing, 16 InstanceId, 17 InstanceIndex, 18 InvocationId, 19 Layer, 23
// Position, 24 PrimitiveId, 31 TessellationCoord, 33 TessellationLevelOuter, 37 UserDefined, 41
// ViewportMask.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Shader/Instructions/AttributeMap.h"
#include "EmitFloatKit.h"

namespace Kestrov::EmitFloat {
namespace {

using Graphics::Shader::AttributeType;
using Graphics::Shader::Instructions::AttributeMap;
using IoVariable = Graphics::Shader::IntermediateRepresentation::IoVariable;

// Fields other than the stage keep the defaults of Config.
Config StageConfig(ShaderStage stage) {
    Config setup;
    setup.Stage = stage;
    return setup;
}

// Shared starting points: a test that needs a variation copies one of these and changes the copy,
// so no test alters the setup of another.
const Config kVertex = StageConfig(ShaderStage::Vertex);
const Config kTessControl = StageConfig(ShaderStage::TessellationControl);
const Config kTessEval = StageConfig(ShaderStage::TessellationEvaluation);
const Config kGeometry = StageConfig(ShaderStage::Geometry);
const Config kFragment = StageConfig(ShaderStage::Fragment);

// One instruction word with the exact IR text and log lines it must give. Logs default to empty,
// so a row that names none also asserts that the emitter logged nothing.
struct Golden {
    const char* name;
    Config setup;
    std::uint64_t word;
    const char* text;
    std::vector<std::string> logs = {};
};

// Every row gets a new Emission, so local numbering starts again at %0 and no log line carries
// over from the row before.
void ExpectGoldens(const std::vector<Golden>& cases) {
    for (const Golden& c : cases) {
        Emission emission(c.setup);
        emission.Emit(c.word);
        EXPECT_EQ(emission.Text(), c.text) << c.name;
        EXPECT_EQ(emission.Logs(), c.logs) << c.name;
    }
}

// Register 255 is RZ, which here means no address register in srcA and no vertex register in srcB.
// alSize is the element count minus one: offset 0x2F4 with alSize 3 covers 0x2F4, 0x2F8, 0x2FC and
// 0x300, loaded into four consecutive registers from dest. The o bit selects outputs and p selects
// per-patch attributes.
struct AldFields {
    int dest = 0;
    int offset = 0;
    int srcA = 255;
    int srcB = 255;
    int alSize = 0;
    bool o = false;
    bool p = false;
};

std::uint64_t Ald(const AldFields& f) {
    return Asm::Encode("Ald", {{"Dest", f.dest}, {"SrcA", f.srcA}, {"SrcB", f.srcB}, {"Imm11", f.offset},
                               {"AlSize", f.alSize}, {"O", f.o}, {"P", f.p}});
}

// Here dest is the first register to be stored, not one that is written: dest 254 stores R254. The
// offset, srcA, alSize and p work as in AldFields.
struct AstFields {
    int dest = 0;
    int offset = 0;
    int srcA = 255;
    int alSize = 0;
    bool p = false;
};

std::uint64_t Ast(const AstFields& f) {
    return Asm::Encode("Ast", {{"Dest", f.dest}, {"SrcA", f.srcA}, {"Imm11", f.offset}, {"AlSize", f.alSize},
                               {"P", f.p}});
}

// The indexed form needs both idx and an address register in srcA. ipaOp 1 asks for a multiply by
// Rb, and sat clamps the result to the range 0 to 1.
struct IpaFields {
    int offset = 0;
    int srcA = 255;
    bool idx = false;
    int ipaOp = 0;
    bool sat = false;
};

// Dest is fixed at R0 and SrcB at R2, which is why the expected texts write R0 and why a multiply
// by Rb shows up as a multiply by R2.
std::uint64_t Ipa(const IpaFields& f) {
    return Asm::Encode("Ipa", {{"Dest", 0}, {"SrcA", f.srcA}, {"SrcB", 2}, {"Imm10", f.offset}, {"Idx", f.idx},
                               {"IpaOp", f.ipaOp}, {"Sat", f.sat}});
}

TEST(AttributeMapTable, KeysAndEntries) {
    // One key per 4-byte element of every row.
    EXPECT_EQ(AttributeMap::Count(false), 173);
    // The per-patch keys have no gap: 128 elements of 4 bytes fill 0x000 to 0x1FC exactly, and
    // 0x200 is the first offset past them.
    EXPECT_EQ(AttributeMap::Count(true), 128);

    // The base is the start of the row that the offset falls in, not the offset itself. For 0x27C
    // the base is 0x080, and the difference 0x1FC is 31 vectors of 16 bytes plus 12 bytes, so user
    // attribute 31, component 3. Rows that expect no entry leave variable and base unchecked.
    struct Case {
        int offset;
        bool perPatch;
        bool present;
        IoVariable variable;
        int base;
    };
    const Case cases[] = {
        {0x060, false, true, IoVariable::PrimitiveId, 0x060},
        {0x07C, false, true, IoVariable::Position, 0x070},
        {0x27C, false, true, IoVariable::UserDefined, 0x080},
        {0x2DC, false, true, IoVariable::ClipDistance, 0x2C0},
        {0x2E4, false, true, IoVariable::PointCoord, 0x2E0},
        {0x2EC, false, false, IoVariable::Invalid, 0},
        {0x30C, false, true, IoVariable::TextureCoord, 0x300},
        {0x310, false, false, IoVariable::Invalid, 0}, // one texture coordinate vector only
        {0x39C, false, false, IoVariable::Invalid, 0},
        {0x3A0, false, true, IoVariable::ViewportMask, 0x3A0},
        {0x3FC, false, true, IoVariable::FrontFacing, 0x3FC},
        {0x05C, false, false, IoVariable::Invalid, 0},
        {0x062, false, false, IoVariable::Invalid, 0}, // not a multiple of 4
        {0x400, false, false, IoVariable::Invalid, 0},
        {-4, false, false, IoVariable::Invalid, 0},
        {0x00C, true, true, IoVariable::TessellationLevelOuter, 0x000},
        {0x014, true, true, IoVariable::TessellationLevelInner, 0x010},
        {0x018, true, true, IoVariable::UserDefined, 0x018},
        {0x1FC, true, true, IoVariable::UserDefined, 0x018},
        {0x200, true, false, IoVariable::Invalid, 0}, // the per-patch user attributes stop before 0x200
    };
    for (const Case& c : cases) {
        auto entry = AttributeMap::Find(c.offset, c.perPatch);
        // This must be an assertion that stops the test: if an entry were missing where one is
        // expected, the lines below would have nothing to compare.
        ASSERT_EQ(entry.has_value(), c.present) << std::hex << c.offset;
        if (!entry) continue;
        EXPECT_EQ(entry->IoVariable, c.variable) << std::hex << c.offset;
        EXPECT_EQ(entry->BaseOffset, c.base) << std::hex << c.offset;
    }
}

// Checks which output an offset means for a given stage. The same offset can be valid in one stage
// and Invalid in another, as 0x060 is for geometry and vertex. Only user attributes have a
// location of their own: 0x094 is 0x14 past 0x080, which is vector 1. The other variables expect
// location 0.
TEST(AttributeMapTable, OutputVariableOfAnOffset) {
    struct Case {
        ShaderStage stage;
        int offset;
        IoVariable variable;
        int location;
    };
    const Case cases[] = {
        {ShaderStage::Vertex, 0x094, IoVariable::UserDefined, 1},
        {ShaderStage::Fragment, 0x070, IoVariable::Invalid, 0}, // fragment shaders write no position
        {ShaderStage::Vertex, 0x074, IoVariable::Position, 0},
        {ShaderStage::Geometry, 0x060, IoVariable::PrimitiveId, 0},
        {ShaderStage::Vertex, 0x060, IoVariable::Invalid, 0},
        {ShaderStage::Vertex, 0x2C8, IoVariable::ClipDistance, 0},
        {ShaderStage::Vertex, 0x2EC, IoVariable::Invalid, 0},
    };
    for (const Case& c : cases) {
        // Nothing is emitted here; the Emission only supplies shader definitions for the stage.
        Emission emission(StageConfig(c.stage));
        // The start value -1 is no expected location, so the rows that expect 0 also prove that
        // the call writes the location when it answers Invalid.
        int location = -1;
        IoVariable variable =
            AttributeMap::GetIoVariable(emission.Context().TranslatorContext->Definitions, c.offset, location);
        EXPECT_EQ(variable, c.variable) << std::hex << c.offset;
        EXPECT_EQ(location, c.location) << std::hex << c.offset;
    }
}

// Pins the order of the index operands of a load. A user attribute has its location, then the
// vertex if there is one, then the component: 0x84 is 4 bytes past 0x80, so location 0 and
// component 1. Built-in vectors have no location, so the vertex comes straight before the
// component.
TEST(AttributeIr, AttributeLoads) {
    Config geometryIndexed = kGeometry;
    // With indexed inputs the vertex moves ahead of the location. Only the operand order changes,
    // so a mix-up would still look like a valid load.
    geometryIndexed.InputIndexing = true;
    Config openGl = kVertex;
    // On OpenGL the instance id is loaded directly, while the Vulkan row has to subtract the base
    // instance from the instance index.
    openGl.Api = Graphics::Shader::Translation::HostApi::OpenGL;
    Config primitiveHalved = kGeometry;
    // The loaded id is shifted right by one, so ids 6 and 7 both give 3.
    primitiveHalved.State.PrimitiveIdHalved = true;
    // Fixed offsets are resolved while emitting, indexed ones by the IR itself. In the indexed row
    // each element computes its address afresh, the second with 4 - 0x80 = -124, because adding 4
    // may carry into the next vector. An invalid offset still writes 0 to its register besides
    // logging, so the register never keeps a stale value. A range that reaches R255 ends before
    // it, so the load into R254 makes one access, not four.
    ExpectGoldens({
        {"vertex user attribute: location and component", kVertex, Ald({.offset = 0x84}),
         "%0 = Load.Input 37, 0, 1\nR0 = Copy %0\n"},
        {"geometry: the vertex register is copied first and goes between location and component", kGeometry,
         Ald({.offset = 0x84, .srcB = 3}), "%0 = Copy R3\n%1 = Load.Input 37, 0, %0, 1\nR0 = Copy %1\n"},
        {"geometry with indexed inputs: the vertex comes first", geometryIndexed, Ald({.offset = 0x84, .srcB = 3}),
         "%0 = Copy R3\n%1 = Load.Input 37, %0, 0, 1\nR0 = Copy %1\n"},
        {"fragment position is the fragment coordinate", kFragment, Ald({.offset = 0x78}),
         "%0 = Load.Input 9, 2\nR0 = Copy %0\n"},
        {"geometry clip distance", kGeometry, Ald({.offset = 0x2C4, .srcB = 3}),
         "%0 = Copy R3\n%1 = Load.Input 5, %0, 1\nR0 = Copy %1\n"},
        {"geometry primitive id takes no vertex", kGeometry, Ald({.offset = 0x60, .srcB = 3}),
         "%0 = Load.Input 24\nR0 = Copy %0\n"},
        {"halved primitive id", primitiveHalved, Ald({.offset = 0x60}), "%0 = Load.Input 24\n%1 = ShiftRightS32 %0, 1\n"
                                                                "R0 = Copy %1\n"},
        {"geometry position of the vertex in R3", kGeometry, Ald({.offset = 0x70, .srcB = 3}),
         "%0 = Copy R3\n%1 = Load.Input 23, %0, 0\nR0 = Copy %1\n"},
        {"instance id on Vulkan: instance index minus base instance", kVertex, Ald({.offset = 0x2F8}),
         "%0 = Load.Input 17\n%1 = Load.Input 3\n%2 = Subtract %0, %1\nR0 = Copy %2\n"},
        {"instance id on OpenGL", openGl, Ald({.offset = 0x2F8}), "%0 = Load.Input 16\nR0 = Copy %0\n"},
        {"front facing", kFragment, Ald({.offset = 0x3FC}), "%0 = Load.Input 14\nR0 = Copy %0\n"},
        {"tessellation coordinate through the output bit is an input", kTessEval, Ald({.offset = 0x2F0, .o = true}),
         "%0 = Load.Input 31, 0\nR0 = Copy %0\n"},
        {"tessellation control output read: the invocation is the vertex", kTessControl,
         Ald({.offset = 0x74, .o = true}), "%0 = Load.Input 18\n%1 = Load.Output 23, %0, 1\nR0 = Copy %1\n"},
        {"four elements into R254 stop at RZ", kVertex, Ald({.dest = 254, .offset = 0x80, .alSize = 3}),
         "%0 = Load.Input 37, 0, 0\nR254 = Copy %0\n"},
        {"per-patch read past the user attributes", kTessEval, Ald({.offset = 0x200, .p = true}), "R0 = Copy 0\n",
         {"Attribute offset 0x200 is not valid."}},
        {"per-patch outer level", kTessEval, Ald({.offset = 0x8, .p = true}), "%0 = Load.InputPerPatch 33, 2\nR0 = Copy %0\n"},
        {"vertex shaders read no primitive id", kVertex, Ald({.offset = 0x60}), "R0 = Copy 0\n",
         {"Attribute offset 0x60 (PrimitiveId) is not valid for stage Vertex."}},
        {"indexed form: register minus 0x80 gives vector and component", kVertex,
         Ald({.offset = 0, .srcA = 1, .alSize = 1}),
         "%0 = Add R1, -128\n%1 = ShiftRightU32 %0, 4\n%2 = ShiftRightU32 %0, 2\n%3 = BitwiseAnd %2, 3\n"
         "%4 = Load.Input 37, %1, %3\nR0 = Copy %4\n%5 = Add R1, -124\n%6 = ShiftRightU32 %5, 4\n"
         "%7 = ShiftRightU32 %5, 2\n%8 = BitwiseAnd %7, 3\n%9 = Load.Input 37, %6, %8\nR1 = Copy %9\n"},
        {"indexed geometry output read", kGeometry, Ald({.offset = 0, .srcA = 1, .srcB = 2}),
         "%0 = Copy R2\n%1 = Add R1, -128\n%2 = ShiftRightU32 %1, 4\n%3 = ShiftRightU32 %1, 2\n"
         "%4 = BitwiseAnd %3, 3\n%5 = Load.Input 37, %0, %2, %4\nR0 = Copy %5\n"},
        {"indexed tessellation control output read: its own invocation's output", kTessControl,
         Ald({.offset = 0, .srcA = 1, .srcB = 2, .o = true}),
         "%0 = Add R1, -128\n%1 = ShiftRightU32 %0, 4\n%2 = ShiftRightU32 %0, 2\n%3 = BitwiseAnd %2, 3\n"
         "%4 = Load.Input 18\n%5 = Load.Output 37, %4, %1, %3\nR0 = Copy %5\n"},
    });
}

// A range of elements may run into the primitive id or the tessellation coordinate, which are one
// value for the whole primitive: those elements take no vertex, the others still do.
TEST(AttributeIr, PerPrimitiveElementsOfARangeTakeNoVertex) {
    // The vertex register is copied once, ahead of the elements, even where no element ends up
    // using it. In the first row 0x5C is invalid and gives 0, then 0x60 loads the primitive id
    // without a vertex. In the second, 0x2F4 is component 1 of the tessellation coordinate, 0x2F8
    // and 0x2FC give 0 with a log line each, and 0x300 becomes user attribute 5, which does take
    // the vertex %0.
    ExpectGoldens({
        {"up to the primitive id", kTessControl, Ald({.offset = 0x5C, .srcB = 3, .alSize = 1}),
         "%0 = Copy R3\nR0 = Copy 0\n%1 = Load.Input 24\nR1 = Copy %1\n",
         {"Attribute offset 0x5C is not valid."}},
        {"from the tessellation coordinate into the texture coordinates", kTessEval,
         Ald({.offset = 0x2F4, .srcB = 3, .alSize = 3}),
         "%0 = Copy R3\n%1 = Load.Input 31, 1\nR0 = Copy %1\nR1 = Copy 0\nR2 = Copy 0\n"
         "%2 = Load.Input 37, 5, %0, 0\nR3 = Copy %2\n",
         {"Attribute offset 0x2F8 (InstanceId) is not valid for stage TessellationEvaluation.",
          "Attribute offset 0x2FC (VertexId) is not valid for stage TessellationEvaluation."}},
    });
}

// The layer, the viewport index and the viewport mask belong to the last stage before
// rasterisation: a tessellation control shader's stores of them go nowhere (and its reads give
// 0), and a fragment shader reads the viewport mask as 0.
TEST(AttributeIr, ViewportSelectionOnlyWhereVulkanHasIt) {
    // A refused store leaves no IR at all, only the log line, while a refused read still writes 0
    // to R0. ALD and IPA are both tried for the fragment viewport mask because they are separate
    // emitters that have to agree. A valid store of the mask carries an element index 0 before the
    // value, which the layer does not have.
    ExpectGoldens({
        {"tessellation control layer", kTessControl, Ast({.offset = 0x64}), "",
         {"Attribute offset 0x64 (Layer) is not valid for stage TessellationControl."}},
        {"tessellation control viewport index", kTessControl, Ast({.offset = 0x68}), "",
         {"Attribute offset 0x68 (ViewportIndex) is not valid for stage TessellationControl."}},
        {"tessellation control viewport mask", kTessControl, Ast({.offset = 0x3A0}), "",
         {"Attribute offset 0x3A0 (ViewportMask) is not valid for stage TessellationControl."}},
        {"tessellation control layer read back", kTessControl, Ald({.offset = 0x64, .o = true}), "R0 = Copy 0\n",
         {"Attribute offset 0x64 (Layer) is not valid for stage TessellationControl."}},
        {"tessellation evaluation layer", kTessEval, Ast({.offset = 0x64}), "Store.Output 19, R0\n"},
        {"geometry viewport mask", kGeometry, Ast({.offset = 0x3A0}), "Store.Output 41, 0, R0\n"},
        {"fragment viewport mask through ALD", kFragment, Ald({.offset = 0x3A0}), "R0 = Copy 0\n",
         {"Attribute offset 0x3A0 (ViewportMask) is not valid for stage Fragment."}},
        {"fragment viewport mask through IPA", kFragment, Ipa({.offset = 0x3A0}), "R0 = Copy 0\n",
         {"Attribute offset 0x3A0 (ViewportMask) is not valid for stage Fragment."}},
        {"fragment layer", kFragment, Ald({.offset = 0x64}), "%0 = Load.Input 19\nR0 = Copy %0\n"},
    });
}

// Covers who turns a scaled integer attribute into a float. When the host does not do it, the
// shader loads the integer and converts it, signed or unsigned according to the type of that
// attribute.
TEST(AttributeIr, ScaledVertexInputs) {
    Config scaled = kVertex;
    scaled.ScaledFormatsAsFloat = false;
    // The types are indexed by user attribute, so offset 0x80 is read as signed, and 0x94, which
    // lies in attribute 1, as unsigned.
    scaled.State.AttributeTypes[0] = AttributeType::Sscaled;
    scaled.State.AttributeTypes[1] = AttributeType::Uscaled;
    Config asFloat = scaled;
    asFloat.ScaledFormatsAsFloat = true;
    // This copy differs from asFloat only in VtgAsCompute, so the conversion that returns in its
    // row can come from nothing else.
    Config compute = asFloat;
    compute.VtgAsCompute = true;
    ExpectGoldens({
        {"signed scaled", scaled, Ald({.offset = 0x80}), "%0 = Load.Input 37, 0, 0\n%1 = ConvertS32ToFP32 %0\nR0 = Copy %1\n"},
        {"unsigned scaled", scaled, Ald({.offset = 0x94}),
         "%0 = Load.Input 37, 1, 1\n%1 = ConvertU32ToFP32 %0\nR0 = Copy %1\n"},
        {"a vertex register skips the conversion", scaled, Ald({.offset = 0x80, .srcB = 3}),
         "%0 = Load.Input 37, 0, 0\nR0 = Copy %0\n"},
        {"scaled formats read as float by the host", asFloat, Ald({.offset = 0x80}), "%0 = Load.Input 37, 0, 0\nR0 = Copy %0\n"},
        {"but not when the vertex stage runs as compute", compute, Ald({.offset = 0x80}),
         "%0 = Load.Input 37, 0, 0\n%1 = ConvertS32ToFP32 %0\nR0 = Copy %1\n"},
    });
}

TEST(AttributeIr, AttributeStores) {
    Config nextReadsOne = kVertex;
    nextReadsOne.NextUsesKnown = true;
    // Bit n stands for user attribute n, so attribute 1 is the only one marked as read. A store to
    // 0x80 is then dropped and one to 0x90 kept. The choice is made for the attribute as a whole,
    // with no regard to single components.
    nextReadsOne.NextStageInputAttributes = 1 << 1;
    // Tessellation control outputs are arrays over the vertices of the patch, so a store puts the
    // invocation id first, except for per-patch outputs, which exist once. Stores treat the end of
    // the register file differently from loads: from R254 they write R254, then a 0 for RZ, and
    // stop there, so the other two components are not stored. In the indexed row the address is
    // computed before the invocation id is loaded.
    ExpectGoldens({
        {"vertex clip distance", kVertex, Ast({.offset = 0x2C4}), "Store.Output 5, 1, R0\n"},
        {"tessellation control position: invocation first", kTessControl, Ast({.offset = 0x70}),
         "%0 = Load.Input 18\nStore.Output 23, %0, 0, R0\n"},
        {"per-patch outer level: no invocation", kTessControl, Ast({.offset = 0x4, .p = true}),
         "Store.OutputPerPatch 33, 1, R0\n"},
        {"fragment shaders write no position", kFragment, Ast({.offset = 0x70}), "",
         {"Attribute offset 0x70 (Position) is not valid for stage Fragment."}},
        {"four elements from R254: R254, then 0 for RZ", kVertex, Ast({.dest = 254, .offset = 0x80, .alSize = 3}),
         "Store.Output 37, 0, 0, R254\nStore.Output 37, 0, 1, 0\n"},
        {"the next stage does not read attribute 0: nothing is stored", nextReadsOne, Ast({.offset = 0x80, .alSize = 3}),
         ""},
        {"it reads attribute 1: all four", nextReadsOne, Ast({.offset = 0x90, .alSize = 3}),
         "Store.Output 37, 1, 0, R0\nStore.Output 37, 1, 1, R1\nStore.Output 37, 1, 2, R2\n"
         "Store.Output 37, 1, 3, R3\n"},
        {"indexed tessellation control store: a fresh invocation load", kTessControl,
         Ast({.dest = 5, .offset = 0, .srcA = 1}),
         "%0 = Add R1, -128\n%1 = ShiftRightU32 %0, 4\n%2 = ShiftRightU32 %0, 2\n%3 = BitwiseAnd %2, 3\n"
         "%4 = Load.Input 18\nStore.Output 37, %4, %1, %3, R5\n"},
    });
}

TEST(AttributeIr, Interpolation) {
    Config perspective = kFragment;
    // The list is indexed by user attribute. Offset 0x94 falls in attribute 1 and is multiplied by
    // w, while 0x84 falls in attribute 0 and is copied as loaded.
    perspective.Imap = {Graphics::Shader::Translation::ImapPixelType(0x1),
                        Graphics::Shader::Translation::ImapPixelType(0x8)}; // attribute 1: Y perspective
    Config freeFour = kFragment;
    // Attributes 1 to 3 are taken by the shader itself, so the front diffuse colour at 0x280 has
    // to land on location 4, where it cannot collide with them.
    freeFour.OwnInputAttributes = 0b1110; // free attributes are 0, 4, 5, ...: slot 1 is attribute 4
    Config yNegate = kFragment;
    // Only y is affected: it is first divided by the render scale, then subtracted from a constant
    // buffer value. With 720 in the buffer and a scaled y of 100 the result is 620.
    yNegate.State.YNegate = true;
    // The steps have a fixed order: load, correct for scale or w, multiply by Rb, clamp, copy.
    // 0x3f800000 is the bit pattern of 1.0, seen both as a constant colour and as the upper clamp
    // limit. The indexed row multiplies by w without any Imap entry asking for it, as the
    // attribute it reaches is known only when the shader runs.
    ExpectGoldens({
        {"front diffuse moves to a free user attribute and ignores the multiply", freeFour,
         Ipa({.offset = 0x280, .ipaOp = 1}), "%0 = Load.Input 37, 4, 0\nR0 = Copy %0\n"},
        {"back diffuse w is 1.0", kFragment, Ipa({.offset = 0x2AC}), "R0 = Copy 0x3f800000\n"},
        {"back diffuse y is 0", kFragment, Ipa({.offset = 0x2A4}), "R0 = Copy 0\n"},
        {"position y over the render scale, times Rb", kFragment, Ipa({.offset = 0x74, .ipaOp = 1}),
         "%0 = Load.Input 9, 1\n%1 = Load.ConstantBuffer 0, 5, 0\n%2 = Divide.FP32 %0, %1\n"
         "%3 = Multiply.FP32 %2, R2\nR0 = Copy %3\n"},
        {"flipped y on Vulkan", yNegate, Ipa({.offset = 0x74}),
         "%0 = Load.Input 9, 1\n%1 = Load.ConstantBuffer 0, 5, 0\n%2 = Divide.FP32 %0, %1\n"
         "%3 = Load.ConstantBuffer 0, 3, 1\n%4 = Subtract.FP32 %3, %2\nR0 = Copy %4\n"},
        {"x is not flipped", yNegate, Ipa({.offset = 0x70}),
         "%0 = Load.Input 9, 0\n%1 = Load.ConstantBuffer 0, 5, 0\n%2 = Divide.FP32 %0, %1\nR0 = Copy %2\n"},
        {"perspective user attribute is multiplied by w", perspective, Ipa({.offset = 0x94, .sat = true}),
         "%0 = Load.Input 37, 1, 1\n%1 = Load.Input 9, 3\n%2 = Multiply.FP32 %0, %1\n"
         "%3 = Clamp.FP32 %2, 0, 0x3f800000\nR0 = Copy %3\n"},
        {"constant user attribute is not", perspective, Ipa({.offset = 0x84}), "%0 = Load.Input 37, 0, 1\nR0 = Copy %0\n"},
        {"indexed form", kFragment, Ipa({.offset = 0, .srcA = 1, .idx = true}),
         "%0 = Add R1, -128\n%1 = ShiftRightU32 %0, 4\n%2 = ShiftRightU32 %0, 2\n%3 = BitwiseAnd %2, 3\n"
         "%4 = Load.Input 37, %1, %3\n%5 = Load.Input 9, 3\n%6 = Multiply.FP32 %4, %5\nR0 = Copy %6\n"},
    });
}

TEST(AttributeIr, AddressArithmeticAndVertexEmission) {
    ExpectGoldens({
        {"al2p", kGeometry, Asm::Encode("Al2p", {{"Dest", 0}, {"SrcA", 1}, {"Imm11", 0x70}}),
         "%0 = Add R1, 112\nR0 = Copy %0\n"},
        {"isberd", kGeometry, Asm::Encode("Isberd", {{"Dest", 0}, {"SrcA", 1}}), "R0 = Copy R1\n"},
        {"out with both bits: emit, then end the primitive", kGeometry, Asm::Encode("OutR", {{"OutType", 3}}),
         "EmitVertex\nEndPrimitive\n"},
        {"out cut only", kGeometry, Asm::Encode("OutI", {{"OutType", 2}}), "EndPrimitive\n"},
        {"out with neither bit", kGeometry, Asm::Encode("OutC", {{"OutType", 0}}), ""},
    });
}

TEST(AttributeIr, GeometryEmitRestoresThePosition) {
    // With the viewport transform disabled the untransformed x and y are saved before the vertex
    // is emitted and stored back after it.
    Config config = kGeometry;
    // SPIR-V leaves outputs undefined once a vertex is emitted, so a shader that sets its position
    // once for several vertices relies on the stores that follow the emission.
    config.State.ViewportTransformDisabled = true;
    Emission emission(config);
    emission.Emit(Asm::Encode("OutR", {{"OutType", 3}}));
    std::string text = emission.Text();
    // Both components are loaded and copied into locals before anything changes the position, so
    // %1 and %3 still hold the untransformed values later on.
    const std::string saved = "%0 = Load.Output 23, 0\n%1 = Copy %0\n%2 = Load.Output 23, 1\n%3 = Copy %2\n";
    // Only the start and the end of the text are pinned. What lies between the saved values and
    // EmitVertex is left open, so a change there does not break this test.
    EXPECT_EQ(text.substr(0, saved.size()), saved) << text;
    size_t emit = text.find("EmitVertex\n");
    // The search must succeed before the next line, as substr throws when it is given npos.
    ASSERT_NE(emit, std::string::npos) << text;
    // The restore has to come right after the emission and before the primitive ends, and it must
    // store the saved copies %1 and %3.
    EXPECT_EQ(text.substr(emit), "EmitVertex\nStore.Output 23, 0, %1\nStore.Output 23, 1, %3\nEndPrimitive\n");
}

// Runs the emitted IR instead of comparing its text, so it checks the address arithmetic by its
// results.
TEST(AttributeValues, IndexedLoadsReadTheAddressedComponents) {
    Machine m;
    // The IR subtracts 0x80, leaving 0x18: shifted right by 4 that is vector 1, and shifted right
    // by 2 and masked with 3 it is component 2. The next elements are at 0x9C and 0xA0, and the
    // last one carries into vector 2, component 0.
    m.Gpr[1] = 0x98; // user attribute 1, component 2
    // The keys are spelled as CellKey prints them, in hexadecimal, so 0x25 is variable 37,
    // UserDefined. A cell that was not set reads as 0, so a wrong address cannot pass for one of
    // these values.
    m.Cells["Input [0x25, 0x1, 0x2]"] = 11;
    m.Cells["Input [0x25, 0x1, 0x3]"] = 12;
    m.Cells["Input [0x25, 0x2, 0x0]"] = 13;
    // An alSize of 2 loads three registers, R4 to R6, which keeps the results clear of the address
    // in R1.
    EmitAndRun(Ald({.dest = 4, .offset = 0, .srcA = 1, .alSize = 2}), m, kVertex);
    EXPECT_EQ(m.R(4), 11u);
    EXPECT_EQ(m.R(5), 12u);
    EXPECT_EQ(m.R(6), 13u);
}

} // namespace
} // namespace Kestrov::EmitFloat
