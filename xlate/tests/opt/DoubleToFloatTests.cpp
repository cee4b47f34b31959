// Double to float: the call shapes that replace the double packing operations, the order of the
// out-arguments, the 32-bit forms of everything else, the walk over a block, and the values that
// the helper calls produce.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/Function.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"
#include "Shader/Translation/ControlFlowGraph.h"
#include "Shader/Translation/Dominance.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/HelperFunctionManager.h"
#include "Shader/Translation/Optimizations/DoubleToFloat.h"
#include "Shader/Translation/Ssa.h"
#include "common/IrInterpreter.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "Shader/IntermediateRepresentation/IrVerifier.h"

namespace Kestrov::DoubleToFloatTest {
namespace {

namespace Tr = Graphics::Shader::Translation;
using namespace Graphics::Shader::IntermediateRepresentation;
using Graphics::Shader::ShaderStage;
using Graphics::Shader::Decoders::Register;
using Graphics::Shader::Decoders::RegisterType;
using Tr::HelperFunctionName;
using Tr::Optimizations::DoubleToFloat;

// One translation: a function list whose entry 0 is the function under test (the helpers that
// the pass asks for are appended after it, as after the translated functions).
class Translation {
public:
    // The null entry holds index 0 for the function under test, so the first helper the pass
    // creates gets id 1. The call ids in the expected IR texts rest on this.
    Translation() : helpers_(arena_, functions_, ShaderStage::Compute) { functions_.push_back(nullptr); }

    Arena& GetArena() { return arena_; }
    std::vector<Function*>& Functions() { return functions_; }

    // The function that build makes with the context, as a graph in SSA form.
    std::vector<BasicBlock*> Build(const std::function<void(Tr::EmitterContext&)>& build) {
        // The context goes out of scope when Build returns, but operands and operations are made
        // in arena_. Tests can therefore capture operands inside the lambda and compare them with
        // the rewritten blocks afterwards.
        Tr::EmitterContext context(arena_);
        build(context);
        Tr::ControlFlowGraph cfg = Tr::ControlFlowGraph::Create(arena_, context.GetOperations());
        // The order is fixed: the frontiers are worked out from the dominator links, and renaming
        // places the phis from the frontiers. Swapping two of these steps would give a graph whose
        // phis are missing or misplaced.
        Tr::Dominance::FindDominators(cfg);
        Tr::Dominance::FindDominanceFrontiers(cfg.Blocks);
        Tr::Ssa::Rename(arena_, cfg.Blocks);
        return cfg.Blocks;
    }

    void Run(const std::vector<BasicBlock*>& blocks) {
        // The pass takes one block at a time, while helpers_ lives as long as the Translation. A
        // helper asked for in one block or function is therefore found again in the next, which
        // the test of two functions relies on.
        for (BasicBlock* block : blocks) DoubleToFloat::RunPass(arena_, helpers_, block);
    }

    // The callee's id, or -1 when the helper was never created.
    int FindHelper(const std::string& name) const {
        // The search starts at 1 because entry 0 is the placeholder. The index found is the same
        // number that a Call carries as its first source.
        for (std::size_t i = 1; i < functions_.size(); i++) {
            if (functions_[i] != nullptr && functions_[i]->Name == name) return static_cast<int>(i);
        }
        return -1;
    }

    // The interpreter takes a callee's out-arguments from the call's destinations 1.. rather
    // than from its trailing sources; this moves them there (after the pass, for running only).
    void MoveOutArgumentsToDestinations(const std::vector<BasicBlock*>& blocks) {
        for (BasicBlock* block : blocks) {
            for (INode* node : block->Operations) {
                Operation* operation = node->IsPhi() ? nullptr : node->AsOperation();
                if (operation == nullptr || operation->Inst != Instruction::Call) continue;
                // Source 0 of a call is a constant holding the callee's index in functions_. The
                // callee's argument counts tell where the in-arguments end and the out-arguments
                // begin.
                const Function* callee = functions_.at(static_cast<std::size_t>(operation->GetSource(0)->Value));
                if (callee->OutArgumentsCount == 0) continue;
                // The list starts with the call's present destination, null for a helper that
                // returns nothing. That keeps position 0 for the return value, so the
                // out-arguments land at 1 and up, where the interpreter looks for them.
                std::vector<Operand*> dests{operation->Dest()};
                // The index stays the same on each turn because removing a source moves the next
                // one down. For sources {id, value, low, high} and one in-argument, index 2 is
                // taken twice: first low, then high, leaving {id, value}.
                while (operation->SourcesCount() > 1 + callee->InArgumentsCount) {
                    dests.push_back(operation->GetSource(1 + callee->InArgumentsCount));
                    operation->RemoveSource(1 + callee->InArgumentsCount);
                }
                // The old destination is already the first entry of dests, so it is taken off
                // before the whole list is appended. Otherwise it would be there twice.
                if (operation->DestsCount() != 0) operation->SetDest(nullptr);
                operation->AppendDests(dests);
            }
        }
    }

    TestKit::IrRunResult Execute(const std::vector<BasicBlock*>& blocks) {
        // The interpreter finds a callee by its position in the program, so the blocks under test
        // go in as function 0 and each helper at the index it has in functions_.
        TestKit::IrProgram program;
        program.Functions.push_back(blocks);
        for (std::size_t i = 1; i < functions_.size(); i++) program.Functions.push_back(functions_[i]->Blocks);
        return TestKit::RunIr(program);
    }

private:
    // Members are built in the order they are declared, and helpers_ is given both arena_ and
    // functions_. It has to stay below them.
    Arena arena_;
    std::vector<Function*> functions_;
    Tr::HelperFunctionManager helpers_;
};

// Counts from 0 and leaves phis out, so n matches the position among a block's real operations.
// The result is null when the block has fewer than n + 1 of them.
Operation* NthOperation(const BasicBlock* block, int n) {
    for (INode* node : block->Operations) {
        if (node->IsPhi()) continue;
        if (n-- == 0) return node->AsOperation();
    }
    return nullptr;
}

TEST(DoubleToFloat, FunctionWithoutDoublesIsUnchangedAndCreatesNoHelper) {
    Translation t;
    std::vector<BasicBlock*> blocks = t.Build([](Tr::EmitterContext& c) {
        Operand* x = c.Load(StorageKind::ConstantBuffer, 0, c.Constant(1));
        Operand* sum = c.FPAdd(x, c.ConstantFloat(1.5f), Instruction::FP32);
        Operand* integer = c.FP32ConvertToS32(sum);
        Operand* product = c.IMultiply(integer, c.Constant(3));
        c.Return(product);
    });
    // The pass rewrites the blocks in place, so the text to compare with has to be taken before it
    // runs. A list of size 1 afterwards holds just the placeholder, which shows that no helper was
    // asked for.
    std::string before = PrintIr(blocks);
    t.Run(blocks);
    EXPECT_EQ(PrintIr(blocks), before);
    EXPECT_EQ(t.Functions().size(), 1u);
}

TEST(DoubleToFloat, PackBecomesCallOfConvertDoubleToFloatAndFP64BecomesFP32) {
    Translation t;
    Operand* low = nullptr;
    Operand* high = nullptr;
    Operand* packed = nullptr;
    std::vector<BasicBlock*> blocks = t.Build([&](Tr::EmitterContext& c) {
        low = c.Load(StorageKind::ConstantBuffer, 0, c.Constant(0));
        high = c.Load(StorageKind::ConstantBuffer, 0, c.Constant(1));
        packed = c.PackDouble2x32(low, high);
        Operand* sum = c.FPAdd(packed, packed, Instruction::FP64);
        c.Store(StorageKind::LocalMemory, 0, c.Constant(0), sum);
        c.Return();
    });
    t.Run(blocks);
    // Helpers are made on demand: this function packs but never unpacks, so ConvertDoubleToFloat
    // takes the first free id and ConvertFloatToDouble must not be there at all.
    int id = t.FindHelper("ConvertDoubleToFloat");
    EXPECT_EQ(id, 1);
    EXPECT_EQ(t.FindHelper("ConvertFloatToDouble"), -1);
    EXPECT_EQ(PrintIr(blocks),
              "block 0\n"
              "  %0 = Load.ConstantBuffer 0, 0\n"
              "  %1 = Load.ConstantBuffer 0, 1\n"
              "  %2 = Call 1, %0, %1\n"
              "  %3 = Add.FP32 %2, %2\n"
              "  Store.LocalMemory 0, 0, %3\n"
              "  Return\n");
    // The pack's destination is now the call's: its readers are unchanged.
    const Operation* call = NthOperation(blocks[0], 2);
    EXPECT_EQ(call->Dest(), packed);
    EXPECT_EQ(packed->DefiningNode(), call);
    EXPECT_EQ(call->Index, 0);
    // The SSA check can be asked for here because the call still defines its result through a
    // destination. The unpack tests verify without it, since their words are written through a
    // call's sources and have no defining node.
    EXPECT_EQ(VerifyIrText(blocks, {.Ssa = true}), "");
}

TEST(DoubleToFloat, EachUnpackBecomesCallWritingItsWordAndAFreshLocal) {
    Translation t;
    Operand* value = nullptr;
    Operand* words[2] = {};
    std::vector<BasicBlock*> blocks = t.Build([&](Tr::EmitterContext& c) {
        Operand* x = c.Load(StorageKind::ConstantBuffer, 0, c.Constant(0));
        // The widening turns into a plain Copy: after the pass a "double" is held as a 32-bit
        // float, so value stays the same operand and both calls read it as their first argument.
        value = c.FP32ConvertToFP64(x);
        words[0] = c.UnpackDouble2x32(value, 0);
        words[1] = c.UnpackDouble2x32(value, 1);
        c.Store(StorageKind::LocalMemory, 0, c.Constant(0), words[0]);
        c.Store(StorageKind::LocalMemory, 0, c.Constant(1), words[1]);
        c.Return();
    });
    t.Run(blocks);
    EXPECT_EQ(t.FindHelper("ConvertFloatToDouble"), 1);
    EXPECT_EQ(t.FindHelper("ConvertDoubleToFloat"), -1);
    EXPECT_EQ(PrintIr(blocks),
              "block 0\n"
              "  %0 = Load.ConstantBuffer 0, 0\n"
              "  %1 = Copy %0\n"
              "  Call 1, %1, %2, %3\n"
              "  Call 1, %1, %4, %5\n"
              "  Store.LocalMemory 0, 0, %2\n"
              "  Store.LocalMemory 0, 1, %5\n"
              "  Return\n");
    // Sources: callee, value, low word out, high word out. Index 0 writes the read word as the
    // low one, index 1 as the high one; the other word goes to a local of its own.
    const Operation* first = NthOperation(blocks[0], 2);
    const Operation* second = NthOperation(blocks[0], 3);
    // The second call stands where an unpack with index 1 was. The index check makes sure that the
    // word number is not left behind on the call, where the word is chosen by argument position
    // instead.
    for (const Operation* call : {first, second}) {
        EXPECT_EQ(call->Inst, Instruction::Call);
        EXPECT_EQ(call->DestsCount(), 0);
        EXPECT_EQ(call->Index, 0);
        ASSERT_EQ(call->SourcesCount(), 4);
        EXPECT_EQ(call->GetSource(1), value);
    }
    EXPECT_EQ(first->GetSource(2), words[0]);
    EXPECT_EQ(second->GetSource(3), words[1]);
    // The first call discards the high word (source 3) and the second the low word (source 2).
    // These must be locals with no other reader, or a call would overwrite a word that is still in
    // use.
    for (Operand* fresh : {first->GetSource(3), second->GetSource(2)}) {
        EXPECT_TRUE(fresh->IsLocal());
        EXPECT_NE(fresh, words[0]);
        EXPECT_NE(fresh, words[1]);
        EXPECT_EQ(fresh->DefiningNode(), nullptr);
        EXPECT_EQ(fresh->Uses().Count(), 1) << "only the call names it";
    }
    EXPECT_NE(first->GetSource(3), second->GetSource(2));
    // The unpacks are gone: the words they wrote have no definition left, the calls write them.
    EXPECT_EQ(words[0]->DefiningNode(), nullptr);
    EXPECT_EQ(words[1]->DefiningNode(), nullptr);
    EXPECT_EQ(VerifyIrText(blocks), "");
}

TEST(DoubleToFloat, OtherOperationsLoseTheir64BitForm) {
    struct Case {
        Instruction before;
        Instruction after;
    };
    // Three things can happen to an instruction: its FP64 flag becomes FP32, a conversion between
    // the two float widths becomes a Copy, and a conversion between double and integer becomes its
    // 32-bit float counterpart. The last rows must come out as they went in.
    const Case cases[] = {
        {Instruction::Add | Instruction::FP64, Instruction::Add | Instruction::FP32},
        {Instruction::Multiply | Instruction::FP64, Instruction::Multiply | Instruction::FP32},
        {Instruction::CompareLess | Instruction::FP64, Instruction::CompareLess | Instruction::FP32},
        {Instruction::ConvertFP32ToFP64, Instruction::Copy},
        {Instruction::ConvertFP64ToFP32, Instruction::Copy},
        {Instruction::ConvertFP64ToS32, Instruction::ConvertFP32ToS32},
        {Instruction::ConvertFP64ToU32, Instruction::ConvertFP32ToU32},
        {Instruction::ConvertS32ToFP64, Instruction::ConvertS32ToFP32},
        {Instruction::ConvertU32ToFP64, Instruction::ConvertU32ToFP32},
        // Already 32-bit or integer: unchanged.
        {Instruction::Add | Instruction::FP32, Instruction::Add | Instruction::FP32},
        {Instruction::Add, Instruction::Add},
        {Instruction::ConvertFP32ToS32, Instruction::ConvertFP32ToS32},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(InstructionName(testCase.before) != nullptr ? InstructionName(testCase.before) : "?");
        Translation t;
        Arena& arena = t.GetArena();
        auto* block = arena.New<BasicBlock>(0);
        // The operation is made by hand rather than through the context, so one loop serves all
        // the instructions. Conversions get a second source too, since the outcome checked here is
        // the instruction.
        Operand* sources[] = {OperandHelper::Constant(arena, 1), OperandHelper::Constant(arena, 2)};
        Operand* dest = OperandHelper::LocalVariable(arena);
        auto* operation = arena.New<Operation>(testCase.before, dest, Operation::Operands(sources));
        block->Operations.AddLast(operation);
        t.Run({block});
        // The node must be the very same object, changed in place. Readers that hold its
        // destination then need no update, and no helper is created for these instructions.
        EXPECT_EQ(block->Operations.First(), operation);
        EXPECT_EQ(block->Operations.Count(), 1);
        EXPECT_EQ(operation->Inst, testCase.after);
        EXPECT_EQ(operation->Dest(), dest);
        EXPECT_EQ(t.Functions().size(), 1u);
    }
}

// The walk goes on after each call: back-to-back packs and unpacks, the operations after them
// and those after a block's phis are all rewritten.
TEST(DoubleToFloat, WalkReachesEveryOperationOfEveryBlock) {
    Translation t;
    std::vector<BasicBlock*> blocks = t.Build([](Tr::EmitterContext& c) {
        // R0 is written on both paths below, so renaming has to merge the two values with a phi
        // where the paths meet. That puts a node which is not an Operation at the head of the last
        // block, and the walk must step over it.
        Operand* r0 = OperandHelper::Register(c.GetArena(), Register(0, RegisterType::Gpr));
        Operand* lo = c.Load(StorageKind::ConstantBuffer, 0, c.Constant(0));
        Operand* hi = c.Load(StorageKind::ConstantBuffer, 0, c.Constant(1));
        Operand* a = c.PackDouble2x32(lo, hi);
        // The words are swapped against the first pack, so the expected text shows whether each
        // call kept its own argument order.
        Operand* b = c.PackDouble2x32(hi, lo);
        Operand* aHigh = c.UnpackDouble2x32(a, 1);
        Operand* bLow = c.UnpackDouble2x32(b, 0);
        Operand* sum = c.IAdd(aHigh, bLow);
        c.Copy(r0, sum);
        Operand* skip = c.Label();
        c.BranchIfTrue(skip, lo);
        Operand* doubled = c.IAdd(sum, sum);
        c.Copy(r0, doubled);
        c.MarkLabel(skip);
        // A phi for R0 stands at the start of this block.
        Operand* joined = c.IConvertU32ToFP64(r0);
        Operand* again = c.PackDouble2x32(r0, r0);
        Operand* total = c.FPAdd(joined, again, Instruction::FP64);
        Operand* low = c.UnpackDouble2x32(total, 0);
        c.Store(StorageKind::LocalMemory, 0, c.Constant(0), low);
        c.Return();
    });
    ASSERT_EQ(blocks.size(), 3u);
    ASSERT_TRUE(blocks[2]->Operations.First()->IsPhi());
    t.Run(blocks);
    // A call that unpacks names two words, and the word read afterwards shows which was asked for.
    // For "Call 2, %2, %4, %5" the add reads %5, the high word of the first pack. For "Call 2, %3,
    // %6, %7" it reads %6, the low word of the second.
    EXPECT_EQ(PrintIr(blocks),
              "block 0 -> next 1, branch 2\n"
              "  %0 = Load.ConstantBuffer 0, 0\n"
              "  %1 = Load.ConstantBuffer 0, 1\n"
              "  %2 = Call 1, %0, %1\n"
              "  %3 = Call 1, %1, %0\n"
              "  Call 2, %2, %4, %5\n"
              "  Call 2, %3, %6, %7\n"
              "  %8 = Add %5, %6\n"
              "  %9 = Copy %8\n"
              "  BranchIfTrue L0, %0\n"
              "block 1 -> next 2 (preds: 0)\n"
              "  %10 = Add %8, %8\n"
              "  %11 = Copy %10\n"
              "block 2 (preds: 0, 1)\n"
              "  %12 = phi [b0: %9], [b1: %11]\n"
              "  %13 = ConvertU32ToFP32 %12\n"
              "  %14 = Call 1, %12, %12\n"
              "  %15 = Add.FP32 %13, %14\n"
              "  Call 2, %15, %16, %17\n"
              "  Store.LocalMemory 0, 0, %16\n"
              "  Return\n");
    // Ids follow the order of first need: the walk meets a pack before any unpack, so
    // ConvertDoubleToFloat is created first.
    EXPECT_EQ(t.FindHelper("ConvertDoubleToFloat"), 1);
    EXPECT_EQ(t.FindHelper("ConvertFloatToDouble"), 2);
    EXPECT_EQ(VerifyIrText(blocks), "");
}

TEST(DoubleToFloat, HelpersAreCreatedOncePerTranslation) {
    Translation t;
    auto build = [](Tr::EmitterContext& c) {
        Operand* lo = c.Load(StorageKind::ConstantBuffer, 0, c.Constant(0));
        Operand* value = c.PackDouble2x32(lo, lo);
        Operand* word = c.UnpackDouble2x32(value, 1);
        Operand* value2 = c.PackDouble2x32(word, lo);
        Operand* word2 = c.UnpackDouble2x32(value2, 0);
        c.Store(StorageKind::LocalMemory, 0, c.Constant(0), word2);
        c.Return();
    };
    // Both functions are built before either is converted, and then share one helper manager. The
    // list ends with three entries: the placeholder and one helper for each direction.
    std::vector<BasicBlock*> first = t.Build(build);
    std::vector<BasicBlock*> second = t.Build(build);
    t.Run(first);
    t.Run(second);
    ASSERT_EQ(t.Functions().size(), 3u);
    int toFloat = t.FindHelper("ConvertDoubleToFloat");
    int toDouble = t.FindHelper("ConvertFloatToDouble");
    EXPECT_EQ(toFloat, 1);
    EXPECT_EQ(toDouble, 2);
    for (const std::vector<BasicBlock*>* blocks : {&first, &second}) {
        std::vector<int> callees;
        for (INode* node : (*blocks)[0]->Operations) {
            // The node is used without a phi test because build makes straight-line code, which
            // has a single block and nothing to merge.
            const Operation* operation = node->AsOperation();
            if (operation->Inst == Instruction::Call) callees.push_back(operation->GetSource(0)->Value);
        }
        EXPECT_EQ(callees, (std::vector<int>{toFloat, toDouble, toFloat, toDouble}));
    }
}

// Results are compared as bit patterns, since a comparison of values would take -0.0 for 0.0 and
// would fail on NaN even when the bits agree.
std::uint32_t Bits(float value) { return std::bit_cast<std::uint32_t>(value); }
std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// The pack of a double's words read as a float, through the ConvertDoubleToFloat call.
TEST(DoubleToFloat, PackedDoublesReadAsTheNearestFloat) {
    // Floats just above 1.0 are 2^-23 apart, so 1 + 2^-24 lies halfway between 1 and 1 + 2^-23 and
    // goes to the even one, 1. The next tie, 1 + 3 * 2^-24, goes up to 1 + 2^-22. Adding 2^-50 to
    // the first tie puts it past halfway, so it must round to 1 + 2^-23.
    const double tieToEvenDown = 1.0 + std::ldexp(1.0, -24);
    const double tieToEvenUp = 1.0 + 3 * std::ldexp(1.0, -24);
    const double aboveTie = 1.0 + std::ldexp(1.0, -24) + std::ldexp(1.0, -50);
    const double values[] = {1.0,
                             -0.0,
                             0.0,
                             0.1,
                             -2.5,
                             3.141592653589793,
                             123456789.0,
                             tieToEvenDown,
                             tieToEvenUp,
                             aboveTie,
                             static_cast<double>(std::numeric_limits<float>::max()),
                             static_cast<double>(std::numeric_limits<float>::min()),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    for (double value : values) {
        SCOPED_TRACE(testing::Message() << value);
        std::uint64_t bits = Bits(value);
        Translation t;
        std::vector<BasicBlock*> blocks = t.Build([&](Tr::EmitterContext& c) {
            // The double is handed over as its two words. 1.0 is 0x3FF0000000000000, so lo is 0
            // and hi is 0x3FF00000, and the function has to return 0x3F800000, the bits of 1.0f.
            Operand* lo = c.Constant(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
            Operand* hi = c.Constant(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32)));
            Operand* packed = c.PackDouble2x32(lo, hi);
            Operand* single = c.FP64ConvertToFP32(packed);
            c.Return(single);
        });
        t.Run(blocks);
        // No out-arguments need moving here: ConvertDoubleToFloat gives its result as the return
        // value, which the interpreter takes from the call's destination.
        TestKit::IrRunResult result = t.Execute(blocks);
        ASSERT_TRUE(result.Returned && result.HasReturnValue) << TestKit::ToString(result);
        EXPECT_EQ(result.ReturnValue, Bits(static_cast<float>(value)))
            << std::hex << result.ReturnValue << " for " << bits;
    }
}

// Both words of a float widened to double, through the ConvertFloatToDouble calls that replace
// the two unpacks.
TEST(DoubleToFloat, UnpackedWordsAreThoseOfTheWidenedFloat) {
    // The two subnormal floats, 2^-149 and 3 * 2^-140, are normal numbers as doubles. The helper
    // therefore has to shift the leading one into place and adjust the exponent rather than just
    // rebias it.
    const float values[] = {1.0f,
                            -1.0f,
                            0.0f,
                            -0.0f,
                            0.1f,
                            -1234.5678f,
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::denorm_min(),
                            std::ldexp(1.0f, -140) * 3.0f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    for (float value : values) {
        SCOPED_TRACE(testing::Message() << value);
        Translation t;
        std::vector<BasicBlock*> blocks = t.Build([&](Tr::EmitterContext& c) {
            Operand* single = c.Constant(static_cast<std::int32_t>(Bits(value)));
            Operand* widened = c.FP32ConvertToFP64(single);
            Operand* low = c.UnpackDouble2x32(widened, 0);
            Operand* high = c.UnpackDouble2x32(widened, 1);
            c.Store(StorageKind::LocalMemory, 0, c.Constant(0), low);
            c.Store(StorageKind::LocalMemory, 0, c.Constant(1), high);
            c.Return();
        });
        t.Run(blocks);
        // This must come after the pass, which creates the trailing out-arguments, and before the
        // run, which would otherwise leave both words unwritten.
        t.MoveOutArgumentsToDestinations(blocks);
        TestKit::IrRunResult result = t.Execute(blocks);
        std::uint64_t bits = Bits(static_cast<double>(value));
        // The expected lines come from the test kit's own memory class, so they have the same
        // wording as the trace. For 1.0f they are a store of 0 to word 0 and of 0x3FF00000 to word
        // 1.
        TestKit::IrMemory memory(0);
        const std::uint32_t lowAddress[] = {0, 0};
        const std::uint32_t highAddress[] = {0, 1};
        std::vector<std::string> expected = {
            memory.Store(StorageKind::LocalMemory, lowAddress, static_cast<std::uint32_t>(bits)),
            memory.Store(StorageKind::LocalMemory, highAddress, static_cast<std::uint32_t>(bits >> 32))};
        EXPECT_EQ(result.Trace, expected);
    }
}

} // namespace
} // namespace Kestrov::DoubleToFloatTest
