// Structured control flow as deep as SPIR-V allows, and deeper. The validator counts a block one
// level below the header of every selection or loop that holds it, so each nested if, else and
// do-while block adds one level; at most 1023 are valid. A deeper shader fails with its whole
// depth in the message instead of giving a module that the validator rejects. Programs are
// generated on a 1 MB stack.
#include "ProgramBuilder.h"

#include "Common/Failures.h"
#include "common/SmallStack.h"
#include "common/SpirvVal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace SpirvTests {
namespace {

using Kestrov::Testing::IsValidSpirv;
using Kestrov::Testing::OnSmallStack;

constexpr int MostLevels = 1023;

enum class Level {
    If,   // if (c) { store; next }
    Else, // if (c) { store } else { store; next }
    Loop, // do { store; if (c) continue; if (c) break; next } while (c)
};

struct Compute : ProgramBuilder {
    Compute() {
        AddStorageWords(0);
        AddFunction();
    }

    Ast::AstOperation* Condition(int level) {
        return Op(Instruction::CompareNotEqual, {GlobalIdX(), Const(level)});
    }
    Ast::AstOperation* Write(int level) { return StoreWord(0, Const(level), Const(level)); }

    // Nests the levels, outermost first, in the main block of the given function. A loop has its
    // conditional continue and break only when a level follows: they sit one level deeper.
    void Nest(size_t function, const std::vector<Level>& levels) {
        Ast::AstBlock* block = info.Functions.at(function)->MainBlock;
        for (size_t i = 0; i < levels.size(); i++) {
            int n = static_cast<int>(i);
            bool last = i + 1 == levels.size();
            Ast::AstBlock* inner = nullptr;
            switch (levels[i]) {
            case Level::If:
                inner = Fill(Block(Ast::AstBlockType::If, Condition(n)), {Write(n)});
                block->AddLast(inner);
                break;
            case Level::Else:
                block->AddLast(Fill(Block(Ast::AstBlockType::If, Condition(n)), {Write(n)}));
                inner = Fill(Block(Ast::AstBlockType::Else), {Write(n)});
                block->AddLast(inner);
                break;
            case Level::Loop:
                inner = Fill(Block(Ast::AstBlockType::DoWhile, Condition(n)), {Write(n)});
                if (!last) {
                    inner->AddLast(Fill(Block(Ast::AstBlockType::If, Condition(n)), {Op(Instruction::LoopContinue, {})}));
                    inner->AddLast(Fill(Block(Ast::AstBlockType::If, Condition(n)), {Op(Instruction::LoopBreak, {})}));
                }
                block->AddLast(inner);
                break;
            }
            block = inner;
        }
    }
};

// The given number of levels: ifs, with a loop and an else among every hundred.
std::vector<Level> Mixed(int count) {
    std::vector<Level> levels;
    for (int i = 0; i < count; i++) levels.push_back(i % 100 == 0 ? Level::Loop : i % 100 == 50 ? Level::Else : Level::If);
    return levels;
}

std::vector<Level> MixedThen(Level deepest) {
    std::vector<Level> levels = Mixed(MostLevels);
    levels.push_back(deepest);
    return levels;
}

std::vector<uint8_t> GenerateOnSmallStack(Compute& b) {
    std::vector<uint8_t> module;
    OnSmallStack([&] { module = b.Generate(); });
    return module;
}

TEST(NestingDepth, MostLevelsOfEveryKindGiveAValidModule) {
    // Counted per function: the second function's levels do not add to the first's.
    Compute b;
    b.AddFunction();
    std::vector<Level> levels = Mixed(MostLevels);
    b.Nest(0, levels);
    b.Nest(1, Mixed(3));
    std::vector<uint8_t> module = GenerateOnSmallStack(b);
    EXPECT_TRUE(IsValidSpirv(module));
}

struct TooDeep {
    const char* Name;
    std::vector<Level> Main;
    std::vector<Level> Second; // a second function's levels
    int Depth;
};

void PrintTo(const TooDeep& c, std::ostream* out) {
    *out << c.Name;
}

class NestingTooDeep : public ::testing::TestWithParam<TooDeep> {};

TEST_P(NestingTooDeep, FailsWithTheWholeDepth) {
    const TooDeep& c = GetParam();
    Compute b;
    b.AddFunction();
    b.Nest(0, c.Main);
    b.Nest(1, c.Second);
    std::string message;
    try {
        GenerateOnSmallStack(b);
    } catch (const Kestrov::InvalidOperationException& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "The shader's control flow nests " + std::to_string(c.Depth) +
                           " levels deep; SPIR-V allows at most 1023.");
}

INSTANTIATE_TEST_SUITE_P(
    Generator, NestingTooDeep,
    ::testing::Values(TooDeep{"IfBelowTheMost", MixedThen(Level::If), {}, 1024},
                      TooDeep{"ElseBelowTheMost", MixedThen(Level::Else), {}, 1024},
                      TooDeep{"LoopBelowTheMost", MixedThen(Level::Loop), {}, 1024},
                      TooDeep{"InTheSecondFunction", Mixed(3), MixedThen(Level::If), 1024},
                      TooDeep{"FarDeeper", Mixed(3000), {}, 3000}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace SpirvTests
