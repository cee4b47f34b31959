// Generated compute modules run on the CPU Vulkan driver: arithmetic, conversions and comparisons
// against the same computation in C++, memories, structured control flow and calls.
#include "ProgramBuilder.h"

#include "common/SpirvVal.h"
#include "common/VkCompute.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace SpirvTests {
namespace {

using Kestrov::Testing::FromBytes;
using Kestrov::Testing::IsValidSpirv;
using Kestrov::Testing::ToBytes;
using Kestrov::Testing::VkBufferBinding;
using Kestrov::Testing::VkBufferKind;

// Shared by the program size, the storage buffer and the case tables. Each Inputs table must have
// this many rows, because the test reads one row per lane.
constexpr int Lanes = 8;

// Floats travel through the buffers as words. A bit cast keeps what a numeric conversion would
// lose, such as the sign of -0.0 or a NaN.
uint32_t Bits(float value) {
    return std::bit_cast<uint32_t>(value);
}
float Float(uint32_t bits) {
    return std::bit_cast<float>(bits);
}
// Reads the word as two's complement: 0xFFFFFF9C becomes -100.
int32_t Int(uint32_t bits) {
    return static_cast<int32_t>(bits);
}

// Runs a module with a storage buffer of Lanes words at binding 0 (zeroed) and, when given, a
// constant buffer at binding 1; returns the storage words.
std::vector<uint32_t> RunModule(const std::vector<uint8_t>& module, const std::vector<uint32_t>* constants = nullptr) {
    std::string whyNot;
    auto* runner = Kestrov::Testing::VkComputeRunner::Shared(whyNot);
    // Without a device the result is empty, not zeroed, so callers check HaveDevice or the size
    // before indexing it.
    if (runner == nullptr) return {};
    std::vector<uint32_t> zeros(Lanes, 0);
    std::vector<VkBufferBinding> buffers;
    // The storage buffer has to stay the first entry, because its Data is read back from
    // buffers[0] after the run. Starting from zero makes a lane that was never written read as 0.
    buffers.push_back({0, 0, VkBufferKind::Storage, ToBytes<uint32_t>(zeros)});
    if (constants != nullptr) buffers.push_back({0, 1, VkBufferKind::Uniform, ToBytes<uint32_t>(*constants)});
    runner->Run(module, buffers, 1);
    return FromBytes<uint32_t>(buffers[0].Data);
}

// Tests ask this only after validating the module, so the generator is still checked on machines
// that cannot run the result.
bool HaveDevice() {
    std::string whyNot;
    return Kestrov::Testing::VkComputeRunner::Shared(whyNot) != nullptr;
}

// One operation on the x, y, z and w words of lane i's constant vector; the result is stored as a
// word. The expected word is computed from the same input words.
struct ArithmeticCase {
    const char* Name;
    Instruction Inst;
    // Between 1 and 4, since it selects a row of the Order table in the test.
    int Sources;
    // Receives the four words of a lane in table order, whatever the value of Sources; a case with
    // fewer sources ignores the rest.
    std::function<uint32_t(uint32_t, uint32_t, uint32_t, uint32_t)> Expected;
    std::vector<std::array<uint32_t, 4>> Inputs;
};

void PrintTo(const ArithmeticCase& c, std::ostream* out) {
    *out << c.Name;
}

// The instruction carries its operand type as a flag. Add without it is the integer operation, and
// with it the 32-bit float one.
Instruction F32(Instruction instruction) {
    return instruction | Instruction::FP32;
}

std::vector<ArithmeticCase> Cases() {
    const uint32_t nan = Bits(std::numeric_limits<float>::quiet_NaN());
    // The pairs are chosen to separate signed from unsigned behaviour and to wrap. 0xFFFFFFFF + 1
    // gives 0, and 0x80000000 is below 0x7FFFFFFF as a signed number but above it as an unsigned
    // one.
    std::vector<std::array<uint32_t, 4>> ints = {
        {{5, 3, 0, 0}}, {{0xFFFFFFFF, 1, 0, 0}}, {{0x80000000, 0x7FFFFFFF, 0, 0}}, {{100, 0xFFFFFF9C, 0, 0}},
        {{0, 0, 0, 0}}, {{12345678, 87, 0, 0}}, {{0xFFFFFFFE, 0xFFFFFFFF, 0, 0}}, {{7, 7, 0, 0}}};
    // Shift counts stay within 0 to 31, because larger ones are undefined both in C++ and in
    // SPIR-V. Values with the top bit set tell the right shifts apart: 0xF0000001 by 4 gives
    // 0xFF000000 signed and 0x0F000000 unsigned.
    std::vector<std::array<uint32_t, 4>> shifts = {
        {{0xF0000001, 0, 0, 0}}, {{0xF0000001, 1, 0, 0}}, {{0xF0000001, 4, 0, 0}}, {{0x80000000, 31, 0, 0}},
        {{0x12345678, 8, 0, 0}}, {{0xFFFFFFFF, 16, 0, 0}}, {{1, 30, 0, 0}}, {{0x7FFFFFFF, 3, 0, 0}}};
    // Each row is base, offset, count, insert. Offset plus count never exceeds 32, beyond which
    // the SPIR-V result is undefined, and the rows include the two edge counts, 0 and 32.
    std::vector<std::array<uint32_t, 4>> fields = {
        {{0xF0F0A5C3, 0, 8, 0x55}}, {{0xF0F0A5C3, 4, 8, 0xFF}}, {{0xF0F0A5C3, 28, 4, 1}}, {{0x12345678, 8, 16, 0xABCD}},
        {{0x80000000, 31, 1, 0}},   {{0xFFFFFFFF, 0, 32, 3}},   {{0x0000FF00, 8, 0, 7}}, {{0x7FFFFFFF, 1, 30, 0}}};
    // Three floats as words, with the fourth unused. The rows cover equal operands, zeros of
    // opposite sign, a value too large for a 32-bit integer and a NaN.
    std::vector<std::array<uint32_t, 4>> floats = {
        {{Bits(1.5f), Bits(2.25f), Bits(-4.0f), 0}},   {{Bits(-0.5f), Bits(0.5f), Bits(1.0f), 0}},
        {{Bits(3.0f), Bits(-7.75f), Bits(0.25f), 0}},  {{Bits(1e10f), Bits(1e-10f), Bits(2.0f), 0}},
        {{Bits(-2.5f), Bits(-2.5f), Bits(8.0f), 0}},   {{Bits(0.0f), Bits(-0.0f), Bits(16.0f), 0}},
        {{Bits(100.75f), Bits(3.0f), Bits(-1.0f), 0}}, {{nan, Bits(1.0f), Bits(1.0f), 0}}};
    // Returns its argument unchanged, so entries with and without it are built the same way.
    auto u = [](auto f) { return f; };
    // Most cases share the tables above. Signed division brings its own rows because the integer
    // table contains a zero divisor, which is undefined on the host too. Its rows also pin
    // rounding toward zero: 0xFFFFFFF9 is -7, and -7 / 2 must give -3.
    return {
        {"IAdd", Instruction::Add, 2, u([](uint32_t a, uint32_t b, uint32_t, uint32_t) { return a + b; }), ints},
        {"ISub", Instruction::Subtract, 2, u([](uint32_t a, uint32_t b, uint32_t, uint32_t) { return a - b; }), ints},
        {"IMul", Instruction::Multiply, 2, u([](uint32_t a, uint32_t b, uint32_t, uint32_t) { return a * b; }), ints},
        {"SMin", Instruction::Minimum, 2,
         [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return uint32_t(std::min(Int(a), Int(b))); }, ints},
        {"SMax", Instruction::Maximum, 2,
         [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return uint32_t(std::max(Int(a), Int(b))); }, ints},
        {"UMin", Instruction::MinimumU32, 2, [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return std::min(a, b); },
         ints},
        {"SNegate", Instruction::Negate, 1, [](uint32_t a, uint32_t, uint32_t, uint32_t) { return 0u - a; }, ints},
        {"SAbs", Instruction::Absolute, 1,
         [](uint32_t a, uint32_t, uint32_t, uint32_t) { return Int(a) < 0 ? 0u - a : a; }, ints},
        {"And", Instruction::BitwiseAnd, 2, [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return a & b; }, ints},
        {"Or", Instruction::BitwiseOr, 2, [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return a | b; }, ints},
        {"Xor", Instruction::BitwiseExclusiveOr, 2, [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return a ^ b; },
         ints},
        {"Not", Instruction::BitwiseNot, 1, [](uint32_t a, uint32_t, uint32_t, uint32_t) { return ~a; }, ints},
        {"MulHighU", Instruction::MultiplyHighU32, 2,
         [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return uint32_t((uint64_t(a) * b) >> 32); }, ints},
        {"MulHighS", Instruction::MultiplyHighS32, 2,
         [](uint32_t a, uint32_t b, uint32_t, uint32_t) {
             // The product is formed as a signed 64-bit number and made unsigned before the shift,
             // so the upper half comes out as plain bits. For -1 times 1 that is 0xFFFFFFFF, where
             // the unsigned variant gives 0.
             return uint32_t(uint64_t(int64_t(Int(a)) * int64_t(Int(b))) >> 32);
         },
         ints},
        {"SLess", Instruction::CompareLess, 2,
         [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return Int(a) < Int(b) ? 0xFFFFFFFFu : 0u; }, ints},
        {"ULess", Instruction::CompareLessU32, 2,
         [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return a < b ? 0xFFFFFFFFu : 0u; }, ints},
        {"IEqual", Instruction::CompareEqual, 2,
         [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return a == b ? 0xFFFFFFFFu : 0u; }, ints},
        {"Shl", Instruction::ShiftLeft, 2, [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return a << b; }, shifts},
        {"Sar", Instruction::ShiftRightS32, 2,
         [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return uint32_t(Int(a) >> b); }, shifts},
        {"Shr", Instruction::ShiftRightU32, 2, [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return a >> b; },
         shifts},
        {"BitCount", Instruction::BitCount, 1,
         [](uint32_t a, uint32_t, uint32_t, uint32_t) { return uint32_t(std::popcount(a)); }, shifts},
        {"FindMsbU", Instruction::FindMSBU32, 1,
         [](uint32_t a, uint32_t, uint32_t, uint32_t) { return a == 0 ? 0xFFFFFFFFu : uint32_t(31 - std::countl_zero(a)); },
         shifts},
        {"FindLsb", Instruction::FindLSB, 1,
         [](uint32_t a, uint32_t, uint32_t, uint32_t) { return a == 0 ? 0xFFFFFFFFu : uint32_t(std::countr_zero(a)); },
         shifts},
        {"ExtractU", Instruction::BitfieldExtractU32, 3,
         [](uint32_t a, uint32_t o, uint32_t c, uint32_t) {
             // A count of 32 needs its own branch because 1u << 32 is undefined. With offset 4 and
             // count 8, 0xF0F0A5C3 shifts to 0x0F0F0A5C and the mask 0xFF leaves 0x5C.
             return c == 0 ? 0u : c == 32 ? a : (a >> o) & ((1u << c) - 1);
         },
         fields},
        {"ExtractS", Instruction::BitfieldExtractS32, 3,
         [](uint32_t a, uint32_t o, uint32_t c, uint32_t) {
             // Must return before the sign test below, where a count of 0 would make c - 1 wrap to
             // a huge shift.
             if (c == 0) return 0u;
             if (c == 32) return a;
             uint32_t field = (a >> o) & ((1u << c) - 1);
             // The field's top bit is its sign and is copied into the bits above it. The low 8
             // bits of 0xF0F0A5C3 are 0xC3, whose top bit is set, giving 0xFFFFFFC3; the 8 bits
             // from offset 4 are 0x5C and stay as they are.
             return (field >> (c - 1)) & 1 ? field | ~((1u << c) - 1) : field;
         },
         fields},
        {"Insert", Instruction::BitfieldInsert, 4,
         [](uint32_t a, uint32_t o, uint32_t c, uint32_t v) {
             // Sources are base, insert, offset, count; the table's words are base, offset, count, insert.
             if (c == 0) return a;
             // The mask covers the bits to replace, again avoiding a shift by 32. For offset 4 and
             // count 8 it is 0xFF0, so inserting 0xFF into 0xF0F0A5C3 gives 0xF0F0AFF3.
             uint32_t mask = c == 32 ? 0xFFFFFFFFu : ((1u << c) - 1) << o;
             return (a & ~mask) | ((v << o) & mask);
         },
         fields},
        {"FAdd", F32(Instruction::Add), 2,
         [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return Bits(Float(a) + Float(b)); }, floats},
        {"FMul", F32(Instruction::Multiply), 2,
         [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return Bits(Float(a) * Float(b)); }, floats},
        {"FFma", F32(Instruction::FusedMultiplyAdd), 3,
         [](uint32_t a, uint32_t b, uint32_t c, uint32_t) { return Bits(std::fma(Float(a), Float(b), Float(c))); },
         floats},
        {"FNegate", F32(Instruction::Negate), 1, [](uint32_t a, uint32_t, uint32_t, uint32_t) { return a ^ 0x80000000u; },
         floats},
        {"FFloor", F32(Instruction::Floor), 1,
         [](uint32_t a, uint32_t, uint32_t, uint32_t) { return Bits(std::floor(Float(a))); }, floats},
        {"FLess", F32(Instruction::CompareLess), 2,
         [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return Float(a) < Float(b) ? 0xFFFFFFFFu : 0u; }, floats},
        // Ordered: NaN makes not-equal false too.
        {"FNotEqual", F32(Instruction::CompareNotEqual), 2,
         [](uint32_t a, uint32_t b, uint32_t, uint32_t) {
             // The NaN checks are spelled out because C++ != is true when an operand is NaN, while
             // the expected shader result there is 0.
             return !std::isnan(Float(a)) && !std::isnan(Float(b)) && Float(a) != Float(b) ? 0xFFFFFFFFu : 0u;
         },
         floats},
        {"IsNan", F32(Instruction::IsNan), 1,
         [](uint32_t a, uint32_t, uint32_t, uint32_t) { return std::isnan(Float(a)) ? 0xFFFFFFFFu : 0u; }, floats},
        {"ToS32", Instruction::ConvertFP32ToS32, 1,
         [](uint32_t a, uint32_t, uint32_t, uint32_t) {
             float f = Float(a);
             // 0xDEAD marks a lane the test must skip. The check also keeps the host from
             // performing the cast where C++ leaves it undefined: NaN, or a magnitude above 2e9,
             // which is just under 2^31. In range the conversion truncates, so -2.5 becomes -2.
             return std::isnan(f) || std::fabs(f) > 2e9f ? 0xDEADu : uint32_t(int32_t(f));
         },
         floats},
        {"FromS32", Instruction::ConvertS32ToFP32, 1,
         [](uint32_t a, uint32_t, uint32_t, uint32_t) { return Bits(float(Int(a))); }, ints},
        {"FromU32", Instruction::ConvertU32ToFP32, 1,
         [](uint32_t a, uint32_t, uint32_t, uint32_t) { return Bits(float(a)); }, ints},
        {"SDiv", Instruction::Divide, 2,
         [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return uint32_t(Int(a) / Int(b)); },
         {{{7, 2, 0, 0}}, {{0xFFFFFFF9, 2, 0, 0}}, {{100, 0xFFFFFFF6, 0, 0}}, {{0, 5, 0, 0}},
          {{12345678, 1000, 0, 0}}, {{1, 1, 0, 0}}, {{0x7FFFFFFF, 0x7FFFFFFF, 0, 0}}, {{3, 7, 0, 0}}}},
    };
}

class ArithmeticTest : public ::testing::TestWithParam<ArithmeticCase> {};

TEST_P(ArithmeticTest, MatchesHostComputation) {
    const ArithmeticCase& c = GetParam();
    ProgramBuilder b(Lanes);
    b.AddStorageWords(0);
    // Binding 1 has to match where RunModule places the constants, just as the storage words match
    // its binding 0.
    b.AddConstantVectors(1, Lanes);
    Ast::StructuredFunction* main = b.AddFunction();
    Ast::AstOperation* id = b.GlobalIdX();
    std::vector<Ast::IAstNode*> sources;
    // Row n - 1 lists which word of the lane's vector feeds each source of an operation with n
    // sources. Only the four-source row reorders: it turns base, offset, count, insert into base,
    // insert, offset, count. The zeros that fill up shorter rows are not read.
    static constexpr int Order[4][4] = {{0}, {0, 1}, {0, 1, 2}, {0, 3, 1, 2}};
    for (int i = 0; i < c.Sources; i++) sources.push_back(b.LoadConstant(1, id, Order[c.Sources - 1][i]));
    auto* operation = b.arena.New<Ast::AstOperation>(c.Inst, StorageKind::None, false,
                                                    Ast::AstOperation::Sources(sources), c.Sources);
    main->MainBlock->AddLast(b.StoreWord(0, id, operation));

    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    if (!HaveDevice()) GTEST_SKIP() << "no Vulkan device";

    // Flattens the rows in lane order, four words each, so the vector at index i is the row for
    // lane i: 32 words in total.
    std::vector<uint32_t> constants;
    for (const auto& input : c.Inputs) constants.insert(constants.end(), input.begin(), input.end());
    std::vector<uint32_t> results = RunModule(module, &constants);
    // Stops the test before the loop would index a result of the wrong size.
    ASSERT_EQ(results.size(), size_t(Lanes));
    for (int lane = 0; lane < Lanes; lane++) {
        const auto& in = c.Inputs[size_t(lane)];
        uint32_t expected = c.Expected(in[0], in[1], in[2], in[3]);
        if (expected == 0xDEADu) continue; // out of range: the result is undefined
        EXPECT_EQ(results[size_t(lane)], expected) << c.Name << " lane " << lane << " inputs " << std::hex << in[0]
                                                   << " " << in[1] << " " << in[2] << " " << in[3];
    }
}

// The case name becomes the test's suffix, so two cases must not share one.
INSTANTIATE_TEST_SUITE_P(Generators, ArithmeticTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// Shared memory written and read back through an index, and a local memory array.
TEST(ComputeMemory, SharedAndLocalMemoryRoundTrip) {
    ProgramBuilder b(Lanes);
    b.AddStorageWords(0);
    b.properties.AddSharedMemory(Ast::MemoryDefinition("shared_mem", AggregateType::Array | AggregateType::U32, 64));
    b.properties.AddLocalMemory(Ast::MemoryDefinition("local_mem", AggregateType::Array | AggregateType::U32, 4));
    Ast::StructuredFunction* main = b.AddFunction();
    Ast::AstOperation* id = b.GlobalIdX();
    // shared[id * 2] = id * 7; local[3] = id + 1; out[id] = shared[id * 2] + local[3] * 1000
    Ast::AstOperation* slot = b.Op(Instruction::Multiply, {id, b.Const(2)});
    // The nodes here only describe expressions. The element index id * 2 gives each lane its own
    // even slot, at most 14 out of 64, so no lane reads what another wrote and no barrier is
    // needed.
    Ast::AstOperation* seven = b.Op(Instruction::Multiply, {id, b.Const(7)});
    Ast::AstOperation* plusOne = b.Op(Instruction::Add, {id, b.Const(1)});
    // These loads take effect as part of the last statement, which uses them, and so after both
    // stores. Read any earlier, the memories would not yet hold the values.
    Ast::AstOperation* sharedValue = b.Load(StorageKind::SharedMemory, {b.Const(0), slot});
    Ast::AstOperation* localValue = b.Load(StorageKind::LocalMemory, {b.Const(0), b.Const(3)});
    Ast::AstOperation* scaled = b.Op(Instruction::Multiply, {localValue, b.Const(1000)});
    // Statement order matters: both memories are written before the final store reads them back.
    // Index 3 is the last element of the four-word local memory, which each lane has to itself.
    ProgramBuilder::Fill(main->MainBlock,
                         {b.Store(StorageKind::SharedMemory, {b.Const(0), slot, seven}),
                          b.Store(StorageKind::LocalMemory, {b.Const(0), b.Const(3), plusOne}),
                          b.StoreWord(0, id, b.Op(Instruction::Add, {sharedValue, scaled}))});

    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    if (!HaveDevice()) GTEST_SKIP() << "no Vulkan device";
    std::vector<uint32_t> results = RunModule(module);
    // The factor 1000 keeps the two contributions apart in a failing value: lane 3 gives 21 from
    // shared memory plus 4000 from local memory, 4021.
    for (uint32_t lane = 0; lane < Lanes; lane++) EXPECT_EQ(results[lane], lane * 7 + (lane + 1) * 1000) << lane;
}

// A loop with a conditional continue and a conditional break, and an if/else after it:
//   i = 0; sum = 0;
//   do { if (i == 3) { i += 1; continue; } if (sum > 9) break; sum += i; i += 1; } while (i < id);
//   if (id is odd) out = sum * 100 + i; else out = sum + 5000;
TEST(ComputeControlFlow, LoopWithContinueAndBreakThenIfElse) {
    ProgramBuilder b(Lanes);
    b.AddStorageWords(0);
    Ast::StructuredFunction* main = b.AddFunction();
    // Locals are needed because both values change from one iteration to the next and are still
    // read after the loop.
    Ast::AstOperand* i = b.Local(main, AggregateType::S32);
    Ast::AstOperand* sum = b.Local(main, AggregateType::S32);
    Ast::AstOperation* id = b.GlobalIdX();

    // The increment has to come before the continue, which goes straight to the loop condition.
    // Without it i would stay at 3, and lanes above 3 would never finish.
    Ast::AstBlock* skipThree = ProgramBuilder::Fill(
        b.Block(Ast::AstBlockType::If, b.Op(Instruction::CompareEqual, {i, b.Const(3)})),
        {b.Assign(i, b.Op(Instruction::Add, {i, b.Const(1)})), b.Op(Instruction::LoopContinue, {})});
    // Only lane 7 gets here with a sum above 9. After adding 0, 1, 2, 4 and 5 the sum is 12 and i
    // is 6; lane 6 has the same values but already leaves through the loop condition.
    Ast::AstBlock* stop = ProgramBuilder::Fill(
        b.Block(Ast::AstBlockType::If, b.Op(Instruction::CompareGreater, {sum, b.Const(9)})),
        {b.Op(Instruction::LoopBreak, {})});
    // The condition is tested after the body, so lane 0 still runs it once and ends with i = 1 and
    // sum = 0.
    Ast::AstBlock* loop =
        ProgramBuilder::Fill(b.Block(Ast::AstBlockType::DoWhile, b.Op(Instruction::CompareLess, {i, id})),
                             {skipThree, stop, b.Assign(sum, b.Op(Instruction::Add, {sum, i})),
                              b.Assign(i, b.Op(Instruction::Add, {i, b.Const(1)}))});
    // The result is the integer 0 or 1, not a comparison, so this also covers turning a number
    // into the boolean that a SPIR-V branch requires.
    Ast::AstOperation* odd = b.Op(Instruction::BitwiseAnd, {id, b.Const(1)});
    Ast::AstBlock* ifOdd = ProgramBuilder::Fill(
        b.Block(Ast::AstBlockType::If, odd),
        {b.StoreWord(0, id, b.Op(Instruction::Add, {b.Op(Instruction::Multiply, {sum, b.Const(100)}), i}))});
    // The else block has no condition of its own and belongs to the if before it, so it must
    // directly follow ifOdd in the main block.
    Ast::AstBlock* elseEven = ProgramBuilder::Fill(b.Block(Ast::AstBlockType::Else),
                                                   {b.StoreWord(0, id, b.Op(Instruction::Add, {sum, b.Const(5000)}))});
    ProgramBuilder::Fill(main->MainBlock,
                         {b.Assign(i, b.Const(0)), b.Assign(sum, b.Const(0)), loop, ifOdd, elseEven});

    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    if (!HaveDevice()) GTEST_SKIP() << "no Vulkan device";
    std::vector<uint32_t> results = RunModule(module);
    for (int32_t lane = 0; lane < Lanes; lane++) {
        // Runs the same loop on the host. In C++ a continue inside do-while also jumps to the
        // condition, so the two agree step by step: lane 4 skips 3 and ends with sum 3, giving
        // 5003, while lane 7 gives 12 * 100 + 6 = 1206.
        int32_t vi = 0, vs = 0;
        do {
            if (vi == 3) {
                vi += 1;
                continue;
            }
            if (vs > 9) break;
            vs += vi;
            vi += 1;
        } while (vi < lane);
        uint32_t expected = lane & 1 ? uint32_t(vs * 100 + vi) : uint32_t(vs + 5000);
        EXPECT_EQ(results[size_t(lane)], expected) << lane;
    }
}

// A call to a function with an in- and an out-argument that returns early on one path and has no
// return statement at its end.
TEST(ComputeControlFlow, CallWithArgumentsAndEarlyReturn) {
    ProgramBuilder b(Lanes);
    b.AddStorageWords(0);
    Ast::StructuredFunction* main = b.AddFunction();
    // Added second, so its function index is 1. The two lists declare one in-argument and one
    // out-argument.
    Ast::StructuredFunction* callee = b.AddFunction(AggregateType::S32, {AggregateType::S32}, {AggregateType::S32});
    // fun1(a, out o): o = a * 3; if (a > 4) return a + 1; (falls off the end otherwise)
    Ast::AstOperand* a = b.Argument(0, AggregateType::S32);
    // Arguments are numbered through both lists, in-arguments first, so the out-argument is number
    // 1.
    Ast::AstOperand* o = b.Argument(1, AggregateType::S32);
    Ast::AstBlock* early =
        ProgramBuilder::Fill(b.Block(Ast::AstBlockType::If, b.Op(Instruction::CompareGreater, {a, b.Const(4)})),
                             {b.Op(Instruction::Return, {b.Op(Instruction::Add, {a, b.Const(1)})})});
    // The out-argument is assigned ahead of the early return, so the caller receives it on both
    // paths.
    ProgramBuilder::Fill(callee->MainBlock, {b.Assign(o, b.Op(Instruction::Multiply, {a, b.Const(3)})), early});

    Ast::AstOperand* in = b.Local(main, AggregateType::S32);
    Ast::AstOperand* out = b.Local(main, AggregateType::S32);
    Ast::AstOperand* result = b.Local(main, AggregateType::S32);
    Ast::AstOperation* id = b.GlobalIdX();
    // The first source is the index of the called function, followed by the arguments in
    // declaration order. The last one is a local of the caller that the call writes to.
    std::vector<Ast::IAstNode*> callSources = {b.Const(1), in, out};
    auto* call = b.arena.New<Ast::AstOperation>(Instruction::Call, StorageKind::None, false,
                                               Ast::AstOperation::Sources(callSources), 2);
    // The call's result is assigned to a local before the store, so the out-argument has been
    // filled by the time the store reads it.
    ProgramBuilder::Fill(main->MainBlock,
                         {b.Assign(in, id), b.Assign(result, call),
                          b.StoreWord(0, id, b.Op(Instruction::Add, {b.Op(Instruction::Multiply, {result, b.Const(1000)}), out}))});

    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    if (!HaveDevice()) GTEST_SKIP() << "no Vulkan device";
    std::vector<uint32_t> results = RunModule(module);
    for (uint32_t lane = 0; lane < Lanes; lane++) {
        // Falling off the end is expected to return 0. Lane 4 therefore gives just its
        // out-argument, 12, while lane 5 returns early with 6 and gives 6 * 1000 + 15 = 6015.
        uint32_t returned = lane > 4 ? lane + 1 : 0;
        EXPECT_EQ(results[lane], returned * 1000 + lane * 3) << lane;
    }
}

} // namespace
} // namespace SpirvTests
