/*
 * Tests the helper functions that HelperFunctionManager builds, both by what they compute and by
 * the exact IR they consist of. Asking the manager for a helper adds it to a shared function table
 * and returns its index. The value tests generate a small caller around that index, run it with
 * the table in the IR interpreter, and read the results back from the text trace of the caller's
 * stores. The body tests compare the whole printed text, so a changed operation order or constant
 * fails there even when the results stay equal.
 */
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include <string>
#include <vector>

#include "Common/Failures.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/Translation/ControlFlowGraph.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/HelperFunctionManager.h"
#include "common/IrInterpreter.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"

namespace Kestrov::Graphics::Shader::Translation {
namespace {

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::Function;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::StorageKind;

// The table starts with one null entry, so the first helper gets index 1 and index 0 is left for
// the caller that Run generates. The manager is constructed from the arena and the table, so both
// must stay declared before it: members are initialised in declaration order.
struct HelperFunctions {
    explicit HelperFunctions(ShaderStage stage) : functions{nullptr}, manager(arena, functions, stage) {}

    std::string Print(int id) const { return IntermediateRepresentation::PrintIr(functions.at(static_cast<size_t>(id))->Blocks); }

    // Runs a caller that passes the constants in to helper id and stores its result and out-arguments.
    TestKit::IrRunResult Run(int id, std::vector<int32_t> inputs, int outputs) {
        bool returnsValue = functions.at(static_cast<size_t>(id))->ReturnsValue;
        EmitterContext caller(arena);
        std::vector<Operand*> sources{caller.Constant(id)};
        for (int32_t input : inputs) sources.push_back(caller.Constant(input));
        std::vector<Operand*> dests;
        // Destination 0 is reserved for the return value even when the helper has none, so there
        // is one more local than out-arguments. With outputs = 2, locals 1 and 2 are the
        // out-arguments and the store loop skips slot 0 unless a value is returned.
        for (int i = 0; i <= outputs; i++) dests.push_back(caller.LocalVariable());
        caller.AddOperation(arena.New<Operation>(Instruction::Call, 0, dests, sources));
        for (int i = returnsValue ? 0 : 1; i <= outputs; i++) {
            caller.Store(StorageKind::LocalMemory, i, dests[static_cast<size_t>(i)]);
        }
        caller.Return();
        ControlFlowGraph cfg = ControlFlowGraph::Create(arena, caller.GetOperations());
        TestKit::IrProgram program;
        // The caller takes the place of the null entry as function 0 and the table follows from
        // index 1. Positions in the program therefore equal the ids the manager gave out, which
        // the call relies on.
        program.Functions.push_back(cfg.Blocks);
        for (size_t i = 1; i < functions.size(); i++) program.Functions.push_back(functions[i]->Blocks);
        return TestKit::RunIr(program);
    }

    // The value that the caller stored for result slot i (0 the return value, 1.. the out-arguments).
    static uint32_t Stored(const TestKit::IrRunResult& result, int slot) {
        // The closing bracket is part of the prefix, so slot 1 does not match slot 10. The first
        // matching line wins; the rest of it is read as a decimal number and cut to 32 bits.
        std::string prefix = "Store LocalMemory [" + std::to_string(slot) + "] = ";
        for (const std::string& line : result.Trace) {
            if (line.rfind(prefix, 0) == 0) return static_cast<uint32_t>(std::stoul(line.substr(prefix.size())));
        }
        // ADD_FAILURE marks the test as failed but carries on, so a value still has to be
        // returned. The 0 is a filler and may happen to equal an expected result.
        ADD_FAILURE() << "no store of slot " << slot;
        return 0;
    }

    Arena arena;
    std::vector<Function*> functions;
    HelperFunctionManager manager;
};

// A float keeps 23 of the 52 fraction bits, so the low 29 bits are rounded away and 0x10000000 is
// exactly half. With low word 0x30000000 the kept part is 1 and the rest is half; 1 is odd, so it
// goes up to 2.
TEST(HelperFunctionManagerTest, DoubleToFloatRoundsToNearestEven) {
    HelperFunctions helpers(ShaderStage::Compute);
    int id = helpers.manager.GetOrCreateFunctionId(HelperFunctionName::ConvertDoubleToFloat);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(helpers.functions[1]->Name, "ConvertDoubleToFloat");
    EXPECT_TRUE(helpers.functions[1]->ReturnsValue);
    struct Case {
        uint32_t low, high, expected;
    };
    const Case cases[] = {
        {0, 0x3FF00000, 0x3F800000},          // 1.0
        {0, 0x80000000, 0x80000000},          // -0.0 keeps its sign
        {0, 0x00000000, 0x00000000},
        {0, 0x7FF00000, 0x7F800000},          // infinity
        {0x10000000, 0x3FF00000, 0x3F800000}, // halfway, rounds down to even
        {0x30000000, 0x3FF00000, 0x3F800002}, // halfway, rounds up to even
        {0, 0xC00E0000, 0xC0700000},          // -3.75
        {0x55555555, 0x3FD55555, 0x3EAAAAAB}, // 1/3
        {0, 0x7FF80000, 0x7FC00000},          // quiet NaN
        {1, 0x7FF00000, 0x7FC00000},          // a NaN with only low fraction bits stays a NaN
        {0xA0000000, 0x47EFFFFF, 0x7F7FFFFD}, // near the largest float
        {0xF0000000, 0x47EFFFFF, 0x7F800000}, // halfway above the largest float: infinity
        {0, 0x7E37E43C, 0x7F800000},          // 1e300: infinity
        {0, 0xFE37E43C, 0xFF800000},          // -1e300
        {0, 0x36A00000, 0x00000001},          // 2^-149, the smallest subnormal
        {0, 0x36900000, 0x00000000},          // 2^-150, a tie: rounds to even zero
        {1, 0x36900000, 0x00000001},          // just above 2^-150
        {0xFFFFFFFF, 0x380FFFFF, 0x00800000}, // rounds up into the smallest normal
        {0x55555555, 0x37C55555, 0x00055555}, // a subnormal with rounding
        {0, 0x358CAA5D, 0x00000000},          // 1e-50: zero
        {0, 0xB58CAA5D, 0x80000000},          // -1e-50 keeps its sign
        {1, 0x00000000, 0x00000000},          // a double subnormal
    };
    for (const Case& c : cases) {
        auto result = helpers.Run(id, {static_cast<int32_t>(c.low), static_cast<int32_t>(c.high)}, 0);
        EXPECT_EQ(HelperFunctions::Stored(result, 0), c.expected) << std::hex << c.high << " " << c.low;
    }
}

// Uses the host's own cast as the reference, which presumes that the host rounds to nearest even.
// The fixed seed gives the same doubles on every run, so a failing bit pattern can be reproduced.
TEST(HelperFunctionManagerTest, DoubleToFloatMatchesTheHostConversion) {
    HelperFunctions helpers(ShaderStage::Compute);
    int id = helpers.manager.GetOrCreateFunctionId(HelperFunctionName::ConvertDoubleToFloat);
    // Doubles of every exponent with random fractions, most of them near the float range and its
    // subnormals, where rounding and range limits meet.
    std::mt19937_64 random(7);
    for (int i = 0; i < 4000; i++) {
        uint64_t fraction = random() & 0xFFFFFFFFFFFFFull;
        // Every fourth value draws from all exponents, 0 to 0x7FF. The others span 0x362 to 0x39D,
        // around the first normal float exponent 0x381; for i % 4 == 1 that span moves up to 0x3E1
        // to 0x41C, well inside the normal range.
        uint64_t exponent = i % 4 == 0 ? random() % 0x800 : 0x380 - 30 + random() % 60 + (i % 4 == 1 ? 0x7F : 0);
        // With 29 low bits cleared, a normal float holds the fraction exactly. A subnormal result
        // drops more: at exponent 0x380 one further bit goes, so a set bit 29 is then a tie.
        if (i % 8 == 3) fraction &= ~0x1FFFFFFFull; // few low bits: ties and exact values
        uint64_t bits = (static_cast<uint64_t>(random() & 1) << 63) | (exponent << 52) | fraction;
        double value = std::bit_cast<double>(bits);
        uint32_t expected = std::bit_cast<uint32_t>(static_cast<float>(value));
        auto result = helpers.Run(id, {static_cast<int32_t>(bits), static_cast<int32_t>(bits >> 32)}, 0);
        uint32_t got = HelperFunctions::Stored(result, 0);
        // NaN is the one value unequal to itself. Its payload may differ between host and helper,
        // so a full exponent and a non-zero fraction are enough here.
        if (value != value) {
            EXPECT_TRUE((got & 0x7F800000) == 0x7F800000 && (got & 0x7FFFFF) != 0) << std::hex << bits;
        } else {
            ASSERT_EQ(got, expected) << std::hex << bits;
        }
    }
}

// Every float has an exact double, so nothing rounds in this direction. Subnormal floats become
// normal doubles: 0x00000001 is 2^-149, whose exponent field is 1023 - 149 = 874 = 0x36A. The
// results arrive in out-arguments, low word in slot 1 and high word in slot 2.
TEST(HelperFunctionManagerTest, FloatToDoubleKeepsZeroAndSubnormals) {
    HelperFunctions helpers(ShaderStage::Compute);
    int id = helpers.manager.GetOrCreateFunctionId(HelperFunctionName::ConvertFloatToDouble);
    EXPECT_FALSE(helpers.functions[1]->ReturnsValue);
    EXPECT_EQ(helpers.functions[1]->InArgumentsCount, 1);
    EXPECT_EQ(helpers.functions[1]->OutArgumentsCount, 2);
    struct Case {
        uint32_t value, low, high;
    };
    const Case cases[] = {
        {0x3F800000, 0, 0x3FF00000}, {0x7F800000, 0, 0x7FF00000}, {0x7FC00000, 0, 0x7FF80000},
        {0xC0200000, 0, 0xC0040000}, {0x00000000, 0, 0x00000000}, {0x80000000, 0, 0x80000000},
        {0x00000001, 0, 0x36A00000},          // smallest subnormal, 2^-149
        {0x00400000, 0, 0x38000000},          // 2^-127
        {0x007FFFFF, 0xC0000000, 0x380FFFFF}, // largest subnormal
        {0x807FFFFF, 0xC0000000, 0xB80FFFFF},
    };
    int convertBack = helpers.manager.GetOrCreateFunctionId(HelperFunctionName::ConvertDoubleToFloat);
    for (const Case& c : cases) {
        auto result = helpers.Run(id, {static_cast<int32_t>(c.value)}, 2);
        uint32_t low = HelperFunctions::Stored(result, 1);
        uint32_t high = HelperFunctions::Stored(result, 2);
        EXPECT_EQ(low, c.low) << std::hex << c.value;
        EXPECT_EQ(high, c.high) << std::hex << c.value;
        // Zeros and normal values come back unchanged; a subnormal float is below the range that
        // the way back keeps.
        bool subnormal = (c.value & 0x7F800000) == 0 && (c.value & 0x7FFFFF) != 0;
        if (!subnormal) {
            auto back = helpers.Run(convertBack, {static_cast<int32_t>(low), static_cast<int32_t>(high)}, 0);
            EXPECT_EQ(HelperFunctions::Stored(back, 0), c.value) << std::hex << c.value;
        }
    }
}

// A helper is identified by its name and, where it has one, its memory id. A repeated request
// returns the earlier index, while another memory id gets a function of its own.
TEST(HelperFunctionManagerTest, HelpersAreBuiltOnceAndNumberedInOrder) {
    HelperFunctions helpers(ShaderStage::Compute);
    HelperFunctionManager& manager = helpers.manager;
    EXPECT_EQ(manager.GetOrCreateFunctionId(HelperFunctionName::SharedAtomicMinS32, 0), 1);
    EXPECT_EQ(manager.GetOrCreateFunctionId(HelperFunctionName::SharedAtomicMinS32, 0), 1);
    EXPECT_EQ(manager.GetOrCreateFunctionId(HelperFunctionName::SharedAtomicMinS32, 1), 2);
    EXPECT_EQ(manager.GetOrCreateFunctionId(HelperFunctionName::SharedAtomicMaxS32, 0), 3);
    EXPECT_EQ(manager.GetOrCreateShuffleFunctionId(HelperFunctionName::ShuffleUp, 32), 4);
    // The size is not part of the key: asking with 64 returns the function already made for 32, so
    // one manager is meant to serve one size.
    EXPECT_EQ(manager.GetOrCreateShuffleFunctionId(HelperFunctionName::ShuffleUp, 64), 4);
    EXPECT_EQ(manager.GetOrCreateFunctionId(HelperFunctionName::SharedStore16, 0), 5);
    std::vector<std::string> names;
    for (size_t i = 1; i < helpers.functions.size(); i++) names.push_back(helpers.functions[i]->Name);
    EXPECT_EQ(names, (std::vector<std::string>{"SharedAtomicMin_0", "SharedAtomicMin_1", "SharedAtomicMax_0",
                                                "ShuffleUp", "SharedStore16_0"}));

    // The three forms accept different names: the shared memory helpers go with an id, the
    // conversions without one, and the shuffles with a size.
    struct Case {
        int form; // 0 plain, 1 with id, 2 shuffle
        HelperFunctionName name;
        const char* message;
    };
    const Case cases[] = {
        {0, HelperFunctionName::Invalid, "Invalid function name Invalid"},
        {0, HelperFunctionName::Shuffle, "Invalid function name Shuffle"},
        {1, HelperFunctionName::ConvertDoubleToFloat, "Invalid function name ConvertDoubleToFloat"},
        {2, HelperFunctionName::SharedStore8, "Invalid function name SharedStore8"},
        {0, static_cast<HelperFunctionName>(40), "Invalid function name 40"},
    };
    for (const Case& c : cases) {
        try {
            if (c.form == 0) manager.GetOrCreateFunctionId(c.name);
            if (c.form == 1) manager.GetOrCreateFunctionId(c.name, 0);
            if (c.form == 2) manager.GetOrCreateShuffleFunctionId(c.name, 32);
            ADD_FAILURE() << "no failure for " << c.message;
        } catch (const ArgumentException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // A rejected request must not leave an entry behind: the size is still the null entry plus the
    // five helpers above.
    EXPECT_EQ(helpers.functions.size(), 6u);
}

// Both bodies retry a compare-and-swap until nobody changed the word between load and swap. The
// swap returns the value it found; if that differs from the loaded one, the branch goes back to
// block 1 and loads again.
TEST(HelperFunctionManagerTest, SharedMemoryHelperBodies) {
    HelperFunctions helpers(ShaderStage::Compute);
    int min = helpers.manager.GetOrCreateFunctionId(HelperFunctionName::SharedAtomicMinS32, 2);
    int store = helpers.manager.GetOrCreateFunctionId(HelperFunctionName::SharedStore8, 0);
    // This helper uses a0 unshifted as the index and returns the value from before the change. If
    // the word holds 9 and a1 is 4, it writes 4 and returns 9.
    EXPECT_EQ(helpers.Print(min),
              "block 0 -> next 1\n"
              "block 1 -> next 2, branch 1 (preds: 1, 0)\n"
              "  %0 = Load.SharedMemory 2, a0\n"
              "  %1 = Minimum %0, a1\n"
              "  %2 = AtomicCompareAndSwap.SharedMemory 2, a0, %0, %1\n"
              "  %3 = CompareNotEqual %2, %0\n"
              "  BranchIfTrue L0, %3\n"
              "block 2 (preds: 1)\n"
              "  Return %0\n");
    // The store takes a byte address but has to swap a whole word. Address 6 gives word 6 >> 2 = 1
    // and bit offset (6 & 3) << 3 = 16, so the low 8 bits of a1 replace bits 16 to 23. Block 0
    // works this out once, outside the retry loop.
    EXPECT_EQ(helpers.Print(store),
              "block 0 -> next 1\n"
              "  %0 = ShiftRightU32 a0, 2\n"
              "  %1 = BitwiseAnd a0, 3\n"
              "  %2 = ShiftLeft %1, 3\n"
              "block 1 -> next 2, branch 1 (preds: 0, 1)\n"
              "  %3 = Load.SharedMemory 0, %0\n"
              "  %4 = BitfieldInsert %3, a1, %2, 8\n"
              "  %5 = AtomicCompareAndSwap.SharedMemory 0, %0, %3, %4\n"
              "  %6 = CompareNotEqual %5, %3\n"
              "  BranchIfTrue L0, %6\n"
              "block 2 (preds: 1)\n"
              "  Return\n");
}

// In both bodies a2 packs two five-bit fields that give the highest source allowed, and a3 reports
// whether the source was within it. When it was not, the helper returns a0 itself.
TEST(HelperFunctionManagerTest, ShuffleBodies) {
    HelperFunctions helpers(ShaderStage::Compute);
    int down = helpers.manager.GetOrCreateShuffleFunctionId(HelperFunctionName::ShuffleDown, 64);
    // Take input 28 = 41, a1 = 3 and a2 = 0x1807. Then %0 = 7, %2 = 24 and %4 = 41 & 31 = 9, so
    // the limit %8 is 7 | 8 = 15. The source 9 + 3 = 12 is within it, and OR with 41 & 96 = 32
    // makes the shuffle read from 44. With a1 = 7 the source is 16, so a3 is false.
    EXPECT_EQ(helpers.Print(down),
              "block 0\n"
              "  %0 = BitwiseAnd a2, 31\n"
              "  %1 = ShiftRightU32 a2, 8\n"
              "  %2 = BitwiseAnd %1, 31\n"
              "  %3 = Load.Input 28\n"
              "  %4 = BitwiseAnd %3, 31\n"
              "  %5 = BitwiseAnd %4, %2\n"
              "  %6 = BitwiseNot %2\n"
              "  %7 = BitwiseAnd %0, %6\n"
              "  %8 = BitwiseOr %7, %5\n"
              "  %9 = Add %4, a1\n"
              "  %10 = CompareLessOrEqualU32 %9, %8\n"
              "  a3 = Copy %10\n"
              "  %11 = Load.Input 28\n"
              "  %12 = BitwiseAnd %11, 96\n"
              "  %13 = BitwiseOr %12, %9\n"
              "  %14 = Shuffle a0, %13\n"
              "  %15 = ConditionalSelect %10, %14, a0\n"
              "  Return %15\n");
    HelperFunctions narrow(ShaderStage::Compute);
    int shuffle = narrow.manager.GetOrCreateShuffleFunctionId(HelperFunctionName::Shuffle, 32);
    // At size 32 the masks 31 and 96 on input 28 are not needed. Here a1 is an index within the
    // segment, not an offset: with input 28 = 9, a2 = 0x1807 and a1 = 5, the limit is 15 and the
    // source is 5 | 8 = 13.
    EXPECT_EQ(narrow.Print(shuffle),
              "block 0\n"
              "  %0 = BitwiseAnd a2, 31\n"
              "  %1 = ShiftRightU32 a2, 8\n"
              "  %2 = BitwiseAnd %1, 31\n"
              "  %3 = Load.Input 28\n"
              "  %4 = BitwiseAnd %3, %2\n"
              "  %5 = BitwiseNot %2\n"
              "  %6 = BitwiseAnd %0, %5\n"
              "  %7 = BitwiseOr %6, %4\n"
              "  %8 = BitwiseNot %2\n"
              "  %9 = BitwiseAnd a1, %8\n"
              "  %10 = BitwiseOr %9, %4\n"
              "  %11 = CompareLessOrEqualU32 %10, %7\n"
              "  a3 = Copy %11\n"
              "  %12 = Shuffle a0, %10\n"
              "  %13 = ConditionalSelect %11, %12, a0\n"
              "  Return %13\n");
}

TEST(HelperFunctionManagerTest, ScaleHelperBodies) {
    HelperFunctions fragment(ShaderStage::Fragment);
    int fetch = fragment.manager.GetOrCreateFunctionId(HelperFunctionName::TexelFetchScale);
    EXPECT_EQ(fragment.functions[1]->InArgumentsCount, 3);
    // A scale of 1.0 returns a0 untouched and a positive one multiplies it. A negative scale also
    // adds a remainder from input 9, whose component a2 selects: for a0 = 10, scale -2 and input
    // 21.25, the sum is 10 * 2 + 21.25 mod 2 = 21.25, which becomes 21.
    EXPECT_EQ(fragment.Print(fetch),
              "block 0 -> next 1, branch 2\n"
              "  %0 = Add 1, a1\n"
              "  %1 = Load.ConstantBuffer 0, 5, %0\n"
              "  %2 = CompareEqual.FP32 %1, 0x3f800000\n"
              "  BranchIfFalse L0, %2\n"
              "block 1 (preds: 0)\n"
              "  Return a0\n"
              "block 2 -> next 3, branch 4 (preds: 0)\n"
              "  %3 = CompareLess.FP32 %1, 0\n"
              "  BranchIfFalse L1, %3\n"
              "block 3 (preds: 2)\n"
              "  %4 = Negate.FP32 %1\n"
              "  %5 = Load.Input 9, 1\n"
              "  %6 = Load.Input 9, 0\n"
              "  %7 = ConditionalSelect a2, %5, %6\n"
              "  %8 = ConvertS32ToFP32 a0\n"
              "  %9 = Multiply.FP32 %8, %4\n"
              "  %10 = Modulo.FP32 %7, %4\n"
              "  %11 = Add.FP32 %9, %10\n"
              "  %12 = ConvertFP32ToS32 %11\n"
              "  Return %12\n"
              "block 4 (preds: 2)\n"
              "  %13 = ConvertS32ToFP32 a0\n"
              "  %14 = Multiply.FP32 %13, %1\n"
              "  %15 = ConvertFP32ToS32 %14\n"
              "  Return %15\n");
    HelperFunctions vertex(ShaderStage::Vertex);
    int unscale = vertex.manager.GetOrCreateFunctionId(HelperFunctionName::TextureSizeUnscale);
    // The sign of the scale matters to the fetch helper alone, so it is removed here: a size of
    // 128 with scale -2 becomes 64. The vertex stage also adds the value of field 4 to the entry
    // index.
    EXPECT_EQ(vertex.Print(unscale),
              "block 0 -> next 1, branch 2\n"
              "  %0 = Load.ConstantBuffer 0, 4\n"
              "  %1 = Add a1, %0\n"
              "  %2 = Add 1, %1\n"
              "  %3 = Load.ConstantBuffer 0, 5, %2\n"
              "  %4 = Absolute.FP32 %3\n"
              "  %5 = CompareEqual.FP32 %4, 0x3f800000\n"
              "  BranchIfFalse L0, %5\n"
              "block 1 (preds: 0)\n"
              "  Return a0\n"
              "block 2 (preds: 0)\n"
              "  %6 = ConvertS32ToFP32 a0\n"
              "  %7 = Divide.FP32 %6, %4\n"
              "  %8 = ConvertFP32ToS32 %7\n"
              "  Return %8\n");
    // The third argument picks a component of a fragment input, so the vertex version does without
    // it.
    int vertexFetch = vertex.manager.GetOrCreateFunctionId(HelperFunctionName::TexelFetchScale);
    EXPECT_EQ(vertex.functions[static_cast<size_t>(vertexFetch)]->InArgumentsCount, 2);
}

// The double to float body packs the fraction into 30 bits, 10 from the top of a0 and 20 from a1.
// The 22 bits left over are merged into bit 0 when any of them is set, so that rounding can still
// tell exactly half from just above it.
TEST(HelperFunctionManagerTest, ConversionBodies) {
    HelperFunctions helpers(ShaderStage::Compute);
    // Infinity and NaN are chosen by the last select. Any non-zero fraction sets 0x400000 there,
    // because a NaN with only low bits set would otherwise lose them in the shift and turn into
    // infinity.
    int toFloat = helpers.manager.GetOrCreateFunctionId(HelperFunctionName::ConvertDoubleToFloat);
    int toDouble = helpers.manager.GetOrCreateFunctionId(HelperFunctionName::ConvertFloatToDouble);
    // The exponent drops by 897, one more than the bias difference of 896, because the leading one
    // at bit 23 is added into the exponent field. For 1.0, (1023 - 897) << 23 = 0x3F000000, and
    // adding 0x800000 gives 0x3F800000. A negative %14 lengthens the shift of 7 instead: 2^-149
    // gives 874 - 897 = -23, and 0x40000000 >> 30 = 1. A round-up that overflows the fraction
    // carries into the exponent, and a sum of 0x7f800000 or more becomes infinity.
    EXPECT_EQ(helpers.Print(toFloat),
              "block 0 -> next 1, branch 2\n"
              "  %0 = BitwiseAnd a0, 0x3fffff\n"
              "  %1 = ShiftRightU32 a0, 22\n"
              "  %2 = BitwiseAnd a1, 0xfffff\n"
              "  %3 = ShiftLeft %2, 10\n"
              "  %4 = BitwiseOr %1, %3\n"
              "  %5 = ConditionalSelect %0, 1, 0\n"
              "  %6 = BitwiseOr %4, %5\n"
              "  %7 = ShiftRightU32 a1, 20\n"
              "  %8 = BitwiseAnd %7, 0x7ff\n"
              "  %9 = ShiftRightS32 a1, 31\n"
              "  %10 = ShiftLeft %9, 31\n"
              "  %11 = BitwiseOr %6, %8\n"
              "  BranchIfTrue L0, %11\n"
              "block 1 (preds: 0)\n"
              "  Return %10\n"
              "block 2 (preds: 0)\n"
              "  %12 = CompareNotEqual %8, 0x7ff\n"
              "  %13 = BitwiseOr %6, 0x40000000\n"
              "  %14 = Subtract %8, 897\n"
              "  %15 = CompareLess %14, 0\n"
              "  %16 = Negate %14\n"
              "  %17 = Maximum %16, 0\n"
              "  %18 = Add %17, 7\n"
              "  %19 = CompareGreater %18, 31\n"
              "  %20 = Minimum %18, 31\n"
              "  %21 = ShiftRightU32 %13, %20\n"
              "  %22 = ShiftLeft 1, %20\n"
              "  %23 = Subtract %22, 1\n"
              "  %24 = BitwiseAnd %13, %23\n"
              "  %25 = Subtract %20, 1\n"
              "  %26 = ShiftLeft 1, %25\n"
              "  %27 = CompareGreaterU32 %24, %26\n"
              "  %28 = CompareEqual %24, %26\n"
              "  %29 = BitwiseAnd %21, 1\n"
              "  %30 = ConditionalSelect %29, %28, 0\n"
              "  %31 = BitwiseOr %27, %30\n"
              "  %32 = ConditionalSelect %31, 1, 0\n"
              "  %33 = Add %21, %32\n"
              "  %34 = ConditionalSelect %19, 0, %33\n"
              "  %35 = ConditionalSelect %15, 0, %14\n"
              "  %36 = ShiftLeft %35, 23\n"
              "  %37 = Add %34, %36\n"
              "  %38 = CompareGreaterU32 %8, 0x47e\n"
              "  %39 = CompareGreaterOrEqualU32 %37, 0x7f800000\n"
              "  %40 = BitwiseOr %38, %39\n"
              "  %41 = ConditionalSelect %40, 0x7f800000, %37\n"
              "  %42 = BitwiseOr %41, %10\n"
              "  %43 = BitwiseAnd %34, 0x7fffff\n"
              "  %44 = ConditionalSelect %6, 0x400000, 0\n"
              "  %45 = BitwiseOr %43, %44\n"
              "  %46 = BitwiseOr %45, 0x7f800000\n"
              "  %47 = BitwiseOr %46, %10\n"
              "  %48 = ConditionalSelect %12, %42, %47\n"
              "  Return %48\n");
    // A subnormal is shifted until its top bit reaches bit 23. For 0x007FFFFF that bit is at 22,
    // so the shift is 1, the exponent 22 + 874 = 0x380 and the fraction 0x7FFFFE; its lowest three
    // bits become 0xC0000000 in the low word. Zero has no top bit, so its exponent is forced to 0.
    EXPECT_EQ(helpers.Print(toDouble),
              "block 0\n"
              "  %0 = BitwiseAnd a0, 0x7fffff\n"
              "  %1 = ShiftRightU32 a0, 23\n"
              "  %2 = BitwiseAnd %1, 255\n"
              "  %3 = ShiftRightS32 a0, 31\n"
              "  %4 = CompareNotEqual %2, 255\n"
              "  %5 = CompareNotEqual %2, 0\n"
              "  %6 = CompareEqual %0, 0\n"
              "  %7 = Add %2, 896\n"
              "  %8 = FindMSBU32 %0\n"
              "  %9 = Subtract 23, %8\n"
              "  %10 = Add %8, 874\n"
              "  %11 = ShiftLeft %0, %9\n"
              "  %12 = BitwiseAnd %11, 0x7fffff\n"
              "  %13 = ConditionalSelect %4, %7, 0x7ff\n"
              "  %14 = ConditionalSelect %6, 0, %10\n"
              "  %15 = ConditionalSelect %5, %13, %14\n"
              "  %16 = ConditionalSelect %5, %0, %12\n"
              "  %17 = ShiftLeft %16, 29\n"
              "  a1 = Copy %17\n"
              "  %18 = ShiftRightU32 %16, 3\n"
              "  %19 = ShiftLeft %15, 20\n"
              "  %20 = Add %18, %19\n"
              "  %21 = ShiftLeft %3, 31\n"
              "  %22 = Add %20, %21\n"
              "  a2 = Copy %22\n"
              "  Return\n");
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Translation
