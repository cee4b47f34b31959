// XMAD multiply recognition over the IR that the emitters make from real XMAD sequences: the
// rewritten product computes the same value as the chain it replaces, and near misses stay.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Common/Arena.h"
#include "Shader/Instructions/InstTable.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/Translation/ControlFlowGraph.h"
#include "Shader/Translation/Dominance.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/Optimizations/Optimizer.h"
#include "Shader/Translation/Optimizations/XmadOptimizer.h"
#include "Shader/Translation/Ssa.h"
#include "common/Asm.h"
#include "common/IrInterpreter.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "Shader/IntermediateRepresentation/IrVerifier.h"

namespace Kestrov::XmadTest {
namespace {

namespace Tr = Graphics::Shader::Translation;
using namespace Graphics::Shader::IntermediateRepresentation;
using Graphics::Shader::Decoders::Register;
using Graphics::Shader::Decoders::RegisterType;
using Test::Asm;
using Tr::Optimizations::Optimizer;
using Tr::Optimizations::XmadOptimizer;

constexpr int RZ = 255;

// The compiler's sequences. x * y (+ c) into d, with t1 and t2 as scratch registers:
//   XMAD t1, x, y, c;  XMAD.MRG t2, x, y.H1, RZ;  XMAD.PSL.CBCC d, x.H1, t2.H1, t1
std::vector<std::uint64_t> Mul32x32(int d, int x, int y, int c, int t1 = 4, int t2 = 5) {
    return {Asm::Encode("XmadR", {{"Dest", t1}, {"SrcA", x}, {"SrcB", y}, {"SrcC", c}}),
            Asm::Encode("XmadR", {{"Dest", t2}, {"SrcA", x}, {"SrcB", y}, {"SrcC", RZ}, {"HiloB", 1}, {"Mrg", 1}}),
            Asm::Encode("XmadR", {{"Dest", d}, {"SrcA", x}, {"SrcB", t2}, {"SrcC", t1}, {"HiloA", 1}, {"HiloB", 1},
                                  {"Psl", 1}, {"XmadCop", 4}})};
}

// x * imm16 (+ c):  XMAD t, x, imm, c;  XMAD.PSL d, x.H1, imm, t
std::vector<std::uint64_t> Mul32x16(int d, int x, int imm, int c, int t = 4) {
    return {Asm::Encode("XmadI", {{"Dest", t}, {"SrcA", x}, {"Imm16", imm}, {"SrcC", c}}),
            Asm::Encode("XmadI", {{"Dest", d}, {"SrcA", x}, {"Imm16", imm}, {"SrcC", t}, {"HiloA", 1}, {"Psl", 1}})};
}

std::vector<std::uint64_t> Join(std::initializer_list<std::vector<std::uint64_t>> parts) {
    std::vector<std::uint64_t> words;
    for (const auto& part : parts) words.insert(words.end(), part.begin(), part.end());
    return words;
}

std::uint64_t Mov(int d, int s) { return Asm::Encode("MovR", {{"Dest", d}, {"SrcB", s}}); }

struct Input {
    int Reg;
    std::uint32_t Value;
};

// The registers given as constants, then the instruction words through their emitters, then a
// return of one register; as a graph in SSA form, as the optimiser receives it.
class Program {
public:
    Program(std::initializer_list<Input> inputs, const std::vector<std::uint64_t>& words, int result) {
        for (const Input& input : inputs) {
            Operand* reg = OperandHelper::Register(arena_, Register(input.Reg, RegisterType::Gpr));
            Operand* value = context_.Constant(static_cast<std::int32_t>(input.Value));
            context_.Copy(reg, value);
        }
        std::uint64_t address = 0;
        for (std::uint64_t word : words) {
            context_.CurrOp = Graphics::Shader::Decoders::InstTable::GetOp(address, word);
            if (context_.CurrOp.Emitter == nullptr) throw std::invalid_argument("word selects no emitter");
            context_.CurrOp.Emitter(context_);
            address += 8;
        }
        Operand* value = OperandHelper::Register(arena_, Register(result, RegisterType::Gpr));
        context_.Return(value);
        Finish();
    }

    // IR built by hand: build receives the context and returns the value to return.
    explicit Program(const std::function<Operand*(Tr::EmitterContext&)>& build) {
        Operand* value = build(context_);
        context_.Return(value);
        Finish();
    }

    std::vector<BasicBlock*>& Blocks() { return blocks_; }
    std::string Text() const { return PrintIr(blocks_); }

    std::uint32_t Run() const {
        TestKit::IrRunResult result = TestKit::RunIr(TestKit::IrProgram{{blocks_}});
        EXPECT_TRUE(result.Returned && result.HasReturnValue) << TestKit::ToString(result);
        return result.ReturnValue;
    }

    void Optimize() {
        for (BasicBlock* block : blocks_) XmadOptimizer::RunPass(arena_, block);
    }

    // What the optimiser's first sweep does to the chain that the pass left without users.
    void RemoveUnusedDefinitions() {
        bool changed = true;
        while (changed) {
            changed = false;
            for (BasicBlock* block : blocks_) {
                for (INode* node = block->Operations.First(); node != nullptr;) {
                    INode* next = node->NextNode();
                    bool unused = !Optimizer::HasSideEffects(node) && node->DestsCount() != 0;
                    for (int i = 0; unused && i < node->DestsCount(); i++) {
                        Operand* dest = node->GetDest(i);
                        unused = dest != nullptr && dest->IsLocal() && dest->Uses().Empty();
                    }
                    if (unused) {
                        Optimizer::RemoveNode(block, node);
                        changed = true;
                    }
                    node = next;
                }
            }
        }
    }

    int Count(Instruction inst) const {
        int count = 0;
        for (BasicBlock* block : blocks_) {
            for (INode* node : block->Operations) {
                if (!node->IsPhi() && node->AsOperation()->Inst == inst) count++;
            }
        }
        return count;
    }

private:
    void Finish() {
        Tr::ControlFlowGraph cfg = Tr::ControlFlowGraph::Create(arena_, context_.GetOperations());
        Tr::Dominance::FindDominators(cfg);
        Tr::Dominance::FindDominanceFrontiers(cfg.Blocks);
        Tr::Ssa::Rename(arena_, cfg.Blocks);
        blocks_ = cfg.Blocks;
    }

    Arena arena_;
    Tr::EmitterContext context_{arena_};
    std::vector<BasicBlock*> blocks_;
};

const std::uint32_t Edges[] = {0u, 1u, 2u, 0xFFFFu, 0x10000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x89ABCDEFu};
const std::uint32_t Addends[] = {0u, 1u, 0xFFFFFFFFu, 0x8000FFFFu};

// Runs the pass and the dead-code removal on a program that must be rewritten: the value is the
// same before, right after the pass and after the removal, the product is one Multiply and the IR
// stays consistent. masks counts the ANDs that the program computes besides the chain.
void ExpectRewritten(Program& program, std::uint32_t expected, int multiplies, int adds, int masks = 0) {
    ASSERT_EQ(program.Run(), expected) << "the chain itself computes the product";
    program.Optimize();
    EXPECT_EQ(program.Run(), expected);
    program.RemoveUnusedDefinitions();
    EXPECT_EQ(program.Run(), expected);
    EXPECT_EQ(VerifyIrText(program.Blocks(), {.Ssa = true}), "");
    EXPECT_EQ(program.Count(Instruction::Multiply), multiplies) << program.Text();
    EXPECT_EQ(program.Count(Instruction::Add), adds) << program.Text();
    EXPECT_EQ(program.Count(Instruction::BitwiseAnd), masks) << program.Text();
    EXPECT_EQ(program.Count(Instruction::ShiftLeft), 0) << program.Text();
    EXPECT_EQ(program.Count(Instruction::ShiftRightU32), 0) << program.Text();
}

TEST(XmadOptimizer, Product32x32BecomesOneMultiply) {
    Program program({{0, 0x12345678u}, {1, 0x9ABCDEF1u}}, Mul32x32(3, 0, 1, RZ), 3);
    program.Optimize();
    program.RemoveUnusedDefinitions();
    EXPECT_EQ(program.Text(),
              "block 0\n"
              "  %0 = Copy 0x12345678\n"
              "  %1 = Copy 0x9abcdef1\n"
              "  %2 = Multiply %0, %1\n"
              "  %3 = Copy %2\n"
              "  Return %3\n");
}

TEST(XmadOptimizer, Product32x32WithAddendBecomesMultiplyIntoNewLocalThenAdd) {
    Program program({{0, 7}, {1, 9}, {2, 100}}, Mul32x32(3, 0, 1, 2), 3);
    std::vector<BasicBlock*>& blocks = program.Blocks();
    Operation* last = nullptr;
    for (INode* node : blocks[0]->Operations) {
        if (!node->IsPhi() && node->AsOperation()->Inst == Instruction::Add) last = node->AsOperation();
    }
    ASSERT_NE(last, nullptr);
    Operand* oldDest = last->Dest();
    program.Optimize();
    // The destination keeps its identity: its readers now read the new add.
    ASSERT_NE(oldDest->DefiningNode(), nullptr);
    const Operation* add = oldDest->DefiningNode()->AsOperation();
    EXPECT_EQ(add->Inst, Instruction::Add);
    ASSERT_EQ(add->SourcesCount(), 2);
    const INode* multiply = add->GetSource(0)->DefiningNode();
    ASSERT_NE(multiply, nullptr);
    EXPECT_EQ(multiply->AsOperation()->Inst, Instruction::Multiply);
    EXPECT_EQ(multiply->NextNode(), add) << "the add follows the multiply";
    program.RemoveUnusedDefinitions();
    EXPECT_EQ(program.Text(),
              "block 0\n"
              "  %0 = Copy 7\n"
              "  %1 = Copy 9\n"
              "  %2 = Copy 100\n"
              "  %3 = Multiply %0, %1\n"
              "  %4 = Add %3, %2\n"
              "  %5 = Copy %4\n"
              "  Return %5\n");
    EXPECT_EQ(program.Run(), 163u);
}

TEST(XmadOptimizer, Product32x32KeepsItsValueOverEdgeValues) {
    for (std::uint32_t a : Edges) {
        for (std::uint32_t b : Edges) {
            SCOPED_TRACE(testing::Message() << std::hex << a << " * " << b);
            Program plain({{0, a}, {1, b}}, Mul32x32(3, 0, 1, RZ), 3);
            ExpectRewritten(plain, a * b, 1, 0);
            for (std::uint32_t c : Addends) {
                SCOPED_TRACE(testing::Message() << std::hex << " + " << c);
                Program withAddend({{0, a}, {1, b}, {2, c}}, Mul32x32(3, 0, 1, 2), 3);
                ExpectRewritten(withAddend, a * b + c, 1, 1);
            }
        }
    }
}

TEST(XmadOptimizer, Product32x16KeepsItsValueOverEdgeValues) {
    for (std::uint32_t a : Edges) {
        for (int imm : {0, 1, 0x1234, 0x8000, 0xFFFF}) {
            auto k = static_cast<std::uint32_t>(imm);
            SCOPED_TRACE(testing::Message() << std::hex << a << " * " << k);
            Program plain({{0, a}}, Mul32x16(3, 0, imm, RZ), 3);
            ExpectRewritten(plain, a * k, 1, 0);
            for (std::uint32_t c : Addends) {
                SCOPED_TRACE(testing::Message() << std::hex << " + " << c);
                Program withAddend({{0, a}, {2, c}}, Mul32x16(3, 0, imm, 2), 3);
                ExpectRewritten(withAddend, a * k + c, 1, 1);
            }
        }
    }
}

TEST(XmadOptimizer, Product32x16BecomesMultiplyByTheConstant) {
    Program program({{0, 0xABCDEF01u}}, Mul32x16(3, 0, 0x1234, RZ), 3);
    program.Optimize();
    program.RemoveUnusedDefinitions();
    EXPECT_EQ(program.Text(),
              "block 0\n"
              "  %0 = Copy 0xabcdef01\n"
              "  %1 = Multiply %0, 0x1234\n"
              "  %2 = Copy %1\n"
              "  Return %2\n");
}

// Words as a GLSL-to-Maxwell compiler wrote them (the int_mul compute shader of the corpus): its
// products, with its own register choices, scratch reuse and constants.
TEST(XmadOptimizer, CompilerOutputProducts) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> words;
        int xReg;
        int yReg;
        int result;
        std::function<std::uint32_t(std::uint32_t, std::uint32_t)> expected;
        int multiplies;
        int adds;
        int masks = 0;
    };
    const std::uint64_t xy[] = {0x5b007f8000370401ull, 0x5b007fa800370406ull, 0x5b30009800670405ull};
    const Case cases[] = {
        // R5 = R4 * R3
        {"x * y", {xy[0], xy[1], xy[2]}, 4, 3, 5, [](std::uint32_t x, std::uint32_t y) { return x * y; }, 1, 0},
        // R1 = R4 ^ 0x5bd1e995; R5 = R4 * R3 + R1, reusing the merged half of the product above (which
        // then has no reader left).
        {"x * y + (x ^ 0x5bd1e995)",
         {xy[0], xy[1], xy[2], 0x0445bd1e99570401ull, 0x5b00008000370401ull, 0x5b30009800670405ull}, 4, 3, 5,
         [](std::uint32_t x, std::uint32_t y) { return x * y + (x ^ 0x5bd1e995u); }, 1, 1},
        // R2 = R2 * 10 and R5 = R3 * 13: 32x16 with immediates.
        {"x * 10", {0x36007f8000a70200ull, 0x3620001000a70202ull}, 2, 3, 2,
         [](std::uint32_t x, std::uint32_t) { return x * 10u; }, 1, 0},
        {"x * 13", {0x36007f8000d70301ull, 0x3620009000d70305ull}, 3, 4, 5,
         [](std::uint32_t x, std::uint32_t) { return x * 13u; }, 1, 0},
        // R0 = 747796405; R1 = 2891336453; R0 = R0 * R3 + R1 (a hash step).
        {"747796405 * y + 2891336453",
         {0x0102c9277b57f000ull, 0x010ac564b057f001ull, 0x5b00008000370001ull, 0x5b007fa800370005ull,
          0x5b30009800570000ull},
         4, 3, 0, [](std::uint32_t, std::uint32_t y) { return 747796405u * y + 2891336453u; }, 1, 1},
        // R1 = R3 & 0xffff; R5 = R4 & 0xffff; R5 = R5 * R1
        {"(x & 0xffff) * (y & 0xffff)",
         {0x3847000ffff70301ull, 0x3847000ffff70405ull, 0x5b007f8000170506ull, 0x5b007fa800170501ull,
          0x5b30031800170505ull},
         4, 3, 5, [](std::uint32_t x, std::uint32_t y) { return (x & 0xFFFFu) * (y & 0xFFFFu); }, 1, 0, 2},
    };
    for (const Case& testCase : cases) {
        for (std::uint32_t x : Edges) {
            for (std::uint32_t y : {0u, 0x10000u, 0xFFFFFFFFu, 0x2468ACE1u}) {
                SCOPED_TRACE(testing::Message() << testCase.name << std::hex << " x " << x << " y " << y);
                Program program({{testCase.xReg, x}, {testCase.yReg, y}}, testCase.words, testCase.result);
                ExpectRewritten(program, testCase.expected(x, y), testCase.multiplies, testCase.adds, testCase.masks);
            }
        }
    }
}

// The chain's intermediate values reach the next step through register moves: MOV, or an IADD
// of RZ, which the emitters give as Copy and as Add of 0.
TEST(XmadOptimizer, LooksThroughCopiesBetweenTheSteps) {
    const std::uint64_t iaddZero = Asm::Encode("IaddR", {{"Dest", 6}, {"SrcA", 4}, {"SrcB", RZ}});
    const std::uint32_t a = 0xDEADBEEFu;
    const std::uint32_t b = 0x01234567u;
    const std::uint32_t c = 0x42u;
    struct Case {
        const char* name;
        std::vector<std::uint64_t> words;
    };
    const std::vector<std::uint64_t> mul = Mul32x32(3, 0, 1, 2);
    const Case cases[] = {
        // t1 moved before the last step reads it.
        {"low step through MOV", {mul[0], mul[1], Mov(6, 4), Mul32x32(3, 0, 1, 2, 6, 5)[2]}},
        {"low step through IADD RZ", {mul[0], mul[1], iaddZero, Mul32x32(3, 0, 1, 2, 6, 5)[2]}},
        // t2 moved: both the shifted term and the high half read the copy.
        {"merged step through MOV", {mul[0], mul[1], Mov(7, 5), Mul32x32(3, 0, 1, 2, 4, 7)[2]}},
        {"32x16 low step through MOV", {Mul32x16(3, 0, 0x321, 2)[0], Mov(6, 4), Mul32x16(3, 0, 0x321, 2, 6)[1]}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::uint32_t factor = std::string(testCase.name).starts_with("32x16") ? 0x321u : b;
        Program program({{0, a}, {1, b}, {2, c}}, testCase.words, 3);
        ExpectRewritten(program, a * factor + c, 1, 1);
    }
}

// Sequences that look like a product but are not one of the two shapes stay as they are, and
// keep computing what they computed.
TEST(XmadOptimizer, NearMissesAreLeftAlone) {
    const std::uint32_t a = 0x89ABCDEFu;
    const std::uint32_t b = 0x13579BDFu;
    const std::uint32_t c = 0x1000u;
    const std::vector<std::uint64_t> mul = Mul32x32(3, 0, 1, 2);
    const std::uint64_t mergeOfCopy =
        Asm::Encode("XmadR", {{"Dest", 5}, {"SrcA", 0}, {"SrcB", 6}, {"SrcC", RZ}, {"HiloB", 1}, {"Mrg", 1}});
    struct Case {
        const char* name;
        std::vector<std::uint64_t> words;
    };
    const Case cases[] = {
        // y reaches the merged step as another operand (a copy of the register): the match needs
        // the very same operand in both steps.
        {"merged step reads a copy of y", {Mov(6, 1), mul[0], mergeOfCopy, mul[2]}},
        // Last step without CBCC: the merged half is never added.
        {"last step without CBCC",
         {mul[0], mul[1],
          Asm::Encode("XmadR", {{"Dest", 3}, {"SrcA", 0}, {"SrcB", 5}, {"SrcC", 4}, {"HiloA", 1}, {"HiloB", 1},
                                {"Psl", 1}})}},
        // Last step without PSL: the high product is not shifted into place.
        {"last step without PSL",
         {mul[0], mul[1],
          Asm::Encode("XmadR", {{"Dest", 3}, {"SrcA", 0}, {"SrcB", 5}, {"SrcC", 4}, {"HiloA", 1}, {"HiloB", 1},
                                {"XmadCop", 4}})}},
        // Signed halves are sign-extended, not masked.
        {"signed low step",
         {Asm::Encode("XmadR", {{"Dest", 4}, {"SrcA", 0}, {"SrcB", 1}, {"SrcC", 2}, {"ASigned", 1}}), mul[1],
          mul[2]}},
        // The merged step with an addend of its own is not the plain low x high product.
        {"merged step with an addend",
         {mul[0],
          Asm::Encode("XmadR", {{"Dest", 5}, {"SrcA", 0}, {"SrcB", 1}, {"SrcC", 2}, {"HiloB", 1}, {"Mrg", 1}}),
          mul[2]}},
        // 32x16 whose two steps use different immediates.
        {"32x16 with two immediates", {Mul32x16(3, 0, 0x1234, 2)[0], Mul32x16(3, 0, 0x1235, 2)[1]}},
        // 32x16 whose high step reads the high half of the factor.
        {"32x16 high step on y.H1",
         {Asm::Encode("XmadR", {{"Dest", 4}, {"SrcA", 0}, {"SrcB", 1}, {"SrcC", 2}}),
          Asm::Encode("XmadR", {{"Dest", 3}, {"SrcA", 0}, {"SrcB", 1}, {"SrcC", 4}, {"HiloA", 1}, {"HiloB", 1},
                                {"Psl", 1}})}},
        // A register factor makes the 32x16 shape a partial product only.
        {"32x16 shape with a register factor",
         {Asm::Encode("XmadR", {{"Dest", 4}, {"SrcA", 0}, {"SrcB", 1}, {"SrcC", 2}}),
          Asm::Encode("XmadR", {{"Dest", 3}, {"SrcA", 0}, {"SrcB", 1}, {"SrcC", 4}, {"HiloA", 1}, {"Psl", 1}})}},
        // A constant-buffer factor is read afresh by every step, so the steps never share it.
        {"32x32 with a constant-buffer factor",
         {Asm::Encode("XmadC", {{"Dest", 4}, {"SrcA", 0}, {"CbufSlot", 0}, {"CbufOffset", 2}, {"SrcC", 2}}),
          Asm::Encode("XmadC", {{"Dest", 5}, {"SrcA", 0}, {"CbufSlot", 0}, {"CbufOffset", 2}, {"SrcC", RZ},
                                {"HiloB", 1}, {"Mrg", 1}}),
          mul[2]}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Program program({{0, a}, {1, b}, {2, c}}, testCase.words, 3);
        std::string before = program.Text();
        std::uint32_t value = program.Run();
        program.Optimize();
        EXPECT_EQ(program.Text(), before);
        EXPECT_EQ(program.Run(), value);
    }
}

// Shapes that the instruction words cannot give: a 32x16 factor of more than 16 bits, and an add
// whose second term is not the shifted merged value.
TEST(XmadOptimizer, HandBuiltShapes) {
    auto low = [](Tr::EmitterContext& c, Operand* v) { return c.BitwiseAnd(v, c.Constant(0xFFFF)); };
    auto high = [](Tr::EmitterContext& c, Operand* v) { return c.ShiftRightU32(v, c.Constant(16)); };
    // (x.lo * (k & 0xFFFF)) + ((x.hi * (k & 0xFFFF)) << 16), k a constant.
    auto product32x16 = [&](std::int32_t k) {
        return [&, k](Tr::EmitterContext& c) {
            Operand* x = c.Copy(c.Constant(0x12345678));
            Operand* xLow = low(c, x);
            Operand* kLow = low(c, c.Constant(k));
            Operand* lowProduct = c.IMultiply(xLow, kLow);
            Operand* xHigh = high(c, x);
            Operand* kLow2 = low(c, c.Constant(k));
            Operand* highProduct = c.IMultiply(xHigh, kLow2);
            Operand* shifted = c.ShiftLeft(highProduct, c.Constant(16));
            return c.IAdd(shifted, lowProduct);
        };
    };
    {
        Program program(product32x16(0x1234));
        ExpectRewritten(program, 0x12345678u * 0x1234u, 1, 0);
    }
    {
        Program program(product32x16(0x12345));
        std::string before = program.Text();
        program.Optimize();
        EXPECT_EQ(program.Text(), before) << "a factor of more than 16 bits is not a 32x16 product";
    }
    {
        // hh + (ll + z) with z a plain value, not (t << 16).
        Program program([&](Tr::EmitterContext& c) {
            Operand* x = c.Copy(c.Constant(0x1111));
            Operand* y = c.Copy(c.Constant(0x2222));
            Operand* z = c.Copy(c.Constant(0x3333));
            Operand* xLow = low(c, x);
            Operand* yLow = low(c, y);
            Operand* lowProduct = c.IMultiply(xLow, yLow);
            Operand* xHigh = high(c, x);
            Operand* zHigh = high(c, z);
            Operand* highProduct = c.IMultiply(xHigh, zHigh);
            Operand* hh = c.ShiftLeft(highProduct, c.Constant(16));
            Operand* sum = c.IAdd(lowProduct, z);
            return c.IAdd(hh, sum);
        });
        std::string before = program.Text();
        program.Optimize();
        EXPECT_EQ(program.Text(), before);
    }
}

// The walk goes on after the inserted operations: a product of a product, and two products side
// by side, are all rewritten in one run.
TEST(XmadOptimizer, RewritesEveryProductOfTheBlock) {
    const std::uint32_t a = 0xFEDCBA98u;
    const std::uint32_t b = 0x76543210u;
    const std::uint32_t c = 0x0F0F0F0Fu;
    {
        // (a * b) * c + a, then * 0x77
        Program program({{0, a}, {1, b}, {2, c}},
                        Join({Mul32x32(3, 0, 1, RZ), Mul32x32(6, 3, 2, 0, 7, 8), Mul32x16(9, 6, 0x77, RZ)}), 9);
        ExpectRewritten(program, (a * b * c + a) * 0x77u, 3, 1);
    }
    {
        // a * b and c * a side by side, added.
        Program program({{0, a}, {1, b}, {2, c}},
                        Join({Mul32x32(3, 0, 1, RZ), Mul32x32(6, 2, 0, RZ, 7, 8),
                              {Asm::Encode("IaddR", {{"Dest", 9}, {"SrcA", 3}, {"SrcB", 6}})}}),
                        9);
        ExpectRewritten(program, a * b + c * a, 2, 1);
    }
}

} // namespace
} // namespace Kestrov::XmadTest
