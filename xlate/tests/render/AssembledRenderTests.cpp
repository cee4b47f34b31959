// Assembled graphics shaders in the shape of compiled code, for what the corpus's renderable cases
// lack: discard, several render targets of float, signed and unsigned integer types, flat and
// screen-linear inputs, depth output, early fragment tests with a storage buffer written per
// fragment, point coordinates and the primitive id, and a vertex shader that writes the point
// size and clip distances. Each is translated by either back end (the SPIR-V one through the
// program, the GLSL one in process, its text compiled by glslangValidator) and rendered beside the
// GLSL that says what it computes.
#include "common/Asm.h"
#include "common/BackEnds.h"
#include "common/CorpusRun.h"
#include "common/GraphicsRun.h"
#include "common/SpirvVal.h"
#include "common/VkGraphics.h"
#include "RenderKit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Kestrov::Test::Asm;
using namespace Kestrov::Testing;
using namespace RenderTests;

constexpr int RZ = 255;
constexpr int PT = 7;

// Attribute offsets.
constexpr int PointSize = 0x6C;
constexpr int Position = 0x70;
constexpr int FragCoordX = 0x70;
constexpr int FragCoordY = 0x74;
constexpr int FragCoordZ = 0x78;
constexpr int FragCoordW = 0x7C;
constexpr int ClipDistance0 = 0x2C0;
constexpr int PrimitiveId = 0x060;
constexpr int PointCoordX = 0x2E0;
constexpr int PointCoordY = 0x2E4;
constexpr int ViewportMask = 0x3A0;
constexpr int Attribute(int location) {
    return 0x80 + 16 * location;
}

// Interpolation of a fragment input, per component (two bits each) in the program header.
constexpr uint8_t Perspective4 = 0xAA;
constexpr uint8_t Constant1 = 0x01;
constexpr uint8_t Constant2 = 0x05;
constexpr uint8_t ScreenLinear2 = 0x0F;

// The 80-byte program header as the compiler writes it: type (1 for the vertex-pipeline stages, 2
// for fragment shaders), version 3, the stage, the render-target and kill flags, the fragment
// inputs' interpolation (one byte per input) and the fragment outputs (four bits per target, and
// depth).
struct Header {
    int Stage = 1; // 1 vertex, 5 fragment
    bool KillsPixels = false;
    std::array<uint8_t, 32> Imap{};
    uint32_t OmapTargets = 0;
    bool OmapDepth = false;

    std::vector<uint8_t> Bytes() const {
        std::array<uint32_t, 20> w{};
        bool fragment = Stage == 5;
        w[0] = (fragment ? 2u : 1u) | 3u << 5 | uint32_t(Stage) << 10 | (fragment ? 1u << 14 : 0u) |
               (KillsPixels ? 1u << 15 : 0u) | 3u << 17;
        w[4] = 0x000FF000;
        for (size_t i = 0; i < Imap.size(); i++) w[6 + i / 4] |= uint32_t(Imap[i]) << (8 * (i % 4));
        w[18] = OmapTargets;
        w[19] = OmapDepth ? 2u : 0u;
        std::vector<uint8_t> bytes(80);
        std::memcpy(bytes.data(), w.data(), bytes.size());
        return bytes;
    }
};

// IPA forms: pass the value (screen-linear and system values), multiply by a register (the
// perspective inputs, by 1 / the fragment w), or take the provoking vertex's value (flat).
void IpaPass(Asm& a, int dest, int attribute) {
    a.Op("Ipa", {{"Dest", dest}, {"SrcA", RZ}, {"SrcB", RZ}, {"SrcC", RZ}, {"Imm10", attribute}, {"IpaOp", 0}});
}
void IpaMultiply(Asm& a, int dest, int attribute, int factor) {
    a.Op("Ipa", {{"Dest", dest}, {"SrcA", RZ}, {"SrcB", factor}, {"SrcC", RZ}, {"Imm10", attribute}, {"IpaOp", 1}});
}
void IpaConstant(Asm& a, int dest, int attribute) {
    a.Op("Ipa", {{"Dest", dest}, {"SrcA", RZ}, {"SrcB", RZ}, {"SrcC", RZ}, {"Imm10", attribute}, {"IpaOp", 2}});
}
// Rw = the clip-space w of the fragment (1 / gl_FragCoord.w), as compiled code starts.
void FragmentW(Asm& a, int dest) {
    IpaPass(a, dest, FragCoordW);
    a.Op("Mufu", {{"Dest", dest}, {"SrcA", dest}, {"MufuOp", 4}});
}
uint32_t Imm20(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    if ((bits & 0xFFF) != 0) throw std::invalid_argument("the value needs more than 20 bits");
    return bits >> 12;
}

struct AssembledCase {
    std::string Name;
    GraphicsStage Stage = GraphicsStage::Fragment;
    Header Head;
    std::function<void(Asm&)> Code;
    nlohmann::json Job; // members beyond key, stage and c1
    RenderCase Render;  // the GLSL and the scene
    // The same GLSL without the feature under test, which must render otherwise: the case sees it.
    std::string WithoutFeature;
};

std::vector<AssembledCase> Cases() {
    std::vector<AssembledCase> cases;
    {
        AssembledCase c;
        c.Name = "FsDiscardTargets";
        c.Head.Stage = 5;
        c.Head.KillsPixels = true;
        c.Head.Imap[0] = Perspective4;
        c.Head.Imap[1] = Constant2;
        c.Head.Imap[2] = ScreenLinear2;
        c.Head.OmapTargets = 0xFFF;
        c.Job["fout"] = {{"1", "sint"}, {"2", "uint"}};
        c.Code = [](Asm& a) {
            FragmentW(a, 12);
            for (int k = 0; k < 4; k++) IpaMultiply(a, k, Attribute(0) + 4 * k, 12);
            // discard where vA.x < 0
            a.Op("FsetpR", {{"SrcA", 0}, {"SrcB", RZ}, {"FComp", 1}, {"SrcPred", PT}, {"DestPred", 0}, {"DestPredInv", PT}})
                .Op("Kil", {{"Dest", 0xF}, {"Pred", 0}});
            IpaConstant(a, 4, Attribute(1));
            IpaConstant(a, 5, Attribute(1) + 4);
            a.Op("IaddR", {{"Dest", 6}, {"SrcA", 4}, {"SrcB", 5}})
                .Op("LopR", {{"Dest", 7}, {"SrcA", 4}, {"SrcB", 5}, {"LogicOp", 2}, {"DestPred", PT}});
            IpaPass(a, 13, Attribute(2));
            IpaPass(a, 14, Attribute(2) + 4);
            a.Op("FmulI", {{"Dest", 13}, {"SrcA", 13}, {"Imm20", Imm20(1000.0f)}})
                .Op("FmulI", {{"Dest", 14}, {"SrcA", 14}, {"Imm20", Imm20(1000.0f)}})
                .Op("F2iR", {{"Dest", 8}, {"SrcB", 13}, {"SrcFmt", 2}, {"IDstFmt", 2}, {"RoundMode", 3}, {"AbsB", 1}})
                .Op("F2iR", {{"Dest", 9}, {"SrcB", 14}, {"SrcFmt", 2}, {"IDstFmt", 2}, {"RoundMode", 3}, {"AbsB", 1}})
                .Op("Mov32i", {{"Dest", 10}, {"Imm32", 0xDEADBEEF}, {"SrcA", 0xF0}})
                .Op("MovR", {{"Dest", 11}, {"SrcB", 4}, {"SrcA", 0xF0}})
                .Op("Exit");
        };
        c.Render.Source = R"(#version 450
layout(location = 0) in vec4 vA;
layout(location = 1) flat in ivec2 vB;
layout(location = 2) noperspective in vec2 vC;
layout(location = 0) out vec4 oColor;
layout(location = 1) out ivec4 oInts;
layout(location = 2) out uvec4 oUints;
void main() {
    if (vA.x < 0.0)
        discard;
    oColor = vA;
    oInts = ivec4(vB, vB.x + vB.y, vB.x ^ vB.y);
    oUints = uvec4(uint(abs(vC.x * 1000.0)), uint(abs(vC.y * 1000.0)), 0xDEADBEEFu, uint(vB.x));
}
)";
        cases.push_back(std::move(c));
    }
    {
        AssembledCase c;
        c.Name = "FsDepthOutput";
        c.Head.Stage = 5;
        c.Head.Imap[0] = Constant1;
        c.Head.OmapTargets = 0xF;
        c.Head.OmapDepth = true;
        c.Code = [](Asm& a) {
            IpaPass(a, 0, FragCoordX);
            IpaPass(a, 1, FragCoordY);
            IpaPass(a, 2, FragCoordZ);
            IpaConstant(a, 3, Attribute(0));
            // The depth register follows the colour registers of the written components, plus one.
            a.Op("FmulI", {{"Dest", 4}, {"SrcA", 2}, {"Imm20", Imm20(0.5f)}})
                .Op("FmulI", {{"Dest", 5}, {"SrcA", 3}, {"Imm20", Imm20(0.25f)}})
                .Op("FaddR", {{"Dest", 5}, {"SrcA", 4}, {"SrcB", 5}, {"Sat", 1}})
                .Op("Exit");
        };
        c.Render.Source = R"(#version 450
layout(location = 0) flat in float vF;
layout(location = 0) out vec4 o;
void main() {
    o = vec4(gl_FragCoord.xyz, vF);
    gl_FragDepth = clamp(gl_FragCoord.z * 0.5 + vF * 0.25, 0.0, 1.0);
}
)";
        c.WithoutFeature = R"(#version 450
layout(location = 0) flat in float vF;
layout(location = 0) out vec4 o;
void main() {
    o = vec4(gl_FragCoord.xyz, vF);
    gl_FragDepth = gl_FragCoord.z;
}
)";
        cases.push_back(std::move(c));
    }
    {
        AssembledCase c;
        c.Name = "FsEarlyFragmentTests";
        c.Head.Stage = 5;
        c.Head.Imap[0] = Perspective4;
        c.Head.OmapTargets = 0xF;
        c.Job["early_fragment_tests"] = true;
        // Storage buffer 0 of the fragment stage: its address and size in constant buffer 0 at
        // 0x690 + 0xA0.
        constexpr int StorageRecordWord = (0x690 + 0xA0) / 4;
        c.Code = [](Asm& a) {
            FragmentW(a, 12);
            IpaPass(a, 8, FragCoordX);
            IpaPass(a, 9, FragCoordY);
            a.Op("F2iR", {{"Dest", 8}, {"SrcB", 8}, {"SrcFmt", 2}, {"IDstFmt", 2}, {"RoundMode", 3}})
                .Op("F2iR", {{"Dest", 9}, {"SrcB", 9}, {"SrcFmt", 2}, {"IDstFmt", 2}, {"RoundMode", 3}})
                .Op("IscaddR", {{"Dest", 10}, {"SrcA", 9}, {"SrcB", 8}, {"Shift", 5}})
                .Op("ShlI", {{"Dest", 10}, {"SrcA", 10}, {"Imm20", 2}})
                .Op("IaddC", {{"Dest", 14}, {"SrcA", 10}, {"CbufSlot", 0}, {"CbufOffset", StorageRecordWord}, {"WriteCC", 1}})
                .Op("IaddC", {{"Dest", 15}, {"SrcA", RZ}, {"CbufSlot", 0}, {"CbufOffset", StorageRecordWord + 1}, {"X", 1}})
                .Op("Mov32i", {{"Dest", 11}, {"Imm32", 1}, {"SrcA", 0xF0}})
                .Op("Stg", {{"Dest", 11}, {"SrcA", 14}, {"E", 1}, {"LsSize", 4}});
            for (int k = 0; k < 4; k++) IpaMultiply(a, k, Attribute(0) + 4 * k, 12);
            a.Op("Exit");
        };
        const char* body = R"(layout(std430, binding = 0) buffer Marks { uint m[]; } marks;
layout(location = 0) in vec4 vA;
layout(location = 0) out vec4 o;
void main() {
    uvec2 p = uvec2(gl_FragCoord.xy);
    marks.m[p.y * 32u + p.x] = 1u;
    o = vA;
}
)";
        c.Render.Source = std::string("#version 450\nlayout(early_fragment_tests) in;\n") + body;
        c.WithoutFeature = std::string("#version 450\n") + body;
        // Half the target's depth is nearer than the triangles: only fragments that pass the test
        // before the shader runs mark their pixel.
        c.Render.Depth = DepthTarget{0.5f, VK_COMPARE_OP_LESS, true};
        c.Render.Buffers.push_back(Storage(0, Block(32 * 32 * 4), true));
        cases.push_back(std::move(c));
    }
    {
        AssembledCase c;
        c.Name = "FsPointCoordPrimitiveId";
        c.Head.Stage = 5;
        c.Head.OmapTargets = 0xF;
        c.Code = [](Asm& a) {
            IpaPass(a, 0, PointCoordX);
            IpaPass(a, 1, PointCoordY);
            IpaPass(a, 4, PrimitiveId);
            a.Op("I2fR", {{"Dest", 2}, {"SrcB", 4}, {"ISrcFmt", 6}, {"DstFmt", 2}})
                .Op("Mov32i", {{"Dest", 3}, {"Imm32", 0x3F800000}, {"SrcA", 0xF0}})
                .Op("Exit");
        };
        c.Render.Source = R"(#version 450
layout(location = 0) out vec4 o;
void main() {
    o = vec4(gl_PointCoord, float(gl_PrimitiveID), 1.0);
}
)";
        c.Render.Topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        cases.push_back(std::move(c));
    }
    {
        // The viewport mask is no fragment input (its built-in is an output of the stages before):
        // a fragment shader's reads of it, through IPA and through ALD, give 0.
        AssembledCase c;
        c.Name = "FsViewportMaskReadsZero";
        c.Head.Stage = 5;
        c.Head.OmapTargets = 0xF;
        c.Code = [](Asm& a) {
            IpaPass(a, 4, ViewportMask);
            a.Op("Ald", {{"Dest", 5}, {"SrcA", RZ}, {"SrcB", RZ}, {"Imm11", ViewportMask}})
                .Op("I2fR", {{"Dest", 0}, {"SrcB", 4}, {"ISrcFmt", 6}, {"DstFmt", 2}})
                .Op("I2fR", {{"Dest", 1}, {"SrcB", 5}, {"ISrcFmt", 6}, {"DstFmt", 2}})
                .Op("Mov32i", {{"Dest", 2}, {"Imm32", 0x3F000000}, {"SrcA", 0xF0}})
                .Op("Mov32i", {{"Dest", 3}, {"Imm32", 0x3F800000}, {"SrcA", 0xF0}})
                .Op("Exit");
        };
        c.Render.Source = R"(#version 450
layout(location = 0) out vec4 o;
void main() {
    o = vec4(0.0, 0.0, 0.5, 1.0);
}
)";
        cases.push_back(std::move(c));
    }
    {
        // An indexed ALD whose index register is among its destinations: the machine reads the
        // index once, so each element comes from the attribute the index names, not from the
        // bits that the elements before it loaded into the register.
        AssembledCase c;
        c.Name = "VsIndexedLoadIntoItsIndexRegister";
        c.Stage = GraphicsStage::Vertex;
        c.Head.Stage = 1;
        c.Code = [](Asm& a) {
            a.Op("Ald", {{"Dest", 0}, {"SrcA", RZ}, {"SrcB", RZ}, {"Imm11", Attribute(0)}, {"AlSize", 3}})
                .Op("Mov32i", {{"Dest", 4}, {"Imm32", static_cast<uint32_t>(Attribute(1))}, {"SrcA", 0xF0}})
                .Op("Ald", {{"Dest", 4}, {"SrcA", 4}, {"SrcB", RZ}, {"Imm11", 0}, {"AlSize", 3}})
                .Op("Ast", {{"Dest", 0}, {"SrcA", RZ}, {"Imm11", Position}, {"AlSize", 3}})
                .Op("Ast", {{"Dest", 4}, {"SrcA", RZ}, {"Imm11", Attribute(0)}, {"AlSize", 3}})
                .Op("Exit");
        };
        c.Render.Source = R"(#version 450
layout(location = 0) in vec4 aPos;
layout(location = 1) in vec4 aData;
// An indexed load may reach every attribute: the translation declares them all.
layout(location = 2) in vec4 aUnused2;
layout(location = 3) in vec4 aUnused3;
layout(location = 4) in vec4 aUnused4;
layout(location = 5) in vec4 aUnused5;
layout(location = 6) in vec4 aUnused6;
layout(location = 7) in vec4 aUnused7;
layout(location = 8) in vec4 aUnused8;
layout(location = 9) in vec4 aUnused9;
layout(location = 10) in vec4 aUnused10;
layout(location = 11) in vec4 aUnused11;
layout(location = 12) in vec4 aUnused12;
layout(location = 13) in vec4 aUnused13;
layout(location = 14) in vec4 aUnused14;
layout(location = 15) in vec4 aUnused15;
layout(location = 0) out vec4 vData;
void main() {
    gl_Position = aPos;
    vData = aData;
}
)";
        cases.push_back(std::move(c));
    }
    for (VkPrimitiveTopology topology : {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_POINT_LIST}) {
        AssembledCase c;
        c.Name = topology == VK_PRIMITIVE_TOPOLOGY_POINT_LIST ? "VsPointSizeClipPoints" : "VsPointSizeClipTriangles";
        c.Stage = GraphicsStage::Vertex;
        c.Head.Stage = 1;
        c.Code = [](Asm& a) {
            a.Op("Ald", {{"Dest", 0}, {"SrcA", RZ}, {"SrcB", RZ}, {"Imm11", Attribute(0)}, {"AlSize", 3}})
                .Op("Ald", {{"Dest", 4}, {"SrcA", RZ}, {"SrcB", RZ}, {"Imm11", Attribute(1)}, {"AlSize", 3}})
                .Op("Ast", {{"Dest", 0}, {"SrcA", RZ}, {"Imm11", Position}, {"AlSize", 3}})
                // gl_PointSize = |aData.x| * 8 + 1
                .Op("FaddR", {{"Dest", 8}, {"SrcA", 4}, {"SrcB", RZ}, {"AbsA", 1}})
                .Op("FmulI", {{"Dest", 8}, {"SrcA", 8}, {"Imm20", Imm20(8.0f)}})
                .Op("FaddI", {{"Dest", 8}, {"SrcA", 8}, {"Imm20", Imm20(1.0f)}})
                .Op("Ast", {{"Dest", 8}, {"SrcA", RZ}, {"Imm11", PointSize}, {"AlSize", 0}})
                // gl_ClipDistance[0] = aPos.x + aPos.y * 0.5, [1] = aData.y
                .Op("FmulI", {{"Dest", 9}, {"SrcA", 1}, {"Imm20", Imm20(0.5f)}})
                .Op("FaddR", {{"Dest", 9}, {"SrcA", 0}, {"SrcB", 9}})
                .Op("MovR", {{"Dest", 10}, {"SrcB", 5}, {"SrcA", 0xF0}})
                .Op("Ast", {{"Dest", 9}, {"SrcA", RZ}, {"Imm11", ClipDistance0}, {"AlSize", 1}})
                .Op("Ast", {{"Dest", 4}, {"SrcA", RZ}, {"Imm11", Attribute(0)}, {"AlSize", 3}})
                .Op("Exit");
        };
        c.Render.Source = R"(#version 450
layout(location = 0) in vec4 aPos;
layout(location = 1) in vec4 aData;
out gl_PerVertex {
    vec4 gl_Position;
    float gl_PointSize;
    float gl_ClipDistance[2];
};
layout(location = 0) out vec4 vData;
void main() {
    gl_Position = aPos;
    gl_PointSize = abs(aData.x) * 8.0 + 1.0;
    gl_ClipDistance[0] = aPos.x + aPos.y * 0.5;
    gl_ClipDistance[1] = aData.y;
    vData = aData;
}
)";
        c.Render.Topology = topology;
        cases.push_back(std::move(c));
    }
    for (AssembledCase& c : cases) {
        c.Render.Name = c.Name;
        c.Render.Stage = c.Stage;
    }
    return cases;
}

AssembledCase FindCase(const std::string& name) {
    for (AssembledCase& c : Cases()) {
        if (c.Name == name) return c;
    }
    throw std::invalid_argument("no assembled case " + name);
}

std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    for (const AssembledCase& c : Cases()) names.push_back(c.Name);
    return names;
}

class AssembledRenderTest : public ::testing::TestWithParam<FromBackEnd> {};

TEST_P(AssembledRenderTest, RendersLikeItsGlsl) {
    AssembledCase c = FindCase(GetParam().Name);
    const BackEnd back = GetParam().Back;
    Asm code;
    c.Code(code);
    std::vector<uint8_t> bytes = c.Head.Bytes();
    std::vector<uint8_t> body = code.Bytes();
    bytes.insert(bytes.end(), body.begin(), body.end());
    nlohmann::json job = ForRender(c.Job, GetParam());
    job["key"] = c.Name;
    job["stage"] = StageName(c.Stage);
    job["c1"] = "";

    BackEndOutcome translation = TranslateGraphicsJob(back, XLATE_BINARY, job, bytes, c.Stage);
    ASSERT_TRUE(translation.Outcome.Success) << translation.Outcome.Error << "\n" << translation.CompileError;
    const Translated& translated = *translation.Outcome.Success;
    ASSERT_TRUE(IsValidSpirv(translated.Module));

    KESTROV_VK_GRAPHICS_OR_SKIP(runner);
    std::vector<std::string> problems = RenderAndCompare(*runner, c.Render, translated);
    std::string lines;
    for (const std::string& line : problems) lines += "\n  " + line;
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(GetParam()) << ":" << lines
                                  << (translation.Glsl.empty() ? "" : "\nthe generated GLSL:\n" + translation.Glsl);
    // The scene tests the feature whichever back end translated it: checked once.
    if (!c.WithoutFeature.empty() && back == BackEnd::Spirv) {
        EXPECT_FALSE(CompareGlslSpellings(*runner, c.Render, c.WithoutFeature).empty())
            << c.Name << ": the scene renders alike without the feature under test, so it does not test it";
    }
}

INSTANTIATE_TEST_SUITE_P(Assembled, AssembledRenderTest, ::testing::ValuesIn(FromBothBackEnds(CaseNames())),
                         FromBackEndName);

} // namespace
