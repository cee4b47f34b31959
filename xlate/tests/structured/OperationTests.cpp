// How single IR operations become statements: vector results, logical forms, constant-buffer
// reads, calls, inputs and outputs, and the helper flags.
#include "Shader/IntermediateRepresentation/CommentNode.h"
#include "Shader/StructuredIr/AstHelper.h"
#include "Shader/IntermediateRepresentation/TextureOperation.h"
#include "common/AstPrinter.h"
#include "structured/StructuringFixture.h"

namespace Kestrov::StructuredTests {
namespace {

using Graphics::Shader::SamplerType;
using Graphics::Shader::TextureFormat;
using Graphics::Shader::Translation::AggregateType;
using Graphics::Shader::Translation::TargetLanguage;
using TestKit::PrintAst;

// Each test hands One a callback that appends IR to a single block, then compares the printed tree
// with the exact text expected. The text shows no types, so those are checked separately, through
// the destination operands.
class Operations : public StructuringFixture {
protected:
    // One block holding what build appends, structured in debug mode (every operation visible).
    template <typename Build>
    SIR::StructuredProgramInfo* One(Build build, TargetLanguage language = TargetLanguage::Spirv,
                                    std::vector<IR::Function*> callees = {}) {
        auto b = Blocks(1);
        // The operations are appended before the block is wrapped in a function and structured, so
        // the callback sees plain IR.
        build(b[0]);
        // The function under test is always number 0 and the callees follow from 1. A Call names
        // its target by this index, so the order of the vector matters.
        std::vector<IR::Function*> functions{Function(b)};
        for (IR::Function* callee : callees) functions.push_back(callee);
        return Structure(functions, language, true);
    }
    // Gives the destination operand of a top-level statement of function 0, counting from zero.
    // The position must lie inside the block and name an assignment: in a printed tree, a line
    // with an equals sign and not a bare Store or Call.
    static SIR::AstOperand* DestOf(SIR::StructuredProgramInfo* info, int position) {
        auto it = info->Functions[0]->MainBlock->begin();
        for (int i = 0; i < position; i++) ++it;
        return SIR::AsOperand(SIR::AsAssignment(*it)->Destination);
    }
};

TEST_F(Operations, ImageLoadComponents) {
    // One component: a plain assignment typed by the image format.
    SIR::StructuredProgramInfo* info = One([&](IR::BasicBlock* b) {
        IR::Operand* dest[] = {Local()};
        IR::Operand* sources[] = {Const(1), Const(2)};
        b->Operations.AddLast(arena.New<IR::TextureOperation>(Instruction::ImageLoad, SamplerType::Texture2D,
                                                              TextureFormat::R32Uint, IR::TextureFlags::None,
                                                              Graphics::Shader::SetBindingPair{0, 3}, 0b1, dest, sources));
        Store(b, 0, dest[0]);
    });
    EXPECT_EQ(PrintAst(*info), "function fun0 () -> Void\n"
                               "  %0 = ImageLoad[1]{0, 3}(1, 2)\n"
                               "  Store.LocalMemory(0, %0)\n");
    // The unsigned format decides the type, and a single component leaves it without a vector
    // part.
    EXPECT_EQ(DestOf(info, 0)->VarType, AggregateType::U32);

    // Three components: a vector temporary and one extract per destination.
    info = One([&](IR::BasicBlock* b) {
        // One destination for each bit set in the component mask: 0b1101 has bits 0, 2 and 3 set,
        // hence three locals. The printer shows the mask as 13.
        IR::Operand* dests[] = {Local(), Local(), Local()};
        IR::Operand* sources[] = {Const(1)};
        b->Operations.AddLast(arena.New<IR::TextureOperation>(Instruction::ImageLoad, SamplerType::Texture2D,
                                                              TextureFormat::R8G8B8A8Sint, IR::TextureFlags::None,
                                                              Graphics::Shader::SetBindingPair{0, 3}, 0b1101, dests, sources));
        for (IR::Operand* d : dests) Store(b, 0, d);
    });
    // The extract indices are places in the packed result, not component numbers. Components 0, 2
    // and 3 of the mask are therefore read at 0, 1 and 2.
    EXPECT_EQ(PrintAst(*info), "function fun0 () -> Void\n"
                               "  %0 = ImageLoad[13]{0, 3}(1)\n"
                               "  %1 = VectorExtract(%0, 0)\n"
                               "  %2 = VectorExtract(%0, 1)\n"
                               "  %3 = VectorExtract(%0, 2)\n"
                               "  Store.LocalMemory(0, %1)\n"
                               "  Store.LocalMemory(0, %2)\n"
                               "  Store.LocalMemory(0, %3)\n");
    // Statement 0 defines the whole vector, statement 2 one extracted element, so only the first
    // type carries Vector3.
    EXPECT_EQ(DestOf(info, 0)->VarType, AggregateType::S32 | AggregateType::Vector3);
    EXPECT_EQ(DestOf(info, 2)->VarType, AggregateType::S32);
}

TEST_F(Operations, BitwiseOfBooleansIsLogical) {
    SIR::StructuredProgramInfo* info = One([&](IR::BasicBlock* b) {
        IR::Operand* p = Local();
        IR::Operand* q = Local();
        IR::Operand* x = Load(b, 0);
        Op(b, Instruction::CompareLess, p, {x, Const(1)});
        Op(b, Instruction::CompareEqual, q, {x, Const(2)});
        IR::Operand* both = Local();
        // Both sources come from comparisons and are Bool, so this becomes a LogicalOr with a Bool
        // result.
        Op(b, Instruction::BitwiseOr, both, {p, q});
        IR::Operand* mixed = Local();
        // One source that is not Bool is enough to keep the bitwise form and an S32 result. The
        // constant -1 is not taken for a Boolean here, although all its bits are set.
        Op(b, Instruction::BitwiseOr, mixed, {p, Const(-1)});
        Store(b, 1, both);
        Store(b, 2, mixed);
    });
    EXPECT_EQ(PrintAst(*info), "function fun0 () -> Void\n"
                               "  %0 = Load.LocalMemory(0)\n"
                               "  %1 = CompareLess(%0, 1)\n"
                               "  %2 = CompareEqual(%0, 2)\n"
                               "  %3 = LogicalOr(%1, %2)\n"
                               "  %4 = BitwiseOr(%1, -1)\n"
                               "  Store.LocalMemory(1, %3)\n"
                               "  Store.LocalMemory(2, %4)\n");
    EXPECT_EQ(DestOf(info, 3)->VarType, AggregateType::Bool);
    EXPECT_EQ(DestOf(info, 4)->VarType, AggregateType::S32);
}

TEST_F(Operations, ConstantBufferOperandBecomesALoad) {
    SIR::StructuredProgramInfo* info = One([&](IR::BasicBlock* b) {
        IR::Operand* x = Local();
        // The offset 0x47 is 71, which gives element 71 >> 2 = 17 and component 71 & 3 = 3. The
        // load is printed inside the Add, with no temporary of its own.
        Op(b, Instruction::Add, x, {IR::OperandHelper::ConstantBuffer(arena, 3, 0x47), Const(1)});
        Mem(b, Instruction::Store, StorageKind::LocalMemory, nullptr, {Const(0), x});
        IR::Operand* y = Local();
        // Here the load is explicit and its first source is already a binding, so 21 reaches the
        // tree unchanged, unlike slot 3 above.
        Mem(b, Instruction::Load, StorageKind::ConstantBuffer, y, {Const(21), Const(0), Const(0), Const(0)});
        Store(b, 1, y);
    });
    // Binding of slot 3 (13), field 0, element 0x47 >> 2 and component 0x47 & 3.
    EXPECT_EQ(PrintAst(*info), "function fun0 () -> Void\n"
                               "  %0 = Add(Load.ConstantBuffer(13, 0, 17, 3), 1)\n"
                               "  Store.LocalMemory(0, %0)\n"
                               "  %1 = Load.ConstantBuffer(21, 0, 0, 0)\n"
                               "  Store.LocalMemory(1, %1)\n");
    // Both ways of reading a buffer must mark their binding as used: 13 through the slot, 21
    // through the explicit load.
    EXPECT_EQ(bindings.Used, (std::set<int>{13, 21}));
}

TEST_F(Operations, CallArgumentsByTarget) {
    // A lambda and not a shared function, because structuring rewrites the IR it is given and each
    // target needs a fresh callee.
    auto callee = [&] {
        auto cb = Blocks(1);
        // Argument numbers run on from the in-arguments to the out-arguments: with two in and one
        // out, Arg(2) is the out-argument.
        Op(cb[0], Instruction::Copy, Arg(2), {Arg(0)});
        return Function(cb, 2, 1, false, "fun1");
    };
    auto call = [&](IR::BasicBlock* b) {
        IR::Operand* x = Load(b, 0);
        IR::Operand* out = Local();
        // The first destination is the place of the return value, null because the callee returns
        // nothing. Out-arguments come after it.
        IR::Operand* dests[] = {nullptr, out};
        // The first source is the index of the called function, the other two are its
        // in-arguments.
        IR::Operand* sources[] = {Const(1), x, Const(5)};
        b->Operations.AddLast(arena.New<IR::Operation>(Instruction::Call, 0, dests, sources));
        Store(b, 1, out);
    };
    // SPIR-V passes in-arguments through fresh temporaries, GLSL passes them directly.
    SIR::StructuredProgramInfo* spirv = One(call, TargetLanguage::Spirv, {callee()});
    EXPECT_EQ(PrintAst(*spirv->Functions[0]), "function fun0 () -> Void\n"
                                              "  %0 = Load.LocalMemory(0)\n"
                                              "  %1 = %0\n"
                                              "  %2 = 5\n"
                                              "  Call(1, %1, %2, %3)\n"
                                              "  Store.LocalMemory(1, %3)\n");
    EXPECT_EQ(PrintAst(*spirv->Functions[1]), "function fun1 (in S32, in S32, out S32) -> Void\n"
                                              "  a2 = a0\n");
    SIR::StructuredProgramInfo* glsl = One(call, TargetLanguage::Glsl, {callee()});
    EXPECT_EQ(PrintAst(*glsl->Functions[0]), "function fun0 () -> Void\n"
                                             "  %0 = Load.LocalMemory(0)\n"
                                             "  Call(1, %0, 5, %1)\n"
                                             "  Store.LocalMemory(1, %1)\n");
    // The out-argument is a definition of the call, typed as the call's sources are.
    SIR::IAstNode* callStatement = SIR::AstHelper::Next(glsl->Functions[0]->MainBlock->First());
    // The out-argument is added after the call's own sources: 0 is the function index, 1 and 2 are
    // the in-arguments, 3 is the out-argument.
    SIR::AstOperand* out = SIR::AsOperand(SIR::AsOperation(callStatement)->GetSource(3));
    EXPECT_EQ(out->VarType, AggregateType::S32);
    EXPECT_EQ(out->DefiningNodes().Count(), 1);
}

TEST_F(Operations, InputsOutputsCommentsAndHelperFlags) {
    SIR::StructuredProgramInfo* info = One([&](IR::BasicBlock* b) {
        IR::Operand* x = Local();
        // Reads component 2 of location 4, yet the definition expected below has component 0: the
        // location is declared as a whole. Position, written at component 1, is treated the same
        // way.
        Mem(b, Instruction::Load, StorageKind::Input, x, {Const(static_cast<int>(IR::IoVariable::UserDefined)), Const(4), Const(2)});
        Mem(b, Instruction::Store, StorageKind::Output, nullptr, {Const(static_cast<int>(IR::IoVariable::Position)), Const(1), x});
        Mem(b, Instruction::Store, StorageKind::Output, nullptr, {Const(static_cast<int>(IR::IoVariable::UserDefined)), Const(4), Const(0), x});
        b->Operations.AddLast(arena.New<IR::CommentNode>("note"));
        IR::Operand* h = Local();
        // This operation and FSIBegin each raise one helper flag. The flags are compared for
        // equality, so a flag raised by anything else in the block would fail the test.
        Op(b, Instruction::MultiplyHighU32, h, {x, x});
        Op(b, Instruction::FSIBegin, nullptr, {});
        Store(b, 0, h);
    });
    const std::vector<SIR::IoDefinition> expected = {
        SIR::IoDefinition(StorageKind::Input, IR::IoVariable::UserDefined, 4, 0),
        SIR::IoDefinition(StorageKind::Output, IR::IoVariable::Position, 0, 0),
        SIR::IoDefinition(StorageKind::Output, IR::IoVariable::UserDefined, 4, 0),
    };
    // The comparison depends on order, which here is that of the operations.
    EXPECT_EQ(info->IoDefinitions.Items(), expected);
    EXPECT_EQ(info->UsedHelperFunctions, SIR::UsedHelperFunctions::MultiplyHighU32 | SIR::UsedHelperFunctions::FSI);
    EXPECT_NE(PrintAst(*info).find("  // note\n"), std::string::npos);
}

TEST_F(Operations, GeometryPassthroughDeclaresItsInputsFirst) {
    // The fixture's definitions and attribute usage must be set before One runs, since structuring
    // reads them there.
    definitions.GeometryPassthrough = true;
    // Bits 0 and 5 ask for user-defined inputs at locations 0 and 5 and for none between them.
    attributeUsage.PassthroughAttributes = (1 << 0) | (1 << 5);
    // The body only returns, so every definition found comes from the passthrough setting and not
    // from an access in the code.
    SIR::StructuredProgramInfo* info = One([&](IR::BasicBlock* b) { Op(b, Instruction::Return, nullptr, {}); });
    const std::vector<SIR::IoDefinition> expected = {
        SIR::IoDefinition(StorageKind::Input, IR::IoVariable::UserDefined, 0, 0),
        SIR::IoDefinition(StorageKind::Input, IR::IoVariable::UserDefined, 5, 0),
        SIR::IoDefinition(StorageKind::Input, IR::IoVariable::Position, 0, 0),
        SIR::IoDefinition(StorageKind::Input, IR::IoVariable::PointSize, 0, 0),
        SIR::IoDefinition(StorageKind::Input, IR::IoVariable::ClipDistance, 0, 0),
    };
    EXPECT_EQ(info->IoDefinitions.Items(), expected);
}

} // namespace
} // namespace Kestrov::StructuredTests
