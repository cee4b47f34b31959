// The access chains of loads and stores, vector extraction, and interface details that only show in
// the module's words.
#include "ProgramBuilder.h"

#include "common/SpirvVal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace SpirvTests {
namespace {

namespace Spec = spv;
using Kestrov::Testing::IsValidSpirv;
using Kestrov::Testing::SpirvInstructions;
using Sh::ShaderStage;

// A SPIR-V instruction's first word packs its word count in the high 16 bits and its opcode in the
// low 16, so the mask leaves just the opcode.
uint32_t OpOf(const std::vector<uint32_t>& words) {
    return words[0] & 0xFFFF;
}

// The index operands of every OpAccessChain, each written as "c<value>" for a constant and "v" for
// any other value.
std::vector<std::vector<std::string>> Chains(const std::vector<uint8_t>& module) {
    // Maps a constant's result id to its value. SPIR-V puts constants ahead of the function
    // bodies, so a single forward pass has them ready before a chain refers to them.
    std::map<uint32_t, uint32_t> constants;
    std::vector<std::vector<std::string>> chains;
    for (const auto& words : SpirvInstructions(module)) {
        if (OpOf(words) == uint32_t(Spec::Op::OpConstant)) constants[words[2]] = words[3];
        if (OpOf(words) != uint32_t(Spec::Op::OpAccessChain)) continue;
        std::vector<std::string> chain;
        // Words 1 to 3 hold the result type, the result id and the base pointer, so the indexes
        // start at word 4.
        for (size_t i = 4; i < words.size(); i++) {
            auto found = constants.find(words[i]);
            chain.push_back(found == constants.end() ? "v" : "c" + std::to_string(found->second));
        }
        chains.push_back(chain);
    }
    return chains;
}

// Registers the variable in the program's info as a side effect and returns the selector that
// names it, so a case declares an input or output simply by using it. The location goes into the
// definition alone; a user-defined variable needs it again as a separate selector.
Ast::AstOperand* Io(ProgramBuilder& b, StorageKind kind, IoVariable variable, int location = 0) {
    b.info.IoDefinitions.Add(Ast::IoDefinition(kind, variable, location, 0));
    return b.Const(static_cast<int>(variable));
}

// Statement is called once the main function exists and returns the single node to append to it.
// Expected has one inner list per OpAccessChain, in module order, so an empty outer list means the
// module must contain no chain.
struct ChainCase {
    const char* Name;
    ShaderStage Stage;
    std::function<Ast::AstOperation*(ProgramBuilder&)> Statement;
    std::vector<std::vector<std::string>> Expected;
};

// GoogleTest finds this overload through argument-dependent lookup and prints the case's name
// instead of the raw bytes of the struct.
void PrintTo(const ChainCase& c, std::ostream* out) {
    *out << c.Name;
}

// Compute cases get a storage buffer and a 16-word shared memory, both selected with a leading 0;
// the other stages get triangle topology.
std::unique_ptr<ProgramBuilder> Builder(ShaderStage stage) {
    if (stage == ShaderStage::Compute) {
        auto b = std::make_unique<ProgramBuilder>(4);
        b->AddStorageWords(0);
        b->properties.AddSharedMemory(Ast::MemoryDefinition("shared", AggregateType::Array | AggregateType::U32, 16));
        return b;
    }
    Sh::GpuGraphicsState state;
    state.Topology = Sh::InputTopology::Triangles;
    return std::make_unique<ProgramBuilder>(stage, state, 4);
}

// A value that is no constant: the invocation id of the tessellation and geometry stages, the
// global id elsewhere.
Ast::AstOperation* Varying(ProgramBuilder& b, ShaderStage stage) {
    if (stage == ShaderStage::Compute) return b.GlobalIdX();
    // The invocation id is a scalar variable that is loaded directly, so unlike the compute global
    // id it adds no chain of its own to the expected lists.
    return b.Load(StorageKind::Input, {Io(b, StorageKind::Input, IoVariable::InvocationId)});
}

std::vector<ChainCase> ChainCases() {
    return {
        {"StorageBufferElement", ShaderStage::Compute,
         [](ProgramBuilder& b) { return b.StoreWord(0, Varying(b, ShaderStage::Compute), b.Const(1)); },
         // The global id's own chain comes first: the store's index is read while its chain is built.
         {{"c0"}, {"c0", "v"}}},
        {"SharedMemoryElement", ShaderStage::Compute,
         [](ProgramBuilder& b) {
             // The leading 0 picks the memory and does not show up as an index. The last operand,
             // 3, is the value stored, so only the varying element index remains in the chain.
             return b.Store(StorageKind::SharedMemory, {b.Const(0), Varying(b, ShaderStage::Compute), b.Const(3)});
         },
         {{"c0"}, {"v"}}},
        {"VertexPositionComponent", ShaderStage::Vertex,
         [](ProgramBuilder& b) {
             // Position is member 0 of the built-in block, hence "c0", and the component selector
             // 1 follows it as "c1".
             return b.Store(StorageKind::Output, {Io(b, StorageKind::Output, IoVariable::Position), b.Const(1), b.ConstF(0)});
         },
         {{"c0", "c1"}}},
        {"GeometryInputPositionOfAVertex", ShaderStage::Geometry,
         [](ProgramBuilder& b) {
             // The selectors run variable, vertex, component, but the input is an array of blocks,
             // so the vertex index has to come before the member: "v", then "c0" for Position,
             // then "c1".
             Ast::AstOperation* x = b.Load(
                 StorageKind::Input,
                 {Io(b, StorageKind::Input, IoVariable::Position), Varying(b, ShaderStage::Geometry), b.Const(1)});
             return b.Store(StorageKind::Output, {Io(b, StorageKind::Output, IoVariable::PointSize), x});
         },
         // The store's pointer is built before its value is read.
         {{"c1"}, {"v", "c0", "c1"}}},
        {"TessControlPointSizeOfAVertex", ShaderStage::TessellationControl,
         [](ProgramBuilder& b) {
             // A control point's output is addressed by vertex first and member second. PointSize
             // is member 1, which gives "v", "c1"; the float 1 is the value.
             return b.Store(StorageKind::Output, {Io(b, StorageKind::Output, IoVariable::PointSize),
                                                  Varying(b, ShaderStage::TessellationControl), b.ConstF(1)});
         },
         {{"v", "c1"}}},
        {"ScalarInputNeedsNoChain", ShaderStage::Vertex,
         [](ProgramBuilder& b) {
             // Both variables are scalars outside the built-in block, so the load and the store
             // use the variables' own pointers.
             Ast::AstOperation* index = b.Load(StorageKind::Input, {Io(b, StorageKind::Input, IoVariable::InstanceIndex)});
             return b.Store(StorageKind::Output, {Io(b, StorageKind::Output, IoVariable::Layer), index});
         },
         {}},
        // Without transform feedback the component source indexes into the attribute vector.
        {"UserOutputComponent", ShaderStage::Vertex,
         [](ProgramBuilder& b) {
             // Location 3 chooses the variable and component 2 the lane inside it. The two numbers
             // differ so that the location turning up as an index would fail the comparison.
             return b.Store(StorageKind::Output,
                            {Io(b, StorageKind::Output, IoVariable::UserDefined, 3), b.Const(3), b.Const(2), b.ConstF(0)});
         },
         {{"c2"}}},
    };
}

class AccessChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(AccessChain, IndexesFollowTheSelectors) {
    const ChainCase& c = GetParam();
    std::unique_ptr<ProgramBuilder> b = Builder(c.Stage);
    Ast::StructuredFunction* main = b->AddFunction();
    main->MainBlock->AddLast(c.Statement(*b));
    std::vector<uint8_t> module = b->Generate();
    // Validation comes first, because the parsing below relies on well-formed instructions. The
    // comparison is exact: a surplus chain fails as much as a wrong index.
    ASSERT_TRUE(IsValidSpirv(module));
    EXPECT_EQ(Chains(module), c.Expected);
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Storage, AccessChain, ::testing::ValuesIn(ChainCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(VectorExtract, ConstantIndexExtractsAndVariableIndexExtractsDynamically) {
    ProgramBuilder b(4);
    b.AddStorageWords(0);
    Ast::StructuredFunction* main = b.AddFunction();
    Ast::AstOperand* vector = b.Local(main, AggregateType::Vector4 | AggregateType::U32);
    Ast::AstOperation* id = b.GlobalIdX();
    // The vector's contents don't matter, since the module is validated and inspected but not run.
    // Both extracts read the same local, and differ only in whether the index is a constant.
    ProgramBuilder::Fill(main->MainBlock,
                         {b.Assign(vector, b.arena.New<Ast::AstOperand>(OperandType::Undefined, 0)),
                          b.StoreWord(0, id, b.Op(Instruction::VectorExtract, {vector, b.Const(2)})),
                          b.StoreWord(0, id, b.Op(Instruction::VectorExtract, {vector, id}))});
    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    std::vector<std::vector<uint32_t>> extracts;
    size_t dynamic = 0;
    for (const auto& words : SpirvInstructions(module)) {
        if (OpOf(words) == uint32_t(Spec::Op::OpCompositeExtract)) extracts.push_back(words);
        dynamic += OpOf(words) == uint32_t(Spec::Op::OpVectorExtractDynamic);
    }
    ASSERT_EQ(extracts.size(), 1u);
    // Five words are the header, result type, result id, composite and exactly one literal index,
    // which must be the constant 2 itself and not the id of a constant.
    EXPECT_EQ(extracts[0].size(), 5u);
    EXPECT_EQ(extracts[0][4], 2u);
    EXPECT_EQ(dynamic, 1u);
}

TEST(Interface, DualSourceColoursShareLocationZeroAndIntegerInputsAreFlat) {
    Sh::GpuGraphicsState state;
    state.DualSourceBlend = true;
    ProgramBuilder b(ShaderStage::Fragment, state);
    Ast::StructuredFunction* main = b.AddFunction();
    // The primitive id is an integer, and a fragment shader's integer input must be decorated
    // Flat. Converting it gives both colour outputs a value that depends on that input, so the
    // decoration is expected exactly once.
    Ast::AstOperation* primitive = b.Load(StorageKind::Input, {Io(b, StorageKind::Input, IoVariable::PrimitiveId)});
    Ast::AstOperation* asFloat = b.Op(Instruction::ConvertS32ToFP32, {primitive});
    for (int location = 0; location < 2; location++) {
        main->MainBlock->AddLast(b.Store(
            StorageKind::Output,
            {Io(b, StorageKind::Output, IoVariable::FragmentOutputColor, location), b.Const(location), b.Const(0), asFloat}));
    }
    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    std::vector<uint32_t> locations, indexes;
    size_t flat = 0;
    for (const auto& words : SpirvInstructions(module)) {
        if (OpOf(words) != uint32_t(Spec::Op::OpDecorate)) continue;
        // Word 1 is the decorated id, word 2 the decoration and word 3 its first literal. Flat has
        // no literal, so word 3 may be read only after the decoration has matched.
        if (words[2] == uint32_t(Spec::Decoration::Location)) locations.push_back(words[3]);
        if (words[2] == uint32_t(Spec::Decoration::Index)) indexes.push_back(words[3]);
        flat += words[2] == uint32_t(Spec::Decoration::Flat);
    }
    // Blending from two sources needs both colours at location 0, told apart by index: the output
    // built with location 1 becomes location 0, index 1.
    EXPECT_EQ(locations, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(indexes, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(flat, 1u);
}

TEST(Interface, SwizzleAddDeclaresTheLaneIndexInput) {
    ProgramBuilder b(4);
    // The main function stays empty, so the helper flag is the one thing that asks for the lane
    // index input.
    b.info.UsedHelperFunctions = Ast::UsedHelperFunctions::SwizzleAdd;
    b.AddFunction();
    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    size_t lane = 0;
    for (const auto& words : SpirvInstructions(module)) {
        lane += OpOf(words) == uint32_t(Spec::Op::OpDecorate) && words[2] == uint32_t(Spec::Decoration::BuiltIn) &&
                words[3] == uint32_t(Spec::BuiltIn::SubgroupLocalInvocationId);
    }
    EXPECT_EQ(lane, 1u);
    // The caller's program is left as it was.
    EXPECT_EQ(b.info.IoDefinitions.Count(), 0);
}

TEST(Interface, DoubleArithmeticWithFloat64) {
    ProgramBuilder b(4);
    b.parameters.HostCapabilities.SupportsShaderFloat64 = true;
    b.AddStorageWords(0);
    Ast::StructuredFunction* main = b.AddFunction();
    Ast::AstOperation* id = b.GlobalIdX();
    Ast::AstOperation* wide = b.Op(Instruction::ConvertU32ToFP64, {id});
    // SPIR-V requires both operands of a float add to have the result's type, so validation fails
    // if the constant is not brought to double width.
    Ast::AstOperation* sum = b.Op(Instruction::Add | Instruction::FP64, {wide, b.ConstF(0.5f)});
    Ast::AstOperation* packed = b.Op(Instruction::PackDouble2x32, {id, id});
    Ast::AstOperation* high = b.Op(Instruction::UnpackDouble2x32, {packed});
    // Unpacking yields two words, and index 1 asks for the second.
    high->Index = 1;
    ProgramBuilder::Fill(main->MainBlock,
                         {b.StoreWord(0, id, b.Op(Instruction::ConvertFP64ToU32, {sum})), b.StoreWord(0, id, high),
                          b.StoreWord(0, id,
                                      b.Op(Instruction::ConvertFP64ToU32,
                                           {b.Op(Instruction::ConditionalSelect | Instruction::FP64,
                                                 {b.Op(Instruction::IsNan | Instruction::FP64, {sum}), sum, wide})}))});
    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
}

} // namespace
} // namespace SpirvTests
