// The generic walk that runs one transform pass over a function's blocks.
#include <gtest/gtest.h>

#include <vector>

#include "Common/Arena.h"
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
    static inline std::vector<Instruction> Seen;
    static bool IsEnabled(IGpuAccessor&, ShaderStage, TargetLanguage, FeatureFlags usedFeatures) {
        return HasFlag(usedFeatures, FeatureFlags::Shuffle);
    }
    static INode* RunPass(TransformContext&, Operation* operation) {
        Seen.push_back(operation->Instruction);
        return operation;
    }
};

// Puts a Comment after every Add and continues after it, so the new node is never handed over;
// the rest is recorded.
struct InsertingPass {
    static inline std::vector<Instruction> Seen;
    static inline Arena* NodeArena = nullptr;
    static bool IsEnabled(IGpuAccessor&, ShaderStage, TargetLanguage, FeatureFlags) { return true; }
    static INode* RunPass(TransformContext&, Operation* operation) {
        Seen.push_back(operation->Instruction);
        if (operation->Instruction != Instruction::Add) return operation;
        Operation* comment = NodeArena->New<Operation>(Instruction::Comment, static_cast<Operand*>(nullptr),
                                                       std::initializer_list<Operand*>{});
        return operation->OwnerList()->AddAfter(operation, comment);
    }
};

struct Blocks {
    Blocks() {
        first = arena.New<BasicBlock>(0);
        second = arena.New<BasicBlock>(1);
        first->SetNext(second);
        Append(first, Instruction::Add);
        Append(first, Instruction::Multiply);
        // A phi at the head of the second block: never handed to a pass.
        second->Operations.AddLast(arena.New<PhiNode>(OperandHelper::LocalVariable(arena)));
        Append(second, Instruction::Add);
        Append(second, Instruction::Return);
        list = {first, second};
    }

    void Append(BasicBlock* block, Instruction inst) {
        Operand* dest = OperandHelper::LocalVariable(arena);
        block->Operations.AddLast(
            arena.New<Operation>(inst, dest, std::initializer_list<Operand*>{OperandHelper::Constant(arena, 1)}));
    }

    void Run(FeatureFlags usedFeatures, void (*run)(TransformContext&)) {
        TransformContext context(nullptr, list, nullptr, nullptr, &accessor, usedFeatures, HostApi::Vulkan,
                                 TargetLanguage::Spirv, ShaderStage::Compute);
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
    InsertingPass::NodeArena = &blocks.arena;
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
    InsertingPass::NodeArena = &blocks.arena;
    blocks.Run(FeatureFlags::Shuffle, &TransformPassList<InsertingPass, RecordingPass>::Run);
    // The second pass sees the comments that the first one inserted.
    EXPECT_EQ(RecordingPass::Seen,
              (std::vector<Instruction>{Instruction::Add, Instruction::Comment, Instruction::Multiply,
                                        Instruction::Add, Instruction::Comment, Instruction::Return}));
}

} // namespace
} // namespace Kestrov::Graphics::Shader::Translation::Transforms
