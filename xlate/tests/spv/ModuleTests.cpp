// Module assembly: exact words of a small module, id order, de-duplication, sections, and validity.
#include "ComputeModule.h"

#include "Common/Failures.h"
#include "common/SpirvVal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace SpvTests {
namespace {

using Kestrov::Testing::IsValidSpirv;
using Kestrov::Testing::SpirvInstructions;
using Kestrov::Testing::SpirvResultId;
using Kestrov::Testing::SpirvWords;

// The first word of an instruction holds its opcode in the low 16 bits and its word count in the
// high 16. For 0x0004002B this gives opcode 0x2B in a four-word instruction. The instruction must
// have at least one word, since nothing is checked here.
uint32_t OpOf(const std::vector<uint32_t>& instruction) {
    return instruction[0] & 0xFFFFu;
}

uint32_t Code(Spec::Op op) {
    return static_cast<uint32_t>(op);
}

size_t CountOps(const std::vector<std::vector<uint32_t>>& instructions, Spec::Op op) {
    return static_cast<size_t>(std::count_if(instructions.begin(), instructions.end(),
                                             [&](const auto& i) { return OpOf(i) == Code(op); }));
}

// The written instruction that defines `id`.
std::vector<uint32_t> FindById(const std::vector<std::vector<uint32_t>>& instructions, uint32_t id) {
    // A linear scan that stops at the first match. The tests below also use the empty result as
    // evidence that an id was never defined.
    for (const auto& i : instructions) {
        if (SpirvResultId(i) == id) return i;
    }
    return {};
}

// Pins every word of the output, so a change in id numbering or in section order shows up here
// first. Ids are handed out from 1 in the order void, function type, function, label, which makes
// the bound 5, one above the highest id.
TEST(Module, SmallestComputeModuleWords) {
    Module m{Version13};
    ShaderFrame frame(m);
    frame.Declare();
    frame.Begin();
    // The first argument lists the interface variables and the second is the local size in x. With
    // an empty list, OpEntryPoint stays at five words: opcode, model, function id and two words of
    // name.
    std::vector<uint8_t> bytes = frame.FinishCompute({}, 1);
    EXPECT_TRUE(IsValidSpirv(bytes));
    const std::vector<uint32_t> expected = {
        0x07230203, 0x00010300, 0, 5, 0,       // header: bound 5
        0x00020011, 1,                         // OpCapability Shader
        0x0003000E, 0, 1,                      // OpMemoryModel Logical GLSL450
        0x0005000F, 5, 3, 0x6E69616D, 0,       // OpEntryPoint GLCompute %3 "main"
        0x00060010, 3, 17, 1, 1, 1,            // OpExecutionMode %3 LocalSize 1 1 1
        0x00020013, 1,                         // %1 = OpTypeVoid
        0x00030021, 2, 1,                      // %2 = OpTypeFunction %1
        0x00050036, 1, 3, 0, 2,                // %3 = OpFunction %1 None %2
        0x000200F8, 4,                         // %4 = OpLabel
        0x000100FD,                            // OpReturn
        0x00010038,                            // OpFunctionEnd
    };
    // The whole vector is compared, so extra trailing words fail as well as wrong ones.
    EXPECT_EQ(SpirvWords(bytes), expected);
}

TEST(Module, TypesAndConstantsAreDeduplicated) {
    Module m{Version13};
    ShaderFrame frame(m);
    frame.Declare();

    // The bound is the next free id. Asking for the float type twice must raise it by exactly one,
    // for the first request.
    uint32_t before = m.Bound();
    Instruction* f1 = F32(m);
    Instruction* f2 = F32(m);
    // Each request returns its own Instruction object, and only the Id is shared. Code that
    // compares types must therefore compare ids, not pointers.
    EXPECT_NE(f1, f2);
    EXPECT_EQ(f1->Id, f2->Id);
    EXPECT_EQ(m.Bound(), before + 1);

    // Signedness is part of an integer type's identity, so the two 32-bit integers get separate
    // declarations.
    Instruction* s32 = S32(m);
    Instruction* u32 = U32(m);
    EXPECT_NE(s32->Id, u32->Id);
    EXPECT_EQ(S32(m)->Id, s32->Id);

    // Vectors over the two float objects are one type.
    LiteralInteger* four = LiteralInteger::FromInt32(4);
    // The component type and the count are both different objects in the two calls, so the match
    // has to come from their contents and not from their addresses.
    Instruction* v1 = m.TypeVector(f1, four);
    LiteralInteger* fourAgain = LiteralInteger::FromInt32(4);
    Instruction* v2 = m.TypeVector(f2, fourAgain);
    EXPECT_EQ(v1->Id, v2->Id);

    // Constants of equal value but different result types, or different literal kinds, are
    // different constants; equal ones are one.
    Instruction* signedOne = ConstS32(m, 1);
    // The value is 1 in both cases; the result type alone separates these two constants.
    Instruction* unsignedOne = ConstU32(m, 1);
    EXPECT_NE(signedOne->Id, unsignedOne->Id);
    EXPECT_EQ(ConstS32(m, 1)->Id, signedOne->Id);
    // Both constants have type u32 and value 8, but one is built from a signed literal. The kind
    // of literal counts in the comparison even though the written words differ only in the id.
    LiteralInteger* eightSigned = LiteralInteger::FromInt32(8);
    Instruction* lengthEight = m.Constant(u32, eightSigned);
    Instruction* unsignedEight = ConstU32(m, 8);
    EXPECT_NE(lengthEight->Id, unsignedEight->Id);

    // True and false have no operand that tells them apart; the opcode does, so it has to take
    // part in the comparison too.
    Instruction* boolType = m.TypeBool();
    EXPECT_EQ(m.ConstantTrue(boolType)->Id, m.ConstantTrue(boolType)->Id);
    EXPECT_NE(m.ConstantTrue(boolType)->Id, m.ConstantFalse(boolType)->Id);
    // Composites are matched by their type and the ids of their parts. Both calls pass the same
    // array, giving (1, 1) twice and one declaration.
    Instruction* parts[] = {signedOne, signedOne};
    LiteralInteger* two = LiteralInteger::FromInt32(2);
    Instruction* ivec2 = m.TypeVector(s32, two);
    Instruction* c1 = m.ConstantComposite(ivec2, parts);
    Instruction* c2 = m.ConstantComposite(ivec2, parts);
    EXPECT_EQ(c1->Id, c2->Id);

    frame.Begin();
    std::vector<uint8_t> bytes = frame.FinishCompute({}, 1);
    ASSERT_TRUE(IsValidSpirv(bytes));
    auto instructions = SpirvInstructions(bytes);
    // The written module must agree with the ids seen above: one float, the signed and unsigned
    // integers, and two vectors (four floats, two signed integers).
    EXPECT_EQ(CountOps(instructions, Spec::Op::OpTypeFloat), 1u);
    EXPECT_EQ(CountOps(instructions, Spec::Op::OpTypeInt), 2u);
    EXPECT_EQ(CountOps(instructions, Spec::Op::OpTypeVector), 2u);
    // The four are signed 1, unsigned 1, and 8 twice under u32, once for each kind of literal. The
    // repeated request for signed 1 adds nothing.
    EXPECT_EQ(CountOps(instructions, Spec::Op::OpConstant), 4u);
    EXPECT_EQ(CountOps(instructions, Spec::Op::OpConstantComposite), 1u);
    // The declaration the literal kinds tell apart: 8 as a signed and as an unsigned literal.
    EXPECT_EQ(FindById(instructions, lengthEight->Id), (std::vector<uint32_t>{0x0004002B, u32->Id, lengthEight->Id, 8}));
}

// SPIR-V lets struct types repeat, unlike scalar and vector types, so a caller can force a fresh
// declaration when it needs an id of its own, for example to decorate it separately.
TEST(Module, ForcedStructsAreSeparateAndLaterLookupsFindTheNewest) {
    Module m{Version13};
    ShaderFrame frame(m);
    frame.Declare();
    Instruction* f32 = F32(m);
    Instruction* members[] = {f32, f32};
    // Passing true skips the lookup and takes a new id even though an equal struct exists. Passing
    // false searches, and with two equal candidates it returns the one declared last.
    Instruction* first = m.TypeStruct(true, members);
    Instruction* second = m.TypeStruct(true, members);
    Instruction* lookedUp = m.TypeStruct(false, members);
    EXPECT_NE(first->Id, second->Id);
    EXPECT_EQ(lookedUp->Id, second->Id);
    frame.Begin();
    std::vector<uint8_t> bytes = frame.FinishCompute({}, 1);
    ASSERT_TRUE(IsValidSpirv(bytes));
    // Two declarations for three calls: the unforced lookup wrote none of its own.
    EXPECT_EQ(CountOps(SpirvInstructions(bytes), Spec::Op::OpTypeStruct), 2u);
}

// A variable receives one id when it is created and another when it is placed. If the pointer type
// has id 10, the variable starts as 11, becomes 12 on placement, and the bound ends at 13. An id
// copied out before placement would be stale.
TEST(Module, PlacedVariablesSkipTheirCreationId) {
    Module m{Version13};
    ShaderFrame frame(m);
    frame.Declare();
    Instruction* u32 = U32(m);
    Instruction* pointer = m.TypePointer(Spec::StorageClass::Private, u32);
    Instruction* variable = m.Variable(pointer, Spec::StorageClass::Private);
    EXPECT_EQ(variable->Id, pointer->Id + 1);
    m.AddGlobalVariable(variable);
    EXPECT_EQ(variable->Id, pointer->Id + 2);
    EXPECT_EQ(m.Bound(), variable->Id + 1);
    m.Name(variable, "counter");

    frame.Begin();
    // This type is requested after the function has begun. Types have to precede all functions in
    // SPIR-V, so the validity check also shows that the declaration does not land in the function
    // body.
    Instruction* functionPointer = m.TypePointer(Spec::StorageClass::Function, u32);
    Instruction* local = m.Variable(functionPointer, Spec::StorageClass::Function);
    // SPIR-V wants function variables at the start of the function's first block, so the local is
    // placed before the load and the store.
    m.AddLocalVariable(local);
    Instruction* loaded = m.Load(u32, variable);
    m.Store(local, loaded);
    std::vector<uint8_t> bytes = frame.FinishCompute({}, 1);
    ASSERT_TRUE(IsValidSpirv(bytes));

    auto instructions = SpirvInstructions(bytes);
    // The creation id remains a gap that no instruction defines. SPIR-V allows this, as ids need
    // only be unique and below the bound.
    EXPECT_TRUE(FindById(instructions, pointer->Id + 1).empty());
    // Word 3 of the header is the bound, and it counts the skipped id as well.
    EXPECT_EQ(SpirvWords(bytes)[3], m.Bound());
    EXPECT_EQ(FindById(instructions, variable->Id), (std::vector<uint32_t>{0x0004003B, pointer->Id, variable->Id, 6}));
}

// The calls are made out of section order on purpose of the check: the decoration comes before the
// name, and the GLSL import is first needed inside the function. The writer has to sort them into
// the layout SPIR-V prescribes.
TEST(Module, SectionsAreWrittenInOrder) {
    Module m{Version13};
    ShaderFrame frame(m);
    frame.Declare();
    m.AddExtension("SPV_KHR_shader_draw_parameters");
    Instruction* f32 = F32(m);
    Instruction* pointer = m.TypePointer(Spec::StorageClass::Private, f32);
    Instruction* variable = m.Variable(pointer, Spec::StorageClass::Private);
    m.Decorate(variable, Spec::Decoration::RelaxedPrecision);
    m.AddGlobalVariable(variable);
    m.Name(variable, "value");
    frame.Begin();
    Instruction* x = m.Load(f32, variable);
    // The first GLSL operation takes two ids, one for the import and then one for its own result.
    // With a bound of 10, the import is 10, the square root 11 and the new bound 12.
    uint32_t before = m.Bound();
    Instruction* root = m.GlslSqrt(f32, x);
    EXPECT_EQ(m.Bound(), before + 2);
    EXPECT_EQ(root->Id, before + 1);
    // The import exists by now, so the second operation takes a single id.
    before = m.Bound();
    Instruction* clamped = m.GlslFClamp(f32, root, x, x);
    EXPECT_EQ(m.Bound(), before + 1);
    m.Store(variable, clamped);
    std::vector<uint8_t> bytes = frame.FinishCompute({}, 1);
    ASSERT_TRUE(IsValidSpirv(bytes));

    // Only the leading sections are compared one by one; the order of what follows is left to the
    // validity check above.
    std::vector<uint32_t> order;
    for (const auto& i : SpirvInstructions(bytes)) order.push_back(OpOf(i));
    const std::vector<Spec::Op> expectedPrefix = {
        Spec::Op::OpCapability, Spec::Op::OpExtension, Spec::Op::OpExtInstImport, Spec::Op::OpMemoryModel,
        Spec::Op::OpEntryPoint, Spec::Op::OpExecutionMode, Spec::Op::OpName, Spec::Op::OpDecorate,
    };
    // Must be fatal, because the loop indexes order up to the length of the prefix.
    ASSERT_GE(order.size(), expectedPrefix.size());
    for (size_t i = 0; i < expectedPrefix.size(); i++) EXPECT_EQ(order[i], Code(expectedPrefix[i])) << i;

    // The import and the two extended instructions with their set numbers.
    auto instructions = SpirvInstructions(bytes);
    // The import took the id just before the square root, as the bound checks above established.
    uint32_t import = root->Id - 1;
    // The import's name fills three words exactly, so its terminating null needs a zero word of
    // its own, which brings the instruction to six words.
    EXPECT_EQ(instructions[2], (std::vector<uint32_t>{0x0006000B, import, 0x4C534C47, 0x6474732E, 0x3035342E, 0}));
    // After the result id come the import's id, the operation's number within the set (31 for the
    // square root, 43 for the clamp) and the operands.
    EXPECT_EQ(FindById(instructions, root->Id), (std::vector<uint32_t>{0x0006000C, f32->Id, root->Id, import, 31, x->Id}));
    EXPECT_EQ(FindById(instructions, clamped->Id),
              (std::vector<uint32_t>{0x0008000C, f32->Id, clamped->Id, import, 43, root->Id, x->Id, x->Id}));
}

// The import is created by the first operation that needs it and not by the frame, so a module
// without such operations must not carry one.
TEST(Module, ModuleWithoutGlslOperationsHasNoImport) {
    Module m{Version13};
    ShaderFrame frame(m);
    frame.Declare();
    frame.Begin();
    std::vector<uint8_t> bytes = frame.FinishCompute({}, 1);
    EXPECT_EQ(CountOps(SpirvInstructions(bytes), Spec::Op::OpExtInstImport), 0u);
}

// Merge and branch instructions name labels that are placed later; they are written with the
// labels' final ids.
TEST(Module, ForwardLabelsGetTheirFinalIds) {
    Module m{Version13};
    ShaderFrame frame(m);
    frame.Declare();
    Instruction* boolType = m.TypeBool();
    Instruction* condition = m.ConstantTrue(boolType);
    frame.Begin();
    // A label made here has no position yet. AddLabel places it and settles its id, while the
    // instructions that name it keep a reference to the object.
    Instruction* thenLabel = m.Label();
    Instruction* mergeLabel = m.Label();
    // SPIR-V requires the merge instruction to stand directly before the branch that ends the
    // block, so nothing may be inserted between these two calls.
    m.SelectionMerge(mergeLabel, Spec::SelectionControlMask::MaskNone);
    Instruction* branch = m.BranchConditional(condition, thenLabel, mergeLabel, {});
    m.AddLabel(thenLabel);
    // The then block needs its own terminator before the next label opens a new block.
    m.Branch(mergeLabel);
    m.AddLabel(mergeLabel);
    // Only a branch lies between the two placements, and a branch has no result, so the label ids
    // are consecutive.
    EXPECT_EQ(mergeLabel->Id, thenLabel->Id + 1);
    std::vector<uint8_t> bytes = frame.FinishCompute({}, 1);
    ASSERT_TRUE(IsValidSpirv(bytes));
    auto instructions = SpirvInstructions(bytes);
    auto written = std::find_if(instructions.begin(), instructions.end(),
                                [&](const auto& i) { return OpOf(i) == Code(Spec::Op::OpBranchConditional); });
    ASSERT_NE(written, instructions.end());
    // Both label operands carry the ids from after placement. The empty last argument adds no
    // branch weights, leaving four words: opcode, condition and two labels.
    EXPECT_EQ(*written, (std::vector<uint32_t>{0x000400FA, condition->Id, thenLabel->Id, mergeLabel->Id}));
    EXPECT_EQ(branch->GetTotalWordCount(), 4);
}

TEST(Module, LabelNeverPlacedFailsGenerate) {
    Module m{Version13};
    ShaderFrame frame(m);
    frame.Declare();
    frame.Begin();
    Instruction* lost = m.Label();
    // Naming an unplaced label is accepted at this point, since a forward branch looks just the
    // same. The mistake can be detected only when the module is written.
    m.Branch(lost);
    // Written out instead of using EXPECT_THROW because the message is checked as well: it must
    // end by naming the call that was left out.
    try {
        frame.FinishCompute({}, 1);
        FAIL() << "Generate wrote a branch to a label without id";
    } catch (const Kestrov::InvalidOperationException& e) {
        EXPECT_TRUE(std::string(e.what()).ends_with("AddLabel")) << e.what();
    }
}

// A decoration produces no result in SPIR-V, so creating one must leave the bound alone and its Id
// at the invalid marker.
TEST(Module, DecorationsTakeNoId) {
    Module m{Version13};
    ShaderFrame frame(m);
    frame.Declare();
    Instruction* u32 = U32(m);
    LiteralInteger* three = LiteralInteger::FromInt32(3);
    Instruction* uvec3 = m.TypeVector(u32, three);
    Instruction* pointer = m.TypePointer(Spec::StorageClass::Input, uvec3);
    Instruction* id = m.Variable(pointer, Spec::StorageClass::Input);
    uint32_t before = m.Bound();
    LiteralInteger* builtIn = LiteralInteger::FromEnum(Spec::BuiltIn::GlobalInvocationId);
    Instruction* decoration = m.Decorate(id, Spec::Decoration::BuiltIn, builtIn);
    EXPECT_EQ(m.Bound(), before);
    EXPECT_EQ(decoration->Id, Instruction::InvalidId);
    // Placement changes the variable's id after it was decorated. The check below expects the
    // final id in the decoration, so the decoration has to refer to the variable itself and not to
    // a number copied earlier.
    m.AddGlobalVariable(id);
    frame.Begin();
    std::vector<uint8_t> bytes = frame.FinishCompute({id}, 1);
    ASSERT_TRUE(IsValidSpirv(bytes));
    auto instructions = SpirvInstructions(bytes);
    auto written = std::find_if(instructions.begin(), instructions.end(),
                                [&](const auto& i) { return OpOf(i) == Code(Spec::Op::OpDecorate); });
    ASSERT_NE(written, instructions.end());
    // The operands are the target id, 11 for the BuiltIn decoration and 28 for GlobalInvocationId.
    EXPECT_EQ(*written, (std::vector<uint32_t>{0x00040047, id->Id, 11, 28}));
}

// The image-operand mask rule, in a fragment shader (implicit level of detail needs one).
TEST(Module, ImageOperandMask) {
    Module m{Version13};
    ShaderFrame frame(m);
    frame.Declare();
    Instruction* f32 = F32(m);
    LiteralInteger* four = LiteralInteger::FromInt32(4);
    Instruction* vec4 = m.TypeVector(f32, four);
    LiteralInteger* two = LiteralInteger::FromInt32(2);
    Instruction* vec2 = m.TypeVector(f32, two);
    LiteralInteger* no = LiteralInteger::FromInt32(0);
    LiteralInteger* yes = LiteralInteger::FromInt32(1);
    // The last flag is 1, which marks an image that is used together with a sampler; depth,
    // arrayed and multisampled are all 0.
    Instruction* image = m.TypeImage(f32, Spec::Dim::Dim2D, no, no, no, yes, Spec::ImageFormat::Unknown);
    Instruction* sampledImage = m.TypeSampledImage(image);
    Instruction* pointer = m.TypePointer(Spec::StorageClass::UniformConstant, sampledImage);
    Instruction* texture = m.Variable(pointer, Spec::StorageClass::UniformConstant);
    LiteralInteger* zeroBinding = LiteralInteger::FromInt32(0);
    m.Decorate(texture, Spec::Decoration::DescriptorSet, zeroBinding);
    m.Decorate(texture, Spec::Decoration::Binding, zeroBinding);
    m.AddGlobalVariable(texture);
    Instruction* outPointer = m.TypePointer(Spec::StorageClass::Output, vec4);
    Instruction* color = m.Variable(outPointer, Spec::StorageClass::Output);
    m.Decorate(color, Spec::Decoration::Location, zeroBinding);
    m.AddGlobalVariable(color);
    LiteralInteger* half = LiteralInteger::FromFloat32(0.5f);
    Instruction* halfConstant = m.Constant(f32, half);
    Instruction* coordinateParts[] = {halfConstant, halfConstant};
    Instruction* coordinate = m.ConstantComposite(vec2, coordinateParts);
    LiteralInteger* zeroFloat = LiteralInteger::FromFloat32(0.0f);
    Instruction* lod = m.Constant(f32, zeroFloat);

    frame.Begin();
    Instruction* sampler = m.Load(sampledImage, texture);
    // The common part is five words: opcode, result type, result id, sampled image and coordinate.
    // NoImageOperands adds nothing, MaskNone still writes a mask word of 0 for six, and Lod writes
    // its mask and the level for seven.
    Instruction* a = m.ImageSampleImplicitLod(vec4, sampler, coordinate, Spv::NoImageOperands, {});
    Instruction* b = m.ImageSampleImplicitLod(vec4, sampler, coordinate, Spec::ImageOperandsMask::MaskNone, {});
    Instruction* lods[] = {lod};
    Instruction* c = m.ImageSampleExplicitLod(vec4, sampler, coordinate, Spec::ImageOperandsMask::Lod, lods);
    EXPECT_EQ(a->GetTotalWordCount(), 5);
    EXPECT_EQ(b->GetTotalWordCount(), 6);
    EXPECT_EQ(c->GetTotalWordCount(), 7);
    Instruction* ab = m.FAdd(vec4, a, b);
    Instruction* abc = m.FAdd(vec4, ab, c);
    m.Store(color, abc);
    std::vector<uint8_t> bytes = frame.FinishFragment({color});
    ASSERT_TRUE(IsValidSpirv(bytes));
    auto instructions = SpirvInstructions(bytes);
    // The explicit zero mask is the last word here.
    EXPECT_EQ(FindById(instructions, b->Id),
              (std::vector<uint32_t>{0x00060057, vec4->Id, b->Id, sampler->Id, coordinate->Id, 0}));
    // The mask value 2 is the Lod bit, and the operand it announces follows directly after it.
    EXPECT_EQ(FindById(instructions, c->Id),
              (std::vector<uint32_t>{0x00070058, vec4->Id, c->Id, sampler->Id, coordinate->Id, 2, lod->Id}));
}

TEST(Module, SamePoolsSameInputSameBytes) {
    // The pools are declared outside the lambda because each module only receives pointers to
    // them. They have to outlive both modules.
    Module::InstructionPool instructions(1000, 200);
    Module::LiteralPool literals(1000, 200);
    auto build = [&]() {
        Module m{Version13, &instructions, &literals};
        ShaderFrame frame(m);
        frame.Declare();
        Instruction* u32 = U32(m);
        Instruction* pointer = m.TypePointer(Spec::StorageClass::Private, u32);
        Instruction* variable = m.Variable(pointer, Spec::StorageClass::Private);
        m.AddGlobalVariable(variable);
        frame.Begin();
        // Enough instructions to need a second chunk of the pool.
        Instruction* value = m.Load(u32, variable);
        // Each pass creates at least a constant and an addition, so 300 passes need 600
        // instructions or more. The values 0 to 299 are all different, so no constant is shared
        // between passes.
        for (uint32_t i = 0; i < 300; i++) {
            Instruction* constant = ConstU32(m, i);
            value = m.IAdd(u32, value, constant);
        }
        m.Store(variable, value);
        return frame.FinishCompute({}, 1);
    };
    std::vector<uint8_t> first = build();
    // Taken between the builds, so the comparison below shows whether the second one made the pool
    // grow.
    size_t chunks = instructions.ChunkCount();
    std::vector<uint8_t> second = build();
    ASSERT_TRUE(IsValidSpirv(first));
    // Reused instruction objects must not carry anything over from the first module; leftover
    // operands or ids would change the bytes.
    EXPECT_EQ(first, second);
    EXPECT_EQ(instructions.ChunkCount(), chunks);
    // Guards the test itself: with a single chunk, the reuse of later chunks would go unchecked.
    EXPECT_GT(chunks, 1u);
}

// Each thread has its own current literal pool, so two threads can build modules at once.
TEST(Module, TwoThreadsBuildTheirOwnModules) {
    auto build = [](uint32_t seed) {
        Module m{Version13};
        ShaderFrame frame(m);
        frame.Declare();
        Instruction* u32 = U32(m);
        Instruction* pointer = m.TypePointer(Spec::StorageClass::Private, u32);
        Instruction* variable = m.Variable(pointer, Spec::StorageClass::Private);
        m.AddGlobalVariable(variable);
        frame.Begin();
        for (uint32_t i = 0; i < 2000; i++) {
            // This adds the seed to i % 50, so 2000 requests yield 50 distinct constants: 1 to 50
            // for seed 1 and 1000 to 1049 for seed 1000. The ranges do not overlap, so a literal
            // that strayed into the other module would alter its bytes.
            Instruction* constant = ConstU32(m, seed + i % 50);
            m.Store(variable, constant);
        }
        return frame.FinishCompute({}, 1);
    };
    // The reference results are built one after the other, before any thread starts.
    std::vector<uint8_t> expectedA = build(1);
    std::vector<uint8_t> expectedB = build(1000);
    std::vector<uint8_t> a;
    std::vector<uint8_t> b;
    // Each thread writes to a vector of its own, and the results are read only after both joins,
    // so no lock is needed.
    std::thread first([&] { a = build(1); });
    std::thread second([&] { b = build(1000); });
    first.join();
    second.join();
    EXPECT_EQ(a, expectedA);
    EXPECT_EQ(b, expectedB);
    EXPECT_TRUE(IsValidSpirv(a));
    EXPECT_TRUE(IsValidSpirv(b));
}

} // namespace
} // namespace SpvTests
