// Hashing, pools, literal and operand encodings, and instruction words.
#include "ComputeModule.h"

#include "Common/Failures.h"
#include "common/SpirvVal.h"
#include "Spv/Generator/DeterministicHashCode.h"
#include "Spv/Generator/GeneratorPool.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace SpvTests {
namespace {

using Spv::Generator::BinaryWriter;
using Spv::Generator::GeneratorPool;
using Spv::Generator::LiteralString;
namespace Hash = Spv::Generator::DeterministicHashCode;

// Joins little-endian bytes into words: 61 62 63 00 becomes 0x00636261. Bytes are widened to
// uint32_t before the shift, since a promoted int with its top bit set would overflow at << 24. A
// tail of fewer than four bytes is dropped without notice.
std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> words;
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        words.push_back(uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                        uint32_t(bytes[i + 3]) << 24);
    }
    return words;
}

// Checks that the operand filled whole words before calling Words, which would hide a partial one.
// It uses EXPECT because gtest's ASSERT macros don't compile in a function that returns a value.
// The bytes are read while the writer is still in scope, so writes have to reach the vector at
// once.
std::vector<uint32_t> OperandWords(const IOperand& operand) {
    std::vector<uint8_t> bytes;
    BinaryWriter writer(bytes);
    operand.WriteOperand(writer);
    EXPECT_EQ(bytes.size() % 4, 0u);
    return Words(bytes);
}

// Gives the whole instruction: a header with the word count in the high half and the opcode in the
// low half, then result type and result id where present, then the operands.
std::vector<uint32_t> InstructionWords(const Instruction& instruction) {
    std::vector<uint8_t> bytes;
    BinaryWriter writer(bytes);
    instruction.Write(writer);
    return Words(bytes);
}

// Literals need a module under construction on this thread; the fixture keeps one.
class WithModule : public ::testing::Test {
protected:
    // gtest builds a new fixture object per test, so a test starts with its own module and shares
    // no ids or literals with another.
    Module module{Version13};
};

// The hash values are pinned as exact numbers, so a change to the algorithm shows up here even if
// it still spreads its inputs well.
TEST(DeterministicHashCode, KnownValues) {
    EXPECT_EQ(Hash::GetHashCode("abc"), 0x7C9E7C38u);
    EXPECT_EQ(Hash::Combine(1, 2), 0xF9A454C8u);
    uint32_t list[] = {1, 2};
    // The list form must agree with the two-argument form for the same values.
    EXPECT_EQ(Hash::Combine(list), 0xF9A454C8u);
    EXPECT_NE(Hash::GetHashCode(""), Hash::GetHashCode("a"));
    // Combining depends on order: the same four values reversed must give another hash.
    EXPECT_NE(Hash::Combine(1, 2, 3, 4), Hash::Combine(4, 3, 2, 1));
}

// 600 requests at 200 per chunk fill three chunks exactly, so the count reads 3 here and the next
// request needs a fourth.
TEST(GeneratorPool, GrowsByChunksAndReusesAfterRewind) {
    GeneratorPool<int> pool(1000, 200);
    EXPECT_EQ(pool.ChunkCount(), 1u);
    std::vector<int*> first;
    for (int i = 0; i < 600; i++) first.push_back(pool.Allocate());
    EXPECT_EQ(pool.ChunkCount(), 3u);
    EXPECT_EQ(first[1], first[0] + 1);
    // A set drops duplicates, so a size of 600 proves that no slot was handed out twice.
    EXPECT_EQ(std::set<int*>(first.begin(), first.end()).size(), 600u);

    // Rewinding keeps the chunks and restarts at the first slot, so the second round must return
    // the same addresses in the same order.
    pool.Rewind();
    for (int i = 0; i < 600; i++) {
        int* object = pool.Allocate();
        ASSERT_EQ(object, first[static_cast<size_t>(i)]) << "request " << i;
    }
    EXPECT_EQ(pool.ChunkCount(), 3u);
    // Request 601 after the rewind goes past the three retained chunks.
    pool.Allocate();
    EXPECT_EQ(pool.ChunkCount(), 4u);
}

// Pins the boundary: request 200 still fits the first chunk and request 201 opens the second. With
// a first argument of 1 instead of 1000, growth still follows the 200.
TEST(GeneratorPool, SecondChunkOnTheTwoHundredAndFirstRequest) {
    GeneratorPool<int> pool(1, 200);
    for (int i = 0; i < 200; i++) pool.Allocate();
    EXPECT_EQ(pool.ChunkCount(), 1u);
    pool.Allocate();
    EXPECT_EQ(pool.ChunkCount(), 2u);
}

// Each factory takes exactly its own C++ type; anything else is rejected at compile time.
template <typename T>
concept Int32Takes = requires(T v) { LiteralInteger::FromInt32(v); };
template <typename T>
concept UInt32Takes = requires(T v) { LiteralInteger::FromUInt32(v); };
template <typename T>
concept Float32Takes = requires(T v) { LiteralInteger::FromFloat32(v); };
template <typename T>
concept Float64Takes = requires(T v) { LiteralInteger::FromFloat64(v); };
template <typename T>
concept BoolTakes = requires(T v) { LiteralInteger::FromBool(v); };
template <typename T>
concept EnumTakes = requires(T v) { LiteralInteger::FromEnum(v); };

// A plain int32_t parameter would accept uint32_t, int64_t, bool and float through implicit
// conversion, so the negated checks hold only while the factory refuses conversions.
static_assert(Int32Takes<int32_t> && !Int32Takes<uint32_t> && !Int32Takes<int64_t> && !Int32Takes<bool> &&
              !Int32Takes<float> && !Int32Takes<Spec::Decoration>);
static_assert(UInt32Takes<uint32_t> && !UInt32Takes<int32_t> && !UInt32Takes<uint64_t>);
static_assert(Float32Takes<float> && !Float32Takes<double> && !Float32Takes<int32_t>);
// Even the lossless float to double step is refused, because it would turn a one-word literal into
// a two-word one.
static_assert(Float64Takes<double> && !Float64Takes<float> && !Float64Takes<int32_t>);
static_assert(BoolTakes<bool> && !BoolTakes<int32_t>);
static_assert(EnumTakes<Spec::Decoration> && EnumTakes<GLSLstd450> && !EnumTakes<int32_t>);

TEST_F(WithModule, LiteralEncodings) {
    struct Case {
        const char* name;
        LiteralInteger* literal;
        LiteralInteger::IntegerType kind;
        std::vector<uint32_t> words;
    };
    // 1.0000000000000002 is the next double after 1, so just the lowest bit differs: low word 1,
    // high word 0x3FF00000. That reveals swapped halves. The mask row combines 0x100 and 0x8 into
    // 0x108.
    const Case cases[] = {
        {"int -1", LiteralInteger::FromInt32(-1), LiteralInteger::IntegerType::Int32, {0xFFFFFFFFu}},
        {"uint max", LiteralInteger::FromUInt32(0xFFFFFFFFu), LiteralInteger::IntegerType::UInt32, {0xFFFFFFFFu}},
        {"float 1", LiteralInteger::FromFloat32(1.0f), LiteralInteger::IntegerType::Float32, {0x3F800000u}},
        {"float -0", LiteralInteger::FromFloat32(-0.0f), LiteralInteger::IntegerType::Float32, {0x80000000u}},
        {"double 1", LiteralInteger::FromFloat64(1.0), LiteralInteger::IntegerType::Float64,
         {0x00000000u, 0x3FF00000u}},
        {"double low word first", LiteralInteger::FromFloat64(1.0000000000000002),
         LiteralInteger::IntegerType::Float64, {0x00000001u, 0x3FF00000u}},
        {"bool true", LiteralInteger::FromBool(true), LiteralInteger::IntegerType::Int32, {1}},
        {"bool false", LiteralInteger::FromBool(false), LiteralInteger::IntegerType::Int32, {0}},
        {"decoration", LiteralInteger::FromEnum(Spec::Decoration::BuiltIn), LiteralInteger::IntegerType::Int32,
         {11}},
        {"glsl number", LiteralInteger::FromEnum(GLSLstd450FClamp), LiteralInteger::IntegerType::Int32, {43}},
        {"mask", LiteralInteger::FromEnum(Spec::MemorySemanticsMask::WorkgroupMemory | Spec::MemorySemanticsMask::AcquireRelease),
         LiteralInteger::IntegerType::Int32, {0x108}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.literal->Kind(), c.kind);
        // The announced count must match the words really written, or a reader of the stream would
        // look for the next instruction in the wrong place.
        EXPECT_EQ(c.literal->WordCount(), c.words.size());
        EXPECT_EQ(OperandWords(*c.literal), c.words);
    }
}

TEST_F(WithModule, LiteralEqualityFollowsKindAndBits) {
    LiteralInteger* minusOne = LiteralInteger::FromInt32(-1);
    LiteralInteger* minusOneAgain = LiteralInteger::FromInt32(-1);
    LiteralInteger* allOnes = LiteralInteger::FromUInt32(0xFFFFFFFFu);
    LiteralInteger* one = LiteralInteger::FromInt32(1);
    // The float whose bit pattern is 1 shares its word with the integer 1, leaving the kind as the
    // sole difference.
    LiteralInteger* oneBits = LiteralInteger::FromFloat32(std::bit_cast<float>(1u));
    LiteralInteger* trueLiteral = LiteralInteger::FromBool(true);
    // Two calls give two objects, so the equality below compares content and not addresses.
    ASSERT_NE(minusOne, minusOneAgain);
    EXPECT_TRUE(minusOne->Equals(*minusOneAgain));
    EXPECT_EQ(minusOne->GetHashCode(), minusOneAgain->GetHashCode());
    // Same word written, different kinds: never equal.
    EXPECT_EQ(OperandWords(*minusOne), OperandWords(*allOnes));
    EXPECT_FALSE(minusOne->Equals(*allOnes));
    EXPECT_FALSE(one->Equals(*oneBits));
    // A bool is the signed literal 0 or 1.
    EXPECT_TRUE(one->Equals(*trueLiteral));
    LiteralString text("1");
    // Comparison with another operand class has to be false from both sides, not an error.
    EXPECT_FALSE(one->Equals(text));
    EXPECT_FALSE(text.Equals(*one));
}

// Uses TEST and not the fixture, whose module would stay under construction and keep the first
// call from throwing.
TEST(LiteralInteger, NeedsAModuleUnderConstruction) {
    { Module module{Version13}; }
    // The module in the block above is already destroyed, so this thread has none under
    // construction.
    EXPECT_THROW(LiteralInteger::FromInt32(1), Kestrov::InvalidOperationException);
    Module module{Version13};
    ShaderFrame frame(module);
    frame.Declare();
    frame.Begin();
    // FinishCompute makes its three size literals before it generates the module, so they still
    // succeed. The call after it fails although the module object is alive.
    EXPECT_TRUE(Kestrov::Testing::IsValidSpirv(frame.FinishCompute({}, 1)));
    // Writing the module ends its construction.
    EXPECT_THROW(LiteralInteger::FromInt32(1), Kestrov::InvalidOperationException);
}

// Text is followed by a zero byte and padded to a full word, which gives length / 4 + 1 words.
// "abc" fits in one, while "main" fills its first word and needs a second for the terminator.
TEST(LiteralString, PaddingAndWordCount) {
    struct Case {
        std::string text;
        std::vector<uint32_t> words;
    };
    const Case cases[] = {
        {"", {0}},
        {"abc", {0x00636261u}},
        {"main", {0x6E69616Du, 0}},
        {"GLSL.std.450", {0x4C534C47u, 0x6474732Eu, 0x3035342Eu, 0}},
        {"abcde", {0x64636261u, 0x00000065u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LiteralString literal(c.text);
        EXPECT_EQ(literal.WordCount(), c.words.size());
        EXPECT_EQ(OperandWords(literal), c.words);
        EXPECT_EQ(literal.ToString(), c.text);
    }
    EXPECT_TRUE(LiteralString("main").Equals(LiteralString("main")));
    EXPECT_FALSE(LiteralString("main").Equals(LiteralString("Main")));
    EXPECT_EQ(LiteralString("x").GetHashCode(), LiteralString("x").GetHashCode());
}

// Five operands fit inline and the sixth moves the list to a capacity of 10. That capacity covers
// the whole list, not just the excess: the eleventh operand doubles it to 20 and the twenty-first
// to 40.
TEST_F(WithModule, OperandListSpillsAndDoubles) {
    Instruction instruction;
    // With id 7 and no result type, the id is words[1] and operands start at words[2].
    instruction.Set(Spec::Op::OpCompositeConstruct, 7, nullptr);
    std::vector<LiteralInteger*> literals;
    for (int32_t i = 0; i < 21; i++) literals.push_back(LiteralInteger::FromInt32(i));

    std::vector<int32_t> capacities;
    for (LiteralInteger* literal : literals) {
        instruction.AddOperand(literal);
        capacities.push_back(instruction.Operands.OverflowCapacity());
    }
    std::vector<int32_t> expected = {0, 0, 0, 0, 0, 10, 10, 10, 10, 10, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 40};
    EXPECT_EQ(capacities, expected);

    ASSERT_EQ(instruction.Operands.Count(), 21);
    std::vector<IOperand*> all = instruction.Operands.AllOperands();
    auto span = instruction.Operands.AsSpan();
    ASSERT_EQ(span.size(), 21u);
    std::vector<uint32_t> words = InstructionWords(instruction);
    // One header word, one result id and 21 operands make 23. The ASSERT also protects the
    // indexing in the loop below.
    ASSERT_EQ(words.size(), 23u);
    EXPECT_EQ(words[0], (23u << 16) | static_cast<uint32_t>(Spec::Op::OpCompositeConstruct));
    for (size_t i = 0; i < 21; i++) {
        EXPECT_EQ(all[i], literals[i]);
        EXPECT_EQ(span[i], literals[i]);
        // Literal i was made with value i, so the check also proves that order survived both moves
        // to a larger list.
        EXPECT_EQ(words[i + 2], i);
    }

    // Set empties the list: the pooled object starts again with inline slots.
    instruction.Set(Spec::Op::OpReturn);
    EXPECT_EQ(instruction.Operands.Count(), 0);
    EXPECT_EQ(instruction.Operands.OverflowCapacity(), 0);
    EXPECT_EQ(InstructionWords(instruction), std::vector<uint32_t>{0x000100FDu});
}

// Ids are given by hand through Set, so these instructions can be written without being added to
// the module.
TEST_F(WithModule, WordCountsAndInstructionWords) {
    Instruction type;
    type.Set(Spec::Op::OpTypeInt, 1, nullptr);
    Instruction a;
    a.Set(Spec::Op::OpConstant, 2, &type);
    Instruction b;
    b.Set(Spec::Op::OpConstant, 3, &type);

    Instruction store;
    store.Set(Spec::Op::OpStore);
    store.AddOperand(&a);
    store.AddOperand(&b);
    // A store has no result type or id: header plus two operand ids. An instruction used as an
    // operand contributes just its id.
    EXPECT_EQ(store.GetTotalWordCount(), 3);
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(InstructionWords(store), (std::vector<uint32_t>{0x0003003Eu, 2, 3}));

    Instruction add;
    add.Set(Spec::Op::OpIAdd, 4, &type);
    Instruction* operands[] = {&a, &b};
    add.AddOperand(operands);
    EXPECT_EQ(add.GetTotalWordCount(), 5);
    // The result type id 1 comes before the result id 4, then the operands in the order of the
    // array.
    EXPECT_EQ(InstructionWords(add), (std::vector<uint32_t>{0x00050080u, 1, 4, 2, 3}));

    Instruction constant;
    constant.Set(Spec::Op::OpConstant, 5, &type);
    constant.AddOperand(LiteralInteger::FromFloat64(1.0));
    // The double is one operand but two words, so the total is header, type, id and 2, which is 5.
    EXPECT_EQ(constant.GetTotalWordCount(), 5);
    EXPECT_EQ(InstructionWords(constant), (std::vector<uint32_t>{0x0005002Bu, 1, 5, 0, 0x3FF00000u}));
}

// Writing an instruction as an operand means writing its id. Without one it must throw, and the
// opcode selects the hint about which call was left out.
TEST(Instruction, UnboundOperandFailsWithItsMessage) {
    struct Case {
        Spec::Op opcode;
        const char* message;
    };
    const std::string prefix = "Id wasn't bound to the module, please make sure to call ";
    const Case cases[] = {
        {Spec::Op::OpVariable, "AddLocalVariable or AddGlobalVariable"},
        {Spec::Op::OpLabel, "AddLabel"},
        {Spec::Op::OpDecorate, nullptr},
    };
    for (const Case& c : cases) {
        Instruction unbound;
        unbound.Set(c.opcode);
        std::vector<uint8_t> bytes;
        BinaryWriter writer(bytes);
        try {
            unbound.WriteOperand(writer);
            ADD_FAILURE() << "no failure for opcode " << static_cast<uint32_t>(c.opcode);
        } catch (const Kestrov::InvalidOperationException& e) {
            // A null message marks an opcode with no hint, which reports the plain internal error
            // without the prefix.
            EXPECT_EQ(std::string(e.what()), c.message ? prefix + c.message : std::string("Internal error"));
        }
        // The failure has to come before any byte is written, so no partial operand is left in the
        // output.
        EXPECT_TRUE(bytes.empty());
    }
}

TEST_F(WithModule, InstructionEqualityAndKeys) {
    Instruction* f32 = F32(module);
    LiteralInteger* four = LiteralInteger::FromInt32(4);
    // Two separately made vectors over the same component type, before either has an id.
    Instruction first;
    first.Set(Spec::Op::OpTypeVector, Instruction::InvalidId, nullptr);
    first.AddOperand(f32);
    first.AddOperand(four);
    Instruction second;
    second.Set(Spec::Op::OpTypeVector, Instruction::InvalidId, nullptr);
    second.AddOperand(f32);
    // A fresh literal of the same value shows that operands are compared by value, not by pointer.
    second.AddOperand(LiteralInteger::FromInt32(4));
    EXPECT_TRUE(first.EqualsContent(second));
    EXPECT_EQ(first.GetHashCodeContent(), second.GetHashCodeContent());
    EXPECT_TRUE(Spv::Generator::TypeDeclarationKey(&first) == Spv::Generator::TypeDeclarationKey(&second));
    // Keys that compare equal must also hash equal, or a hashed lookup would miss an existing
    // declaration.
    EXPECT_EQ(Spv::Generator::TypeDeclarationKey(&first).Hash, Spv::Generator::TypeDeclarationKey(&second).Hash);

    Instruction third;
    third.Set(Spec::Op::OpTypeVector, Instruction::InvalidId, nullptr);
    third.AddOperand(f32);
    // Writes the same word 4 but as unsigned, and the literal's kind is part of the content, so
    // the vectors differ.
    third.AddOperand(LiteralInteger::FromUInt32(4u));
    EXPECT_FALSE(first.EqualsContent(third));

    // A duplicate declaration's object equals the original: same id, same content.
    Instruction* f32Again = F32(module);
    EXPECT_NE(f32Again, f32);
    EXPECT_TRUE(f32Again->Equals(*f32));
    EXPECT_EQ(f32Again->GetHashCode(), f32->GetHashCode());
    // Both types are 32 bits wide, so the comparison has to look beyond the width.
    EXPECT_FALSE(f32->Equals(*U32(module)));
}

TEST_F(WithModule, DiagnosticText) {
    Instruction* s32 = S32(module);
    // The sign flag prints as Int32 1 because a bool literal is stored as a signed integer.
    EXPECT_EQ(s32->ToString(), "OpTypeInt(Width: Int32 32, Signed: Int32 1)");
    LiteralInteger* seven = LiteralInteger::FromUInt32(7u);
    Instruction* constant = module.Constant(U32(module), seven);
    // The result type is printed in full ahead of the constant itself, and the value carries its
    // literal kind.
    EXPECT_EQ(constant->ToString(), "OpTypeInt(Width: Int32 32, Signed: Int32 0) OpConstant(Value: UInt32 7)");
}

} // namespace
} // namespace SpvTests
