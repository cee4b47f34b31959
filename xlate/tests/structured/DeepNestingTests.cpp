// Structuring of programs nested far deeper than any stack frame per level could take: it runs
// on a thread with a 1 MB stack, the usual main-thread stack on Windows.
#include "common/SmallStack.h"
#include "structured/StructuringFixture.h"

namespace Kestrov::StructuredTests {
namespace {

constexpr int Levels = 20000;

struct Shape {
    int Depth = 0;
    int Loops = 0;
    int Jumps = 0;
};

Shape ShapeOf(SIR::AstBlock* mainBlock) {
    Shape shape;
    std::vector<std::pair<SIR::AstBlock*, int>> pending{{mainBlock, 0}};
    while (!pending.empty()) {
        auto [block, depth] = pending.back();
        pending.pop_back();
        if (depth > shape.Depth) shape.Depth = depth;
        if (block->BlockType == SIR::AstBlockType::DoWhile) shape.Loops++;
        for (SIR::IAstNode* node : *block) {
            if (SIR::AstBlock* child = SIR::AsBlock(node)) {
                pending.emplace_back(child, depth + 1);
            } else if (SIR::AstOperation* operation = SIR::AsOperation(node)) {
                Instruction inst = operation->Instruction;
                if (inst == Instruction::Branch || inst == Instruction::BranchIfTrue || inst == Instruction::BranchIfFalse) {
                    shape.Jumps++;
                }
            }
        }
    }
    return shape;
}

class DeepNesting : public StructuringFixture {
protected:
    SIR::StructuredProgramInfo* StructureOnSmallStack(IR::Function* f) {
        SIR::StructuredProgramInfo* info = nullptr;
        Kestrov::Testing::OnSmallStack([&] { info = Structure({f}); });
        return info;
    }
};

TEST_F(DeepNesting, IfBlocksWithJumpsOutOfAndBackIntoTheInnermost) {
    // Block i < Levels skips to block 2 * Levels - i when its word is set: nested if blocks. The
    // innermost block jumps to the last block, past every if block, and the last block jumps
    // back into the innermost one: a loop around them all, entered through every if block.
    int n = Levels;
    auto b = Blocks(2 * n + 1);
    for (int i = 0; i <= n; i++) {
        IR::Operand* skip = Load(b[static_cast<std::size_t>(i)], i);
        Branch(b[static_cast<std::size_t>(i)], Instruction::BranchIfTrue, b[static_cast<std::size_t>(2 * n - (i < n ? i : 0))],
               skip, b[static_cast<std::size_t>(i + 1)]);
    }
    for (int i = n + 1; i < 2 * n; i++) {
        Store(b[static_cast<std::size_t>(i)], i, Const(i));
        b[static_cast<std::size_t>(i)]->SetNext(b[static_cast<std::size_t>(i + 1)]);
    }
    Store(b[static_cast<std::size_t>(2 * n)], 2 * n, Const(-1));
    IR::Operand* again = Load(b[static_cast<std::size_t>(2 * n)], 2 * n + 1);
    Branch(b[static_cast<std::size_t>(2 * n)], Instruction::BranchIfTrue, b[static_cast<std::size_t>(n)], again);
    SIR::StructuredProgramInfo* info = StructureOnSmallStack(Function(b));
    ASSERT_NE(info, nullptr);
    Shape shape = ShapeOf(info->Functions.at(0)->MainBlock);
    EXPECT_GE(shape.Depth, n);
    EXPECT_EQ(shape.Loops, 1);
    EXPECT_EQ(shape.Jumps, 0);
}

TEST_F(DeepNesting, LoopsWithAJumpOutOfTheInnermost) {
    // Block Levels + k goes back to block Levels - k while its word is set: nested do-while
    // blocks. The innermost block jumps past all of them, breaking out of each.
    int n = Levels;
    auto b = Blocks(2 * n + 2);
    for (int i = 0; i < n; i++) {
        Store(b[static_cast<std::size_t>(i)], i, Const(i));
        b[static_cast<std::size_t>(i)]->SetNext(b[static_cast<std::size_t>(i + 1)]);
    }
    IR::Operand* leave = Load(b[static_cast<std::size_t>(n)], n);
    Branch(b[static_cast<std::size_t>(n)], Instruction::BranchIfTrue, b[static_cast<std::size_t>(2 * n + 1)], leave,
           b[static_cast<std::size_t>(n + 1)]);
    for (int k = 1; k <= n; k++) {
        IR::BasicBlock* tail = b[static_cast<std::size_t>(n + k)];
        IR::Operand* again = Load(tail, n + k);
        Branch(tail, Instruction::BranchIfTrue, b[static_cast<std::size_t>(n - k)], again, b[static_cast<std::size_t>(n + k + 1)]);
    }
    Store(b[static_cast<std::size_t>(2 * n + 1)], 2 * n + 1, Const(-1));
    SIR::StructuredProgramInfo* info = StructureOnSmallStack(Function(b));
    ASSERT_NE(info, nullptr);
    Shape shape = ShapeOf(info->Functions.at(0)->MainBlock);
    EXPECT_GE(shape.Depth, n);
    EXPECT_EQ(shape.Loops, n);
    EXPECT_EQ(shape.Jumps, 0);
}

} // namespace
} // namespace Kestrov::StructuredTests
