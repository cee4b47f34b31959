// Expressions and blocks as deep as the input makes them: generating their text must not need a
// native stack as deep. Each program is generated on a thread with a 1 MB stack (the usual
// main-thread stack on Windows).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Common/Failures.h"
#include "GlslProgram.h"
#include "common/SmallStack.h"

namespace GlslTests {
namespace {

using Kestrov::Testing::OnSmallStack;

constexpr int Depth = 100000;

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) count++;
    return count;
}

struct ChainCase {
    const char* Name;
    // One more level on top of the chain so far.
    std::function<Ast::IAstNode*(GlslProgram&, Ast::IAstNode* inner, int level)> Level;
    // What each level writes once.
    const char* PerLevel;
};

std::vector<ChainCase> ChainCases() {
    return {
        // The same commutative operator on the left needs no parentheses: "x + 3 + 3 ...".
        {"IntegerAdds", [](GlslProgram& p, Ast::IAstNode* x, int) { return p.Op(Instruction::Add, {x, p.Const(3)}); },
         " + 3"},
        // A subtraction on the right is parenthesised at every level: "7 - (7 - (...))".
        {"RightNestedSubtractions",
         [](GlslProgram& p, Ast::IAstNode* x, int) { return p.Op(Instruction::Subtract, {p.Const(7), x}); }, "7 - ("},
        // Float and integer levels alternate: every source read converts the level below.
        {"FloatAndIntegerAdds",
         [](GlslProgram& p, Ast::IAstNode* x, int level) {
             Instruction add = level % 2 == 0 ? Instruction::Add | Instruction::FP32 : Instruction::Add;
             return p.Op(add, {x, p.Const(1)});
         },
         "BitsTo"},
        // Each load's index is the load below.
        {"LoadsIndexedByLoads",
         [](GlslProgram& p, Ast::IAstNode* x, int) {
             return p.Load(StorageKind::StorageBuffer, {p.Const(0), p.Const(0), x});
         },
         "words.data["},
        {"Negations", [](GlslProgram& p, Ast::IAstNode* x, int) { return p.Op(Instruction::Negate, {x}); }, "0 - "},
    };
}

class DeepChain : public ::testing::TestWithParam<ChainCase> {};

std::string ChainProgram(const ChainCase& c, int depth, bool asCondition) {
    GlslProgram p;
    p.AddStorageWords(0, "words");
    Ast::AstOperand* x = p.Local(AggregateType::S32);
    Ast::IAstNode* chain = x;
    for (int level = 0; level < depth; level++) chain = c.Level(p, chain, level);
    Ast::AstOperation* store = p.Store(StorageKind::StorageBuffer, {p.Const(0), p.Const(0), p.Const(0), p.Const(1)});
    if (asCondition) {
        p.Add({GlslProgram::Fill(p.Block(Ast::AstBlockType::If, chain), {store})});
    } else {
        p.Add({p.Store(StorageKind::StorageBuffer, {p.Const(0), p.Const(0), p.Const(0), chain})});
    }
    std::string text;
    OnSmallStack([&] { text = p.Generate(); });
    return text;
}

TEST_P(DeepChain, GeneratesOnASmallStack) {
    const ChainCase& c = GetParam();
    for (bool asCondition : {false, true}) {
        SCOPED_TRACE(asCondition ? "condition of an if" : "stored value");
        std::string shallow = ChainProgram(c, 2, asCondition);
        std::string deep = ChainProgram(c, Depth, asCondition);
        EXPECT_EQ(Count(deep, c.PerLevel), Count(shallow, c.PerLevel) + Depth - 2);
        // The deep text is the shallow one with more levels in the one statement.
        EXPECT_EQ(Lines(deep).size(), Lines(shallow).size());
    }
}

INSTANTIATE_TEST_SUITE_P(Generator, DeepChain, ::testing::ValuesIn(ChainCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(DeepExpression, SharedSubexpressionsAreWrittenWhereverTheyAreUsed) {
    // After expression propagation one node may feed several parents; each use writes its text.
    GlslProgram p;
    p.AddStorageWords(0, "words");
    Ast::AstOperand* x = p.Local(AggregateType::S32);
    Ast::AstOperation* shared = p.Op(Instruction::Multiply, {x, p.Const(5)});
    Ast::AstOperation* sum = p.Op(Instruction::Add, {shared, p.Op(Instruction::BitwiseAnd, {shared, shared})});
    EXPECT_EQ(p.Expression(sum), "temp_0 * 5 + (temp_0 * 5 & temp_0 * 5)");
}

TEST(DeepExpression, FailureAtTheBottomReachesTheCaller) {
    // A Copy has no row; below a deep chain its failure reaches the caller as it would from the
    // top, and the next generation works as before.
    GlslProgram failing;
    failing.AddStorageWords(0, "words");
    Ast::IAstNode* chain = failing.Op(Instruction::Copy, {failing.Const(1)});
    for (int level = 0; level < Depth; level++) chain = failing.Op(Instruction::Add, {failing.Const(2), chain});
    failing.Add({failing.Store(StorageKind::StorageBuffer,
                               {failing.Const(0), failing.Const(0), failing.Const(0), chain})});
    std::string message;
    OnSmallStack([&] {
        try {
            failing.Generate();
        } catch (const Kestrov::InvalidOperationException& e) {
            message = e.what();
        }
    });
    EXPECT_EQ(message, "Unexpected instruction type \"0\".");

    GlslProgram ok;
    ok.AddStorageWords(0, "words");
    ok.Add({ok.Store(StorageKind::StorageBuffer, {ok.Const(0), ok.Const(0), ok.Const(0), ok.Const(1)})});
    std::string text;
    OnSmallStack([&] { text = ok.Generate(); });
    EXPECT_NE(text.find("    words.data[0] = 1u;\r\n"), std::string::npos);
}

TEST(DeepExpression, TheFirstFailureInSourceOrderWins) {
    // Both sources fail; the left one is read first, as a recursive walk would read it.
    GlslProgram p;
    p.AddStorageWords(0, "words");
    Ast::AstOperation* left = p.Load(StorageKind::GlobalMemory, {p.Const(0)});
    Ast::AstOperation* right = p.Op(Instruction::Copy, {p.Const(1)});
    Ast::AstOperation* sum = p.Op(Instruction::Add, {left, right});
    try {
        p.Expression(sum);
        FAIL() << "no failure";
    } catch (const Kestrov::InvalidOperationException& e) {
        EXPECT_STREQ(e.what(), "Invalid storage kind GlobalMemory.");
    }
}

TEST(DeepBlocks, NestedLoopsAndIfsPrintOnASmallStack) {
    // Two thousand levels of alternating loops and ifs, each level four spaces deeper.
    constexpr int Levels = 2000;
    GlslProgram p;
    Ast::AstOperand* x = p.Local(AggregateType::S32);
    Ast::AstBlock* outer = p.main->MainBlock;
    for (int level = 0; level < Levels; level++) {
        Ast::AstBlock* block = level % 2 == 0 ? p.Block(Ast::AstBlockType::DoWhile, p.Const(0))
                                              : p.Block(Ast::AstBlockType::If, x);
        outer->AddLast(block);
        outer = block;
    }
    outer->AddLast(p.Assign(x, p.Const(1)));
    std::string text;
    OnSmallStack([&] { text = p.Generate(); });
    std::string indentation(4 * (Levels + 1), ' ');
    EXPECT_NE(text.find("\r\n" + indentation + "temp_0 = 1;\r\n"), std::string::npos);
    EXPECT_EQ(Count(text, "while (false);"), static_cast<size_t>(Levels / 2));
    EXPECT_EQ(Count(text, "if ((temp_0 != 0))"), static_cast<size_t>(Levels / 2));
}

} // namespace
} // namespace GlslTests
