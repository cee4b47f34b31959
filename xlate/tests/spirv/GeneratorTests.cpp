// The generator entry and its declarations: failures, the process-wide pools, determinism, the
// shapes of function ends and float decorations, and the declarations of buffers, textures and
// images.
#include "ProgramBuilder.h"

#include "Common/Failures.h"
#include "Common/ObjectPool.h"
#include "common/SpirvVal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace SpirvTests {
namespace {

namespace Spec = spv;
using Kestrov::Graphics::Shader::CodeGen::Spirv::SpirvGenerator;
using Kestrov::Testing::IsValidSpirv;
using Kestrov::Testing::SpirvInstructions;

// Keeps whole instructions in module order, so a caller reads operands from words[1] on, and the
// buffer test can compare offsets and strides as ordered lists.
std::vector<std::vector<uint32_t>> WithOpcode(const std::vector<uint8_t>& module, Spec::Op op) {
    std::vector<std::vector<uint32_t>> found;
    for (auto& words : SpirvInstructions(module)) {
        // A SPIR-V instruction's first word holds its word count in the high half and its opcode
        // in the low half. OpLabel, two words long with opcode 248, begins with 0x000200F8, and
        // the mask leaves 0xF8.
        if ((words[0] & 0xFFFF) == static_cast<uint32_t>(op)) found.push_back(words);
    }
    return found;
}

size_t CountOf(const std::vector<uint8_t>& module, Spec::Op op) {
    return WithOpcode(module, op).size();
}

// Counts OpDecorate instructions, whose words are the header, the target id and then the
// decoration. The same decoration on two ids counts twice. Member decorations are another opcode
// and are not counted; their decoration lies one word later, after the member index.
size_t Decorations(const std::vector<uint8_t>& module, Spec::Decoration decoration) {
    size_t count = 0;
    for (auto& words : WithOpcode(module, Spec::Op::OpDecorate)) count += words[2] == uint32_t(decoration);
    return count;
}

// A compute program whose main body is the given statements, with a storage buffer at binding 0.
struct Compute : ProgramBuilder {
    // Main is added here, before any function a test adds, so a test's own functions are numbered
    // from 1 in a Call. Bindings 0 and 1 are taken by the storage words and the constant vectors.
    Compute() : ProgramBuilder(4) {
        AddStorageWords(0);
        AddConstantVectors(1, 4);
        main = AddFunction();
    }
    Ast::StructuredFunction* main;
};

// One program that must fail in Generate, with the failure expected from it. Some cases add a
// statement to main, others only declare a resource or an input, so the declarations alone must be
// enough to fail.
struct FailureCase {
    const char* Name;
    // Runs before the test's try block. It may only describe the program: an exception thrown here
    // would not be matched against Kind and Message.
    std::function<void(Compute&)> Build;
    std::string Kind;
    // Empty means that the text is not compared and the kind alone decides.
    std::string Message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.Name;
}

std::vector<FailureCase> FailureCases() {
    return {
        {"CopyHasNoGenerator",
         [](Compute& b) { b.main->MainBlock->AddLast(b.StoreWord(0, b.Const(0), b.Op(Instruction::Copy, {b.Const(1)}))); },
         "NotImplementedException", "Copy"},
        {"CompareAndSwapWithoutItsTwoValues",
         [](Compute& b) {
             // The sources stop after the two leading zeros, so there is neither a value to
             // compare with nor one to store. The AtomicAdd in the deep chain tests passes four
             // sources, ending with its value.
             b.main->MainBlock->AddLast(b.Memory(Instruction::AtomicCompareAndSwap, StorageKind::StorageBuffer,
                                                 {b.Const(0), b.Const(0)}));
         },
         "ArgumentOutOfRangeException", ""},
        {"BallotWithoutPredicate",
         [](Compute& b) { b.main->MainBlock->AddLast(b.StoreWord(0, b.Const(0), b.Op(Instruction::Ballot, {}))); },
         "ArgumentOutOfRangeException", ""},
        {"ConstantBufferFieldMustBeConstant",
         [](Compute& b) {
             // The local stands as the second source, the field. SPIR-V selects a struct member
             // only by a constant index, so a value known only at run time cannot serve.
             Ast::AstOperand* local = b.Local(b.main, AggregateType::S32);
             b.main->MainBlock->AddLast(b.StoreWord(
                 0, b.Const(0), b.Load(StorageKind::ConstantBuffer, {b.Const(1), local, b.Const(0), b.Const(0)})));
         },
         "InvalidOperationException", "Second input of Load with ConstantBuffer storage must be a constant operand."},
        {"StorageBufferBindingMustBeConstant",
         [](Compute& b) {
             // Here the local is the first source, the binding, which picks one of the declared
             // buffers while the module is being generated. The message names the position, the
             // instruction and the storage kind.
             Ast::AstOperand* local = b.Local(b.main, AggregateType::S32);
             b.main->MainBlock->AddLast(b.Store(StorageKind::StorageBuffer, {local, b.Const(0), b.Const(0), b.Const(1)}));
         },
         "InvalidOperationException", "First input of Store with StorageBuffer storage must be a constant operand."},
        {"GlobalMemoryIsNoStorageKindHere",
         [](Compute& b) {
             b.main->MainBlock->AddLast(b.StoreWord(0, b.Const(0), b.Load(StorageKind::GlobalMemory, {b.Const(0)})));
         },
         "InvalidOperationException", "Invalid storage kind GlobalMemory."},
        {"ModuloHasNoIntegerForm",
         [](Compute& b) {
             // Without the FP32 flag this asks for the integer form. The constants play no part in
             // the failure.
             b.main->MainBlock->AddLast(b.StoreWord(0, b.Const(0), b.Op(Instruction::Modulo, {b.Const(7), b.Const(2)})));
         },
         "InvalidOperationException", "Instruction Modulo has no integer form."},
        {"TooFewSources",
         [](Compute& b) { b.main->MainBlock->AddLast(b.StoreWord(0, b.Const(0), b.Op(Instruction::Add, {b.Const(7)}))); },
         "ArgumentOutOfRangeException", ""},
        {"BreakOutsideLoop", [](Compute& b) { b.main->MainBlock->AddLast(b.Op(Instruction::LoopBreak, {})); },
         "InvalidOperationException", "LoopBreak outside of a loop."},
        {"AssignmentToAConstant",
         [](Compute& b) { b.main->MainBlock->AddLast(b.Assign(b.Const(1), b.Const(2))); }, "NotImplementedException",
         "Constant"},
        {"TextureWithoutDimension",
         [](Compute& b) {
             // No statement reads this texture: declaring it is enough to fail. The message shows
             // the type as the number 6, while the image case below shows the name None.
             Sh::TextureDefinition texture;
             texture.Binding = 3;
             texture.Name = "bad";
             texture.Type = static_cast<Sh::SamplerType>(6);
             b.properties.AddOrUpdateTexture(texture);
         },
         "InvalidOperationException", "Invalid sampler type \"6\"."},
        {"ImageWithoutDimension",
         [](Compute& b) {
             // An image with no dimension fails with ArgumentException, unlike the texture above
             // with its InvalidOperationException. The type None is not wrong everywhere: the
             // shapes test at the end declares a separate texture entry with it and expects a
             // valid module.
             Sh::TextureDefinition image;
             image.Name = "bad";
             image.Type = Sh::SamplerType::None;
             b.properties.AddOrUpdateImage(image);
         },
         "ArgumentException", "Invalid sampler type \"None\"."},
        {"InputWithoutBuiltIn",
         [](Compute& b) { b.info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Input, IoVariable::FogCoord)); },
         "InvalidOperationException", "Unknown variable FogCoord."},
    };
}

class GeneratorFailure : public ::testing::TestWithParam<FailureCase> {};

// Each case gets a new Compute, so what one Build declares cannot reach another case. An exception
// that is not an XlateException passes the catch by, and GoogleTest reports it as a failure of its
// own.
TEST_P(GeneratorFailure, FailsWithItsKindAndMessage) {
    const FailureCase& c = GetParam();
    Compute b;
    c.Build(b);
    try {
        b.Generate();
        // Reached when Generate returns normally. FAIL records the failure and returns from the
        // test, so the checks in the catch block do not run.
        FAIL() << "no failure";
    } catch (const Kestrov::XlateException& e) {
        EXPECT_EQ(std::string(e.Kind()), c.Kind);
        if (!c.Message.empty()) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
    }
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Generator, GeneratorFailure, ::testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// The pools outlive a single generation and are shared by the tests in this process, so the test
// first runs a good program to reach a known state. The idle count then goes from 1 to 0 on
// failure and back to 1 on the next success. This holds because the generations run one after
// another, each taking one pool of each sort.
TEST(GeneratorPools, SuccessReturnsThePoolsAndFailureDropsThem) {
    auto& instructions = SpirvGenerator::InstructionPools();
    auto& literals = SpirvGenerator::LiteralPools();
    Compute ok;
    ok.main->MainBlock->AddLast(ok.StoreWord(0, ok.Const(0), ok.Const(5)));
    std::vector<uint8_t> first = ok.Generate();
    ASSERT_TRUE(IsValidSpirv(first));
    EXPECT_EQ(instructions.IdleCount(), 1u);
    EXPECT_EQ(literals.IdleCount(), 1u);

    Compute failing;
    failing.main->MainBlock->AddLast(failing.Op(Instruction::Copy, {}));
    EXPECT_THROW(failing.Generate(), Kestrov::NotImplementedException);
    // The failing run took the idle pool and did not give it back. A count of 1 here would mean
    // that a pool left half used by a failure could serve the next module.
    EXPECT_EQ(instructions.IdleCount(), 0u);
    EXPECT_EQ(literals.IdleCount(), 0u);

    // New pools from the factories give the same module, and go back to the bag.
    std::vector<uint8_t> again = ok.Generate();
    // The same builder is generated a second time, so this also shows that Generate leaves the
    // program as it was.
    EXPECT_EQ(again, first);
    EXPECT_EQ(instructions.IdleCount(), 1u);
}

// With room for one idle object, a (value 1) is kept and b (value 2) is dropped. The next Allocate
// gives a's object back, and after another Release a second thread receives that same object.
TEST(GeneratorPools, ObjectPoolReusesKeepsAtMostMaxIdleAndSharesAcrossThreads) {
    int made = 0;
    // The factory counts its calls through the captured reference, so made tells new objects from
    // reused ones. The last argument is the idle limit.
    Kestrov::Common::ObjectPool<std::unique_ptr<int>> pool([&] { return std::make_unique<int>(++made); }, 1);
    std::unique_ptr<int> a = pool.Allocate();
    std::unique_ptr<int> b = pool.Allocate();
    // The address must be taken before the move, which leaves a null.
    int* first = a.get();
    pool.Release(std::move(a));
    pool.Release(std::move(b)); // over the limit: dropped
    EXPECT_EQ(pool.IdleCount(), 1u);
    std::unique_ptr<int> c = pool.Allocate();
    EXPECT_EQ(c.get(), first);
    pool.Release(std::move(c));
    std::unique_ptr<int> fromOtherThread;
    // The join must come before the result is read: it orders the other thread's write before the
    // checks. A thread object destroyed while still joinable would also end the process.
    std::thread([&] { fromOtherThread = pool.Allocate(); }).join();
    EXPECT_EQ(fromOtherThread.get(), first);
    // Two calls, for a and b. The later two Allocate calls were both served from the idle object.
    EXPECT_EQ(made, 2);
}

// The second run can draw on the pools that the first gave back, so equal bytes also show that
// reused pools leave no trace in the output. The program mixes a constant buffer load, float
// arithmetic, a local and an indexed store to cover several kinds of ids.
TEST(GeneratorOutput, SameProgramTwiceGivesIdenticalBytes) {
    Compute b;
    Ast::AstOperation* id = b.GlobalIdX();
    Ast::AstOperand* local = b.Local(b.main, AggregateType::FP32);
    ProgramBuilder::Fill(
        b.main->MainBlock,
        {b.Assign(local, b.Op(Instruction::Add | Instruction::FP32, {b.LoadConstant(1, id, 2), b.ConstF(1.5f)})),
         b.StoreWord(0, id, local)});
    std::vector<uint8_t> first = b.Generate();
    ASSERT_TRUE(IsValidSpirv(first));
    EXPECT_EQ(b.Generate(), first);
}

// A function that returns a value never ends in a bare OpReturn: not where its body falls off the
// end, nor at a return statement without a value.
TEST(GeneratorShapes, ValueFunctionsNeverReturnBare) {
    // Two helpers cover the two ways to an end without a value: the first has a return statement
    // with no value, the second an empty body. Main calls them as 1 and 2, being function 0
    // itself.
    Compute b;
    Ast::StructuredFunction* helper = b.AddFunction(AggregateType::U32);
    Ast::StructuredFunction* other = b.AddFunction(AggregateType::FP32);
    ProgramBuilder::Fill(helper->MainBlock, {b.Op(Instruction::Return, {})});
    Ast::AstOperand* result = b.Local(b.main, AggregateType::U32);
    Ast::AstOperand* floatResult = b.Local(b.main, AggregateType::FP32);
    ProgramBuilder::Fill(b.main->MainBlock, {b.Assign(result, b.Op(Instruction::Call, {b.Const(1)})),
                                             b.Assign(floatResult, b.Op(Instruction::Call, {b.Const(2)})),
                                             b.StoreWord(0, b.Const(0), result)});
    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    (void)other;
    EXPECT_EQ(CountOf(module, Spec::Op::OpReturn), 1u); // main's only
    // One from each helper. The explicit return must not be followed by a second one for the end
    // of the body, which would make three.
    EXPECT_EQ(CountOf(module, Spec::Op::OpReturnValue), 2u);
}

// Main is the only function, and functions come last in a SPIR-V module, so the last four
// instructions are the whole of main.
TEST(GeneratorShapes, EmptyMainIsLabelReturnEnd) {
    Compute b;
    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    std::vector<uint32_t> tail;
    for (auto& words : SpirvInstructions(module)) tail.push_back(words[0] & 0xFFFF);
    // Guards the iterator arithmetic below, since end() - 4 is undefined for a shorter list.
    ASSERT_GE(tail.size(), 4u);
    EXPECT_EQ(std::vector<uint32_t>(tail.end() - 4, tail.end()),
              (std::vector<uint32_t>{uint32_t(Spec::Op::OpFunction), uint32_t(Spec::Op::OpLabel),
                                     uint32_t(Spec::Op::OpReturn), uint32_t(Spec::Op::OpFunctionEnd)}));
}

// An if whose body returns ends without a branch after the return; the merge label still follows.
TEST(GeneratorShapes, ReturnInsideIfGetsNoBranchAfterIt) {
    Compute b;
    Ast::AstBlock* early = ProgramBuilder::Fill(b.Block(Ast::AstBlockType::If, b.Op(Instruction::CompareEqual,
                                                                                     {b.GlobalIdX(), b.Const(2)})),
                                                {b.Op(Instruction::Return, {})});
    ProgramBuilder::Fill(b.main->MainBlock, {early, b.StoreWord(0, b.Const(0), b.Const(9))});
    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    std::vector<uint32_t> ops;
    for (auto& words : SpirvInstructions(module)) ops.push_back(words[0] & 0xFFFF);
    // The first OpReturn is the one inside the if, because main's own return comes after the store
    // that follows the block.
    auto ret = std::find(ops.begin(), ops.end(), uint32_t(Spec::Op::OpReturn));
    ASSERT_NE(ret, ops.end());
    // OpReturn already terminates its block, so a branch after it would belong to no block and the
    // module would be invalid. Stepping one past ret stays in range, as OpFunctionEnd at least
    // must follow a return.
    EXPECT_EQ(*(ret + 1), uint32_t(Spec::Op::OpLabel));
}

// Reduced is the host capability, Precise the mark on the single operation, and Decorated the
// number of NoContraction decorations expected in the whole module.
struct PrecisionCase {
    bool Reduced;
    bool Precise;
    Instruction Inst;
    size_t Decorated;
};

class FloatPrecision : public ::testing::TestWithParam<PrecisionCase> {};

TEST_P(FloatPrecision, NoContractionUnlessReducedAndNotPrecise) {
    const PrecisionCase& c = GetParam();
    Compute b;
    b.parameters.HostCapabilities.ReducedPrecision = c.Reduced;
    std::vector<Ast::IAstNode*> sources = {b.ConstF(1.0f), b.ConstF(2.0f), b.ConstF(3.0f)};
    // BaseInstruction removes the type flag, so the FP32 form of FusedMultiplyAdd compares equal
    // to the plain name. It takes three sources and the other instructions in the table two; the
    // resize below drops the spare constant.
    int count = Ir::BaseInstruction(c.Inst) == Instruction::FusedMultiplyAdd ? 3 : 2;
    sources.resize(size_t(count));
    // Built directly in the arena so that the precise flag can be passed to the node.
    auto* op = b.arena.New<Ast::AstOperation>(c.Inst, StorageKind::None, c.Precise, Ast::AstOperation::Sources(sources),
                                             count);
    b.main->MainBlock->AddLast(b.StoreWord(0, b.Const(0), op));
    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    EXPECT_EQ(Decorations(module, Spec::Decoration::NoContraction), c.Decorated);
}

// The first three rows are one float add: decorated by default, not decorated under reduced
// precision, and decorated again once the operation is precise. The last two give zero even at
// full precision, because an integer add and a comparison have no float result to contract.
INSTANTIATE_TEST_SUITE_P(
    Generator, FloatPrecision,
    ::testing::Values(PrecisionCase{false, false, Instruction::Add | Instruction::FP32, 1},
                      PrecisionCase{true, false, Instruction::Add | Instruction::FP32, 0},
                      PrecisionCase{true, true, Instruction::Add | Instruction::FP32, 1},
                      PrecisionCase{false, false, Instruction::FusedMultiplyAdd | Instruction::FP32, 1},
                      PrecisionCase{false, false, Instruction::Add, 0},
                      PrecisionCase{false, false, Instruction::CompareLess | Instruction::FP32, 0}));

TEST(Declarations, BuffersShareStructsAndLayOutFields) {
    // The plain builder is used because Compute's own buffers would change the counts below.
    ProgramBuilder b;
    // Two std140 buffers with equal fields share one struct; a std140 pair of scalars lies 16 apart.
    b.AddConstantVectors(0, 4096);
    b.AddConstantVectors(1, 4096);
    Ast::StructureType scalars({Ast::StructureField(AggregateType::U32, "a"), Ast::StructureField(AggregateType::FP32, "b")});
    b.properties.AddOrUpdateConstantBuffer(Ast::BufferDefinition(Ast::BufferLayout::Std140, 0, 2, "scalars", scalars));
    b.AddStorageWords(3);
    b.AddFunction();
    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    // Three constant buffers but two Block structs: the one shared by bindings 0 and 1, and the
    // pair of scalars. The storage buffer is marked BufferBlock instead.
    EXPECT_EQ(Decorations(module, Spec::Decoration::Block), 2u);
    EXPECT_EQ(Decorations(module, Spec::Decoration::BufferBlock), 1u);
    std::vector<uint32_t> offsets;
    for (auto& words : WithOpcode(module, Spec::Op::OpMemberDecorate)) {
        // A member decoration holds the struct id, the member index, the decoration and then its
        // value, so the offset is in words[4].
        if (words[3] == uint32_t(Spec::Decoration::Offset)) offsets.push_back(words[4]);
    }
    // In order: the shared vector struct at 0, the scalars at 0 and 16, and the storage words at
    // 0. If the two vector buffers had a struct each, there would be one more 0.
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 0, 16, 0}));
    std::vector<uint32_t> strides;
    for (auto& words : WithOpcode(module, Spec::Op::OpDecorate)) {
        if (words[2] == uint32_t(Spec::Decoration::ArrayStride)) strides.push_back(words[3]);
    }
    // 16 bytes for an element of the constant vectors, 4 for a storage word. The shared struct
    // also shares its array type, so its stride appears once.
    EXPECT_EQ(strides, (std::vector<uint32_t>{16, 4}));
    EXPECT_EQ(CountOf(module, Spec::Op::OpTypeRuntimeArray), 1u);
}

// Declares the resources without reading them, so the validator judges the type and decoration of
// each shape alone. One counter numbers both lambdas: the textures take bindings 0 to 10 and the
// images 11 to 14, with no overlap.
TEST(Declarations, TexturesAndImagesOfEveryShape) {
    ProgramBuilder b;
    int binding = 0;
    auto texture = [&](Sh::SamplerType type, int arrayLength = 1, bool separate = false,
                       Sh::TextureUsageFlags flags = Sh::TextureUsageFlags::None) {
        Sh::TextureDefinition definition;
        definition.Binding = binding++;
        // Uses the stored binding, not the counter, which has already moved on to the next number.
        definition.Name = "tex" + std::to_string(definition.Binding);
        definition.Type = type;
        definition.ArrayLength = arrayLength;
        definition.Separate = separate;
        definition.Flags = flags;
        b.properties.AddOrUpdateTexture(definition);
    };
    auto image = [&](Sh::SamplerType type, Sh::TextureFormat format, Sh::TextureUsageFlags flags) {
        Sh::TextureDefinition definition;
        definition.Binding = binding++;
        definition.Name = "img" + std::to_string(definition.Binding);
        definition.Type = type;
        definition.Format = format;
        definition.Flags = flags;
        b.properties.AddOrUpdateImage(definition);
    };
    using ST = Sh::SamplerType;
    texture(ST::Texture2D);
    texture(ST::Texture2D | ST::Array | ST::Shadow);
    texture(ST::TextureBuffer);
    texture(ST::TextureCube | ST::Array);
    texture(ST::Texture1D);
    texture(ST::Texture3D, 4);
    texture(ST::Texture2D | ST::Multisample);
    texture(ST::Texture2D, 0);
    texture(ST::Texture2D, 1, true);
    // A separate entry without a dimension is a sampler by itself. It accounts for the
    // OpTypeSampler counted at the end, as combined textures use a sampled image type instead.
    texture(ST::None, 1, true);
    texture(ST::Texture2D, 1, false, Sh::TextureUsageFlags::StencilPlane);
    image(ST::Texture2D, Sh::TextureFormat::R32Uint, Sh::TextureUsageFlags::ImageStore);
    image(ST::Texture2D | ST::Array, Sh::TextureFormat::Unknown, Sh::TextureUsageFlags::ImageStore);
    image(ST::TextureBuffer, Sh::TextureFormat::Unknown,
          Sh::TextureUsageFlags::ImageStore | Sh::TextureUsageFlags::ImageCoherent);
    image(ST::Texture1D, Sh::TextureFormat::R8G8B8A8Unorm, Sh::TextureUsageFlags::None);
    b.AddFunction();
    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    size_t withoutFormat = 0;
    for (auto& words : WithOpcode(module, Spec::Op::OpCapability)) {
        // OpCapability has a single operand, in words[1]; the comparison adds 1 or 0.
        withoutFormat += words[1] == uint32_t(Spec::Capability::StorageImageWriteWithoutFormat);
    }
    // Two images are stored to with an unknown format, yet the capability must be declared just
    // once.
    EXPECT_EQ(withoutFormat, 1u);
    // Only the buffer image carries the ImageCoherent flag.
    EXPECT_EQ(Decorations(module, Spec::Decoration::Coherent), 1u);
    EXPECT_EQ(CountOf(module, Spec::Op::OpTypeSampler), 1u);
}

} // namespace
} // namespace SpirvTests
