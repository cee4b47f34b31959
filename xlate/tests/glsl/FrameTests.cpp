// The printing frame: the order of a program's parts, function signatures, statements, the framing
// of if, else and do-while blocks, indentation, and the barriers a host without divergent barriers
// cannot run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Failures.h"
#include "GlslProgram.h"
#include "Shader/CodeGen/Glsl/CodeGenContext.h"

namespace GlslTests {
namespace {

using Lines_t = std::vector<std::string>;

// The lines from "const int undef = 0;" and its empty line on, that is what follows the header.
Lines_t AfterHeader(const std::string& text) {
    // The marker line has to be in the text with at least one line after it, because the result
    // starts at i + 2, which steps over the marker and the empty line below it.
    Lines_t lines = Lines(text);
    size_t i = 0;
    while (i < lines.size() && lines[i] != "const int undef = 0;") i++;
    return Lines_t(lines.begin() + static_cast<std::ptrdiff_t>(i + 2), lines.end());
}

TEST(Frame, EveryLineEndsWithCarriageReturnAndLineFeed) {
    GlslProgram p;
    // One barrier is enough, since the header, the framing of main and the statement together give
    // many line ends to check.
    p.Add({p.Op(Instruction::Barrier, {})});
    std::string text = p.Generate();
    // This has to stop the test on failure: with fewer than two characters, size() - 2 would wrap
    // around and substr would throw.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\n') {
            EXPECT_EQ(text[i - 1], '\r') << i;
        }
        EXPECT_NE(text[i], '\t');
    }
}

TEST(Frame, OnlyTheEntryFunction) {
    GlslProgram p;
    // The entry function's own name must not reach the text: the expected line is "void main()"
    // although the function is called "entry".
    p.main->Name = "entry";
    Ast::AstOperand* x = p.Local(AggregateType::S32);
    p.Add({p.Assign(x, p.Const(3))});
    // The two empty strings after the layout line are adjacent because there are no other
    // functions. The next test shows the forward declarations printed between them.
    EXPECT_EQ(AfterHeader(p.Generate()),
              (Lines_t{"layout (local_size_x = 1, local_size_y = 1, local_size_z = 1) in;", "", "", "void main()",
                       "{", "    int temp_0;", "    temp_0 = 3;", "}"}));
}

TEST(Frame, FunctionsBeforeMainWithForwardDeclarations) {
    GlslProgram p;
    // The first added function has index 1, as main is 0, and is therefore printed as fun1. Its in
    // and out arguments share one numbering: Argument(0) is the in argument a0, and Argument(1) is
    // the out argument a1.
    Ast::StructuredFunction* f1 = p.AddFunction(AggregateType::S32, {AggregateType::S32}, {AggregateType::S32});
    Ast::StructuredFunction* f2 = p.AddFunction(AggregateType::Void, {}, {});
    Ast::AstOperand* a = p.Local(AggregateType::S32, f1);
    Ast::AstOperand* m = p.Local(AggregateType::U32);
    GlslProgram::Fill(f1->MainBlock, {p.Assign(a, p.Argument(0)), p.Assign(p.Argument(1), a),
                                      p.Op(Instruction::Return, {a})});
    GlslProgram::Fill(f2->MainBlock, {p.Op(Instruction::Return, {})});
    // The first source of a call is the function's index and is not printed as an argument. So 1
    // selects fun1, and 5 becomes its a0. The result is an int, which the assignment to the
    // unsigned m wraps in uint().
    Ast::AstOperation* call = p.Op(Instruction::Call, {p.Const(1), p.Const(5), m});
    p.Add({p.Assign(m, call), p.Op(Instruction::Call, {p.Const(2)})});
    EXPECT_EQ(AfterHeader(p.Generate()),
              (Lines_t{"layout (local_size_x = 1, local_size_y = 1, local_size_z = 1) in;", "",
                       "int fun1(int a0, out int a1);", "void fun2();", "",
                       "int fun1(int a0, out int a1)", "{", "    int temp_0;", "    temp_0 = a0;", "    a1 = temp_0;",
                       "    return temp_0;", "}", "",
                       "void fun2()", "{", "    return;", "}", "",
                       "void main()", "{", "    uint temp_1;", "    temp_1 = uint(fun1(5, int(temp_1)));",
                       "    fun2();", "}"}));
}

TEST(Frame, StatementsAndBlocks) {
    GlslProgram p;
    Ast::AstOperand* x = p.Local(AggregateType::S32);
    Ast::AstOperand* c = p.Local(AggregateType::Bool);
    // The condition is given at creation but printed last, in the "while" line after the closing
    // brace. It is a Bool, so it needs no comparison.
    Ast::AstBlock* loop = p.Block(Ast::AstBlockType::DoWhile, c);
    // An integer condition is turned into a comparison with its own parentheses, which is why the
    // expected line has two pairs: "if ((temp_0 != 0))".
    Ast::AstBlock* inner = p.Block(Ast::AstBlockType::If, x);
    GlslProgram::Fill(inner, {p.Op(Instruction::LoopBreak, {})});
    // A constant condition is printed as a bool literal: 0 here gives "false", and the -1 further
    // down gives "true".
    Ast::AstBlock* elseIf = p.Block(Ast::AstBlockType::ElseIf, p.Const(0));
    GlslProgram::Fill(elseIf, {p.Op(Instruction::LoopContinue, {})});
    Ast::AstBlock* otherwise = p.Block(Ast::AstBlockType::Else);
    GlslProgram::Fill(otherwise, {p.Assign(x, p.Op(Instruction::Add, {x, p.Const(1)}))});
    // The if, else if and else blocks are siblings in this order, not nested in one another. The
    // text relies on that order to form one valid chain.
    GlslProgram::Fill(loop, {inner, elseIf, otherwise});
    p.Add({p.arena.New<Ast::AstComment>("abc"), loop,
           GlslProgram::Fill(p.Block(Ast::AstBlockType::If, p.Const(-1)), {p.Op(Instruction::Discard, {})}),
           // No text: an interlock bound on a host without interlock or ordering.
           p.Op(Instruction::FSIBegin, {}), p.Op(Instruction::Return, {})});
    // The capability may be changed after the nodes are built, because it is read when Generate
    // runs.
    p.Capabilities().SupportsFragmentShaderInterlock = false;
    EXPECT_EQ(MainBody(p.Generate()),
              (Lines_t{"    // abc", "    do", "    {", "        if ((temp_0 != 0))", "        {",
                       "            break;", "        }", "        else if (false)", "        {",
                       "            continue;", "        }", "        else", "        {",
                       "            temp_0 = temp_0 + 1;", "        }", "    }", "    while (temp_1);",
                       "    if (true)", "    {", "        discard;", "    }", "    return;"}));
}

TEST(Frame, BarriersWithoutDivergentBarrierSupport) {
    // Kept only at the top level of main before any return; dropped inside a block, after a
    // return anywhere earlier (nested too), and in other functions.
    auto program = [](bool divergent, bool returnFirst, bool nested, bool inOtherFunction) {
        // Each call builds a new program, so neither capabilities nor blocks carry over from one
        // combination to the next.
        auto p = std::make_unique<GlslProgram>();
        p->Capabilities().SupportsDivergentBarriers = divergent;
        Ast::AstOperation* barrier = p->Op(Instruction::Barrier, {});
        Ast::AstBlock* target = p->main->MainBlock;
        if (inOtherFunction) {
            target = p->AddFunction()->MainBlock;
            // main calls function 1, so the function holding the barrier is part of what the
            // program runs.
            p->Add({p->Op(Instruction::Call, {p->Const(1)})});
        }
        if (returnFirst) {
            Ast::AstOperation* ret = p->Op(Instruction::Return, {});
            // The return stands under a constant false condition and could not run, yet it still
            // counts: what matters is its position before the barrier, not whether it is reached.
            target->AddLast(GlslProgram::Fill(p->Block(Ast::AstBlockType::If, p->Const(0)), {ret}));
        }
        if (nested) {
            target->AddLast(GlslProgram::Fill(p->Block(Ast::AstBlockType::If, p->Const(0)), {barrier}));
        } else {
            target->AddLast(barrier);
        }
        std::string text = p->Generate();
        return text.find("barrier();") != std::string::npos;
    };
    // The arguments are divergent, returnFirst, nested and inOtherFunction. This is the one case
    // without support in which the barrier stays; each of the next three sets one flag and loses
    // it.
    EXPECT_TRUE(program(false, false, false, false));
    EXPECT_FALSE(program(false, false, true, false));
    EXPECT_FALSE(program(false, true, false, false));
    EXPECT_FALSE(program(false, false, false, true));
    // With support, none of the eight combinations may drop the barrier.
    for (bool returnFirst : {false, true}) {
        for (bool nested : {false, true}) {
            for (bool other : {false, true}) EXPECT_TRUE(program(true, returnFirst, nested, other));
        }
    }
}

TEST(Frame, LocalNamesRunThroughTheProgram) {
    GlslProgram p;
    Ast::StructuredFunction* f1 = p.AddFunction();
    // These locals are never used, yet they are declared and take temp_0 to temp_2, so the first
    // local of main becomes temp_3.
    for (int i = 0; i < 3; i++) p.Local(AggregateType::FP32, f1);
    Ast::AstOperand* first = p.Local(AggregateType::FP32);
    p.Add({p.Assign(first, p.ConstF(2.0f))});
    std::string text = p.Generate();
    EXPECT_NE(text.find("void fun1()\r\n{\r\n    precise float temp_0;\r\n    precise float temp_1;\r\n"
                        "    precise float temp_2;\r\n}\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("    precise float temp_3;\r\n    temp_3 = 2.0;\r\n"), std::string::npos);
    p.Capabilities().ReducedPrecision = true;
    // The four spaces in front of "float" matter: in "precise float temp_3" just one space
    // precedes it, so the search cannot match the earlier form. Generating twice from one program
    // also shows that the numbering starts afresh.
    EXPECT_NE(p.Generate().find("    float temp_3;\r\n"), std::string::npos);
}

TEST(Frame, Failures) {
    {
        GlslProgram p;
        // With an empty function list there is no entry function to look up, not even at index 0.
        p.info.Functions.clear();
        EXPECT_THROW(p.Generate(), Kestrov::ArgumentOutOfRangeException);
    }
    {
        GlslProgram p;
        // A Main block is valid only as the body of a function, not as a statement inside one.
        p.Add({p.Block(Ast::AstBlockType::Main)});
        try {
            p.Generate();
            FAIL();
        } catch (const Kestrov::InvalidOperationException& e) {
            EXPECT_STREQ(e.what(), "Found unexpected block type \"Main\".");
        }
    }
    {
        GlslProgram p;
        // A bare operand is a value and has no statement form; the message names the node's class.
        p.Add({p.Const(1)});
        try {
            p.Generate();
            FAIL();
        } catch (const Kestrov::InvalidOperationException& e) {
            EXPECT_STREQ(e.what(), "Found unexpected node type \"AstOperand\".");
        }
    }
    {
        // An instruction without a row.
        GlslProgram p;
        p.Add({p.Op(Instruction::Branch, {})});
        try {
            p.Generate();
            FAIL();
        } catch (const Kestrov::InvalidOperationException& e) {
            EXPECT_STREQ(e.what(), "Unexpected instruction type \"0\".");
        }
    }
    {
        GlslProgram p;
        // Declaring the local is enough to fail, with no statement using it. The message holds the
        // numeric value of the combined type flags.
        p.Local(AggregateType::Array | AggregateType::S32);
        try {
            p.Generate();
            FAIL();
        } catch (const Kestrov::ArgumentException& e) {
            EXPECT_STREQ(e.what(), "Invalid variable type \"1029\".");
        }
    }
}

TEST(Frame, ContextScopesAndIndentation) {
    GlslProgram p;
    Glsl::CodeGenContext context(p.info, p.parameters);
    // Leaving a scope at the outermost level prints nothing and keeps the indentation at zero, so
    // the expected text begins with "a". The last LeaveScope below checks the same after a scope
    // was really closed.
    context.LeaveScope("");
    context.AppendLine("a");
    context.EnterScope();
    context.AppendLine("b");
    // An empty line gets no indentation even inside a scope, so it adds just the line end.
    context.AppendLine();
    context.LeaveScope(" x;");
    context.LeaveScope("");
    EXPECT_EQ(context.GetCode(), "a\r\n{\r\n    b\r\n\r\n} x;\r\n");
    // Each level is four spaces, so 3 gives twelve; zero and negative levels give an empty string.
    EXPECT_EQ(Glsl::CodeGenContext::GetIndentation(3), "            ");
    EXPECT_EQ(Glsl::CodeGenContext::GetIndentation(0), "");
    EXPECT_EQ(Glsl::CodeGenContext::GetIndentation(-1), "");
    // The program has main alone, at index 0, so index 1 is already out of range.
    EXPECT_THROW(context.GetFunction(1), Kestrov::ArgumentOutOfRangeException);
}

} // namespace
} // namespace GlslTests
