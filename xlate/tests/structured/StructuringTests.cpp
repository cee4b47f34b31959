// Structuring of small IR functions into structured programs, checked as printed text and by
// running both forms.
#include "common/AstInterpreter.h"
#include "common/AstPrinter.h"
#include "common/IrInterpreter.h"
#include "structured/StructuringFixture.h"

namespace Kestrov::StructuredTests {
namespace {

using TestKit::PrintAst;
using TestKit::RunAst;
using TestKit::RunIr;

class Structuring : public StructuringFixture {};

TEST_F(Structuring, IfBlockHoldsTheSkippedBlocks) {
    auto b = Blocks(3);
    IR::Operand* x = Load(b[0], 0);
    IR::Operand* c = Local();
    Op(b[0], Instruction::CompareLess, c, {x, Const(5)});
    Branch(b[0], Instruction::BranchIfTrue, b[2], c, b[1]);
    Store(b[1], 1, x);
    b[1]->SetNext(b[2]);
    Store(b[2], 2, Const(7));
    IR::Function* f = Function(b);
    auto before = RunIr({{f->Blocks}}, {.Seed = 1});
    SIR::StructuredProgramInfo* info = Structure({f});
    EXPECT_EQ(PrintAst(*info),
              "function fun0 () -> Void\n"
              "  %0 = Load.LocalMemory(0)\n"
              "  if LogicalNot(CompareLess(%0, 5)) {\n"
              "    Store.LocalMemory(1, %0)\n"
              "  }\n"
              "  Store.LocalMemory(2, 7)\n");
    EXPECT_EQ(before, RunAst(*info, {.Seed = 1}));
}

} // namespace
} // namespace Kestrov::StructuredTests
