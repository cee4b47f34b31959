// The generic walk that runs one transform pass over a function's blocks, and the IR check that a
// pass list runs after each of its passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Arena.h"
#include "Common/Failures.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"
#include "Shader/Translation/Transforms/TransformPasses.h"
#include "common/AsmAccessor.h"

namespace Kestrov::Graphics::Shader::Translation::Transforms {
namespace {

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::INode;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::PhiNode;

// Enabled by the Shuffle feature flag; records every operation it is handed.
struct RecordingPass {
    static constexpr const char* Name = "RecordingPass";
    static inline std::vector<Instruction> Seen;
    static bool IsEnabled(IGpuAccessor&, ShaderStage, TargetLanguage, FeatureFlags usedFeatures) {
        return HasFlag(usedFeatures, FeatureFlags::Shuffle);
    }
    static INode* RunPass(TransformContext&, Operation* operation) {
        Seen.push_back(operation->Inst);
        return operation;
    }
};

// Puts a Comment after every Add and continues after it, so the new node is never handed over;
// the rest is recorded.
struct InsertingPass {
    static constexpr const char* Name = "InsertingPass";
    static inline std::vector<Instruction> Seen;
    static bool IsEnabled(IGpuAccessor&, ShaderStage, TargetLanguage, FeatureFlags) { return true; }
    static INode* RunPass(TransformContext& context, Operation* operation) {
        Seen.push_back(operation->Inst);
        if (operation->Inst != Instruction::Add) return operation;
        Operation* comment = context.NodeArena.New<Operation>(Instruction::Comment, static_cast<Operand*>(nullptr),
                                                              std::initializer_list<Operand*>{});
        return operation->OwnerList()->AddAfter(operation, comment);
    }
};

// Takes the Multiply out of its block but leaves its source's use set naming it: the kind of slip
// that the IR check is there to catch.
struct UnlinkingPass {
    static constexpr const char* Name = "UnlinkingPass";
    static bool IsEnabled(IGpuAccessor&, ShaderStage, TargetLanguage, FeatureFlags) { return true; }
    static INode* RunPass(TransformContext&, Operation* operation) {
        if (operation->Inst != Instruction::Multiply) return operation;
        INode* previous = operation->PreviousNode();
        operation->OwnerList()->Remove(operation);
        return previous;
    }
};

struct Blocks {
    Blocks() {
        first = arena.New<BasicBlock>(0);
        second = arena.New<BasicBlock>(1);
        first->SetNext(second);
        Operand* sum = Append(first, Instruction::Add);
        Append(first, Instruction::Multiply, sum);
        // A phi at the head of the second block: never handed to a pass.
        second->Operations.AddLast(arena.New<PhiNode>(OperandHelper::LocalVariable(arena)));
        Append(second, Instruction::Add);
        Append(second, Instruction::Return);
        list = {first, second};
    }

    // inst(source, or the constant 1 without one); returns its destination.
    Operand* Append(BasicBlock* block, Instruction inst, Operand* source = nullptr) {
        Operand* dest = OperandHelper::LocalVariable(arena);
        if (source == nullptr) source = OperandHelper::Constant(arena, 1);
        block->Operations.AddLast(arena.New<Operation>(inst, dest, std::initializer_list<Operand*>{source}));
        return dest;
    }

    void Run(FeatureFlags usedFeatures, void (*run)(TransformContext&), IrCheck check = {}) {
        TransformContext context(arena, nullptr, list, nullptr, nullptr, &accessor, usedFeatures, HostApi::Vulkan,
                                 TargetLanguage::Spirv, ShaderStage::Compute);
        context.Check = std::move(check);
        run(context);
    }

    Arena arena;
    ::Kestrov::Test::AsmAccessor accessor{{}};
    BasicBlock* first;
    BasicBlock* second;
    std::vector<BasicBlock*> list;
};

TEST(TransformPassesTest, WalksOperationsInOrderSkippingPhisOnlyWhenEnabled) {
    Blocks blocks;
    RecordingPass::Seen.clear();
    blocks.Run(FeatureFlags::None, &TransformPasses::RunPass<RecordingPass>);
    EXPECT_TRUE(RecordingPass::Seen.empty());

    blocks.Run(FeatureFlags::Shuffle, &TransformPasses::RunPass<RecordingPass>);
    EXPECT_EQ(RecordingPass::Seen,
              (std::vector<Instruction>{Instruction::Add, Instruction::Multiply, Instruction::Add, Instruction::Return}));
}

TEST(TransformPassesTest, WalkContinuesAfterTheNodeThePassReturns) {
    Blocks blocks;
    InsertingPass::Seen.clear();
    blocks.Run(FeatureFlags::None, &TransformPasses::RunPass<InsertingPass>);
    EXPECT_EQ(InsertingPass::Seen,
              (std::vector<Instruction>{Instruction::Add, Instruction::Multiply, Instruction::Add, Instruction::Return}));
    // Each Add now has its comment behind it: 3 operations in the first block, 4 nodes in the second.
    EXPECT_EQ(blocks.first->Operations.Count(), 3);
    EXPECT_EQ(blocks.second->Operations.Count(), 4);
}

TEST(TransformPassesTest, PassListRunsItsPassesInOrder) {
    Blocks blocks;
    RecordingPass::Seen.clear();
    InsertingPass::Seen.clear();
    blocks.Run(FeatureFlags::Shuffle, &TransformPassList<InsertingPass, RecordingPass>::Run);
    // The second pass sees the comments that the first one inserted.
    EXPECT_EQ(RecordingPass::Seen,
              (std::vector<Instruction>{Instruction::Add, Instruction::Comment, Instruction::Multiply,
                                        Instruction::Add, Instruction::Comment, Instruction::Return}));
}

TEST(TransformPassesTest, PassListChecksTheIrAfterEachPassWhenAsked) {
    using List = TransformPassList<RecordingPass, UnlinkingPass, InsertingPass>;
    {
        Blocks blocks;
        RecordingPass::Seen.clear();
        InsertingPass::Seen.clear();
        EXPECT_NO_THROW(blocks.Run(FeatureFlags::Shuffle, &TransformPassList<RecordingPass, InsertingPass>::Run,
                                   IrCheck{true, "fun0"}));
        EXPECT_EQ(InsertingPass::Seen.size(), 4u);
    }
    {
        // Unchecked, the broken IR goes on to the next pass.
        Blocks blocks;
        InsertingPass::Seen.clear();
        EXPECT_NO_THROW(blocks.Run(FeatureFlags::Shuffle, &List::Run));
        EXPECT_EQ(InsertingPass::Seen.size(), 3u);
    }
    Blocks blocks;
    InsertingPass::Seen.clear();
    std::string message;
    try {
        blocks.Run(FeatureFlags::Shuffle, &List::Run, IrCheck{true, "fun2"});
    } catch (const InvalidOperationException& failure) {
        message = failure.what();
    }
    EXPECT_EQ(message.substr(0, message.find('\n')),
              "IR check after UnlinkingPass: fun2: a local's uses name a node outside the function");
    // The full message lists every problem and prints the function.
    EXPECT_NE(message.find("\nblock 0 -> next 1\n  %0 = Add 1\n"), std::string::npos) << message;
    EXPECT_TRUE(InsertingPass::Seen.empty()) << "the check stops the passes after the broken one";
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Translation::Transforms
