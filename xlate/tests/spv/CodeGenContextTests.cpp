// The code generation context: types, constants, conversions, operand values and block labels.
#include "ComputeModule.h"

#include "Common/Failures.h"
#include "Shader/CodeGen/Spirv/CodeGenContext.h"
#include "common/SpirvVal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace SpvTests {
namespace {

using Kestrov::Graphics::Shader::CodeGen::Spirv::CodeGenContext;
using Kestrov::Graphics::Shader::CodeGen::Spirv::SpirvDelegates;
using Kestrov::Graphics::Shader::IntermediateRepresentation::OperandType;
using Kestrov::Graphics::Shader::StructuredIr::AstBlock;
using Kestrov::Graphics::Shader::StructuredIr::AstBlockType;
using Kestrov::Graphics::Shader::StructuredIr::AstComment;
using Kestrov::Graphics::Shader::StructuredIr::AstOperand;
using Kestrov::Graphics::Shader::StructuredIr::IoDefinition;
using Kestrov::Graphics::Shader::StructuredIr::StructuredProgramInfo;
using Kestrov::Graphics::Shader::Translation::AggregateType;
using Kestrov::Testing::IsValidSpirv;
using Kestrov::Testing::SpirvInstructions;
using Kestrov::Testing::SpirvResultId;

// The first word of a SPIR-V instruction packs the word count in the high 16 bits and the opcode
// in the low 16. The header 0x00040015, for example, is a four-word instruction with opcode 0x15,
// OpTypeInt.
uint32_t OpOf(const std::vector<uint32_t>& instruction) {
    return instruction[0] & 0xFFFFu;
}

// Scans linearly and returns a copy of the first instruction whose result id is the given one. If
// none has it, the result is an empty vector, so a comparison with expected words then fails as a
// plain mismatch.
std::vector<uint32_t> FindById(const std::vector<std::vector<uint32_t>>& instructions, uint32_t id) {
    for (const auto& i : instructions) {
        if (SpirvResultId(i) == id) return i;
    }
    return {};
}

// The opcodes written after main's first label, up to its OpReturn.
std::vector<uint32_t> BodyOpcodes(const std::vector<uint8_t>& module) {
    std::vector<uint32_t> body;
    bool inMain = false;
    for (const auto& i : SpirvInstructions(module)) {
        // The order of these three checks sets the edges of the body. OpReturn is tested before
        // the push, so it is left out, and the label is tested after it, so the first label is
        // left out too. Any later label is recorded, since inMain is already true by then. The
        // scan stops at the first OpReturn in the module, so it suits modules whose first function
        // body is main's.
        if (OpOf(i) == static_cast<uint32_t>(Spec::Op::OpReturn)) break;
        if (inMain) body.push_back(OpOf(i));
        if (OpOf(i) == static_cast<uint32_t>(Spec::Op::OpLabel)) inMain = true;
    }
    return body;
}

uint32_t Code(Spec::Op op) {
    return static_cast<uint32_t>(op);
}

// Runs the action and turns the expected failure into its message, so that a test can compare type
// and text in one step. An exception of an unrelated type is not caught here and fails the test
// through the framework. An action that does not throw yields a text that matches none of the
// expected messages.
template <typename Failure>
std::string FailureOf(auto&& action) {
    try {
        action();
    } catch (const Failure& e) {
        return e.what();
    }
    return "(no failure)";
}

// Googletest builds a new fixture for each test, so no types, constants or ids carry over between
// tests. The member order matters: context is constructed from info and frame from context, and
// members are initialized in the order of declaration and destroyed in reverse.
class ContextTest : public ::testing::Test {
protected:
    StructuredProgramInfo info;
    CodeGenContext context{info, nullptr, nullptr, nullptr};
    ShaderFrame frame{context};
};

TEST_F(ContextTest, TypesOfAggregateTypes) {
    frame.Declare();
    // Lengths 0 and -1 both ask for an array without a fixed length. The two requests must end in
    // one OpTypeRuntimeArray, which the id comparison below checks.
    Instruction* runtime = context.GetType(AggregateType::Array | AggregateType::U32, 0);
    Instruction* runtimeAgain = context.GetType(AggregateType::Array | AggregateType::U32, -1);
    Instruction* array = context.GetType(AggregateType::Array | AggregateType::Vector4 | AggregateType::FP32, 4096);
    Instruction* vec4 = context.GetType(AggregateType::Vector4 | AggregateType::FP32);
    Instruction* vec2 = context.GetType(AggregateType::Vector2 | AggregateType::FP32);
    Instruction* vec2Again = context.GetType(AggregateType::Vector2 | AggregateType::FP32);
    Instruction* ivec3 = context.GetType(AggregateType::Vector3 | AggregateType::S32);
    Instruction* dvec2 = context.GetType(AggregateType::Vector2 | AggregateType::FP64);
    // SPIR-V allows 64-bit float types only in a module that declares Float64, so without this
    // line the validation below would reject the f64 and dvec2 types. It can come after the types
    // were requested, as long as it precedes the finished module.
    context.AddCapability(Spec::Capability::Float64);
    EXPECT_EQ(runtime->Id, runtimeAgain->Id);
    // SPIR-V forbids declaring the same non-aggregate type twice, so a repeated request must give
    // back the id already in use. The same holds for the scalar types below, whether they are
    // reached through the TypeU32 and TypeS32 shortcuts or through GetType.
    EXPECT_EQ(vec2->Id, vec2Again->Id);
    EXPECT_EQ(context.TypeU32()->Id, context.GetType(AggregateType::U32)->Id);
    EXPECT_EQ(context.TypeS32()->Id, context.GetType(AggregateType::S32)->Id);
    // Signedness is part of OpTypeInt, so the two 32-bit integer types are separate declarations
    // and must not be merged.
    EXPECT_NE(context.TypeS32()->Id, context.TypeU32()->Id);
    EXPECT_EQ(context.GetType(AggregateType::Void)->Id, frame.voidType->Id);
    uint32_t u32 = context.TypeU32()->Id;
    uint32_t s32 = context.TypeS32()->Id;
    uint32_t f32 = context.GetType(AggregateType::FP32)->Id;
    uint32_t f64 = context.GetType(AggregateType::FP64)->Id;
    frame.Begin();
    std::vector<uint8_t> bytes = frame.FinishCompute({}, 1);
    ASSERT_TRUE(IsValidSpirv(bytes));

    auto instructions = SpirvInstructions(bytes);
    // The expected words are the header, the result id, the width of 32 bits and the signedness, 0
    // for unsigned.
    EXPECT_EQ(FindById(instructions, u32), (std::vector<uint32_t>{0x00040015, u32, 32, 0}));
    EXPECT_EQ(FindById(instructions, runtime->Id), (std::vector<uint32_t>{0x0003001D, runtime->Id, u32}));
    std::vector<uint32_t> arrayWords = FindById(instructions, array->Id);
    // Stops the test before the indexing below if the array was not found or has another shape.
    ASSERT_EQ(arrayWords.size(), 4u);
    EXPECT_EQ(arrayWords[0], 0x0004001Cu);
    EXPECT_EQ(arrayWords[2], vec4->Id);
    // OpTypeArray refers to its length by the id of a constant, not by a literal. Word 3 is
    // therefore looked up again, and it has to lead to a u32 OpConstant holding 4096.
    EXPECT_EQ(FindById(instructions, arrayWords[3]), (std::vector<uint32_t>{0x0004002B, u32, arrayWords[3], 4096}));
    EXPECT_EQ(FindById(instructions, vec4->Id), (std::vector<uint32_t>{0x00040017, vec4->Id, f32, 4}));
    EXPECT_EQ(FindById(instructions, ivec3->Id), (std::vector<uint32_t>{0x00040017, ivec3->Id, s32, 3}));
    EXPECT_EQ(FindById(instructions, f64), (std::vector<uint32_t>{0x00030016, f64, 64}));
    // Word 2 of OpTypeVector is the component type, so this ties the double vector to the same f64
    // declaration that was looked up above.
    EXPECT_EQ(FindById(instructions, dvec2->Id)[2], f64);
}

// Each call here throws, so no module is begun or finished. The messages print a type by name
// where the value has one, and as a number otherwise, as with 7 and with the combined vector value
// 259.
TEST_F(ContextTest, TypeAndConstantFailures) {
    EXPECT_EQ(FailureOf<Kestrov::ArgumentException>([&] { context.GetType(AggregateType::Invalid); }),
              "Invalid attribute type \"Invalid\".");
    EXPECT_EQ(FailureOf<Kestrov::ArgumentException>([&] { context.GetType(AggregateType(7)); }),
              "Invalid attribute type \"7\".");
    // The operand is a valid constant, which leaves the requested type as the sole reason for the
    // two failures below.
    AstOperand one(OperandType::Constant, 1);
    EXPECT_EQ(FailureOf<Kestrov::ArgumentException>(
                  [&] { context.GetConstant(AggregateType::Vector2 | AggregateType::FP32, one); }),
              "Invalid type \"259\".");
    EXPECT_EQ(FailureOf<Kestrov::ArgumentException>([&] { context.GetConstant(AggregateType::Void, one); }),
              "Invalid type \"Void\".");
}

TEST_F(ContextTest, ConstantsAndUndefinedValues) {
    frame.Declare();
    context.AddCapability(Spec::Capability::Float64);
    // A constant operand carries 32 raw bits, and the type passed to GetConstant decides how they
    // are read. These bits are 1.0 as an IEEE single.
    AstOperand oneFloatBits(OperandType::Constant, 0x3F800000);
    AstOperand minusOne(OperandType::Constant, -1);
    AstOperand five(OperandType::Constant, 5);
    AstOperand zero(OperandType::Constant, 0);
    // The bits are read as a single and converted by value to a double: 1.0f becomes
    // 0x3FF0000000000000. Merely extending the 32 bits to 64 would produce a different, tiny
    // number.
    Instruction* widened = context.GetConstant(AggregateType::FP64, oneFloatBits);
    Instruction* single = context.GetConstant(AggregateType::FP32, oneFloatBits);
    Instruction* s = context.GetConstant(AggregateType::S32, minusOne);
    Instruction* u = context.GetConstant(AggregateType::U32, minusOne);
    // Any non-zero bits mean true, not just 1 or -1, which is why 5 is used here.
    Instruction* t = context.GetConstant(AggregateType::Bool, five);
    Instruction* f = context.GetConstant(AggregateType::Bool, zero);
    Instruction* undefinedBool = context.GetUndefined(AggregateType::Bool);
    Instruction* undefinedDouble = context.GetUndefined(AggregateType::FP64);
    Instruction* undefinedFloat = context.GetUndefined(AggregateType::FP32);
    Instruction* undefinedUint = context.GetUndefined(AggregateType::U32);
    // Both constants hold the bits 0xFFFFFFFF and differ only in type, so reuse of constants has
    // to take the type into account as well as the value.
    EXPECT_NE(s->Id, u->Id);
    // An undefined value is a zero constant of the requested type rather than an OpUndef. For Bool
    // that is the same constant as false, so the id is shared.
    EXPECT_EQ(undefinedBool->Id, f->Id);
    uint32_t f64 = context.GetType(AggregateType::FP64)->Id;
    uint32_t f32 = context.GetType(AggregateType::FP32)->Id;
    uint32_t boolType = context.GetType(AggregateType::Bool)->Id;
    uint32_t u32 = context.TypeU32()->Id;
    uint32_t s32 = context.TypeS32()->Id;
    frame.Begin();
    std::vector<uint8_t> bytes = frame.FinishCompute({}, 1);
    ASSERT_TRUE(IsValidSpirv(bytes));

    auto instructions = SpirvInstructions(bytes);
    struct Case {
        const char* name;
        Instruction* constant;
        std::vector<uint32_t> words;
    };
    // Each row lists the full instruction: header, type id, result id, then the value. A 64-bit
    // value takes two words with the low-order one first, so 1.0 appears as 0 and then 0x3FF00000
    // under a five-word header. The boolean constants have no value word, because the opcode
    // itself says true or false.
    const Case cases[] = {
        {"float bits widened to double 1.0", widened, {0x0005002B, f64, widened->Id, 0, 0x3FF00000}},
        {"float 1.0", single, {0x0004002B, f32, single->Id, 0x3F800000}},
        {"signed -1", s, {0x0004002B, s32, s->Id, 0xFFFFFFFF}},
        {"unsigned -1", u, {0x0004002B, u32, u->Id, 0xFFFFFFFF}},
        {"bool from non-zero", t, {0x00030029, boolType, t->Id}},
        {"bool from zero", f, {0x0003002A, boolType, f->Id}},
        {"undefined double", undefinedDouble, {0x0005002B, f64, undefinedDouble->Id, 0, 0}},
        {"undefined float", undefinedFloat, {0x0004002B, f32, undefinedFloat->Id, 0}},
        {"undefined uint", undefinedUint, {0x0004002B, u32, undefinedUint->Id, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindById(instructions, c.constant->Id), c.words);
    }
}

TEST_F(ContextTest, Conversions) {
    frame.Declare();
    Instruction* boolType = context.TypeBool();
    Instruction* trueValue = context.ConstantTrue(boolType);
    // The bits of 2.0 as a single.
    AstOperand bits(OperandType::Constant, 0x40000000);
    Instruction* two = context.GetConstant(AggregateType::FP32, bits);
    frame.Begin();

    struct Case {
        const char* name;
        AggregateType destination;
        AggregateType source;
        Instruction* value;
        std::vector<Spec::Op> emitted;
    };
    // A SPIR-V bool has no defined bit pattern, so it cannot be bitcast. Going from bool, a select
    // first picks an integer, and a float destination then needs a bitcast on top. Going to bool,
    // the float is bitcast to an integer and compared with OpINotEqual.
    const Case cases[] = {
        {"same type", AggregateType::FP32, AggregateType::FP32, two, {}},
        {"bool to float", AggregateType::FP32, AggregateType::Bool, trueValue, {Spec::Op::OpSelect, Spec::Op::OpBitcast}},
        {"bool to s32", AggregateType::S32, AggregateType::Bool, trueValue, {Spec::Op::OpSelect}},
        {"float to bool", AggregateType::Bool, AggregateType::FP32, two, {Spec::Op::OpBitcast, Spec::Op::OpINotEqual}},
        {"float to u32", AggregateType::U32, AggregateType::FP32, two, {Spec::Op::OpBitcast}},
    };
    std::vector<Spec::Op> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instruction* converted = context.BitcastIfNeeded(c.destination, c.source, c.value);
        if (c.emitted.empty()) {
            // Equal types hand back the very same instruction and add nothing to the body.
            EXPECT_EQ(converted, c.value);
        } else {
            // The returned instruction is the last one emitted, so a caller can use it directly as
            // the converted value.
            EXPECT_EQ(converted->Opcode, c.emitted.back());
        }
        // All conversions write into the same block, so their opcodes are gathered in case order
        // and compared once at the end. The full sequence is select, bitcast, select, bitcast,
        // not-equal, bitcast. A stray extra instruction from any case would break the match.
        expected.insert(expected.end(), c.emitted.begin(), c.emitted.end());
    }
    std::vector<uint8_t> bytes = frame.FinishCompute({}, 1);
    ASSERT_TRUE(IsValidSpirv(bytes));
    std::vector<uint32_t> expectedCodes;
    for (Spec::Op op : expected) expectedCodes.push_back(Code(op));
    EXPECT_EQ(BodyOpcodes(bytes), expectedCodes);

    // The select yields -1 for true and 0 for false.
    auto instructions = SpirvInstructions(bytes);
    // This finds the first select, the one from the bool to float case. Its words are header,
    // result type, result id, condition, value if true and value if false, so words 4 and 5 are
    // the ids of the two integer constants. Word 3 of each constant is its value.
    auto select = std::find_if(instructions.begin(), instructions.end(),
                               [](const auto& i) { return OpOf(i) == Code(Spec::Op::OpSelect); });
    ASSERT_NE(select, instructions.end());
    EXPECT_EQ(FindById(instructions, (*select)[4])[3], 0xFFFFFFFFu);
    EXPECT_EQ(FindById(instructions, (*select)[5])[3], 0u);
}

TEST_F(ContextTest, OperandValues) {
    frame.Declare();
    Instruction* floatPointer = context.TypePointer(Spec::StorageClass::Function, context.GetType(AggregateType::FP32));
    frame.Begin();
    AstOperand local(OperandType::LocalVariable, 0);
    local.VarType = AggregateType::FP32;
    // SPIR-V requires Function-storage variables to stand at the start of the function's first
    // block, so the variable is added before any load is emitted.
    Instruction* variable = context.Variable(floatPointer, Spec::StorageClass::Function);
    context.AddLocalVariable(variable);
    // A local is registered with the address of its operand, so the lookups below must pass this
    // same object.
    context.LocalVariables.emplace_back(&local, variable);
    AstOperand argument(OperandType::Argument, 2);
    argument.VarType = AggregateType::FP32;
    // An argument is registered by its number, which matches the value 2 given to the operand
    // above. It shares the local's variable, which is enough here, since the checks look at the
    // load and not at the value behind it.
    context.ArgumentVariables.Add(2, variable);

    // The variable holds a float, so asking for U32 emits a load followed by a bitcast, and the
    // bitcast is the value returned.
    Instruction* localAsUint = context.Get(AggregateType::U32, &local);
    EXPECT_EQ(localAsUint->Opcode, Spec::Op::OpBitcast);
    // Starting from Invalid shows that GetWithType really writes the type. It reports the type the
    // operand has, FP32, and leaves the loaded value unconverted.
    AggregateType type = AggregateType::Invalid;
    Instruction* localAsIs = context.GetWithType(&local, type);
    EXPECT_EQ(type, AggregateType::FP32);
    EXPECT_EQ(localAsIs->Opcode, Spec::Op::OpLoad);
    Instruction* argumentValue = context.Get(AggregateType::FP32, &argument);
    EXPECT_EQ(argumentValue->Opcode, Spec::Op::OpLoad);
    AstOperand constant(OperandType::Constant, 3);
    EXPECT_EQ(context.Get(AggregateType::S32, &constant)->Opcode, Spec::Op::OpConstant);
    AstOperand undefined(OperandType::Undefined, 0);
    EXPECT_EQ(context.Get(AggregateType::Bool, &undefined)->Opcode, Spec::Op::OpConstantFalse);
    std::vector<uint8_t> bytes = frame.FinishCompute({}, 1);
    ASSERT_TRUE(IsValidSpirv(bytes));
    // There are three loads for three reads, so a loaded value is not reused between calls. The
    // constant 3 and the false constant do not appear, because constants are placed outside the
    // function body even when they are requested after it has begun.
    EXPECT_EQ(BodyOpcodes(bytes), (std::vector<uint32_t>{Code(Spec::Op::OpVariable), Code(Spec::Op::OpLoad),
                                                          Code(Spec::Op::OpBitcast), Code(Spec::Op::OpLoad),
                                                          Code(Spec::Op::OpLoad)}));
}

TEST_F(ContextTest, OperandFailures) {
    AstOperand reg(OperandType::Register, 1);
    AstOperand constant(OperandType::Constant, 1);
    AstOperand undeclared(OperandType::LocalVariable, 0);
    AstOperand undeclaredArgument(OperandType::Argument, 4);
    AstComment comment("x");
    AstBlock block(AstBlockType::Main);
    EXPECT_EQ(FailureOf<Kestrov::ArgumentException>([&] { context.Get(AggregateType::S32, &reg); }),
              "Invalid operand type \"Register\".");
    // Left unset on purpose of no reader: both calls that receive it throw, and the test does not
    // look at it afterwards.
    AggregateType type;
    // Get accepts a constant because the caller names the type, while GetWithType has to report
    // one and rejects it.
    EXPECT_EQ(FailureOf<Kestrov::ArgumentException>([&] { context.GetWithType(&constant, type); }),
              "Invalid operand type \"Constant\".");
    // A node that is not an operand fails with a different exception, whose message is the name of
    // the node's class.
    EXPECT_EQ(FailureOf<Kestrov::NotImplementedException>([&] { context.Get(AggregateType::S32, &comment); }),
              "AstComment");
    EXPECT_EQ(FailureOf<Kestrov::NotImplementedException>([&] { context.GetWithType(&block, type); }), "AstBlock");
    // These operand kinds are valid, but nothing was registered in LocalVariables or
    // ArgumentVariables, so the lookup itself fails.
    EXPECT_THROW(context.Get(AggregateType::S32, &undeclared), Kestrov::KeyNotFoundException);
    EXPECT_THROW(context.Get(AggregateType::S32, &undeclaredArgument), Kestrov::KeyNotFoundException);
}

TEST_F(ContextTest, BlockEntriesGetOwnLabels) {
    frame.Declare();
    AstBlock block(AstBlockType::Main);
    AstBlock fresh(AstBlockType::If);
    // The entry index counts from zero, so asking for entry 5 on an untouched block creates the
    // labels for entries 0 to 5, six in all, and returns the last.
    Instruction* sixth = context.GetBlockStateLazy(&fresh).GetLabel(context, 5);
    auto& freshLabels = context.GetBlockStateLazy(&fresh).EntryLabels;
    ASSERT_EQ(freshLabels.size(), 6u);
    EXPECT_EQ(freshLabels.back(), sixth);
    // A label has no id until it is placed in the code, so labels can be created ahead of time
    // without using up ids. Asking for one does not count as entering the block either, as the
    // next check shows.
    for (Instruction* label : freshLabels) EXPECT_EQ(label->Id, Instruction::InvalidId);
    EXPECT_EQ(context.GetBlockStateLazy(&fresh).EnterCount, 0);

    frame.Begin();
    for (int entry = 0; entry < 3; entry++) {
        // The walk branches to the label of the block's next entry before entering it.
        CodeGenContext::BlockState& state = context.GetBlockStateLazy(&block);
        // EnterCount is the number of entries made so far, which is also the index of the label
        // for the entry to come: 0, 1 and 2 over the three passes.
        Instruction* next = state.GetLabel(context, state.EnterCount);
        // A SPIR-V block must end in a terminator before the next label starts, so the branch has
        // to come before EnterBlock places that label.
        context.Branch(next);
        context.EnterBlock(&block);
        EXPECT_EQ(context.ActiveBlock, &block);
        // The bound is one above the highest id given out, so this shows that the label received
        // its id just now, on entry, as the newest id in the module.
        EXPECT_EQ(next->Id, context.Bound() - 1);
        EXPECT_EQ(state.EntryLabels[static_cast<size_t>(entry)], next);
    }
    EXPECT_EQ(context.GetBlockStateLazy(&block).EnterCount, 3);
    Instruction* label = context.NewBlock();
    std::vector<uint8_t> bytes = frame.FinishCompute({}, 1);
    ASSERT_TRUE(IsValidSpirv(bytes));
    auto instructions = SpirvInstructions(bytes);
    auto placed = std::find_if(instructions.begin(), instructions.end(),
                               [&](const auto& i) { return SpirvResultId(i) == label->Id; });
    ASSERT_NE(placed, instructions.end());
    // NewBlock closes the current block by itself: the instruction right before the new label is
    // an OpBranch to it, two words long with opcode 0xF9.
    EXPECT_EQ(*(placed - 1), (std::vector<uint32_t>{0x000200F9, label->Id}));
    EXPECT_EQ(OpOf(*placed), Code(Spec::Op::OpLabel));
}

TEST_F(ContextTest, FunctionStartAndMainInterface) {
    Instruction* variables[5];
    // The interface check below compares pointers, so five distinct instructions of any kind will
    // do.
    for (Instruction*& v : variables) v = context.Label();
    using Kestrov::Graphics::Shader::IntermediateRepresentation::IoVariable;
    using Kestrov::Graphics::Shader::IntermediateRepresentation::StorageKind;
    // The variables are added in mixed order across the four maps, so that the expected order can
    // only come from GetMainInterface.
    context.PatchOutputVariables.Add(IoDefinition(StorageKind::Output, IoVariable::UserDefined, 1), variables[0]);
    context.OutputVariables.Add(IoDefinition(StorageKind::Output, IoVariable::UserDefined, 3), variables[1]);
    context.InputVariables.Add(IoDefinition(StorageKind::Input, IoVariable::UserDefined, 2), variables[2]);
    context.OutputVariables.Add(IoDefinition(StorageKind::Output, IoVariable::UserDefined, 0), variables[3]);
    context.PatchInputVariables.Add(IoDefinition(StorageKind::Input, IoVariable::UserDefined, 0), variables[4]);
    // The result lists inputs, outputs, patch inputs and patch outputs in that order. Within a map
    // the order of insertion is kept and not sorted by location: output 3 was added before output
    // 0 and comes first.
    EXPECT_EQ(context.GetMainInterface(),
              (std::vector<Instruction*>{variables[2], variables[1], variables[3], variables[4], variables[0]}));

    AstOperand local(OperandType::LocalVariable, 0);
    // The per-function state is filled in first, so that the checks after StartFunction can tell a
    // reset from a value that was never set.
    context.LocalVariables.emplace_back(&local, variables[0]);
    context.ArgumentVariables.Add(0, variables[1]);
    context.ReturnEmitted = true;
    context.StartFunction(true);
    EXPECT_TRUE(context.InEntryFunction);
    EXPECT_FALSE(context.ReturnEmitted);
    EXPECT_TRUE(context.LocalVariables.empty());
    EXPECT_TRUE(context.ArgumentVariables.Empty());
    // InEntryFunction follows the argument on each call, so starting a helper function after main
    // clears it again.
    context.StartFunction(false);
    EXPECT_FALSE(context.InEntryFunction);
}

// Each prebound operation builds the instruction it is named after.
TEST_F(ContextTest, DelegatesBuildTheirNamesakes) {
    Instruction* t = context.TypeU32();
    LiteralInteger* literal = LiteralInteger::FromUInt32(1u);
    // One u32 constant serves as every operand, even for float operations. This works because the
    // instructions are only built and inspected here, and no module is finished or validated.
    Instruction* a = context.Constant(t, literal);
    const SpirvDelegates& d = context.OpDelegates;
    struct Case {
        const char* name;
        Instruction* made;
        Spec::Op op;
        // The GLSL.std.450 instruction number, compared only for rows whose opcode is OpExtInst.
        // Core operations carry an unused 0.
        int glsl;
    };
    // The delegates are pointers to member functions of the context, grouped by how many operands
    // they take. Each helper calls one with the result type and the right number of operands: one,
    // two, four and three in the order written here.
    auto u = [&](SpirvDelegates::Unary op) { return (context.*op)(t, a); };
    auto b = [&](SpirvDelegates::Binary op) { return (context.*op)(t, a, a); };
    auto m = [&](SpirvDelegates::Atomic op) { return (context.*op)(t, a, a, a, a); };
    auto r = [&](SpirvDelegates::Ternary op) { return (context.*op)(t, a, a, a); };
    const Spec::Op ext = Spec::Op::OpExtInst;
    const Case cases[] = {
        {"GlslFAbs", u(d.GlslFAbs), ext, GLSLstd450FAbs}, {"GlslSAbs", u(d.GlslSAbs), ext, GLSLstd450SAbs},
        {"GlslCeil", u(d.GlslCeil), ext, GLSLstd450Ceil}, {"GlslCos", u(d.GlslCos), ext, GLSLstd450Cos},
        {"GlslExp2", u(d.GlslExp2), ext, GLSLstd450Exp2}, {"GlslFloor", u(d.GlslFloor), ext, GLSLstd450Floor},
        {"GlslLog2", u(d.GlslLog2), ext, GLSLstd450Log2}, {"FNegate", u(d.FNegate), Spec::Op::OpFNegate, 0},
        {"SNegate", u(d.SNegate), Spec::Op::OpSNegate, 0},
        {"GlslInverseSqrt", u(d.GlslInverseSqrt), ext, GLSLstd450InverseSqrt},
        {"GlslRoundEven", u(d.GlslRoundEven), ext, GLSLstd450RoundEven}, {"GlslSin", u(d.GlslSin), ext, GLSLstd450Sin},
        {"GlslSqrt", u(d.GlslSqrt), ext, GLSLstd450Sqrt}, {"GlslTrunc", u(d.GlslTrunc), ext, GLSLstd450Trunc},
        {"LogicalNot", u(d.LogicalNot), Spec::Op::OpLogicalNot, 0}, {"DPdx", u(d.DPdx), Spec::Op::OpDPdx, 0},
        {"DPdy", u(d.DPdy), Spec::Op::OpDPdy, 0}, {"BitCount", u(d.BitCount), Spec::Op::OpBitCount, 0},
        {"BitReverse", u(d.BitReverse), Spec::Op::OpBitReverse, 0}, {"Not", u(d.Not), Spec::Op::OpNot, 0},
        {"FOrdEqual", b(d.FOrdEqual), Spec::Op::OpFOrdEqual, 0}, {"IEqual", b(d.IEqual), Spec::Op::OpIEqual, 0},
        {"FOrdGreaterThan", b(d.FOrdGreaterThan), Spec::Op::OpFOrdGreaterThan, 0},
        {"SGreaterThan", b(d.SGreaterThan), Spec::Op::OpSGreaterThan, 0},
        {"FOrdGreaterThanEqual", b(d.FOrdGreaterThanEqual), Spec::Op::OpFOrdGreaterThanEqual, 0},
        {"SGreaterThanEqual", b(d.SGreaterThanEqual), Spec::Op::OpSGreaterThanEqual, 0},
        {"FOrdLessThan", b(d.FOrdLessThan), Spec::Op::OpFOrdLessThan, 0},
        {"SLessThan", b(d.SLessThan), Spec::Op::OpSLessThan, 0},
        {"FOrdLessThanEqual", b(d.FOrdLessThanEqual), Spec::Op::OpFOrdLessThanEqual, 0},
        {"SLessThanEqual", b(d.SLessThanEqual), Spec::Op::OpSLessThanEqual, 0},
        {"FOrdNotEqual", b(d.FOrdNotEqual), Spec::Op::OpFOrdNotEqual, 0},
        {"INotEqual", b(d.INotEqual), Spec::Op::OpINotEqual, 0},
        {"UGreaterThanEqual", b(d.UGreaterThanEqual), Spec::Op::OpUGreaterThanEqual, 0},
        {"UGreaterThan", b(d.UGreaterThan), Spec::Op::OpUGreaterThan, 0},
        {"ULessThanEqual", b(d.ULessThanEqual), Spec::Op::OpULessThanEqual, 0},
        {"ULessThan", b(d.ULessThan), Spec::Op::OpULessThan, 0}, {"FAdd", b(d.FAdd), Spec::Op::OpFAdd, 0},
        {"IAdd", b(d.IAdd), Spec::Op::OpIAdd, 0}, {"FDiv", b(d.FDiv), Spec::Op::OpFDiv, 0},
        {"SDiv", b(d.SDiv), Spec::Op::OpSDiv, 0}, {"GlslFMax", b(d.GlslFMax), ext, GLSLstd450FMax},
        {"GlslSMax", b(d.GlslSMax), ext, GLSLstd450SMax}, {"GlslFMin", b(d.GlslFMin), ext, GLSLstd450FMin},
        {"GlslSMin", b(d.GlslSMin), ext, GLSLstd450SMin}, {"FMod", b(d.FMod), Spec::Op::OpFMod, 0},
        {"FMul", b(d.FMul), Spec::Op::OpFMul, 0}, {"IMul", b(d.IMul), Spec::Op::OpIMul, 0},
        {"FSub", b(d.FSub), Spec::Op::OpFSub, 0}, {"ISub", b(d.ISub), Spec::Op::OpISub, 0},
        {"LogicalAnd", b(d.LogicalAnd), Spec::Op::OpLogicalAnd, 0},
        {"LogicalNotEqual", b(d.LogicalNotEqual), Spec::Op::OpLogicalNotEqual, 0},
        {"LogicalOr", b(d.LogicalOr), Spec::Op::OpLogicalOr, 0},
        {"BitwiseAnd", b(d.BitwiseAnd), Spec::Op::OpBitwiseAnd, 0},
        {"BitwiseXor", b(d.BitwiseXor), Spec::Op::OpBitwiseXor, 0},
        {"BitwiseOr", b(d.BitwiseOr), Spec::Op::OpBitwiseOr, 0},
        {"ShiftLeftLogical", b(d.ShiftLeftLogical), Spec::Op::OpShiftLeftLogical, 0},
        {"ShiftRightArithmetic", b(d.ShiftRightArithmetic), Spec::Op::OpShiftRightArithmetic, 0},
        {"ShiftRightLogical", b(d.ShiftRightLogical), Spec::Op::OpShiftRightLogical, 0},
        {"GlslUMax", b(d.GlslUMax), ext, GLSLstd450UMax}, {"GlslUMin", b(d.GlslUMin), ext, GLSLstd450UMin},
        {"AtomicIAdd", m(d.AtomicIAdd), Spec::Op::OpAtomicIAdd, 0},
        {"AtomicAnd", m(d.AtomicAnd), Spec::Op::OpAtomicAnd, 0},
        {"AtomicSMin", m(d.AtomicSMin), Spec::Op::OpAtomicSMin, 0},
        {"AtomicUMin", m(d.AtomicUMin), Spec::Op::OpAtomicUMin, 0},
        {"AtomicSMax", m(d.AtomicSMax), Spec::Op::OpAtomicSMax, 0},
        {"AtomicUMax", m(d.AtomicUMax), Spec::Op::OpAtomicUMax, 0},
        {"AtomicOr", m(d.AtomicOr), Spec::Op::OpAtomicOr, 0},
        {"AtomicExchange", m(d.AtomicExchange), Spec::Op::OpAtomicExchange, 0},
        {"AtomicXor", m(d.AtomicXor), Spec::Op::OpAtomicXor, 0},
        {"GlslFClamp", r(d.GlslFClamp), ext, GLSLstd450FClamp}, {"GlslSClamp", r(d.GlslSClamp), ext, GLSLstd450SClamp},
        {"GlslFma", r(d.GlslFma), ext, GLSLstd450Fma},
        {"BitFieldSExtract", r(d.BitFieldSExtract), Spec::Op::OpBitFieldSExtract, 0},
        {"BitFieldUExtract", r(d.BitFieldUExtract), Spec::Op::OpBitFieldUExtract, 0},
        {"GlslUClamp", r(d.GlslUClamp), ext, GLSLstd450UClamp},
        {"BitFieldInsert", m(d.BitFieldInsert), Spec::Op::OpBitFieldInsert, 0},
    };
    // Guards the table itself, so that a row lost in an edit is noticed.
    EXPECT_EQ(std::size(cases), 76u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.made->Opcode, c.op);
        // All GLSL operations share the opcode OpExtInst, so the opcode alone cannot tell FAbs
        // from Sqrt. The operands start with the id of the instruction set, followed by the
        // instruction number as a literal, which is why index 1 is compared after the size check.
        if (c.op == ext) {
            auto operands = c.made->Operands.AsSpan();
            ASSERT_GE(operands.size(), 2u);
            EXPECT_EQ(static_cast<const LiteralInteger*>(operands[1])->Data(), static_cast<uint64_t>(c.glsl));
        }
    }
}

} // namespace
} // namespace SpvTests
