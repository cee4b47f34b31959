/*
 * Checks the operations that an emitter puts around a shader's body: EmitStart at the entry,
 * PrepareForReturn and PrepareForVertexReturn at the exit, and the alpha-to-coverage discard. Each
 * test first writes the stage, graphics state and flags into the context held by the fixture, then
 * takes a new emitter, calls the method and compares the printed list. Changes to that context
 * last until the test ends and are seen by every emitter taken from it, so the order of setup and
 * calls matters. The compute emulation of vertex and geometry stages also needs VtgAsCompute on
 * the emitter and its local memories declared on the resource manager.
 */
#include <gtest/gtest.h>

#include "FrontTestUtil.h"

namespace Kestrov::Graphics::Shader::Translation {
namespace {

using IntermediateRepresentation::Operand;

// The test framework builds a new fixture for each test, so changes to the context or resources do
// not leak from one test into another.
struct PrologueTest : ::testing::Test {
    // The program is decoded as compute by default, and its body is a lone Exit; the tests give it
    // a graphics stage afterwards.
    Front front{ExitOnly()};

    // Replaces the whole definitions object, so single fields such as MaxOutputVertices must be
    // set after this call or they are lost. It leaves Options.Flags and the resource manager as
    // they are.
    void SetStage(ShaderStage stage, int omapTargets = 0, bool omapDepth = false,
                  GpuGraphicsState state = IGpuAccessor::DefaultGraphicsState()) {
        front.Context->Definitions = GraphicsDefinitions(stage, omapTargets, omapDepth, state);
    }
};

// Only a vertex shader without the VertexA flag gets a prologue here: one value copied from
// constant buffer 0 to output 22.
TEST_F(PrologueTest, StartOfEachStageWithoutEmulation) {
    struct Case {
        ShaderStage stage;
        TranslationFlags flags;
        const char* text;
    };
    const Case cases[] = {
        {ShaderStage::Vertex, TranslationFlags::None,
         "%0 = Load.ConstantBuffer 0, 8\n"
         "Store.Output 22, %0\n"},
        {ShaderStage::Vertex, TranslationFlags::VertexA, ""},
        {ShaderStage::Fragment, TranslationFlags::None, ""},
        {ShaderStage::Geometry, TranslationFlags::None, ""},
    };
    for (const Case& c : cases) {
        SetStage(c.stage);
        // Written for every case, since the context starts with the Compute flag and would
        // otherwise keep the previous case's value.
        front.Context->Options.Flags = c.flags;
        auto emitter = front.Emitter();
        emitter->EmitStart();
        EXPECT_EQ(Print(*emitter), c.text) << static_cast<int>(c.stage);
    }
}

// Two bounds checks come first, each jumping over a Return when its index is in range, so an
// invocation outside either limit leaves before the fetch. With %1 = 3 and %8 = 10 the fetch reads
// element 13 of the texture buffer; %6 is added and the sum goes to local memory 1. Local memory 2
// receives the second index plus its own base, without a fetch.
TEST_F(PrologueTest, VertexAsComputeFetchesItsIndices) {
    SetStage(ShaderStage::Vertex);
    auto emitter = front.Emitter();
    emitter->VtgAsCompute = true;
    // Must come before EmitStart, which stores into the local memories declared here.
    front.Resources->SetVertexAsComputeLocalMemories(ShaderStage::Vertex, InputTopology::Triangles);
    emitter->EmitStart();
    EXPECT_EQ(Print(*emitter),
              "%0 = Load.ConstantBuffer 0, 8\n"
              "Store.Output 22, %0\n"
              "%1 = Load.Input 15, 0\n"
              "%2 = Load.ConstantBuffer 1, 0, 0\n"
              "%3 = CompareGreaterOrEqualU32 %1, %2\n"
              "BranchIfFalse L0, %3\n"
              "Return\n"
              "MarkLabel L0\n"
              "%4 = Load.Input 15, 1\n"
              "%5 = Load.ConstantBuffer 1, 0, 1\n"
              "%6 = Load.ConstantBuffer 1, 0, 2\n"
              "%7 = Load.ConstantBuffer 1, 0, 3\n"
              "%8 = Load.ConstantBuffer 1, 1, 3\n"
              "%9 = CompareGreaterOrEqualU32 %4, %5\n"
              "BranchIfFalse L1, %9\n"
              "Return\n"
              "MarkLabel L1\n"
              "%10 = Add %8, %1\n"
              "%11 = TextureSample[1] {TextureBuffer, Unknown, flags 0x8, set 2, binding 0} %10\n"
              "%12 = Add %6, %11\n"
              "Store.LocalMemory 1, %12\n"
              "%13 = Add %7, %4\n"
              "Store.LocalMemory 2, %13\n");
}

// Lines have two vertices, so the primitive index is multiplied by 2 and one fetch is made per
// vertex: primitive 5 reads elements 10 and 11 into slots 0 and 1 of local memory 1. Both bounds
// checks come before these fetches, and local memories 2 and 3 are then set to 0.
TEST_F(PrologueTest, GeometryAsComputeRemapsItsInputVertices) {
    GpuGraphicsState state = IGpuAccessor::DefaultGraphicsState();
    // The topology is given twice, here for the definitions and again when the local memories are
    // declared; the two must agree.
    state.Topology = InputTopology::Lines;
    SetStage(ShaderStage::Geometry, 0, false, state);
    auto emitter = front.Emitter();
    emitter->VtgAsCompute = true;
    front.Resources->SetVertexAsComputeLocalMemories(ShaderStage::Geometry, InputTopology::Lines);
    emitter->EmitStart();
    EXPECT_EQ(Print(*emitter),
              "%0 = Load.Input 15, 0\n"
              "%1 = Load.ConstantBuffer 1, 1, 0\n"
              "%2 = CompareGreaterOrEqualU32 %0, %1\n"
              "BranchIfFalse L0, %2\n"
              "Return\n"
              "MarkLabel L0\n"
              "%3 = Load.Input 15, 1\n"
              "%4 = Load.ConstantBuffer 1, 0, 1\n"
              "%5 = Load.ConstantBuffer 1, 0, 2\n"
              "%6 = Load.ConstantBuffer 1, 0, 3\n"
              "%7 = Load.ConstantBuffer 1, 1, 3\n"
              "%8 = CompareGreaterOrEqualU32 %3, %4\n"
              "BranchIfFalse L1, %8\n"
              "Return\n"
              "MarkLabel L1\n"
              "%9 = Multiply %0, 2\n"
              "%10 = Add %9, 0\n"
              "%11 = TextureSample[1] {TextureBuffer, Unknown, flags 0x8, set 2, binding 1} %10\n"
              "Store.LocalMemory 1, 0, %11\n"
              "%12 = Add %9, 1\n"
              "%13 = TextureSample[1] {TextureBuffer, Unknown, flags 0x8, set 2, binding 1} %12\n"
              "Store.LocalMemory 1, 1, %13\n"
              "Store.LocalMemory 2, 0\n"
              "Store.LocalMemory 3, 0\n");
}

// The map has four bits per target, one per component. A target with any bit set uses up four
// registers: 0x00F1 writes only component 0 of target 0, yet target 1 starts at R4. A target with
// no bits uses none, so 0xF000 puts target 3 in R0 to R3. Depth is stored first and comes from R5,
// with R4 passed over after the four colour registers.
TEST_F(PrologueTest, FragmentOutputsTakeFourRegistersPerWrittenTarget) {
    struct Case {
        int omapTargets;
        bool depth;
        const char* text;
    };
    const Case cases[] = {
        {0x00F1, false,
         "Store.Output 10, 0, 0, R0\n"
         "Store.Output 10, 1, 0, R4\n"
         "Store.Output 10, 1, 1, R5\n"
         "Store.Output 10, 1, 2, R6\n"
         "Store.Output 10, 1, 3, R7\n"},
        {0x000F, true,
         "Store.Output 11, R5\n"
         "Store.Output 10, 0, 0, R0\n"
         "Store.Output 10, 0, 1, R1\n"
         "Store.Output 10, 0, 2, R2\n"
         "Store.Output 10, 0, 3, R3\n"},
        {0xF000, false,
         "Store.Output 10, 3, 0, R0\n"
         "Store.Output 10, 3, 1, R1\n"
         "Store.Output 10, 3, 2, R2\n"
         "Store.Output 10, 3, 3, R3\n"},
    };
    for (const Case& c : cases) {
        SetStage(ShaderStage::Fragment, c.omapTargets, c.depth);
        auto emitter = front.Emitter();
        EXPECT_TRUE(emitter->PrepareForReturn());
        EXPECT_EQ(Print(*emitter), c.text) << std::hex << c.omapTargets;
    }
}

// The tested alpha is component 3 of target 0, in R3 even when no other component is written.
// Without that bit (map 0x1) there is nothing to compare and the test is left out. The reference
// 0.5 prints as 0x3f000000; with Greater, an alpha of 0.75 takes the branch over the Discard and
// is stored.
TEST_F(PrologueTest, AlphaTest) {
    struct Case {
        AlphaTestOp op;
        int omapTargets;
        bool returns;
        const char* text;
    };
    const Case cases[] = {
        {AlphaTestOp::Always, 0x8, true, "Store.Output 10, 0, 3, R3\n"},
        {AlphaTestOp::Never, 0x8, false, "Discard\n"},
        {AlphaTestOp::Greater, 0x1, true, "Store.Output 10, 0, 0, R0\n"},
        {AlphaTestOp::Greater, 0x8, true,
         "%0 = CompareGreater.FP32 R3, 0x3f000000\n"
         "BranchIfTrue L0, %0\n"
         "Discard\n"
         "MarkLabel L0\n"
         "Store.Output 10, 0, 3, R3\n"},
        {AlphaTestOp::LessOrEqual, 0x8, true,
         "%0 = CompareLessOrEqual.FP32 R3, 0x3f000000\n"
         "BranchIfTrue L0, %0\n"
         "Discard\n"
         "MarkLabel L0\n"
         "Store.Output 10, 0, 3, R3\n"},
    };
    for (const Case& c : cases) {
        GpuGraphicsState state = IGpuAccessor::DefaultGraphicsState();
        state.AlphaTestFunction = c.op;
        state.AlphaTestReference = 0.5f;
        SetStage(ShaderStage::Fragment, c.omapTargets, false, state);
        auto emitter = front.Emitter();
        // The result tells whether a return should still follow. It is false for Never, where the
        // Discard is unconditional and no output is stored.
        EXPECT_EQ(emitter->PrepareForReturn(), c.returns);
        EXPECT_EQ(Print(*emitter), c.text) << static_cast<int>(c.op);
    }
}

// The low bits of x and y form a cell number from 0 to 3, and alpha times 8 forms a level that
// selects four bits of the constant. Alpha 0.5 gives level 4, shift 16 plus the cell; those bits
// are 1001, so cells 0 and 3 are kept and cells 1 and 2 discarded. Alpha 1.0 would give level 8
// and a shift of 32, so the level is limited to 7, keeping the largest shift at 31.
TEST_F(PrologueTest, AlphaToCoverageDither) {
    GpuGraphicsState state = IGpuAccessor::DefaultGraphicsState();
    state.AlphaToCoverage = true;
    state.AlphaToCoverageDither = true;
    SetStage(ShaderStage::Fragment, 0x1, false, state);
    // Map 0x1 writes no alpha, so the discard has no input and nothing is emitted.
    auto withoutAlpha = front.Emitter();
    withoutAlpha->GenerateAlphaToCoverageDitherDiscard();
    EXPECT_EQ(Print(*withoutAlpha), "");

    SetStage(ShaderStage::Fragment, 0xF, false, state);
    auto emitter = front.Emitter();
    emitter->GenerateAlphaToCoverageDitherDiscard();
    EXPECT_EQ(Print(*emitter),
              "%0 = Load.Input 9, 0\n"
              "%1 = Load.Input 9, 1\n"
              "%2 = ConvertFP32ToU32 %0\n"
              "%3 = BitwiseAnd %2, 1\n"
              "%4 = ConvertFP32ToU32 %1\n"
              "%5 = BitwiseAnd %4, 1\n"
              "%6 = ShiftLeft %5, 1\n"
              "%7 = BitwiseOr %3, %6\n"
              "%8 = Clamp.FP32 R3, 0, 0x3f800000\n"
              "%9 = Multiply.FP32 %8, 0x41000000\n"
              "%10 = ConvertFP32ToU32 %9\n"
              "%11 = MinimumU32 %10, 7\n"
              "%12 = ShiftLeft %11, 2\n"
              "%13 = BitwiseOr %12, %7\n"
              "%14 = ShiftRightU32 0xfbb99110, %13\n"
              "%15 = BitwiseAnd %14, 1\n"
              "BranchIfTrue L0, %15\n"
              "Discard\n"
              "MarkLabel L0\n");
}

// With the viewport transform disabled, positions arrive in window units, and the epilogue scales
// x and y by factors from the constant buffer and adds -1 (0xbf800000). For example, x = 960 with
// a factor of 1/960 becomes 0.
TEST_F(PrologueTest, ViewportTransformOfVertexStages) {
    GpuGraphicsState state = IGpuAccessor::DefaultGraphicsState();
    state.ViewportTransformDisabled = true;
    SetStage(ShaderStage::TessellationEvaluation, 0, false, state);
    auto emitter = front.Emitter();
    EXPECT_TRUE(emitter->PrepareForReturn());
    EXPECT_EQ(Print(*emitter),
              "%0 = Load.Output 23, 0\n"
              "%1 = Load.Output 23, 1\n"
              "%2 = Load.ConstantBuffer 0, 2, 0\n"
              "%3 = Load.ConstantBuffer 0, 2, 1\n"
              "%4 = FusedMultiplyAdd.FP32 %0, %2, 0xbf800000\n"
              "Store.Output 23, 0, %4\n"
              "%5 = FusedMultiplyAdd.FP32 %1, %3, 0xbf800000\n"
              "Store.Output 23, 1, %5\n");

    auto saving = front.Emitter();
    Operand* x = nullptr;
    Operand* y = nullptr;
    Operand* z = nullptr;
    // Copies x and y before the transform overwrites output 23 and hands the copies back, so the
    // caller still has the original position. z stays null because this state does not change it.
    saving->PrepareForVertexReturn(x, y, z);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(z, nullptr);
    EXPECT_EQ(Print(*saving),
              "%0 = Load.Output 23, 0\n"
              "%1 = Copy %0\n"
              "%2 = Load.Output 23, 1\n"
              "%3 = Copy %2\n"
              "%4 = Load.Output 23, 0\n"
              "%5 = Load.Output 23, 1\n"
              "%6 = Load.ConstantBuffer 0, 2, 0\n"
              "%7 = Load.ConstantBuffer 0, 2, 1\n"
              "%8 = FusedMultiplyAdd.FP32 %4, %6, 0xbf800000\n"
              "Store.Output 23, 0, %8\n"
              "%9 = FusedMultiplyAdd.FP32 %5, %7, 0xbf800000\n"
              "Store.Output 23, 1, %9\n");

    SetStage(ShaderStage::Vertex);
    auto enabled = front.Emitter();
    // x and y still point at the copies from the call above, so this also shows that the method
    // clears them when nothing is saved.
    enabled->PrepareForVertexReturn(x, y, z);
    EXPECT_EQ(x, nullptr);
    EXPECT_EQ(y, nullptr);
    EXPECT_EQ(z, nullptr);
    EXPECT_TRUE(enabled->PrepareForReturn());
    EXPECT_EQ(Print(*enabled), "");

    SetStage(ShaderStage::Vertex, 0, false, state);
    // Even with the transform disabled, a VertexA shader gets no epilogue. The flag stays set in
    // the context, so this case comes last.
    front.Context->Options.Flags = TranslationFlags::VertexA;
    auto vertexA = front.Emitter();
    EXPECT_TRUE(vertexA->PrepareForReturn());
    EXPECT_EQ(Print(*vertexA), "");
}

// The same map in the entry function would store R0 to R3; a function marked as non-main emits
// nothing but still reports that it may return.
TEST_F(PrologueTest, OnlyTheEntryFunctionGetsTheEpilogue) {
    SetStage(ShaderStage::Fragment, 0xF);
    auto emitter = front.Emitter(true);
    EXPECT_TRUE(emitter->PrepareForReturn());
    EXPECT_EQ(Print(*emitter), "");
}

// The vertex epilogue copies local memory 0 to a slot computed from both input indices. With %0 =
// 10, %1 = 3 and %2 = 1, the slot is 13 and, at two words each, the copy fills words 26 and 27.
TEST_F(PrologueTest, VertexAsComputeEpilogues) {
    // Sets how many words the vertex epilogue copies, one load and store pair per word, and the
    // stride between slots.
    front.Resources->Reservations.OutputSizePerInvocation = 2;
    SetStage(ShaderStage::Vertex);
    front.Resources->SetVertexAsComputeLocalMemories(ShaderStage::Vertex, InputTopology::Triangles);
    auto vertex = front.Emitter();
    vertex->VtgAsCompute = true;
    EXPECT_TRUE(vertex->PrepareForReturn());
    EXPECT_EQ(Print(*vertex),
              "%0 = Load.ConstantBuffer 1, 0, 0\n"
              "%1 = Load.Input 15, 0\n"
              "%2 = Load.Input 15, 1\n"
              "%3 = Multiply %2, %0\n"
              "%4 = Add %3, %1\n"
              "%5 = Multiply %4, 2\n"
              "%6 = Add %5, 0\n"
              "%7 = Load.LocalMemory 0, 0\n"
              "Store.StorageBuffer 0, 0, %6, %7\n"
              "%8 = Add %5, 1\n"
              "%9 = Load.LocalMemory 0, 1\n"
              "Store.StorageBuffer 0, 0, %8, %9\n");

    SetStage(ShaderStage::Geometry);
    // Two invocations of five entries each give the stride of 10 per primitive.
    front.Context->Definitions.InvocationsPerPrimitive = 2;
    front.Context->Definitions.MaxOutputVertices = 4;
    front.Resources->SetVertexAsComputeLocalMemories(ShaderStage::Geometry, InputTopology::Triangles);
    auto geometry = front.Emitter();
    geometry->VtgAsCompute = true;
    // The geometry epilogue loops from the counter in local memory 6 up to 5, writing -1 into the
    // entries left over. With %7 = 3, %4 = 1 and %0 = 2, it writes entry 30 + 5 + 2 = 37.
    EXPECT_TRUE(geometry->PrepareForReturn());
    EXPECT_EQ(Print(*geometry),
              "MarkLabel L0\n"
              "%0 = Load.LocalMemory 6\n"
              "%1 = CompareGreaterOrEqualU32 %0, 5\n"
              "BranchIfTrue L1, %1\n"
              "%2 = Load.Input 15, 0\n"
              "%3 = Load.Input 15, 1\n"
              "%4 = Load.Input 15, 2\n"
              "%5 = Load.ConstantBuffer 1, 0, 0\n"
              "%6 = Multiply %3, %5\n"
              "%7 = Add %6, %2\n"
              "%8 = Multiply %7, 10\n"
              "%9 = Multiply %4, 5\n"
              "%10 = Add %8, %9\n"
              "%11 = Add %10, %0\n"
              "Store.StorageBuffer 2, 0, %11, -1\n"
              "%12 = Add %0, 1\n"
              "Store.LocalMemory 6, %12\n"
              "Branch L0\n"
              "MarkLabel L1\n");
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Translation
