// The vertex and geometry stages as compute shaders, at the IR level: what each input read,
// output access, emitted vertex and primitive end becomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Failures.h"
#include "Shader/Translation/Transforms/GeometryToCompute.h"
#include "Shader/Translation/Transforms/VertexToCompute.h"
#include "TransformTestKit.h"

namespace Kestrov::TransformTest {
namespace {

using Graphics::Shader::AttributeType;
using Graphics::Shader::OutputTopology;
using Tr::Transforms::GeometryToCompute;
using Tr::Transforms::VertexToCompute;

// A vertex or geometry function with the reservations of vertex-as-compute: outputs Position
// (words 0-3), PointSize (4) and user location 0 (5-8); geometry inputs the same.
class VtgIr : public PassIr {
public:
    // Fills the reservations with one and the same usage for inputs and outputs, so a word offset
    // means the same on both sides. Declare is left to the caller because it reads definitions
    // that a test or a derived class may still change after this constructor.
    explicit VtgIr(ShaderStage stage) : PassIr(stage, true) {
        definitions.Stage = stage;
        usedFeatures = FeatureFlags::VtgAsCompute;
        Tr::IoUsage usage;
        // Bit 0 alone is set, so user location 0 gets words and location 1 gets none. The output
        // test relies on this to reach the path for a variable without a word.
        usage.UserDefinedMap = 1;
        // The returned size counts words per vertex: 4 for Position, 1 for PointSize and 4 for
        // user location 0 make 9. That is the factor 9 in the buffer addresses the geometry tests
        // expect.
        reservations.InputSizePerInvocation =
            reservations.FillIoOffsetMap(accessor, StorageKind::Input, usage);
        reservations.OutputSizePerInvocation =
            reservations.FillIoOffsetMap(accessor, StorageKind::Output, usage);
    }

    // Declares the local memories once the definitions are final.
    void Declare() { Resources().SetVertexAsComputeLocalMemories(stage, definitions.InputTopology()); }
};

// One operation under test, then its result stored to local memory word 99 when it has one.
struct OneOperation {
    std::string Print;
    std::vector<std::string> Logged;
};

// Each case builds a single input load, runs the pass and compares the whole block. An attribute
// read becomes base plus counter times stride, where a flag in the constant buffer picks local
// memory 2 as the counter instead of memory 1. With base 100, flag 0, memory 1 holding 7 and
// stride 4, x is fetched at texel 128 and z at 130.
TEST(VertexToComputeTest, InputReadsBecomeFetchesAndVertexInfoReads) {
    struct Case {
        const char* what;
        IoVariable variable;
        std::vector<int> indices;
        AttributeType attributeType;
        // The text ends with the store to word 99 itself, so an extra, missing or reordered
        // operation anywhere in the block fails the comparison.
        const char* expected; // the IR between the first line and the store of the result
    };
    // With this pair the pass takes the component out of a raw texel by shifts. Adding Sint, as
    // the w case does, leaves out the conversion to float and the scale.
    const AttributeType packedSigned = AttributeType::Packed | AttributeType::PackedRgb10A2Signed;
    // The texture binding is the location plus 2, so attribute 3 uses binding 5. Unpacked
    // components each have their own texel and add their index to the address, while packed ones
    // share a texel and differ in the mask, 1 for x, 2 for y, 8 for w. Shifting left and then
    // arithmetically right by 22 sign-extends the low 10 bits: 0x200 becomes -512, and times 1/512
    // gives -1.0. For the 2-bit w the shift is 30, so 3 becomes -1.
    const Case cases[] = {
        {"attribute 3.x", IoVariable::UserDefined, {3, 0}, AttributeType::Float,
         "  %0 = Load.LocalMemory 1\n"
         "  %1 = Load.LocalMemory 2\n"
         "  %2 = Load.ConstantBuffer 1, 3, 3, 0\n"
         "  %3 = Load.ConstantBuffer 1, 3, 3, 1\n"
         "  %4 = ConditionalSelect %3, %1, %0\n"
         "  %5 = Load.ConstantBuffer 1, 2, 3, 0\n"
         "  %6 = Multiply %4, %5\n"
         "  %7 = Add %2, %6\n"
         "  %8 = TextureSample[1] {TextureBuffer, Unknown, flags 0x8, set 2, binding 5} %7\n"
         "  Store.LocalMemory 99, %8\n"},
        {"attribute 3.z: present only when the format has z", IoVariable::UserDefined, {3, 2}, AttributeType::Float,
         "  %0 = Load.LocalMemory 1\n"
         "  %1 = Load.LocalMemory 2\n"
         "  %2 = Load.ConstantBuffer 1, 3, 3, 0\n"
         "  %3 = Load.ConstantBuffer 1, 3, 3, 1\n"
         "  %4 = ConditionalSelect %3, %1, %0\n"
         "  %5 = Load.ConstantBuffer 1, 2, 3, 0\n"
         "  %6 = Multiply %4, %5\n"
         "  %7 = Add %2, %6\n"
         "  %8 = Add %7, 2\n"
         "  %9 = TextureSample[1] {TextureBuffer, Unknown, flags 0x8, set 2, binding 5} %8\n"
         "  %10 = Load.ConstantBuffer 1, 2, 3, 2\n"
         "  %11 = ConditionalSelect %10, %9, 0\n"
         "  Store.LocalMemory 99, %11\n"},
        {"attribute 0.w: 1.0 when the format has no w", IoVariable::UserDefined, {0, 3}, AttributeType::Sint,
         "  %0 = Load.LocalMemory 1\n"
         "  %1 = Load.LocalMemory 2\n"
         "  %2 = Load.ConstantBuffer 1, 3, 0, 0\n"
         "  %3 = Load.ConstantBuffer 1, 3, 0, 1\n"
         "  %4 = ConditionalSelect %3, %1, %0\n"
         "  %5 = Load.ConstantBuffer 1, 2, 0, 0\n"
         "  %6 = Multiply %4, %5\n"
         "  %7 = Add %2, %6\n"
         "  %8 = Add %7, 3\n"
         "  %9 = TextureSample[1] {TextureBuffer, Unknown, flags 0x8, set 2, binding 2} %8\n"
         "  %10 = Load.ConstantBuffer 1, 2, 0, 3\n"
         "  %11 = ConditionalSelect %10, %9, 0x3f800000\n"
         "  Store.LocalMemory 99, %11\n"},
        {"packed attribute 1.y: one texel, component by mask", IoVariable::UserDefined, {1, 1}, AttributeType::Packed,
         "  %0 = Load.LocalMemory 1\n"
         "  %1 = Load.LocalMemory 2\n"
         "  %2 = Load.ConstantBuffer 1, 3, 1, 0\n"
         "  %3 = Load.ConstantBuffer 1, 3, 1, 1\n"
         "  %4 = ConditionalSelect %3, %1, %0\n"
         "  %5 = Load.ConstantBuffer 1, 2, 1, 0\n"
         "  %6 = Multiply %4, %5\n"
         "  %7 = Add %2, %6\n"
         "  %8 = TextureSample[2] {TextureBuffer, Unknown, flags 0x8, set 2, binding 3} %7\n"
         "  Store.LocalMemory 99, %8\n"},
        {"signed RGB10A2 x as a float: 10 bits, times 1/512", IoVariable::UserDefined, {2, 0}, packedSigned,
         "  %0 = Load.LocalMemory 1\n"
         "  %1 = Load.LocalMemory 2\n"
         "  %2 = Load.ConstantBuffer 1, 3, 2, 0\n"
         "  %3 = Load.ConstantBuffer 1, 3, 2, 1\n"
         "  %4 = ConditionalSelect %3, %1, %0\n"
         "  %5 = Load.ConstantBuffer 1, 2, 2, 0\n"
         "  %6 = Multiply %4, %5\n"
         "  %7 = Add %2, %6\n"
         "  %8 = TextureSample[1] {TextureBuffer, Unknown, flags 0x8, set 2, binding 4} %7\n"
         "  %9 = ShiftLeft %8, 22\n"
         "  %10 = ShiftRightS32 %9, 22\n"
         "  %11 = ConvertS32ToFP32 %10\n"
         "  %12 = Multiply.FP32 %11, 0x3b000000\n"
         "  Store.LocalMemory 99, %12\n"},
        {"signed RGB10A2 w as an integer: 2 bits", IoVariable::UserDefined, {2, 3}, packedSigned | AttributeType::Sint,
         "  %0 = Load.LocalMemory 1\n"
         "  %1 = Load.LocalMemory 2\n"
         "  %2 = Load.ConstantBuffer 1, 3, 2, 0\n"
         "  %3 = Load.ConstantBuffer 1, 3, 2, 1\n"
         "  %4 = ConditionalSelect %3, %1, %0\n"
         "  %5 = Load.ConstantBuffer 1, 2, 2, 0\n"
         "  %6 = Multiply %4, %5\n"
         "  %7 = Add %2, %6\n"
         "  %8 = TextureSample[8] {TextureBuffer, Unknown, flags 0x8, set 2, binding 4} %7\n"
         "  %9 = ShiftLeft %8, 30\n"
         "  %10 = ShiftRightS32 %9, 30\n"
         "  Store.LocalMemory 99, %10\n"},
        {"base vertex", IoVariable::BaseVertex, {}, AttributeType::Float,
         "  %0 = Load.ConstantBuffer 1, 0, 2\n"
         "  Store.LocalMemory 99, %0\n"},
        {"base instance", IoVariable::BaseInstance, {}, AttributeType::Float,
         "  %0 = Load.ConstantBuffer 1, 0, 3\n"
         "  Store.LocalMemory 99, %0\n"},
        {"instance id", IoVariable::InstanceId, {}, AttributeType::Float,
         "  %0 = Load.Input 15, 1\n"
         "  Store.LocalMemory 99, %0\n"},
        {"instance index", IoVariable::InstanceIndex, {}, AttributeType::Float,
         "  %0 = Load.ConstantBuffer 1, 0, 3\n"
         "  %1 = Load.Input 15, 1\n"
         "  %2 = Add %0, %1\n"
         "  Store.LocalMemory 99, %2\n"},
        {"vertex id", IoVariable::VertexId, {}, AttributeType::Float,
         "  %0 = Load.LocalMemory 1\n"
         "  Store.LocalMemory 99, %0\n"},
        {"vertex index", IoVariable::VertexIndex, {}, AttributeType::Float,
         "  %0 = Load.LocalMemory 1\n"
         "  Store.LocalMemory 99, %0\n"},
        {"global id stays", IoVariable::GlobalId, {0}, AttributeType::Float,
         "  %0 = Load.Input 15, 0\n"
         "  Store.LocalMemory 99, %0\n"},
        {"lane id stays", IoVariable::SubgroupLaneId, {}, AttributeType::Float,
         "  %0 = Load.Input 28\n"
         "  Store.LocalMemory 99, %0\n"},
        {"front facing is no vertex input: it stays, with a note", IoVariable::FrontFacing, {}, AttributeType::Float,
         "  %0 = Load.Input 14\n"
         "  Store.LocalMemory 99, %0\n"},
    };
    for (const Case& c : cases) {
        VtgIr ir(ShaderStage::Vertex);
        // The same type goes to all locations, so a case gets its type whichever attribute it
        // reads. It has to be in place before the pass runs, since the type decides the shape of
        // the fetch.
        ir.definitions.GraphicsState.AttributeTypes.fill(c.attributeType);
        ir.Declare();
        BasicBlock* b = ir.NewBlock();
        std::vector<int> indices = c.indices;
        // Sources start with the variable's number, followed by location and component for a user
        // attribute. Variables such as VertexId have no index at all, hence a list of varying
        // length.
        std::vector<Operand*> sources{ir.Const(static_cast<int>(c.variable))};
        for (int index : indices) sources.push_back(ir.Const(index));
        Operand* value = ir.Local();
        b->Operations.AddLast(ir.arena.New<Operation>(Instruction::Load, StorageKind::Input, value,
                                                      Operation::Operands(sources)));
        // Storing the value gives the load a use. The expected text then also shows that the store
        // reads the last operation of the replacement and not some intermediate one.
        ir.Emit0(b, Instruction::Store, {ir.Const(99), value}, StorageKind::LocalMemory);
        ir.Run<VertexToCompute>();
        EXPECT_EQ(ir.Print(), std::string("block 0\n") + c.expected) << c.what;
        EXPECT_EQ(ir.Verify(), "") << c.what;
        // Global id and lane id also stay as input loads but must log nothing. Only front facing
        // is both kept and noted, so the log tells an accepted input from a rejected one.
        bool noted = c.variable == IoVariable::FrontFacing;
        EXPECT_EQ(ir.accessor.Logged,
                  noted ? std::vector<std::string>{"Invalid input \"FrontFacing\"."} : std::vector<std::string>{})
            << c.what;
    }
}

// Outputs go to local memory 0 at the words the reservations gave them, because a later stage or
// step reads them from there by offset. Stores and loads share these words, so a read of an output
// sees what was written to it before.
TEST(VertexToComputeTest, OutputsGoToLocalVertexDataAtTheirWords) {
    VtgIr ir(ShaderStage::Vertex);
    ir.Declare();
    BasicBlock* b = ir.NewBlock();
    // One copied value feeds the three stores, which leaves the word offset as the only difference
    // between the expected lines. 2.5 prints as its bits, 0x40200000.
    Operand* x = ir.Emit(b, Instruction::Copy, {ir.ConstF(2.5f)});
    ir.Emit0(b, Instruction::Store, {ir.Const(static_cast<int>(IoVariable::Position)), ir.Const(2), x},
             StorageKind::Output);
    // User location 0 starts at word 5, after Position and PointSize, so its component 1 lands on
    // word 5 + 1 = 6.
    ir.Emit0(b, Instruction::Store, {ir.Const(static_cast<int>(IoVariable::UserDefined)), ir.Const(0), ir.Const(1), x},
             StorageKind::Output);
    // PointSize is a scalar, so the store has no component index and the offset is its word 4 as
    // it stands.
    ir.Emit0(b, Instruction::Store, {ir.Const(static_cast<int>(IoVariable::PointSize)), x}, StorageKind::Output);
    // Reading Position.w back turns into a load of word 3 from the same local memory. Its result
    // is also the value of the clip distance store below, which disappears, while this load
    // remains.
    Operand* w = ir.Emit(b, Instruction::Load, {ir.Const(static_cast<int>(IoVariable::Position)), ir.Const(3)},
                         StorageKind::Output);
    // Neither a clip distance nor user location 1 has a word, each noted: the store is dropped
    // (a compute shader has no output to leave it to), the load stays.
    ir.Emit0(b, Instruction::Store, {ir.Const(static_cast<int>(IoVariable::ClipDistance)), ir.Const(0), w},
             StorageKind::Output);
    // The result has no use, but the load still has to appear in the print unchanged, with its
    // variable number 37, location 1 and component 0.
    ir.Emit(b, Instruction::Load, {ir.Const(static_cast<int>(IoVariable::UserDefined)), ir.Const(1), ir.Const(0)},
            StorageKind::Output);
    ir.Emit0(b, Instruction::Return, {});
    ir.Run<VertexToCompute>();
    EXPECT_EQ(ir.Print(),
              "block 0\n"
              "  %0 = Copy 0x40200000\n"
              "  Store.LocalMemory 0, 2, %0\n"
              "  Store.LocalMemory 0, 6, %0\n"
              "  Store.LocalMemory 0, 4, %0\n"
              "  %1 = Load.LocalMemory 0, 3\n"
              "  %2 = Load.Output 37, 1, 0\n"
              "  Return\n");
    EXPECT_EQ(ir.Verify(), "");
    // Notes come in the order the block is walked, the dropped store before the kept load. The
    // text names the variable only, without its location, so user location 1 is reported as plain
    // UserDefined.
    EXPECT_EQ(ir.accessor.Logged,
              (std::vector<std::string>{"Invalid output \"ClipDistance\".", "Invalid output \"UserDefined\"."}));
}

// The pass needs both the vertex stage and the feature flag. The first case takes away the flag,
// the other two keep it and change the stage, so each condition is tested without the other
// failing too.
TEST(VertexToComputeTest, OnlyVertexFunctionsWithTheFeatureChange) {
    struct Case {
        ShaderStage stage;
        FeatureFlags features;
    };
    const Case cases[] = {
        {ShaderStage::Vertex, FeatureFlags::None},
        {ShaderStage::Geometry, FeatureFlags::VtgAsCompute},
        {ShaderStage::Fragment, FeatureFlags::VtgAsCompute},
    };
    for (const Case& c : cases) {
        VtgIr ir(c.stage);
        // Replaces the flag that the constructor has set, and does so before the run, when the
        // pass looks at it.
        ir.usedFeatures = c.features;
        ir.Declare();
        BasicBlock* b = ir.NewBlock();
        // The block has both an input load and an output store, two things the pass rewrites in a
        // vertex function. If it ran on the wrong stage, the print would differ.
        Operand* v = ir.LoadInput(b, IoVariable::VertexId, {});
        ir.Emit0(b, Instruction::Store, {ir.Const(static_cast<int>(IoVariable::Position)), ir.Const(0), v},
                 StorageKind::Output);
        // Comparing with the block's own earlier print avoids a fixed text per stage, and any
        // change at all counts as a failure.
        std::string before = ir.Print();
        ir.Run<VertexToCompute>();
        EXPECT_EQ(ir.Print(), before) << static_cast<int>(c.stage);
    }
}

// A line-strip geometry shader of 4 vertices at most, with the given invocations per primitive.
class GeometryIr : public VtgIr {
public:
    // Declare comes last because it passes on the input topology from the definitions. A setting
    // changed after it would not reach the local memories already declared. Zero invocations are
    // accepted here, since the failure test needs the object to be built first.
    explicit GeometryIr(int invocations) : VtgIr(ShaderStage::Geometry) {
        definitions.MaxOutputVertices = 4;
        definitions.OutputTopology = OutputTopology::LineStrip;
        definitions.InvocationsPerPrimitive = invocations;
        definitions.GraphicsState.Topology = Graphics::Shader::InputTopology::Lines;
        Declare();
    }
};

// EmitVertex raises the vertex counter and uses its old value, so the first vertex gets offset 0.
// Its index is (GlobalId.y * count per instance + GlobalId.x) * 4 + GlobalId.z * 4 + counter. With
// y = 1, x = 2, z = 0, 10 per instance and counter 3, that is vertex 51, whose words start at 51 *
// 9 = 459. The index goes to entry 12 * 6 + 3 = 75 if no primitive ended before, and then the nine
// words are copied from local memory.
TEST(GeometryToComputeTest, EmitVertexWritesItsIndexAndItsWords) {
    GeometryIr ir(1);
    BasicBlock* b = ir.NewBlock();
    ir.Emit0(b, Instruction::EmitVertex, {});
    // Ending a primitive writes -1 into the next index entry and raises only the index counter.
    // The index list therefore needs more room than the vertices, 6 entries against 4 here.
    ir.Emit0(b, Instruction::EndPrimitive, {});
    ir.Emit0(b, Instruction::Return, {});
    ir.Run<GeometryToCompute>();
    // Memories: 0 the vertex data, 1 the topology remap, 2 the vertex count, 3 the index count.
    // Buffers: 1 the vertex output, 2 the index output. A line strip of 4 vertices takes 4 + 2
    // index entries per primitive; each vertex 9 words.
    EXPECT_EQ(ir.Print(),
              "block 0\n"
              "  %0 = Load.LocalMemory 2\n"
              "  %1 = Add %0, 1\n"
              "  Store.LocalMemory 2, %1\n"
              "  %2 = Load.Input 15, 1\n"
              "  %3 = Load.ConstantBuffer 1, 0, 0\n"
              "  %4 = Multiply %2, %3\n"
              "  %5 = Load.Input 15, 0\n"
              "  %6 = Add %4, %5\n"
              "  %7 = Load.Input 15, 2\n"
              "  %8 = Multiply %6, 4\n"
              "  %9 = Multiply %7, 4\n"
              "  %10 = Add %8, %9\n"
              "  %11 = Add %10, %0\n"
              "  %12 = Load.LocalMemory 3\n"
              "  %13 = Add %12, 1\n"
              "  Store.LocalMemory 3, %13\n"
              "  %14 = Load.Input 15, 1\n"
              "  %15 = Load.ConstantBuffer 1, 0, 0\n"
              "  %16 = Multiply %14, %15\n"
              "  %17 = Load.Input 15, 0\n"
              "  %18 = Add %16, %17\n"
              "  %19 = Load.Input 15, 2\n"
              "  %20 = Multiply %18, 6\n"
              "  %21 = Multiply %19, 6\n"
              "  %22 = Add %20, %21\n"
              "  %23 = Add %22, %12\n"
              "  Store.StorageBuffer 2, 0, %23, %11\n"
              "  %24 = Multiply %11, 9\n"
              "  %25 = Load.LocalMemory 0, 0\n"
              "  Store.StorageBuffer 1, 0, %24, %25\n"
              "  %26 = Load.LocalMemory 0, 1\n"
              "  %27 = Add %24, 1\n"
              "  Store.StorageBuffer 1, 0, %27, %26\n"
              "  %28 = Load.LocalMemory 0, 2\n"
              "  %29 = Add %24, 2\n"
              "  Store.StorageBuffer 1, 0, %29, %28\n"
              "  %30 = Load.LocalMemory 0, 3\n"
              "  %31 = Add %24, 3\n"
              "  Store.StorageBuffer 1, 0, %31, %30\n"
              "  %32 = Load.LocalMemory 0, 4\n"
              "  %33 = Add %24, 4\n"
              "  Store.StorageBuffer 1, 0, %33, %32\n"
              "  %34 = Load.LocalMemory 0, 5\n"
              "  %35 = Add %24, 5\n"
              "  Store.StorageBuffer 1, 0, %35, %34\n"
              "  %36 = Load.LocalMemory 0, 6\n"
              "  %37 = Add %24, 6\n"
              "  Store.StorageBuffer 1, 0, %37, %36\n"
              "  %38 = Load.LocalMemory 0, 7\n"
              "  %39 = Add %24, 7\n"
              "  Store.StorageBuffer 1, 0, %39, %38\n"
              "  %40 = Load.LocalMemory 0, 8\n"
              "  %41 = Add %24, 8\n"
              "  Store.StorageBuffer 1, 0, %41, %40\n"
              "  %42 = Load.LocalMemory 3\n"
              "  %43 = Add %42, 1\n"
              "  Store.LocalMemory 3, %43\n"
              "  %44 = Load.Input 15, 1\n"
              "  %45 = Load.ConstantBuffer 1, 0, 0\n"
              "  %46 = Multiply %44, %45\n"
              "  %47 = Load.Input 15, 0\n"
              "  %48 = Add %46, %47\n"
              "  %49 = Load.Input 15, 2\n"
              "  %50 = Multiply %48, 6\n"
              "  %51 = Multiply %49, 6\n"
              "  %52 = Add %50, %51\n"
              "  %53 = Add %52, %42\n"
              "  Store.StorageBuffer 2, 0, %53, -1\n"
              "  Return\n");
    EXPECT_EQ(ir.Verify(), "");
}

TEST(GeometryToComputeTest, AHeaderWithoutInvocationsFailsInsteadOfDividingByZero) {
    // Built outside the throw check on purpose of scope: an exception from the constructor would
    // fail the test, so the one expected below can only come from the pass.
    GeometryIr ir(0);
    BasicBlock* b = ir.NewBlock();
    ir.Emit0(b, Instruction::EmitVertex, {});
    EXPECT_THROW(ir.Run<GeometryToCompute>(), DivideByZeroException);
}

// An input address is (GlobalId.y * count per instance + remap entry) * 9 + word. If y is 2, the
// count 10 and remap entry 1 holds 7, Position.z of input vertex 1 is read at (20 + 7) * 9 + 2 =
// 245.
TEST(GeometryToComputeTest, InputsComeFromTheVertexOutputsOfTheRemappedVertex) {
    // Two invocations are set, yet no input address has a factor for them: the invocations of a
    // primitive read the same input vertices. The number only spreads out what they write.
    GeometryIr ir(2);
    BasicBlock* b = ir.NewBlock();
    // First in its block and without a word: dropped, and the walk goes on with the next node.
    ir.Emit0(b, Instruction::Store, {ir.Const(static_cast<int>(IoVariable::PrimitiveId)), ir.Const(7)},
             StorageKind::Output);
    // For Position the first index is the input vertex and the second the component. The vertex
    // selects the remap entry, the component the word within the nine.
    Operand* z = ir.LoadInput(b, IoVariable::Position, {1, 2});
    Operand* user = ir.LoadInput(b, IoVariable::UserDefined, {0, 0, 3});
    // The primitive id is rebuilt from the global id as y * count per instance + x, so it keeps
    // counting across instances. The invocation id below is GlobalId.z without arithmetic.
    Operand* primitive = ir.LoadInput(b, IoVariable::PrimitiveId, {});
    Operand* invocation = ir.LoadInput(b, IoVariable::InvocationId, {});
    // An input the pass cannot map stays as it was and is noted. Nothing uses the result, so only
    // the print and the log show it.
    ir.LoadInput(b, IoVariable::FrontFacing, {});
    // A geometry output store goes to local memory, here word 5 + 3 = 8, and not to the output
    // buffer. The words reach the buffer at EmitVertex, which copies their values as they are at
    // that moment.
    ir.Emit0(b, Instruction::Store, {ir.Const(static_cast<int>(IoVariable::UserDefined)), ir.Const(0), ir.Const(3), z},
             StorageKind::Output);
    // The two additions use the user attribute, the primitive id and the invocation id. In the
    // expected text they read the last operation of each replacement, which proves that the old
    // uses were carried over.
    Operand* sum = ir.Emit(b, Instruction::Add, {user, primitive});
    ir.Emit(b, Instruction::Add, {sum, invocation});
    ir.Emit0(b, Instruction::Return, {});
    ir.Run<GeometryToCompute>();
    EXPECT_EQ(ir.Print(),
              "block 0\n"
              // Position.z of input vertex 1: word 2 of the vertex at remap entry 1.
              "  %0 = Load.ConstantBuffer 1, 0, 0\n"
              "  %1 = Load.LocalMemory 1, 1\n"
              "  %2 = Load.Input 15, 1\n"
              "  %3 = Multiply %2, %0\n"
              "  %4 = Add %3, %1\n"
              "  %5 = Multiply %4, 9\n"
              "  %6 = Add %5, 2\n"
              "  %7 = Load.StorageBuffer 0, 0, %6\n"
              // User location 0.w of input vertex 0: word 8.
              "  %8 = Load.ConstantBuffer 1, 0, 0\n"
              "  %9 = Load.LocalMemory 1, 0\n"
              "  %10 = Load.Input 15, 1\n"
              "  %11 = Multiply %10, %8\n"
              "  %12 = Add %11, %9\n"
              "  %13 = Multiply %12, 9\n"
              "  %14 = Add %13, 8\n"
              "  %15 = Load.StorageBuffer 0, 0, %14\n"
              "  %16 = Load.Input 15, 1\n"
              "  %17 = Load.ConstantBuffer 1, 0, 0\n"
              "  %18 = Multiply %16, %17\n"
              "  %19 = Load.Input 15, 0\n"
              "  %20 = Add %18, %19\n"
              "  %21 = Load.Input 15, 2\n"
              "  %22 = Load.Input 14\n"
              "  Store.LocalMemory 0, 8, %7\n"
              "  %23 = Add %15, %20\n"
              "  %24 = Add %23, %21\n"
              "  Return\n");
    EXPECT_EQ(ir.Verify(), "");
    EXPECT_EQ(ir.accessor.Logged,
              (std::vector<std::string>{"Invalid output \"PrimitiveId\".", "Invalid input \"FrontFacing\"."}));
}

// Checks the arithmetic by running it, where the test of the printed operations only fixes their
// form. The block is transformed first, then its id and count loads become constants, and the
// interpreter's trace of stores shows the resulting positions.
TEST(GeometryToComputeTest, VerticesAndIndicesOfAPrimitiveAndInvocation) {
    // The buffer positions that EmitVertex computes, as the interpreter runs them for a given
    // primitive (GlobalId.x), instance (y) and invocation (z), with 10 primitives per instance.
    struct Case {
        int invocations;
        uint32_t x, y, z;
        int emitted; // EmitVertex before the one observed
        int ended;   // EndPrimitive before it
        // Counted in vertices, not words; the address in the vertex buffer is this times 9.
        uint32_t vertexIndex;
        uint32_t indexEntry;
    };
    // In the last case 13 * 8 + 4 + 1 = 109 is the vertex and 13 * 12 + 6 + 1 = 163 the index
    // entry. A primitive spans the room of both invocations, 8 vertices and 12 entries, and
    // invocation 1 starts halfway through it.
    const Case cases[] = {
        // Line strip of 4: 6 index entries per primitive; the third vertex of primitive 5.
        {1, 5, 0, 0, 2, 0, 5 * 4 + 2, 5 * 6 + 2},
        // After a primitive end the index entries move on, the vertices do not.
        {1, 5, 0, 0, 2, 1, 5 * 4 + 2, 5 * 6 + 3},
        // Invocation 1 of primitive 0 starts its vertices at 4 and its entries at 6.
        {2, 0, 0, 1, 0, 0, 4, 6},
        // Instance 1: primitive 10 + 3 = 13, two invocations of 4 vertices and 6 entries each.
        {2, 3, 1, 1, 1, 0, 13 * 8 + 4 + 1, 13 * 12 + 6 + 1},
    };
    for (const Case& c : cases) {
        GeometryIr ir(c.invocations);
        BasicBlock* b = ir.NewBlock();
        // The counters start at what the earlier vertices and ends left, as the prologue would.
        ir.Emit0(b, Instruction::Store, {ir.Const(2), ir.Const(c.emitted)}, StorageKind::LocalMemory);
        // The index counter moves on for emitted vertices and for primitive ends alike, so it
        // starts at the sum. Two vertices and one end leave it at 3 while the vertex counter is at
        // 2.
        ir.Emit0(b, Instruction::Store, {ir.Const(3), ir.Const(c.emitted + c.ended)}, StorageKind::LocalMemory);
        ir.Emit0(b, Instruction::EmitVertex, {});
        ir.Emit0(b, Instruction::Return, {});
        ir.Run<GeometryToCompute>();

        // The interpreter reads inputs and constant-buffer words it was not given as hashes, so the
        // ids come in through a Copy of each Load.Input: set them by rewriting those loads.
        for (IR::INode* node : b->Operations) {
            Operation* operation = node->AsOperation();
            if (operation->Inst == Instruction::Load && operation->StorageKind == StorageKind::Input) {
                // The input loads in this block are all reads of the global id, made by the
                // lowering of EmitVertex, so source 1 is the component. Another input without an
                // index would have no such source.
                uint32_t component = static_cast<uint32_t>(operation->GetSource(1)->Value);
                uint32_t value = component == 0 ? c.x : component == 1 ? c.y : c.z;
                // The operation changes in place and keeps its result, so the arithmetic after it
                // reads the constant without being rewired. The storage kind is cleared as well,
                // because a copy touches no storage.
                operation->TurnInto(Instruction::Copy, ir.Const(static_cast<int>(value)));
                operation->StorageKind = StorageKind::None;
            } else if (operation->Inst == Instruction::Load &&
                       operation->StorageKind == StorageKind::ConstantBuffer) {
                // The one constant-buffer word this block reads is the count per instance, so 10
                // can go into all of these loads without looking at their sources.
                operation->TurnInto(Instruction::Copy, ir.Const(10));
                operation->StorageKind = StorageKind::None;
            }
        }
        TestKit::IrRunResult result = ir.Interpret();
        ASSERT_GE(result.Trace.size(), 5u);
        // The trace lists stores in order: 0 and 1 set the counters, 2 and 3 raise them, 4 writes
        // the index entry and 5 the first word of the vertex. Another store ahead of these would
        // shift the positions used here.
        EXPECT_EQ(result.Trace[4], "Store StorageBuffer [2, 0, " + std::to_string(c.indexEntry) + "] = " +
                                       std::to_string(c.vertexIndex));
        // Only the start of the line is compared, since local word 0 is not written in this test
        // and its value does not matter. The closing bracket belongs to the match: without it,
        // address 198 would also accept 1980.
        EXPECT_EQ(result.Trace[5].rfind("Store StorageBuffer [1, 0, " + std::to_string(c.vertexIndex * 9) + "]", 0),
                  0u)
            << result.Trace[5];
    }
}

} // namespace
} // namespace Kestrov::TransformTest
