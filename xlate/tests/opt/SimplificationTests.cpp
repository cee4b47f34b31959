// Simplification: each identity as a row of a table (sources given by kind), checked for the
// copy it leaves and for the value that copy carries; the XOR swap on small programs run through
// the interpreter before and after.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/Translation/Optimizations/Simplification.h"
#include "common/IrInterpreter.h"
#include "common/IrInterpreterFloat.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "Shader/IntermediateRepresentation/IrVerifier.h"
#include "PassText.h"

namespace Kestrov::OptTest {
namespace {

namespace IR = Graphics::Shader::IntermediateRepresentation;
using IR::Instruction;
using IR::Operand;
using IR::OperandHelper;
using IR::OperandType;
using IR::Operation;
using IR::StorageKind;
using Graphics::Shader::Translation::Optimizations::Simplification;
using I = Instruction;

// How a source of a table row is made.
struct Src {
    // A and B are the results of two loads, so the pass can learn nothing about their values. Cmp
    // and FCmp are locals too, but the operation that defines them is a comparison, and the
    // CompareNotEqual rows depend on that.
    enum Kind { A, B, Cmp, FCmp, Arg, Const } kind;
    // Raw 32-bit pattern, read only when kind is Const.
    int32_t value = 0;
};
const Src a{Src::A};
const Src b{Src::B};
const Src cmp{Src::Cmp};   // an integer comparison of a and b
const Src fcmp{Src::FCmp}; // a float comparison of a and b
const Src arg{Src::Arg};   // an argument: no defining operation
// The number is a bit pattern even in a float row: k(1) beside FP32 is the integer pattern 1,
// while 1.0f has to be passed through std::bit_cast, as one Divide row does.
Src k(int32_t value) { return Src{Src::Const, value}; }

// Negative, so it cannot collide with a source index; the table uses 0, 1 and 2.
constexpr int kUnchanged = -1;

struct Row {
    // May carry FP32 ORed in. Without that flag a row is about the integer form, which is why
    // several identities appear twice, once to be applied and once to be left alone.
    Instruction inst;
    std::vector<Src> sources;
    // Index of the source whose value the operation copies afterwards, or kUnchanged.
    int copyOf;
};

const I FP32 = I::FP32;

// Where both sources are constants, the row fixes the value that must survive: -1 & 0 has to leave
// a copy of source 1, the 0, and 0 | -1 a copy of source 1, the -1. Rows marked kUnchanged guard
// against rules that reach too far, such as treating 0 - a as a, or 1 / a as a. The last row gives
// Add a single source and expects it to be left alone.
const Row kRows[] = {
    // Neutral elements on either side.
    {I::Add, {k(0), a}, 1},
    {I::Add, {a, k(0)}, 0},
    {I::Add, {a, k(1)}, kUnchanged},
    {I::Add, {a, b}, kUnchanged},
    {I::Add | FP32, {k(0), a}, kUnchanged},
    {I::Add | FP32, {a, k(0)}, kUnchanged},
    {I::Multiply, {k(1), a}, 1},
    {I::Multiply, {a, k(1)}, 0},
    {I::Multiply, {a, k(0)}, kUnchanged},
    {I::Multiply, {k(-1), a}, kUnchanged},
    {I::Multiply | FP32, {a, k(1)}, kUnchanged},
    {I::BitwiseExclusiveOr, {k(0), a}, 1},
    {I::BitwiseExclusiveOr, {a, k(0)}, 0},
    {I::BitwiseExclusiveOr, {a, k(-1)}, kUnchanged},
    {I::BitwiseExclusiveOr, {a, b}, kUnchanged},
    // And: -1 is neutral, 0 absorbs; the rules are tried in order.
    {I::BitwiseAnd, {k(-1), a}, 1},
    {I::BitwiseAnd, {a, k(-1)}, 0},
    {I::BitwiseAnd, {k(0), a}, 0},
    {I::BitwiseAnd, {a, k(0)}, 1},
    {I::BitwiseAnd, {k(-1), k(0)}, 1},
    {I::BitwiseAnd, {k(0), k(-1)}, 0},
    {I::BitwiseAnd, {a, k(1)}, kUnchanged},
    {I::BitwiseAnd, {a, b}, kUnchanged},
    // Or: 0 is neutral, -1 absorbs.
    {I::BitwiseOr, {k(0), a}, 1},
    {I::BitwiseOr, {a, k(0)}, 0},
    {I::BitwiseOr, {k(-1), a}, 0},
    {I::BitwiseOr, {a, k(-1)}, 1},
    {I::BitwiseOr, {k(0), k(-1)}, 1},
    {I::BitwiseOr, {a, k(2)}, kUnchanged},
    {I::BitwiseOr, {a, b}, kUnchanged},
    // Only a neutral second source is dropped.
    {I::Divide, {a, k(1)}, 0},
    {I::Divide, {k(1), a}, kUnchanged},
    {I::Divide, {a, k(-1)}, kUnchanged},
    {I::Divide | FP32, {a, k(1)}, kUnchanged},
    {I::Divide | FP32, {a, k(std::bit_cast<int32_t>(1.0f))}, kUnchanged},
    {I::ShiftLeft, {a, k(0)}, 0},
    {I::ShiftLeft, {k(0), a}, kUnchanged},
    {I::ShiftLeft, {a, k(32)}, kUnchanged},
    {I::ShiftRightS32, {a, k(0)}, 0},
    {I::ShiftRightS32, {k(0), a}, kUnchanged},
    {I::ShiftRightU32, {a, k(0)}, 0},
    {I::ShiftRightU32, {a, b}, kUnchanged},
    {I::Subtract, {a, k(0)}, 0},
    {I::Subtract, {k(0), a}, kUnchanged},
    {I::Subtract | FP32, {a, k(0)}, kUnchanged},
    // A constant condition picks its side.
    {I::ConditionalSelect, {k(-1), a, b}, 1},
    {I::ConditionalSelect, {k(0), a, b}, 2},
    {I::ConditionalSelect, {k(1), a, b}, 1},
    {I::ConditionalSelect, {cmp, a, b}, kUnchanged},
    // A comparison result tested against 0 is the comparison result.
    {I::CompareNotEqual, {k(0), cmp}, 1},
    {I::CompareNotEqual, {cmp, k(0)}, 0},
    {I::CompareNotEqual, {fcmp, k(0)}, 0},
    {I::CompareNotEqual, {k(0), fcmp}, 1},
    {I::CompareNotEqual, {a, k(0)}, kUnchanged},
    {I::CompareNotEqual, {k(0), a}, kUnchanged},
    {I::CompareNotEqual, {arg, k(0)}, kUnchanged},
    {I::CompareNotEqual, {cmp, k(1)}, kUnchanged},
    {I::CompareNotEqual, {cmp, b}, kUnchanged},
    {I::CompareNotEqual, {k(0), k(0)}, kUnchanged},
    {I::CompareNotEqual | FP32, {cmp, k(0)}, kUnchanged},
    {I::CompareEqual, {cmp, k(0)}, kUnchanged},
    // Instructions without a rule.
    {I::Minimum, {a, k(0)}, kUnchanged},
    {I::Modulo, {a, k(1)}, kUnchanged},
    {I::BitwiseNot, {k(0)}, kUnchanged},
    {I::Add, {k(0)}, kUnchanged},
};

// Builds the label shown with a failed check, for example "Add 0 a" for the first row, because
// every row runs inside one test and the line of the check does not tell them apart.
std::string RowName(const Row& row) {
    std::string text = IR::InstructionName(row.inst);
    // Comparing with the whole mask, not with zero, keeps this right even if FP32 spans several
    // bits.
    if ((row.inst & FP32) == FP32) text += ".FP32";
    for (const Src& s : row.sources) {
        switch (s.kind) {
        case Src::A: text += " a"; break;
        case Src::B: text += " b"; break;
        case Src::Cmp: text += " cmp"; break;
        case Src::FCmp: text += " fcmp"; break;
        case Src::Arg: text += " arg"; break;
        case Src::Const: text += " " + std::to_string(s.value); break;
        }
    }
    return text;
}

// Computes the operation on concrete inputs, given in source order. Signed division and the float
// comparison are handled here, and the rest goes to the interpreter's integer evaluator. The table
// asks for values only in rows that become a copy, and none of those carries FP32, so the float
// branch serves the fcmp operand alone.
uint32_t Evaluate(const Operation* operation, const std::vector<uint32_t>& values) {
    if (operation->Inst == I::Divide) {
        auto x = static_cast<int32_t>(values[0]);
        auto y = static_cast<int32_t>(values[1]);
        // The zero test comes first because dividing by zero is undefined in C++; the result is
        // defined as 0 here. Otherwise the quotient truncates toward zero, so -7 / 2 gives -3.
        return static_cast<uint32_t>(y == 0 ? 0 : x / y);
    }
    if (operation->Inst == (I::CompareLess | FP32)) {
        // The float evaluator works on 64-bit values, so the inputs are widened and the result is
        // cut back to 32 bits.
        std::vector<uint64_t> wide(values.begin(), values.end());
        uint64_t result = 0;
        // An EXPECT and not an ASSERT, since gtest's fatal checks return without a value and so
        // need a void function.
        EXPECT_TRUE(TestKit::EvaluateFloatIrInstruction(operation->Inst, 0, wide, result));
        return static_cast<uint32_t>(result);
    }
    return TestKit::EvaluateIrInstruction(operation->Inst, values);
}

// Builds a fresh block for each row: two loads, both comparisons, the operation under test and a
// store of its result. The values are worked out before the pass, because the pass rewrites the
// operation in place and the old instruction is gone afterwards.
TEST(SimplificationTest, IdentitiesLeaveACopyOfTheRightValue) {
    // Pairs of values for a and b: zeros, all bits set, the two signed extremes, and the bit
    // patterns of 1.0f and 2.0f for the float comparison.
    const uint32_t samples[][2] = {{0, 0}, {1, 0}, {0xFFFFFFFFu, 5}, {0x80000000u, 0x7FFFFFFFu}, {0x3F800000u, 0x40000000u}};
    for (const Row& row : kRows) {
        Arena arena;
        IR::BasicBlock block(0);
        auto add = [&](Operation* operation) {
            // Operations are appended in creation order, so each definition has to be added before
            // its users or the SSA check below fails.
            block.Operations.AddLast(operation);
            return operation;
        };
        auto load = [&](int address) {
            Operand* dest = OperandHelper::LocalVariable(arena);
            add(arena.New<Operation>(I::Load, StorageKind::LocalMemory, dest,
                                     std::initializer_list<Operand*>{OperandHelper::Constant(arena, address)}));
            return dest;
        };
        Operand* la = load(0);
        Operand* lb = load(1);
        Operand* lcmp = OperandHelper::LocalVariable(arena);
        // Both comparisons are emitted for every row, used or not, so the block has the same shape
        // throughout and only the operation under test differs.
        Operation* cmpOp = add(arena.New<Operation>(I::CompareGreaterOrEqual, lcmp, std::initializer_list<Operand*>{la, lb}));
        Operand* lfcmp = OperandHelper::LocalVariable(arena);
        Operation* fcmpOp = add(arena.New<Operation>(I::CompareLess | FP32, lfcmp, std::initializer_list<Operand*>{la, lb}));
        Operand* argument = OperandHelper::Argument(arena, 0);

        std::vector<Operand*> sources;
        for (const Src& s : row.sources) {
            switch (s.kind) {
            case Src::A: sources.push_back(la); break;
            case Src::B: sources.push_back(lb); break;
            case Src::Cmp: sources.push_back(lcmp); break;
            case Src::FCmp: sources.push_back(lfcmp); break;
            case Src::Arg: sources.push_back(argument); break;
            case Src::Const: sources.push_back(OperandHelper::Constant(arena, s.value)); break;
            }
        }
        Operand* result = OperandHelper::LocalVariable(arena);
        Operation* operation = add(arena.New<Operation>(row.inst, result, Operation::Operands(sources.data(), sources.size())));
        // Gives the result a reader, so the verifier also sees a use of the destination after the
        // rewrite.
        add(arena.New<Operation>(I::Store, StorageKind::LocalMemory, nullptr,
                                 std::initializer_list<Operand*>{OperandHelper::Constant(arena, 2), result}));

        // Each sample gives every operand a value; the operation's value before the pass.
        auto valueOf = [&](const Operand* operand, const uint32_t* sample) -> uint32_t {
            // Operands are recognised by pointer, not by content. What falls through to the last
            // line has to be a constant, so a new kind of source needs its own case above it.
            if (operand == la) return sample[0];
            if (operand == lb) return sample[1];
            if (operand == lcmp) return TestKit::EvaluateIrInstruction(cmpOp->Inst, std::vector<uint32_t>{sample[0], sample[1]});
            if (operand == lfcmp) return Evaluate(fcmpOp, {sample[0], sample[1]});
            // An arbitrary fixed value; the same number is used for every sample.
            if (operand == argument) return 7;
            return static_cast<uint32_t>(operand->Value);
        };
        std::vector<uint32_t> before;
        // Unchanged rows need no values, and some could not be evaluated sensibly, such as the Add
        // with one source.
        if (row.copyOf != kUnchanged) {
            for (const auto& sample : samples) {
                std::vector<uint32_t> values;
                for (Operand* source : sources) values.push_back(valueOf(source, sample));
                before.push_back(Evaluate(operation, values));
            }
        }

        // Only this operation is handed to the pass; the comparisons before it are there to be
        // looked at as definitions.
        Simplification::RunPass(operation);

        std::string name = RowName(row);
        IR::BasicBlock* blocks[] = {&block};
        EXPECT_EQ(IR::VerifyIrText(blocks, {.Ssa = true}), "") << name;
        EXPECT_EQ(operation->Dest(), result) << name;
        if (row.copyOf == kUnchanged) {
            EXPECT_EQ(operation->Inst, row.inst) << name;
            // Compares operand pointers, so an unchanged row must keep the very same operands in
            // the same order, not merely equal ones.
            EXPECT_EQ(operation->Sources(), sources) << name;
            continue;
        }
        // Fatal, because the checks below read source 0 and mean nothing unless the operation is a
        // copy with one source. A failure here also ends the test for the remaining rows.
        ASSERT_EQ(operation->Inst, I::Copy) << name;
        ASSERT_EQ(operation->SourcesCount(), 1) << name;
        const Operand* copied = operation->GetSource(0);
        const Operand* wanted = sources[static_cast<size_t>(row.copyOf)];
        // Constants are compared by type and value, so the pass may leave another constant operand
        // with the same number. A local has to be the identical operand, since that is what ties
        // it to its definition.
        if (wanted->Type == OperandType::Constant) {
            EXPECT_EQ(copied->Type, OperandType::Constant) << name;
            EXPECT_EQ(copied->Value, wanted->Value) << name;
        } else {
            EXPECT_EQ(copied, wanted) << name;
        }
        for (size_t i = 0; i < before.size(); i++) {
            // Checks the identity itself and not just the index written in the table. For a & -1
            // with sample 3, a is 0x80000000 and the result before the pass is 0x80000000; the
            // copy reads a and gives the same.
            EXPECT_EQ(valueOf(copied, samples[i]), before[i]) << name << " with sample " << i;
        }
    }
}

// t = p ^ q; u = t ^ q; x = t ^ u, with u and x stored: the SSA form of an XOR swap.
enum class SwapShape {
    Swap,             // the swap itself
    SharedConstant,   // q is one constant operand read by both XORs
    ThirdUser,        // t is also stored
    TSecondInU,       // u = q ^ t
    EqualConstant,    // q is a constant, but u reads another operand with the same value
    TNotXor,          // t = p + q
    SameXor,          // x = t ^ t
};

struct SwapCase {
    const char* name;
    SwapShape shape;
    // When false, the printed block must come out of the pass exactly as it went in.
    bool applies;
};

// With p = 6 and q = 3, t is 5, u is 5 ^ 3 = 6 and x is 5 ^ 6 = 3, so u ends as p and x as q. The
// rewrite makes t a copy of q, u a copy of p and x a copy of t. That changes t itself from 5 to 3,
// which is allowed only while u and x are its sole readers.
TEST(SimplificationTest, XorSwapBecomesCopiesOnlyInItsExactShape) {
    const SwapCase cases[] = {
        {"swap", SwapShape::Swap, true},
        {"swap with a constant", SwapShape::SharedConstant, true},
        {"t has a third user", SwapShape::ThirdUser, false},
        {"u reads t as its second source", SwapShape::TSecondInU, false},
        {"u reads an equal but different constant", SwapShape::EqualConstant, false},
        {"t is no XOR", SwapShape::TNotXor, false},
        {"x reads one XOR twice", SwapShape::SameXor, false},
    };
    for (const SwapCase& c : cases) {
        Arena arena;
        IR::BasicBlock block(0);
        auto local = [&] { return OperandHelper::LocalVariable(arena); };
        auto emit = [&](Instruction inst, Operand* dest, std::initializer_list<Operand*> sources) {
            auto* operation = arena.New<Operation>(inst, dest, sources);
            block.Operations.AddLast(operation);
            return operation;
        };
        auto store = [&](int address, Operand* value) {
            auto* operation = arena.New<Operation>(I::Store, StorageKind::LocalMemory, nullptr,
                                                   std::initializer_list<Operand*>{OperandHelper::Constant(arena, address), value});
            block.Operations.AddLast(operation);
        };
        Operand* p = local();
        // The emit helper takes no storage kind, so it is set on the returned operation.
        emit(I::Load, p, {OperandHelper::Constant(arena, 0)})->StorageKind = StorageKind::LocalMemory;
        Operand* q = local();
        emit(I::Load, q, {OperandHelper::Constant(arena, 1)})->StorageKind = StorageKind::LocalMemory;
        bool constantQ = c.shape == SwapShape::SharedConstant || c.shape == SwapShape::EqualConstant;
        // Replaces the loaded q; the second load stays in the block with its result unread.
        if (constantQ) q = OperandHelper::Constant(arena, 0x5A5A);

        Operand* t = local();
        Operation* tOp = emit(c.shape == SwapShape::TNotXor ? I::Add : I::BitwiseExclusiveOr, t, {p, q});
        // Makes a second constant operand with the same number. The swap is expected to match q by
        // identity, so this must not count as the same q.
        Operand* uq = c.shape == SwapShape::EqualConstant ? OperandHelper::Constant(arena, 0x5A5A) : q;
        Operand* u = local();
        // Swapping the sources of an XOR keeps its value, so this case is about the shape the pass
        // accepts and not about correctness.
        Operation* uOp = c.shape == SwapShape::TSecondInU ? emit(I::BitwiseExclusiveOr, u, {uq, t})
                                                          : emit(I::BitwiseExclusiveOr, u, {t, uq});
        Operand* x = local();
        // t ^ t is 0 for every input, while the swap would make x equal to q.
        Operation* xOp = emit(I::BitwiseExclusiveOr, x, {t, c.shape == SwapShape::SameXor ? t : u});
        store(2, u);
        store(3, x);
        // Makes the intermediate value visible: after a swap this store would write q where it
        // used to write p ^ q.
        if (c.shape == SwapShape::ThirdUser) store(4, t);

        IR::BasicBlock* blocks[] = {&block};
        // The program refers to the same block, so the runs after the pass execute the rewritten
        // operations without a new program.
        TestKit::IrProgram program{{{&block}}};
        std::vector<TestKit::IrRunResult> before;
        for (uint64_t seed : {1u, 2u, 3u}) before.push_back(TestKit::RunIr(program, {.Seed = seed}));
        std::string printed = IR::PrintIr(blocks);

        // Given only the last XOR, the pass has to reach t and u through the definitions of x's
        // sources and rewrite all three.
        Simplification::RunPass(xOp);

        EXPECT_EQ(IR::VerifyIrText(blocks, {.Ssa = true}), "") << c.name;
        int i = 0;
        for (uint64_t seed : {1u, 2u, 3u}) EXPECT_EQ(TestKit::RunIr(program, {.Seed = seed}), before[static_cast<size_t>(i++)]) << c.name;
        if (!c.applies) {
            // Comparing text catches a change that happens to compute the same values, which the
            // interpreter runs above would let through.
            EXPECT_EQ(IR::PrintIr(blocks), printed) << c.name;
            continue;
        }
        ASSERT_EQ(tOp->Inst, I::Copy) << c.name;
        EXPECT_EQ(tOp->Sources(), std::vector<Operand*>{q}) << c.name;
        ASSERT_EQ(uOp->Inst, I::Copy) << c.name;
        EXPECT_EQ(uOp->Sources(), std::vector<Operand*>{p}) << c.name;
        ASSERT_EQ(xOp->Inst, I::Copy) << c.name;
        // x copies t and not q directly; t already holds q at that point.
        EXPECT_EQ(xOp->Sources(), std::vector<Operand*>{t}) << c.name;
        // The destinations must stay, because the stores still read u and x through them.
        EXPECT_EQ(tOp->Dest(), t);
        EXPECT_EQ(uOp->Dest(), u);
        EXPECT_EQ(xOp->Dest(), x);
    }
}

TEST(SimplificationTest, XorSwapFallsBackToTheNeutralZero) {
    // x = t ^ 0 with t an XOR: no swap (the second source is no XOR), so the zero is dropped.
    ExpectPassText(R"(
        block 0
          %0 = Load.LocalMemory 0
          %1 = Load.LocalMemory 1
          %2 = BitwiseExclusiveOr %0, %1
          %3 = BitwiseExclusiveOr %2, 0
          Store.LocalMemory 2, %3
          Return
    )",
                   R"(
        block 0
          %0 = Load.LocalMemory 0
          %1 = Load.LocalMemory 1
          %2 = BitwiseExclusiveOr %0, %1
          %3 = Copy %2
          Store.LocalMemory 2, %3
          Return
    )",
                   [](Arena&, std::vector<IR::BasicBlock*>& blocks) {
                       IR::INode* x = blocks[0]->Operations.First();
                       // Three steps from the first load lead to the operation that defines %3.
                       // The count depends on the text above, so a line added before it needs
                       // another step.
                       for (int i = 0; i < 3; i++) x = x->NextNode();
                       Simplification::RunPass(x->AsOperation());
                   });
}

} // namespace
} // namespace Kestrov::OptTest
