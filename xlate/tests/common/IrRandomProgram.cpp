/*
 * Emits a random function, block by block, into an EmitterContext. One generator seeded from the
 * argument drives each choice, so equal seeds and options give the same sequence of choices.
 * Blocks are laid out in order and each gets random statements and then a random ending; branches
 * go forward, except for back edges that count down a budget register set in block 0. With
 * Foldable on, further statement kinds offer constants, identities and machine-word products for
 * passes to simplify, and some branches are shaped like switch cases that meet at a join.
 */
#include "common/IrRandomProgram.h"

#include <random>
#include <string>
#include <vector>

#include "Shader/Instructions/InstTable.h"
#include "Shader/IntermediateRepresentation/CommentNode.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "common/Asm.h"

namespace Kestrov::TestKit {

using namespace Graphics::Shader;
using namespace Graphics::Shader::IntermediateRepresentation;
using Graphics::Shader::Decoders::Register;
using Graphics::Shader::Decoders::RegisterType;
using Translation::EmitterContext;

void EmitRandomFunction(EmitterContext& c, uint64_t seed, const IrRandomOptions& o) {
    std::mt19937_64 rng(seed);
    // n must be positive, since the remainder by 0 is undefined. Plain remainder is used on the
    // generator's output, which the standard fixes, whereas the library distributions may differ
    // between implementations.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    const int budget = o.BudgetRegister;
    auto gpr = [&](int index) { return c.Register(Register(index, RegisterType::Gpr)); };
    auto pred = [&](int index) { return c.Register(Register(index, RegisterType::Predicate)); };
    // Draws from registers 0 to o.Registers - 1. The budget register has to lie outside this
    // range, or random writes would change the loop count.
    auto anyGpr = [&] { return gpr(pick(o.Registers)); };

    // All labels exist before the first block is emitted, so a branch can name a block that is not
    // marked yet.
    std::vector<Operand*> labels;
    for (int i = 0; i < o.Blocks; i++) labels.push_back(c.Label());

    // Draws nothing from the generator, so turning comments on leaves the rest of the program the
    // same.
    auto comment = [&](int block, int statement) {
        if (!o.Comments) return;
        std::string text = "b" + std::to_string(block) + "." + std::to_string(statement);
        c.AddOperation(c.GetArena().New<CommentNode>(std::string_view(text)));
    };
    // A few values, so that the ways into a join often bring equal constants and sometimes not.
    auto smallConstant = [&] {
        static const int values[] = {0, 1, -1, 2, 7, 0x10000, 31};
        return c.Constant(values[pick(7)]);
    };
    // Machine words through their emitters, as the emit loop runs them.
    auto machine = [&](std::initializer_list<uint64_t> words) {
        for (uint64_t word : words) {
            c.CurrOp = Decoders::InstTable::GetOp(0, word);
            c.CurrOp.Emitter(c);
        }
    };
    // Operands are drawn in separate statements throughout. C++ leaves the evaluation order of
    // function arguments open, so nested draws could give another program for the same seed under
    // another compiler.
    auto foldable = [&](int kind) {
        using I = Instruction;
        switch (kind) {
        // This case and the next must stay the plain copies: a block that leads to a join picks
        // them by number, as kinds + 0 and kinds + 1.
        case 0: {
            Operand* to = anyGpr();
            Operand* value = smallConstant();
            c.Copy(to, value);
            break;
        }
        case 1: {
            Operand* to = anyGpr();
            Operand* from = anyGpr();
            c.Copy(to, from);
            break;
        }
        case 2: {
            // The table length is repeated in pick(14) below; the two must change together.
            static const I binary[] = {I::Add,           I::Subtract,      I::Multiply,      I::BitwiseAnd,
                                       I::BitwiseOr,     I::BitwiseExclusiveOr, I::ShiftLeft, I::ShiftRightS32,
                                       I::ShiftRightU32, I::Minimum,       I::MaximumU32,    I::CompareLess,
                                       I::CompareEqual,  I::CompareGreaterU32};
            Operand* x = smallConstant();
            Operand* y = smallConstant();
            Operand* sources[] = {x, y};
            Operand* value = c.LocalVariable();
            c.AddOperation(c.GetArena().New<Operation>(binary[pick(14)], value, Operation::Operands(sources)));
            c.Copy(anyGpr(), value);
            break;
        }
        case 3: {
            // An identity or an absorbing constant on either side.
            struct Rule {
                I Inst;
                int Constant;
            };
            // The first nine rules give back x and the last three give the constant, for example x
            // | -1 = -1. The count is repeated in pick(12).
            static const Rule rules[] = {{I::Add, 0},          {I::Multiply, 1},     {I::BitwiseAnd, -1},
                                         {I::BitwiseOr, 0},    {I::BitwiseExclusiveOr, 0}, {I::Subtract, 0},
                                         {I::ShiftLeft, 0},    {I::ShiftRightS32, 0}, {I::ShiftRightU32, 0},
                                         {I::BitwiseAnd, 0},   {I::BitwiseOr, -1},   {I::Multiply, 0}};
            const Rule& rule = rules[pick(12)];
            Operand* x = anyGpr();
            Operand* k = c.Constant(rule.Constant);
            // For Subtract and the shifts the constant is an identity on the right side alone: x -
            // 0 is x, but 0 - x is -x. Trying both orders shows up a pass that ignores the side.
            bool constantFirst = pick(2) == 0;
            Operand* sources[] = {constantFirst ? k : x, constantFirst ? x : k};
            Operand* value = c.LocalVariable();
            c.AddOperation(c.GetArena().New<Operation>(rule.Inst, value, Operation::Operands(sources)));
            c.Copy(anyGpr(), value);
            break;
        }
        case 4: {
            // A comparison tested against zero.
            Operand* a = anyGpr();
            Operand* b2 = anyGpr();
            Operand* less = c.ICompareLess(a, b2);
            Operand* zero = c.Constant(0);
            // A comparison gives -1 or 0, so testing it for not equal to 0 gives the same value
            // back, whichever side the zero is on.
            Operand* tested = pick(2) ? c.ICompareNotEqual(less, zero) : c.ICompareNotEqual(zero, less);
            c.Copy(pred(pick(2)), tested);
            break;
        }
        case 5: {
            // 5 is a nonzero condition that differs from the usual boolean -1.
            static const int conditions[] = {0, -1, 5};
            Operand* condition = c.Constant(conditions[pick(3)]);
            Operand* a = anyGpr();
            Operand* b2 = anyGpr();
            Operand* chosen = c.ConditionalSelect(condition, a, b2);
            c.Copy(anyGpr(), chosen);
            break;
        }
        case 6: {
            Operand* x = smallConstant();
            Operand* value;
            switch (pick(6)) {
            case 0: value = c.BitCount(x); break;
            case 1: value = c.BitwiseNot(x); break;
            case 2: value = c.INegate(x); break;
            case 3: {
                // Offset is at most 19 and width at most 11, so the field ends by bit 30 and stays
                // inside the word. A width of 0 can occur.
                Operand* offset = c.Constant(pick(20));
                Operand* bits = c.Constant(pick(12));
                value = pick(2) ? c.BitfieldExtractS32(x, offset, bits) : c.BitfieldExtractU32(x, offset, bits);
                break;
            }
            case 4: {
                // Low is -2 to 1 and high is 1 to 4, so the bounds are never reversed, though they
                // can be equal.
                Operand* low = c.Constant(-2 + pick(4));
                Operand* high = c.Constant(1 + pick(4));
                value = c.IClampS32(x, low, high);
                break;
            }
            default: {
                // Low is 0 to 3 and high 3 to 6, so again low <= high. The constant -1 counts as
                // the largest unsigned value and clamps to high.
                Operand* low = c.Constant(pick(4));
                Operand* high = c.Constant(3 + pick(4));
                value = c.IClampU32(x, low, high);
                break;
            }
            }
            c.Copy(anyGpr(), value);
            break;
        }
        case 7: {
            // x ^= y; y ^= x; x ^= y, as the compiler swaps two values.
            Operand* x = anyGpr();
            Operand* y = anyGpr();
            // With x = 6 and y = 3, t is 5, u is 6 and v is 3: u is the old x and v the old y.
            // Both are computed before either copy, so it does not matter if a destination is x or
            // y.
            Operand* t = c.BitwiseExclusiveOr(x, y);
            Operand* u = c.BitwiseExclusiveOr(t, y);
            Operand* v = c.BitwiseExclusiveOr(t, u);
            c.Copy(anyGpr(), v);
            c.Copy(anyGpr(), u);
            break;
        }
        case 8: {
            // A compare-and-swap whose old value is often left unread: it still stores.
            Operand* address = c.Constant(pick(3));
            Operand* expected = pick(2) ? anyGpr() : smallConstant();
            Operand* value = anyGpr();
            Operand* old = c.AtomicCompareAndSwap(StorageKind::SharedMemory, 0, address, expected, value);
            if (pick(2)) c.Copy(anyGpr(), old);
            break;
        }
        case 9: {
            // A word of a constant buffer: equal words are the same value however often they are named.
            Operand* to = anyGpr();
            Operand* word = OperandHelper::ConstantBuffer(c.GetArena(), 0, pick(3));
            // The word appears both as the source of a copy and directly inside an addition, two
            // places where a pass may find it.
            if (pick(2)) {
                c.Copy(to, word);
            } else {
                Operand* x = anyGpr();
                Operand* sum = c.IAdd(x, word);
                c.Copy(to, sum);
            }
            break;
        }
        default: {
            // The compiler's products: x * y (+ z) of three XMADs, x * imm16 (+ z) of two.
            int d = pick(o.Registers);
            int x = pick(o.Registers);
            int y = pick(o.Registers);
            // Register 255 in place of a third register leaves out the + z.
            int z = pick(2) ? pick(o.Registers) : 255;
            // The temporaries are drawn like the rest and may coincide with x, y or each other.
            // Later words then read an overwritten register, and the sequence need not compute the
            // product.
            int t1 = pick(o.Registers);
            int t2 = pick(o.Registers);
            if (pick(2)) {
                // With x and y split into halves, x * y modulo 2^32 is xl * yl + ((xl * yh + xh *
                // yl) << 16); the product of the two high halves shifts out entirely. The first
                // word forms xl * yl + z, the second takes the high half of y, and the third takes
                // the high half of x and gathers t1 and t2 into d.
                machine({Test::Asm::Encode("XmadR", {{"Dest", t1}, {"SrcA", x}, {"SrcB", y}, {"SrcC", z}}),
                         Test::Asm::Encode("XmadR", {{"Dest", t2}, {"SrcA", x}, {"SrcB", y}, {"SrcC", 255},
                                                     {"HiloB", 1}, {"Mrg", 1}}),
                         Test::Asm::Encode("XmadR", {{"Dest", d}, {"SrcA", x}, {"SrcB", t2}, {"SrcC", t1},
                                                     {"HiloA", 1}, {"HiloB", 1}, {"Psl", 1}, {"XmadCop", 4}})});
            } else {
                // A 16-bit factor has no high half, so two products are enough: xl * imm + z, then
                // xh * imm shifted left by 16 and added. For x = 0x20003 and imm = 5 that is 15 +
                // (10 << 16) = 0xA000F.
                int imm = pick(0x10000);
                machine({Test::Asm::Encode("XmadI", {{"Dest", t1}, {"SrcA", x}, {"Imm16", imm}, {"SrcC", z}}),
                         Test::Asm::Encode("XmadI", {{"Dest", d}, {"SrcA", x}, {"Imm16", imm}, {"SrcC", t1},
                                                     {"HiloA", 1}, {"Psl", 1}})});
            }
            break;
        }
        }
    };
    // Cases 0 to 9 of foldable and its default. A new case must raise this count, or the default
    // is no longer reached.
    constexpr int FoldableKinds = 11;
    // A block whose conditional branch goes to a join that the next block is to branch to.
    int join = -1;

    for (int b = 0; b < o.Blocks; b++) {
        c.MarkLabel(labels[static_cast<std::size_t>(b)]);
        if (b == 0) {
            // Offset 1000 lies apart from offsets 0 to 3 that the random loads use. The mask below
            // gives a starting budget of 0 to 7.
            Operand* input = c.Load(StorageKind::Input, 1000);
            Operand* seven = c.Constant(7);
            Operand* start = c.BitwiseAnd(input, seven);
            c.Copy(gpr(budget), start);
        }
        // Kind 7 is the call. It must be out of reach without callees, since its pick(o.Callees)
        // would then divide by 0.
        const int kinds = o.Callees > 0 ? 8 : 7;
        // With Foldable on the count runs from 0 to OpsPerBlock, so some blocks have no statements
        // at all.
        const int statements = o.Foldable ? pick(o.OpsPerBlock + 1) : o.OpsPerBlock;
        for (int k = 0; k < statements; k++) {
            comment(b, k);
            int kind = pick(kinds + (o.Foldable ? FoldableKinds : 0));
            // A case that goes on to a join mostly sets values there, as switch cases do.
            if (join > b && pick(2) == 0) kind = kinds + pick(2);
            // Foldable kinds are numbered after the ordinary ones: without callees kind 7 is
            // foldable(0), with callees it is the call and kind 8 is foldable(0).
            if (kind >= kinds) {
                foldable(kind - kinds);
                continue;
            }
            switch (kind) {
            case 0: {
                Operand* value = c.Load(StorageKind::Input, pick(4));
                c.Copy(anyGpr(), value);
                break;
            }
            case 1: {
                Operand* a = anyGpr();
                Operand* b2 = anyGpr();
                Operand* sum = c.IAdd(a, b2);
                c.Copy(anyGpr(), sum);
                break;
            }
            case 2: {
                Operand* a = anyGpr();
                Operand* k2 = c.Constant(pick(9) + 1);
                Operand* product = pick(2) ? c.IMultiply(a, k2) : c.BitwiseExclusiveOr(a, k2);
                c.Copy(anyGpr(), product);
                break;
            }
            case 3: {
                Operand* a = anyGpr();
                Operand* b2 = anyGpr();
                Operand* less = c.ICompareLess(a, b2);
                c.Copy(pred(pick(2)), less);
                break;
            }
            case 4: {
                Operand* p = pred(pick(2));
                Operand* a = anyGpr();
                Operand* b2 = anyGpr();
                Operand* chosen = c.ConditionalSelect(p, a, b2);
                c.Copy(anyGpr(), chosen);
                break;
            }
            case 7: {
                // The call passes no arguments, so values reach the callee through the shared
                // registers. Nothing here stops recursion; the callee range has to leave out this
                // function and its callers.
                Operand* id = c.Constant(o.FirstCallee + pick(o.Callees));
                Operand* sources[] = {id};
                c.AddOperation(c.GetArena().New<Operation>(Instruction::Call, nullptr, Operation::Operands(sources)));
                break;
            }
            // Kinds 5 and 6 both come here, which makes stores twice as likely as any other
            // ordinary kind.
            default: {
                Operand* value = anyGpr();
                // The offset names the statement in the trace: block 2, statement 3 stores at 35.
                // This stays unique while a block has at most 16 statements.
                c.Store(StorageKind::Output, b * 16 + k, value);
                break;
            }
            }
        }
        comment(b, statements);
        // The last block must end the function. Leaving the loop here also keeps o.Blocks - b - 1
        // at 1 or more for the forward picks below.
        if (b == o.Blocks - 1) {
            c.Return();
            break;
        }
        if (join > b) {
            // The other way of a switch case: the join that the block before branched to.
            c.Branch(labels[static_cast<std::size_t>(join)]);
            // Only the block right after the conditional branch takes this ending. If block 2
            // branches to 5, block 3 branches to 5 as well, and block 4 is an ordinary block
            // again.
            join = -1;
            continue;
        }
        // Out of ten: 0 to 2 fall through, 3 and 4 branch on a predicate, 5 jumps forward, 6
        // returns and 7 to 9 loop back. A return or loop that is switched off falls through
        // instead.
        int choice = pick(10);
        if (choice < 3) continue; // fall through
        if (choice < 5) {
            Operand* p = pred(pick(2));
            // The target is any later block: with 8 blocks and b = 5 it is 6 or 7. It may be the
            // next block, and then both ways of the branch lead to the same place.
            int targetBlock = b + 1 + pick(o.Blocks - b - 1);
            Operand* target = labels[static_cast<std::size_t>(targetBlock)];
            if (choice == 3) {
                c.BranchIfTrue(target, p);
            } else {
                c.BranchIfFalse(target, p);
            }
            // The target must skip at least one block, since the block in between serves as the
            // other case.
            if (o.Foldable && targetBlock > b + 1 && pick(2) == 0) join = targetBlock;
        } else if (choice == 5) {
            c.Branch(labels[static_cast<std::size_t>(b + 1 + pick(o.Blocks - b - 1))]);
        } else if (choice == 6) {
            if (o.EarlyReturns) c.Return();
        } else if (o.BackEdges && b >= 1) {
            // Each back edge takes 1 from the shared budget and loops while the new value is above
            // 0. A budget of 3 allows two jumps back, after 2 and 1, and the third pass goes on.
            Operand* left = gpr(budget);
            Operand* one = c.Constant(1);
            Operand* decremented = c.ISubtract(left, one);
            c.Copy(gpr(budget), decremented);
            Operand* again = gpr(budget);
            Operand* zero = c.Constant(0);
            Operand* more = c.ICompareGreater(again, zero);
            // The target is 1 to b, so a block may loop to itself, but block 0 is left out:
            // running it again would refill the budget.
            c.BranchIfTrue(labels[static_cast<std::size_t>(1 + pick(b))], more);
        }
    }
}

} // namespace Kestrov::TestKit
