// Graphics-stage modules: interface variables, per-vertex blocks, capabilities, extensions and
// execution modes, each module checked by the validator.
#include "ProgramBuilder.h"

#include "common/SpirvVal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace SpirvTests {
namespace {

namespace Spec = spv;
using Kestrov::Testing::IsValidSpirv;
using Kestrov::Testing::SpirvInstructions;
using Sh::ShaderStage;

// The declarations the tests compare, in module order. Repeats are kept, so a capability declared
// twice shows up as a count of 2.
struct ModuleFacts {
    std::vector<uint32_t> Capabilities;
    std::vector<std::string> Extensions;
    std::vector<uint32_t> ExecutionModes;
    // Stays at ~0u when the module has no entry point, which matches no real execution model.
    uint32_t ExecutionModel = ~0u;
};

// SPIR-V packs a string four characters to a word, low byte first, and ends it with a zero byte.
// "SPV_" is the word 0x5F565053. If no zero byte follows, the text runs to the end of the
// instruction.
std::string StringAt(const std::vector<uint32_t>& words, size_t first) {
    std::string text;
    for (size_t i = first; i < words.size(); i++) {
        for (int shift = 0; shift < 32; shift += 8) {
            char c = static_cast<char>((words[i] >> shift) & 0xFF);
            if (c == 0) return text;
            text += c;
        }
    }
    return text;
}

ModuleFacts FactsOf(const std::vector<uint8_t>& module) {
    ModuleFacts facts;
    for (const auto& words : SpirvInstructions(module)) {
        // The low half of an instruction's first word is the opcode; the high half is its word
        // count.
        auto op = static_cast<Spec::Op>(words[0] & 0xFFFF);
        if (op == Spec::Op::OpCapability) facts.Capabilities.push_back(words[1]);
        if (op == Spec::Op::OpExtension) facts.Extensions.push_back(StringAt(words, 1));
        // Word 1 is the entry point's id and word 2 the mode. Operands after that, such as the
        // number of output vertices, are dropped, so the tests check which modes are declared and
        // not their values.
        if (op == Spec::Op::OpExecutionMode) facts.ExecutionModes.push_back(words[2]);
        if (op == Spec::Op::OpEntryPoint) facts.ExecutionModel = words[1];
    }
    return facts;
}

// Cap and Mode turn the enums into plain words, the form in which FactsOf collects them.
uint32_t Cap(Spec::Capability capability) {
    return static_cast<uint32_t>(capability);
}
uint32_t Mode(Spec::ExecutionMode mode) {
    return static_cast<uint32_t>(mode);
}

// T is deduced from both arguments, so a caller that counts extensions must pass a std::string; a
// bare literal would not compile.
template <typename T>
int CountOf(const std::vector<T>& items, const T& item) {
    return static_cast<int>(std::count(items.begin(), items.end(), item));
}

// Adds the definition to the program's IO set and returns the selector operand of its variable.
Ast::AstOperand* Io(ProgramBuilder& b, StorageKind kind, IoVariable variable, int location = 0) {
    // The location goes into the definition only; the returned operand holds just the variable.
    // For a user-defined variable the caller must repeat the same location as the next source of
    // the load or store.
    b.info.IoDefinitions.Add(Ast::IoDefinition(kind, variable, location, 0));
    return b.Const(static_cast<int>(variable));
}

TEST(Stages, VertexShaderOutputsAndCapabilities) {
    Sh::GpuGraphicsState state;
    ProgramBuilder b(ShaderStage::Vertex, state);
    Ast::StructuredFunction* main = b.AddFunction();
    Ast::AstOperation* instance = b.Load(StorageKind::Input, {Io(b, StorageKind::Input, IoVariable::InstanceIndex)});
    Ast::AstOperation* vertex = b.Load(StorageKind::Input, {Io(b, StorageKind::Input, IoVariable::VertexIndex)});
    // The instance index is an integer while the outputs it feeds are floats, so it is converted
    // once and the node is shared by three stores.
    Ast::AstOperation* asFloat = b.Op(Instruction::ConvertS32ToFP32, {instance});
    // The number of sources depends on the variable. PointSize takes the selector and the value;
    // Position adds a component and ClipDistance an element index. The user-defined output adds a
    // location and a component, here 2 and 1, and that 2 matches the one given to Io.
    ProgramBuilder::Fill(
        main->MainBlock,
        {b.Store(StorageKind::Output, {Io(b, StorageKind::Output, IoVariable::Position), b.Const(1), asFloat}),
         b.Store(StorageKind::Output, {Io(b, StorageKind::Output, IoVariable::PointSize), b.ConstF(2.0f)}),
         b.Store(StorageKind::Output, {Io(b, StorageKind::Output, IoVariable::ClipDistance), b.Const(3), asFloat}),
         b.Store(StorageKind::Output,
                 {Io(b, StorageKind::Output, IoVariable::UserDefined, 2), b.Const(2), b.Const(1), asFloat}),
         b.Store(StorageKind::Output, {Io(b, StorageKind::Output, IoVariable::Layer), vertex}),
         b.Store(StorageKind::Output, {Io(b, StorageKind::Output, IoVariable::ViewportIndex), vertex})});

    std::vector<uint8_t> module = b.Generate();
    // An assertion, because the facts below mean nothing if the module is invalid.
    ASSERT_TRUE(IsValidSpirv(module));
    ModuleFacts facts = FactsOf(module);
    // These capabilities must open the module in exactly this order; what follows them is not
    // fixed by this list.
    std::vector<uint32_t> leading = {Cap(Spec::Capability::Shader),
                                     Cap(Spec::Capability::GroupNonUniformBallot),
                                     Cap(Spec::Capability::GroupNonUniformShuffle),
                                     Cap(Spec::Capability::GroupNonUniformShuffleRelative),
                                     Cap(Spec::Capability::GroupNonUniformVote),
                                     Cap(Spec::Capability::ImageBuffer),
                                     Cap(Spec::Capability::ImageGatherExtended),
                                     Cap(Spec::Capability::ImageQuery),
                                     Cap(Spec::Capability::SampledBuffer)};
    // std::equal takes no end for its second range, so a shorter capability list would be read
    // past its end without this check.
    ASSERT_GE(facts.Capabilities.size(), leading.size());
    EXPECT_TRUE(std::equal(leading.begin(), leading.end(), facts.Capabilities.begin()));
    EXPECT_EQ(CountOf(facts.Capabilities, Cap(Spec::Capability::DrawParameters)), 1);
    // Core SPIR-V lets a geometry shader write Layer and ViewportIndex, but a vertex shader needs
    // this extension. Both outputs are written here and it must still be declared once.
    EXPECT_EQ(CountOf(facts.Extensions, std::string("SPV_EXT_shader_viewport_index_layer")), 1);
    EXPECT_EQ(facts.ExecutionModel, static_cast<uint32_t>(Spec::ExecutionModel::Vertex));
    EXPECT_TRUE(facts.ExecutionModes.empty());
}

TEST(Stages, FragmentShaderInputsOutputsAndModes) {
    Sh::GpuGraphicsState state;
    // Both flags come back as execution modes in the list checked at the end.
    state.OriginUpperLeft = true;
    state.EarlyFragmentTests = true;
    ProgramBuilder b(ShaderStage::Fragment, state);
    Ast::StructuredFunction* main = b.AddFunction();
    Ast::AstOperation* primitive = b.Load(StorageKind::Input, {Io(b, StorageKind::Input, IoVariable::PrimitiveId)});
    Ast::AstOperation* viewport = b.Load(StorageKind::Input, {Io(b, StorageKind::Input, IoVariable::ViewportIndex)});
    Ast::AstOperation* x = b.Load(StorageKind::Input, {Io(b, StorageKind::Input, IoVariable::FragmentCoord), b.Const(0)});
    // User-defined input at location 1, component 3. The location appears twice, once for the
    // definition and once as a source.
    Ast::AstOperation* user =
        b.Load(StorageKind::Input, {Io(b, StorageKind::Input, IoVariable::UserDefined, 1), b.Const(1), b.Const(3)});
    // The plain Add works on integers; the one below carries the FP32 flag because its operands
    // are floats.
    Ast::AstOperation* sum = b.Op(Instruction::Add, {primitive, viewport});
    Ast::AstOperation* color = b.Op(Instruction::Add | Instruction::FP32, {x, user});
    // The discard runs when primitive id plus viewport index equals 7. This condition is the only
    // use of those two inputs, so without it the program would not read them.
    Ast::AstBlock* discard = ProgramBuilder::Fill(
        b.Block(Ast::AstBlockType::If, b.Op(Instruction::CompareEqual, {sum, b.Const(7)})),
        {b.Op(Instruction::Discard, {})});
    ProgramBuilder::Fill(
        main->MainBlock,
        {discard,
         b.Store(StorageKind::Output,
                 {Io(b, StorageKind::Output, IoVariable::FragmentOutputColor, 0), b.Const(0), b.Const(2), color}),
         b.Store(StorageKind::Output, {Io(b, StorageKind::Output, IoVariable::FragmentOutputDepth), x})});

    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    ModuleFacts facts = FactsOf(module);
    // Reading the primitive id takes Geometry; reading the viewport index takes MultiViewport.
    EXPECT_EQ(CountOf(facts.Capabilities, Cap(Spec::Capability::Geometry)), 1);
    EXPECT_EQ(CountOf(facts.Capabilities, Cap(Spec::Capability::MultiViewport)), 1);
    // Comparing the whole list also rules out extra modes and a different order. DepthReplacing is
    // there because the shader writes its depth; the other two come from the graphics state.
    EXPECT_EQ(facts.ExecutionModes,
              (std::vector<uint32_t>{Mode(Spec::ExecutionMode::OriginUpperLeft), Mode(Spec::ExecutionMode::DepthReplacing),
                                     Mode(Spec::ExecutionMode::EarlyFragmentTests)}));
}

// Interlock is an optional device feature: only a fragment shader with an interlock section may
// declare it, or every device without the feature must reject the module.
TEST(Stages, FragmentInterlockIsDeclaredOnlyWhereUsed) {
    for (bool interlock : {false, true}) {
        SCOPED_TRACE(interlock ? "with an interlock section" : "without one");
        // A new builder for each pass, or the IO definitions and the helper flag of one pass would
        // carry over into another. The host supports interlock in both passes, so only the shader
        // differs.
        ProgramBuilder b(ShaderStage::Fragment, Sh::GpuGraphicsState{});
        Ast::StructuredFunction* main = b.AddFunction();
        Ast::AstOperation* x = b.Load(StorageKind::Input, {Io(b, StorageKind::Input, IoVariable::FragmentCoord), b.Const(0)});
        Ast::AstOperation* store = b.Store(
            StorageKind::Output, {Io(b, StorageKind::Output, IoVariable::FragmentOutputColor, 0), b.Const(0), b.Const(0), x});
        if (interlock) {
            // The order matters: the colour store has to stand between begin and end to be inside
            // the section.
            ProgramBuilder::Fill(main->MainBlock,
                                 {b.Op(Instruction::FSIBegin, {}), store, b.Op(Instruction::FSIEnd, {})});
            // The builder does not derive this flag from the operations added above, so the test
            // has to set it by hand.
            b.info.UsedHelperFunctions |= Ast::UsedHelperFunctions::FSI;
        } else {
            ProgramBuilder::Fill(main->MainBlock, {store});
        }
        std::vector<uint8_t> module = b.Generate();
        ASSERT_TRUE(IsValidSpirv(module));
        ModuleFacts facts = FactsOf(module);
        // Capability, extension and execution mode go together: each is declared once with a
        // section and not at all without one.
        int expected = interlock ? 1 : 0;
        EXPECT_EQ(CountOf(facts.Capabilities, Cap(Spec::Capability::FragmentShaderPixelInterlockEXT)), expected);
        EXPECT_EQ(CountOf(facts.Extensions, std::string("SPV_EXT_fragment_shader_interlock")), expected);
        EXPECT_EQ(CountOf(facts.ExecutionModes, Mode(Spec::ExecutionMode::PixelInterlockOrderedEXT)), expected);
    }
}

TEST(Stages, GeometryShaderReadsVerticesAndWritesViewport) {
    Sh::GpuGraphicsState state;
    // Triangle input gives the shader three vertices, so the vertex indices 1 and 2 used below are
    // in range.
    state.Topology = Sh::InputTopology::Triangles;
    ProgramBuilder b(ShaderStage::Geometry, state, 1, Sh::OutputTopology::TriangleStrip, 3);
    Ast::StructuredFunction* main = b.AddFunction();
    Ast::AstOperand* position = Io(b, StorageKind::Input, IoVariable::Position);
    // A geometry input needs a vertex index right after the selector: this is vertex 1, component
    // 0. PointSize is a scalar, so its load from vertex 2 ends with the vertex index.
    Ast::AstOperation* x = b.Load(StorageKind::Input, {position, b.Const(1), b.Const(0)});
    Ast::AstOperation* size = b.Load(StorageKind::Input, {Io(b, StorageKind::Input, IoVariable::PointSize), b.Const(2)});
    // The outputs are written first because EmitVertex takes the values they hold at that moment;
    // EndPrimitive then closes the strip.
    ProgramBuilder::Fill(
        main->MainBlock,
        {b.Store(StorageKind::Output, {Io(b, StorageKind::Output, IoVariable::Position), b.Const(0), x}),
         b.Store(StorageKind::Output, {Io(b, StorageKind::Output, IoVariable::PointSize), size}),
         b.Store(StorageKind::Output, {Io(b, StorageKind::Output, IoVariable::ViewportIndex), b.Const(1)}),
         b.Store(StorageKind::Output, {Io(b, StorageKind::Output, IoVariable::Layer), b.Const(2)}),
         b.Op(Instruction::EmitVertex, {}), b.Op(Instruction::EndPrimitive, {})});

    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    ModuleFacts facts = FactsOf(module);
    EXPECT_EQ(CountOf(facts.Capabilities, Cap(Spec::Capability::MultiViewport)), 1);
    // The geometry stage may write both built-ins without the extension, unlike the vertex shader
    // above, so declaring it here would be a needless demand on the device.
    EXPECT_EQ(CountOf(facts.Extensions, std::string("SPV_EXT_shader_viewport_index_layer")), 0);
    // The input primitive and invocation count come first, then the output primitive and vertex
    // limit. The numbers that belong to Invocations and OutputVertices are not compared.
    EXPECT_EQ(facts.ExecutionModes,
              (std::vector<uint32_t>{Mode(Spec::ExecutionMode::Triangles), Mode(Spec::ExecutionMode::Invocations),
                                     Mode(Spec::ExecutionMode::OutputTriangleStrip),
                                     Mode(Spec::ExecutionMode::OutputVertices)}));
}

TEST(Stages, TessellationControlWritesPatchAndVertexOutputs) {
    Sh::GpuGraphicsState state;
    ProgramBuilder b(ShaderStage::TessellationControl, state, 4);
    Ast::StructuredFunction* main = b.AddFunction();
    // A tessellation control shader may write a per-vertex output only at its own invocation's
    // index, so this load serves as the vertex index of both per-vertex stores.
    Ast::AstOperation* invocation =
        b.Load(StorageKind::Input, {Io(b, StorageKind::Input, IoVariable::InvocationId)});
    Ast::AstOperation* inX = b.Load(StorageKind::Input,
                                    {Io(b, StorageKind::Input, IoVariable::Position), invocation, b.Const(0)});
    // The per-patch store has no vertex index: its sources are the selector, element 2 of the
    // outer levels and the value. The two per-vertex stores put the invocation id straight after
    // the selector.
    ProgramBuilder::Fill(
        main->MainBlock,
        {b.Store(StorageKind::OutputPerPatch,
                 {Io(b, StorageKind::OutputPerPatch, IoVariable::TessellationLevelOuter), b.Const(2), b.ConstF(4.0f)}),
         b.Store(StorageKind::Output,
                 {Io(b, StorageKind::Output, IoVariable::Position), invocation, b.Const(0), inX}),
         b.Store(StorageKind::Output, {Io(b, StorageKind::Output, IoVariable::PointSize), invocation, b.ConstF(1.0f)})});

    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    // This stage declares just the size of its output patch; the other tessellation modes are
    // checked in the evaluation stage below.
    EXPECT_EQ(FactsOf(module).ExecutionModes, (std::vector<uint32_t>{Mode(Spec::ExecutionMode::OutputVertices)}));
}

// One graphics state with the modes it must give, in order. Patch type and spacing are plain
// integers so that a case can pass a number the generator does not know.
struct TessCase {
    int PatchType;
    int Spacing;
    bool Clockwise;
    Tr::HostApi Api;
    std::vector<Spec::ExecutionMode> Modes;
};

class TessellationEvaluation : public ::testing::TestWithParam<TessCase> {};

TEST_P(TessellationEvaluation, ModesFollowTheGraphicsState) {
    const TessCase& c = GetParam();
    Sh::GpuGraphicsState state;
    state.TessPatchType = static_cast<Sh::TessPatchType>(c.PatchType);
    state.TessSpacing = static_cast<Sh::TessSpacing>(c.Spacing);
    state.TessClockwise = c.Clockwise;
    ProgramBuilder b(ShaderStage::TessellationEvaluation, state);
    // Replaces the Vulkan setting made by the constructor. It has to happen before Generate,
    // because the winding depends on the API.
    b.parameters.TargetHostApi = c.Api;
    Ast::StructuredFunction* main = b.AddFunction();
    Ast::AstOperation* u =
        b.Load(StorageKind::Input, {Io(b, StorageKind::Input, IoVariable::TessellationCoord), b.Const(0)});
    // Storing the coordinate in the position gives the input a use and the stage an output.
    main->MainBlock->AddLast(
        b.Store(StorageKind::Output, {Io(b, StorageKind::Output, IoVariable::Position), b.Const(0), u}));

    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    std::vector<uint32_t> expected;
    for (Spec::ExecutionMode mode : c.Modes) expected.push_back(Mode(mode));
    // The lists must match in full, so a mode too many fails just as a missing one does.
    EXPECT_EQ(FactsOf(module).ExecutionModes, expected);
}

// The cases cover both windings on both APIs. Clockwise gives VertexOrderCw on OpenGL but
// VertexOrderCcw on Vulkan, and counter-clockwise gives the reverse, so the Vulkan path swaps the
// winding. Patch types 0, 1 and 2 give isolines, triangles and quads; spacings 0, 1 and 2 give
// equal, fractional even and fractional odd.
INSTANTIATE_TEST_SUITE_P(
    Stages, TessellationEvaluation,
    ::testing::Values(
        TessCase{1, 0, true, Tr::HostApi::Vulkan,
                 {Spec::ExecutionMode::Triangles, Spec::ExecutionMode::SpacingEqual, Spec::ExecutionMode::VertexOrderCcw}},
        TessCase{2, 2, true, Tr::HostApi::OpenGL,
                 {Spec::ExecutionMode::Quads, Spec::ExecutionMode::SpacingFractionalOdd,
                  Spec::ExecutionMode::VertexOrderCw}},
        TessCase{0, 1, false, Tr::HostApi::Vulkan,
                 {Spec::ExecutionMode::Isolines, Spec::ExecutionMode::SpacingFractionalEven,
                  Spec::ExecutionMode::VertexOrderCw}},
        // An unknown patch type declares no patch mode but still the spacing and winding.
        TessCase{3, 0, false, Tr::HostApi::OpenGL,
                 {Spec::ExecutionMode::SpacingEqual, Spec::ExecutionMode::VertexOrderCcw}}));

} // namespace
} // namespace SpirvTests
