// The pipeline's transform passes that rewrite single operations: their order and enabling
// conditions, the draw-parameter and force-precise marks, the vector component select, and the
// calls of the shared-memory and shuffle helpers that replace operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Shader/Translation/Transforms/DrawParametersReplace.h"
#include "Shader/Translation/Transforms/ForcePreciseEnable.h"
#include "Shader/Translation/Transforms/SharedAtomicSignedCas.h"
#include "Shader/Translation/Transforms/SharedStoreSmallIntCas.h"
#include "Shader/Translation/Transforms/ShufflePass.h"
#include "Shader/Translation/Transforms/VectorComponentSelect.h"
#include "TransformTestKit.h"

namespace Kestrov::TransformTest {
namespace {

using Tr::TargetLanguage;
using Tr::Transforms::TransformPass;
using Tr::Transforms::TransformPasses;

// The enabling strings below are read by position, so the order is pinned first: the names are
// collected from PipelinePasses and compared as one list. A pass that is added, dropped or moved
// fails here and shifts the letters of the table under it.
TEST(TransformPassesTest, PipelineOrderAndEnablingConditions) {
    std::vector<std::string> names;
    for (const TransformPass& pass : TransformPasses::PipelinePasses()) names.push_back(pass.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"DrawParametersReplace", "ForcePreciseEnable", "VectorComponentSelect",
                                               "TexturePass", "SharedStoreSmallIntCas", "SharedAtomicSignedCas",
                                               "ShufflePass", "VertexToCompute", "GeometryToCompute"}));

    struct Case {
        ShaderStage stage;
        TargetLanguage language;
        FeatureFlags features;
        bool reduced;
        bool vectorBroken;
        // One letter per pass of the table, in its order: 1 enabled, 0 not.
        const char* enabled;
    };
    const FeatureFlags shared = FeatureFlags::SharedMemory;
    // Compute with shared memory in GLSL gives 000111000: TexturePass, SharedStoreSmallIntCas and
    // SharedAtomicSignedCas. The same row for SPIR-V loses the sixth letter, and a fragment shader
    // loses the fifth as well although the flag is set. VtgAsCompute on a geometry shader turns on
    // both of the last two passes.
    const Case cases[] = {
        {ShaderStage::Vertex, TargetLanguage::Spirv, FeatureFlags::None, false, false, "100100000"},
        {ShaderStage::Fragment, TargetLanguage::Spirv, FeatureFlags::None, false, false, "000100000"},
        {ShaderStage::Fragment, TargetLanguage::Spirv, FeatureFlags::None, true, false, "010100000"},
        {ShaderStage::Vertex, TargetLanguage::Spirv, FeatureFlags::None, true, false, "100100000"},
        {ShaderStage::Geometry, TargetLanguage::Spirv, FeatureFlags::None, false, true, "001100000"},
        {ShaderStage::Compute, TargetLanguage::Spirv, shared, false, false, "000110000"},
        {ShaderStage::Compute, TargetLanguage::Glsl, shared, false, false, "000111000"},
        {ShaderStage::Fragment, TargetLanguage::Glsl, shared, false, false, "000100000"},
        {ShaderStage::Compute, TargetLanguage::Spirv, FeatureFlags::Shuffle, false, false, "000100100"},
        {ShaderStage::Geometry, TargetLanguage::Spirv, FeatureFlags::VtgAsCompute, false, false, "000100011"},
    };
    for (const Case& c : cases) {
        PassAccessor accessor;
        accessor.ReducedPrecision = c.reduced;
        accessor.VectorIndexingBroken = c.vectorBroken;
        std::string got;
        for (const TransformPass& pass : TransformPasses::PipelinePasses()) {
            got += pass.IsEnabled(accessor, c.stage, c.language, c.features) ? '1' : '0';
        }
        EXPECT_EQ(got, c.enabled) << "stage " << static_cast<int>(c.stage) << ", features "
                                  << static_cast<int>(c.features);
    }
}

// The pass leaves its mark in usedFeatures and nowhere in the code: the printed IR must be the
// same before and after, whether or not the read is recognised.
TEST(DrawParametersReplaceTest, MarksReadsOfTheDrawParameterWordsOfSlotZero) {
    struct Case {
        int slot;
        int word;
        bool marks;
    };
    // Words 400 to 402 of slot 0 are recognised. 399 and 403 are the neighbours on either side,
    // and slot 1 with word 401 shows that a matching word is not enough without the slot.
    const Case cases[] = {
        {0, 400, true}, {0, 401, true}, {0, 402, true}, {0, 399, false}, {0, 403, false}, {1, 401, false},
        // Slots 16 and up set the top bit of the operand's value: never slot 0.
        {16, 401, false}, {31, 400, false},
    };
    for (const Case& c : cases) {
        PassIr ir(ShaderStage::Vertex);
        BasicBlock* b = ir.NewBlock();
        Operand* x = ir.Emit(b, Instruction::Copy, {ir.Const(1)});
        ir.Emit(b, Instruction::Add, {x, ir.Cbuf(c.slot, c.word)});
        ir.Emit0(b, Instruction::Return, {});
        std::string before = ir.Print();
        ir.Run<Tr::Transforms::DrawParametersReplace>();
        EXPECT_EQ(HasFlag(ir.usedFeatures, FeatureFlags::DrawParameters), c.marks) << c.slot << " " << c.word;
        EXPECT_EQ(ir.Print(), before);
    }

    // The word as a plain constant is not a draw parameter; and other stages are not looked at.
    PassIr constant(ShaderStage::Vertex);
    BasicBlock* b = constant.NewBlock();
    constant.Emit(b, Instruction::Copy, {constant.Const(401)});
    constant.Run<Tr::Transforms::DrawParametersReplace>();
    EXPECT_EQ(constant.usedFeatures, FeatureFlags::None);
    PassIr fragment(ShaderStage::Fragment);
    b = fragment.NewBlock();
    // Slot 0, word 401 is marked in a vertex shader above, so it is the stage alone that keeps the
    // flag off here.
    fragment.Emit(b, Instruction::Copy, {fragment.Cbuf(0, 401)});
    fragment.Run<Tr::Transforms::DrawParametersReplace>();
    EXPECT_EQ(fragment.usedFeatures, FeatureFlags::None);
}

// The pattern is a single-precision 1 / (x + c), where the divisor comes from a single-precision
// addition with a constant as its second source. The first row has it, and the others depart from
// it in one respect at a time, which pins down each condition of the match.
TEST(ForcePreciseEnableTest, MarksTheAdditionUnderAReciprocal) {
    const Instruction addF = Instruction::Add | Instruction::FP32;
    const Instruction divF = Instruction::Divide | Instruction::FP32;
    struct Case {
        const char* what;
        Instruction add;
        bool constantSecond; // the add's second source is a constant
        bool constantFirst;  // its first source is
        Instruction divide;
        float dividend;
        bool marks;
    };
    const Case cases[] = {
        {"1 / (x + c)", addF, true, false, divF, 1.0f, true},
        {"1 / (x + y)", addF, false, false, divF, 1.0f, false},
        {"2 / (x + c)", addF, true, false, divF, 2.0f, false},
        {"1 / (c + x)", addF, false, true, divF, 1.0f, false},
        {"1 / (x + c), integer add", Instruction::Add, true, false, divF, 1.0f, false},
        {"1 / (x + c), double divide", addF, true, false, Instruction::Divide | Instruction::FP64, 1.0f, false},
    };
    for (const Case& c : cases) {
        PassIr ir(ShaderStage::Fragment);
        // The pass depends on this host answer. Left at false, the rows that expect no mark would
        // pass without the pattern being looked at.
        ir.accessor.ReducedPrecision = true;
        BasicBlock* b = ir.NewBlock();
        Operand* x = ir.Emit(b, Instruction::Copy, {ir.ConstF(3.0f)});
        Operand* y = ir.Emit(b, Instruction::Copy, {ir.ConstF(4.0f)});
        // x and y are results of copies, so neither counts as a constant operand even though the
        // copied values are known. The first row becomes x + 0.5 and the fourth 0.5 + y.
        Operand* first = c.constantFirst ? ir.ConstF(0.5f) : x;
        Operand* second = c.constantSecond ? ir.ConstF(0.5f) : y;
        Operand* sum = ir.Emit(b, c.add, {first, second});
        ir.Emit(b, c.divide, {ir.ConstF(c.dividend), sum});
        ir.Run<Tr::Transforms::ForcePreciseEnable>();
        EXPECT_EQ(sum->DefiningNode()->AsOperation()->ForcePrecise, c.marks) << c.what;
    }

    // A host of full precision leaves everything alone.
    PassIr full(ShaderStage::Fragment);
    BasicBlock* b = full.NewBlock();
    Operand* x = full.Emit(b, Instruction::Copy, {full.ConstF(3.0f)});
    Operand* sum = full.Emit(b, addF, {x, full.ConstF(0.5f)});
    full.Emit(b, divF, {full.ConstF(1.0f), sum});
    full.Run<Tr::Transforms::ForcePreciseEnable>();
    EXPECT_FALSE(sum->DefiningNode()->AsOperation()->ForcePrecise);
}

// A load whose component is computed becomes four loads of fixed components and a chain of
// selects. The test checks the exact rewrite and then that running the code gives the same results
// as before it.
TEST(VectorComponentSelectTest, ReadsEveryComponentAndSelectsTheOneAsked) {
    PassIr ir(ShaderStage::Fragment);
    ir.accessor.VectorIndexingBroken = true;
    int binding = ir.Resources().GetConstantBufferBinding(1);
    BasicBlock* b = ir.NewBlock();
    Operand* word = ir.LoadInput(b, IoVariable::UserDefined, {0, 0});
    // Masking with 3 keeps the component within 0 to 3, the four values the selects can tell
    // apart. The word comes from a shader input, so the component is not a constant.
    Operand* component = ir.Emit(b, Instruction::BitwiseAnd, {word, ir.Const(3)});
    Operand* vector = ir.Emit(b, Instruction::BitwiseAnd, {word, ir.Const(0xF0)});
    Operand* value =
        ir.Emit(b, Instruction::Load, {ir.Const(binding), ir.Const(0), vector, component}, StorageKind::ConstantBuffer);
    ir.Emit0(b, Instruction::Store, {ir.Const(0), value}, StorageKind::LocalMemory);
    // Constant components and scalar fields (the support buffer's alpha_test) stay as they are.
    ir.Emit(b, Instruction::Load, {ir.Const(binding), ir.Const(0), vector, ir.Const(2)}, StorageKind::ConstantBuffer);
    ir.Emit(b, Instruction::Load, {ir.Const(0), ir.Const(0), component}, StorageKind::ConstantBuffer);
    ir.Emit0(b, Instruction::Return, {});

    std::vector<TestKit::IrRunResult> before;
    // The pass edits the blocks in place, so the reference results have to be taken before it
    // runs.
    for (uint64_t seed = 0; seed < 8; seed++) before.push_back(ir.Interpret(seed));
    ir.Run<Tr::Transforms::VectorComponentSelect>();
    // Component 0 is the starting value and needs no comparison; a later select replaces it on a
    // match. For component 2, %6 stays %3, %9 takes %7 and %12 keeps %9, so the value is that of
    // component 2. The original load ends as the Copy in %13, which keeps its storage kind and
    // still feeds the store.
    EXPECT_EQ(ir.Print(),
              "block 0\n"
              "  %0 = Load.Input 37, 0, 0\n"
              "  %1 = BitwiseAnd %0, 3\n"
              "  %2 = BitwiseAnd %0, 240\n"
              "  %3 = Load.ConstantBuffer 1, 0, %2, 0\n"
              "  %4 = Load.ConstantBuffer 1, 0, %2, 1\n"
              "  %5 = CompareEqual %1, 1\n"
              "  %6 = ConditionalSelect %5, %4, %3\n"
              "  %7 = Load.ConstantBuffer 1, 0, %2, 2\n"
              "  %8 = CompareEqual %1, 2\n"
              "  %9 = ConditionalSelect %8, %7, %6\n"
              "  %10 = Load.ConstantBuffer 1, 0, %2, 3\n"
              "  %11 = CompareEqual %1, 3\n"
              "  %12 = ConditionalSelect %11, %10, %9\n"
              "  %13 = Copy.ConstantBuffer %12\n"
              "  Store.LocalMemory 0, %13\n"
              "  %14 = Load.ConstantBuffer 1, 0, %2, 2\n"
              "  %15 = Load.ConstantBuffer 0, 0, %1\n"
              "  Return\n");
    EXPECT_EQ(ir.Verify(), "");
    for (uint64_t seed = 0; seed < 8; seed++) EXPECT_EQ(ir.Interpret(seed), before[seed]) << seed;
}

// A compute function that stores through the given shared-memory kinds, each (memory id, byte
// offset, value).
struct SharedStore {
    StorageKind kind;
    int memory;
    int offset;
    // May have more bits than the kind holds; a small store drops the bits above its size, so
    // 0x1AB stored as a byte is 0xAB.
    int value;
};

// The helper for a size and memory id is made on its first use and found again afterwards. Helpers
// are numbered from 1 in the order they are made, since slot 0 stands for the function under test,
// and a call's first operand is that number.
TEST(SharedStoreSmallIntCasTest, SmallStoresCallOneHelperPerSizeAndMemory) {
    PassIr ir(ShaderStage::Compute);
    ir.usedFeatures = FeatureFlags::SharedMemory;
    BasicBlock* b = ir.NewBlock();
    // The third store has the size and memory of the first and must share its helper. The second
    // differs from it in size and the fourth in memory id, so both get their own.
    const SharedStore stores[] = {
        {StorageKind::SharedMemory8, 0, 5, 0x1AB},   {StorageKind::SharedMemory16, 0, 6, 0x12345},
        {StorageKind::SharedMemory8, 0, 11, 0x7F},   {StorageKind::SharedMemory8, 1, 3, 0xEE},
        {StorageKind::SharedMemory, 0, 4, 0x5555},
    };
    for (const SharedStore& s : stores) {
        ir.Emit0(b, Instruction::Store, {ir.Const(s.memory), ir.Const(s.offset), ir.Const(s.value)}, s.kind);
    }
    ir.Emit0(b, Instruction::Return, {});
    ir.Run<Tr::Transforms::SharedStoreSmallIntCas>();
    // The memory id is gone from the calls because it is built into the helper. Offset and value
    // pass through unchanged: 0x1AB arrives as 427, so cutting it to a byte is left to the helper.
    EXPECT_EQ(ir.Print(),
              "block 0\n"
              "  Call 1, 5, 427\n"
              "  Call 2, 6, 0x12345\n"
              "  Call 1, 11, 127\n"
              "  Call 3, 3, 238\n"
              "  Store.SharedMemory 0, 4, 0x5555\n"
              "  Return\n");
    EXPECT_EQ(ir.Verify(), "");
    ASSERT_EQ(ir.functions.size(), 4u);
    EXPECT_EQ(ir.functions[1]->Name, "SharedStore8_0");
    EXPECT_EQ(ir.functions[2]->Name, "SharedStore16_0");
    EXPECT_EQ(ir.functions[3]->Name, "SharedStore8_1");
}

TEST(SharedStoreSmallIntCasTest, TheCallsWriteTheBytesOfTheirWords) {
    // Every byte and half-word place of a word; the rest of the word keeps what it held.
    const SharedStore stores[] = {
        {StorageKind::SharedMemory8, 0, 0, 0x1A1}, {StorageKind::SharedMemory8, 0, 1, 0x2B2},
        {StorageKind::SharedMemory8, 0, 2, 0x3C3}, {StorageKind::SharedMemory8, 0, 3, 0x4D4},
        {StorageKind::SharedMemory16, 0, 4, 0x15678}, {StorageKind::SharedMemory16, 0, 6, 0x29ABC},
        {StorageKind::SharedMemory16, 0, 10, 0x7FFF}, {StorageKind::SharedMemory8, 0, 8, 0xFF},
    };
    for (uint64_t seed = 1; seed <= 4; seed++) {
        PassIr ir(ShaderStage::Compute);
        ir.usedFeatures = FeatureFlags::SharedMemory;
        BasicBlock* b = ir.NewBlock();
        for (const SharedStore& s : stores) {
            ir.Emit0(b, Instruction::Store, {ir.Const(s.memory), ir.Const(s.offset), ir.Const(s.value)}, s.kind);
        }
        ir.Emit0(b, Instruction::Return, {});
        ir.Run<Tr::Transforms::SharedStoreSmallIntCas>();

        // The host's bytes: words that were never stored start as the interpreter's input values.
        uint32_t words[3];
        // Three words are enough: the highest offset in the table is 10, which lies in word 2.
        for (uint32_t w = 0; w < 3; w++) {
            const uint32_t address[] = {0, w};
            words[w] = TestKit::IrInputValue(seed, StorageKind::SharedMemory, address);
        }
        std::vector<std::string> expected;
        for (const SharedStore& s : stores) {
            uint32_t bits = s.kind == StorageKind::SharedMemory8 ? 8 : 16;
            uint32_t shift = (static_cast<uint32_t>(s.offset) & 3) * 8;
            // For the half-word at offset 6 the shift is (6 & 3) * 8 = 16 and the mask 0xFFFF0000.
            // The value 0x29ABC shifted left by 16 loses its top bits in 32-bit arithmetic and
            // leaves 0x9ABC0000.
            uint32_t mask = ((1u << bits) - 1) << shift;
            // A reference, so that later stores build on earlier ones. The four byte stores turn
            // word 0 into 0xD4C3B2A1, whatever the seed put there.
            uint32_t& word = words[s.offset / 4];
            word = (word & ~mask) | ((static_cast<uint32_t>(s.value) << shift) & mask);
            // The helper writes back the whole word, so a byte store is expected in the trace as
            // one word store with the kept bytes included.
            expected.push_back("Store SharedMemory [0, " + std::to_string(s.offset / 4) + "] = " + std::to_string(word));
        }
        EXPECT_EQ(ir.Interpret(seed).Trace, expected) << "seed " << seed;
    }
}

// The calls take over the results of the atomics too: the stores after them must read what memory
// held before each operation. The text of the rewrite is checked first, then its behaviour.
TEST(SharedAtomicSignedCasTest, SignedMinimumAndMaximumBecomeCallsReturningTheOldValue) {
    // others: also the atomics that stay (unsigned, or not on shared memory), which the
    // interpreter does not model.
    auto build = [](PassIr& ir, bool others) {
        ir.usedFeatures = FeatureFlags::SharedMemory;
        BasicBlock* b = ir.NewBlock();
        // Both atomics work on word 3 of memory 0, so the maximum sees what the minimum stored,
        // and an error in the first shows in the second.
        Operand* minimum = ir.Emit(b, Instruction::AtomicMinS32, {ir.Const(0), ir.Const(3), ir.Const(-5)},
                                   StorageKind::SharedMemory);
        Operand* maximum = ir.Emit(b, Instruction::AtomicMaxS32, {ir.Const(0), ir.Const(3), ir.Const(7)},
                                   StorageKind::SharedMemory);
        if (others) {
            ir.Emit(b, Instruction::AtomicMaxU32, {ir.Const(0), ir.Const(3), ir.Const(7)}, StorageKind::SharedMemory);
            ir.Emit(b, Instruction::AtomicMaxS32, {ir.Const(1), ir.Const(3), ir.Const(7)}, StorageKind::StorageBuffer);
        }
        ir.Emit0(b, Instruction::Store, {ir.Const(0), minimum}, StorageKind::LocalMemory);
        ir.Emit0(b, Instruction::Store, {ir.Const(1), maximum}, StorageKind::LocalMemory);
        ir.Emit0(b, Instruction::Return, {});
    };

    PassIr ir(ShaderStage::Compute);
    build(ir, true);
    // SPIR-V has the signed atomics: the pass is not run for it.
    std::string before = ir.Print();
    // The feature flag and the stage fit here, so the language is what keeps the pass off. The
    // unchanged function is then used again for GLSL.
    ir.Run<Tr::Transforms::SharedAtomicSignedCas>(TargetLanguage::Spirv);
    EXPECT_EQ(ir.Print(), before);

    ir.Run<Tr::Transforms::SharedAtomicSignedCas>(TargetLanguage::Glsl);
    // Word and operand remain as call arguments, while the memory id moves into the helper and its
    // name. The unsigned maximum and the one on a storage buffer stay because both the instruction
    // and the storage kind have to match.
    EXPECT_EQ(ir.Print(),
              "block 0\n"
              "  %0 = Call 1, 3, -5\n"
              "  %1 = Call 2, 3, 7\n"
              "  %2 = AtomicMaxU32.SharedMemory 0, 3, 7\n"
              "  %3 = AtomicMaxS32.StorageBuffer 1, 3, 7\n"
              "  Store.LocalMemory 0, %0\n"
              "  Store.LocalMemory 1, %1\n"
              "  Return\n");
    EXPECT_EQ(ir.Verify(), "");
    EXPECT_EQ(ir.functions[1]->Name, "SharedAtomicMin_0");
    EXPECT_EQ(ir.functions[2]->Name, "SharedAtomicMax_0");

    for (uint64_t seed = 0; seed < 6; seed++) {
        PassIr run(ShaderStage::Compute);
        build(run, false);
        run.Run<Tr::Transforms::SharedAtomicSignedCas>(TargetLanguage::Glsl);
        // The word starts as the interpreter's input value w: min(w, -5) is stored and w returned,
        // then max(min(w, -5), 7) = 7 is stored and min(w, -5) returned.
        const uint32_t address[] = {0, 3};
        // The value is read as signed because the minimum is. A start of 0xFFFFFFF0 is -16 and
        // stays, while a start of 10 is replaced by -5.
        auto w = static_cast<int32_t>(TestKit::IrInputValue(seed, StorageKind::SharedMemory, address));
        int32_t afterMin = w < -5 ? w : -5;
        std::vector<std::string> expected;
        // The trace prints words as unsigned, so -5 is expected as 4294967291.
        expected.push_back("Store SharedMemory [0, 3] = " + std::to_string(static_cast<uint32_t>(afterMin)));
        expected.push_back("Store SharedMemory [0, 3] = 7");
        expected.push_back("Store LocalMemory [0] = " + std::to_string(static_cast<uint32_t>(w)));
        expected.push_back("Store LocalMemory [1] = " + std::to_string(static_cast<uint32_t>(afterMin)));
        EXPECT_EQ(run.Interpret(seed).Trace, expected) << "seed " << seed;
    }
}

// A shuffle with two destinations becomes a call: the helper returns the value, and the valid
// destination is handed over as the last argument.
TEST(ShufflePassTest, ShufflesWithAValidDestinationCallTheHelperOfTheHostsSubgroupSize) {
    struct Case {
        Instruction inst;
        const char* helper;
    };
    const Case cases[] = {
        {Instruction::Shuffle, "Shuffle"},
        {Instruction::ShuffleDown, "ShuffleDown"},
        {Instruction::ShuffleUp, "ShuffleUp"},
        {Instruction::ShuffleXor, "ShuffleXor"},
    };
    for (const Case& c : cases) {
        PassIr ir(ShaderStage::Fragment);
        ir.usedFeatures = FeatureFlags::Shuffle;
        // Differs from the accessor's default of 32, so the check at the end can tell that the
        // helper was built from this answer.
        ir.accessor.SubgroupSize = 64;
        BasicBlock* b = ir.NewBlock();
        Operand* value = ir.LoadInput(b, IoVariable::UserDefined, {0, 0});
        Operand* result = ir.Local();
        Operand* valid = ir.Local();
        ir.EmitMulti(b, c.inst, {result, valid}, {value, ir.Const(1), ir.Const(0x1F)});
        // A shuffle of another shape is left alone.
        ir.EmitMulti(b, c.inst, {ir.Local()}, {value, ir.Const(2), ir.Const(0x1F)});
        ir.Emit0(b, Instruction::Store, {ir.Const(0), result}, StorageKind::LocalMemory);
        ir.Emit0(b, Instruction::Store, {ir.Const(1), valid}, StorageKind::LocalMemory);
        ir.Emit0(b, Instruction::Return, {});
        ir.Run<Tr::Transforms::ShufflePass>();
        std::string name = IR::InstructionName(c.inst);
        EXPECT_EQ(ir.Print(), "block 0\n"
                              "  %0 = Load.Input 37, 0, 0\n"
                              "  %1 = Call 1, %0, 1, 31, %2\n"
                              "  %3 = " + name + " %0, 2, 31\n"
                              "  Store.LocalMemory 0, %1\n"
                              "  Store.LocalMemory 1, %2\n"
                              "  Return\n")
            << c.helper;
        // Two shuffles stand in the block but one helper is made, as the second was not touched.
        // The assertion protects the index below.
        ASSERT_EQ(ir.functions.size(), 2u);
        EXPECT_EQ(ir.functions[1]->Name, c.helper);
        // Built for 64 lanes: the lane id is masked to its group of 32.
        EXPECT_NE(ir.PrintFunction(1).find(", 96\n"), std::string::npos) << ir.PrintFunction(1);
    }
}

// Adds the Shuffle flag when it meets a Copy.
struct FlagsShuffle {
    static bool IsEnabled(Graphics::Shader::IGpuAccessor&, ShaderStage, TargetLanguage, FeatureFlags) { return true; }
    static IR::INode* RunPass(Tr::TransformContext& context, Operation* operation) {
        if (operation->Inst == Instruction::Copy) context.UsedFeatures |= FeatureFlags::Shuffle;
        return operation;
    }
};

// The first ShufflePass comes while usedFeatures is still None and so does not apply; FlagsShuffle
// then sets the flag, and the second must see it. This needs a pass's condition to be checked when
// its turn comes, not once for the whole list.
TEST(ShufflePassTest, AFlagAddedByAnEarlierPassEnablesIt) {
    PassIr ir(ShaderStage::Compute);
    BasicBlock* b = ir.NewBlock();
    Operand* value = ir.Emit(b, Instruction::Copy, {ir.Const(9)});
    ir.EmitMulti(b, Instruction::ShuffleXor, {ir.Local(), ir.Local()}, {value, ir.Const(1), ir.Const(0x1F)});
    // Run on PassIr handles a single pass, so the list is given a context directly. One context
    // serves the whole list, which is how a flag travels from pass to pass.
    Tr::TransformContext context = ir.Context();
    Tr::Transforms::TransformPassList<Tr::Transforms::ShufflePass, FlagsShuffle, Tr::Transforms::ShufflePass>::Run(
        context);
    EXPECT_EQ(ir.usedFeatures, FeatureFlags::Shuffle);
    EXPECT_NE(ir.Print().find("Call 1, %0, 1, 31"), std::string::npos) << ir.Print();
}

} // namespace
} // namespace Kestrov::TransformTest
