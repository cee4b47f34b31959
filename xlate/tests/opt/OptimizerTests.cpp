// The optimiser driver: its fixed-point loop, the propagations and small rewrites of its own, and
// the order of the whole pass.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include <string>
#include <vector>

#include "Common/Failures.h"
#include "OptimizerTestKit.h"
#include "PassText.h"
#include "Shader/IntermediateRepresentation/TextureOperation.h"
#include "Shader/TextureDescriptor.h"
#include "Shader/Translation/Optimizations/Utils.h"
#include "Shader/Translation/ControlFlowGraph.h"
#include "Shader/Translation/Dominance.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/Ssa.h"
#include "common/IrInterpreter.h"
#include "common/IrRandomProgram.h"

namespace Kestrov::OptTest {
namespace {

// Copy chains are followed to their origin: z reads y, y reads x, so readers of z end up on x. The
// readers sit in later blocks, which makes the propagation cross block edges, and a copied
// constant travels the same way, from b0 to b2.
TEST(OptimizerLoopTest, CopiesArePropagatedAndRemoved) {
    OptIr ir;
    BasicBlock* b0 = ir.NewBlock();
    BasicBlock* b1 = ir.NewBlock();
    BasicBlock* b2 = ir.NewBlock();
    b0->SetNext(b1);
    b1->SetNext(b2);
    Operand* x = ir.Input(b0, 0);
    Operand* y = ir.Emit(b0, Instruction::Copy, {x});
    Operand* z = ir.Emit(b0, Instruction::Copy, {y});
    Operand* k = ir.Emit(b0, Instruction::Copy, {ir.Const(7)});
    // A reader of the same copy twice, in a later block.
    Operand* sum = ir.Emit(b1, Instruction::Add, {z, z});
    ir.Output(b1, 0, sum);
    ir.Output(b2, 1, k);
    ir.Return(b2);

    ir.Optimize();
    EXPECT_EQ(ir.Print(), "block 0 -> next 1\n  %0 = Load.Input 0\n"
                          "block 1 -> next 2 (preds: 0)\n  %1 = Add %0, %0\n  Store.Output 0, %1\n"
                          "block 2 (preds: 1)\n  Store.Output 1, 7\n  Return\n");
    // The Add reads x through both of its sources, and the use set has to count both. Rewriting
    // only one of the two sources would leave a different count, even though the reading node is
    // the same.
    EXPECT_EQ(x->Uses().ReadCount(sum->DefiningNode()), 2u);
    EXPECT_EQ(ir.Verify(), "");
}

TEST(OptimizerLoopTest, FoldedValuesFlowIntoTheirReaders) {
    // a = 2 + 3; b = a * 1; c = b + x: folding leaves copies that the same visit propagates, so
    // one sweep ends with c = 5 + x alone.
    OptIr ir;
    BasicBlock* b0 = ir.NewBlock();
    Operand* x = ir.Input(b0, 0);
    Operand* a = ir.Emit(b0, Instruction::Add, {ir.Const(2), ir.Const(3)});
    Operand* b = ir.Emit(b0, Instruction::Multiply, {a, ir.Const(1)});
    Operand* c = ir.Emit(b0, Instruction::Add, {b, x});
    ir.Output(b0, 0, c);
    ir.Return(b0);
    ir.Optimize();
    // The arithmetic is 2 + 3 = 5, then 5 * 1 = 5, so the last Add reads the constant 5 directly.
    // It stays the first source: the expected text also fixes that the optimiser does not swap the
    // operands here.
    EXPECT_EQ(ir.Print(), "block 0\n  %0 = Load.Input 0\n  %1 = Add 5, %0\n  Store.Output 0, %1\n  Return\n");
    EXPECT_EQ(ir.Verify(), "");
}

TEST(OptimizerLoopTest, CopiesMadeOfEarlierNodesSettleInALaterSweep) {
    // The XOR swap: t = p ^ q; u = t ^ q; v = t ^ u. Simplifying v turns t and u, already
    // visited, into copies; the loop goes on until they are propagated too.
    OptIr ir;
    BasicBlock* b = ir.NewBlock();
    Operand* p = ir.Input(b, 0);
    Operand* q = ir.Input(b, 1);
    Operand* t = ir.Emit(b, Instruction::BitwiseExclusiveOr, {p, q});
    // With p = 6 and q = 3: t = 6 ^ 3 = 5, u = 5 ^ 3 = 6 = p, and v = 5 ^ 6 = 3 = q. That is why
    // output 0 ends on the first input and output 1 on the second, with no XOR left.
    Operand* u = ir.Emit(b, Instruction::BitwiseExclusiveOr, {t, q});
    Operand* v = ir.Emit(b, Instruction::BitwiseExclusiveOr, {t, u});
    ir.Output(b, 0, u);
    ir.Output(b, 1, v);
    ir.Return(b);
    ir.Optimize();
    EXPECT_EQ(ir.Print(), "block 0\n  %0 = Load.Input 0\n  %1 = Load.Input 1\n  Store.Output 0, %0\n"
                          "  Store.Output 1, %1\n  Return\n");
    EXPECT_EQ(ir.Verify(), "");
}

TEST(OptimizerLoopTest, PhisOfOneOperandGoAway) {
    struct Case {
        // The lambdas capture nothing, so they convert to plain function pointers; all that a case
        // needs reaches it through the two parameters.
        const char* name;
        // The two phi sources, made from the first block's input x.
        Operand* (*first)(OptIr&, Operand* x);
        // This one may append to ir.blocks[1], so it has to run after the blocks exist. A value
        // loaded there is defined on the path through b1, as a phi source for that predecessor
        // must be.
        Operand* (*second)(OptIr&, Operand* x);
        // The expected text of block 2 after its heading line. A phi whose sources differ must
        // survive; two separate undefined operands count as different, while two constants of
        // equal value count as one.
        const char* join;
    };
    const Case cases[] = {
        {"the same constant value", [](OptIr& ir, Operand*) { return ir.Const(9); },
         [](OptIr& ir, Operand*) { return ir.Const(9); }, "  Store.Output 0, 9\n  Return\n"},
        {"the same local", [](OptIr&, Operand* x) { return x; }, [](OptIr&, Operand* x) { return x; },
         "  Store.Output 0, %0\n  Return\n"},
        {"two different locals", [](OptIr&, Operand* x) { return x; },
         [](OptIr& ir, Operand*) { return ir.Input(ir.blocks[1], 1); },
         "  %2 = phi [b0: %0], [b1: %1]\n  Store.Output 0, %2\n  Return\n"},
        {"two different constants", [](OptIr& ir, Operand*) { return ir.Const(1); },
         [](OptIr& ir, Operand*) { return ir.Const(2); }, "  %1 = phi [b0: 1], [b1: 2]\n  Store.Output 0, %1\n  Return\n"},
        {"two undefined operands", [](OptIr& ir, Operand*) { return ir.Undef(); },
         [](OptIr& ir, Operand*) { return ir.Undef(); },
         "  %1 = phi [b0: undef], [b1: undef]\n  Store.Output 0, %1\n  Return\n"},
    };
    for (const Case& c : cases) {
        OptIr ir;
        BasicBlock* b0 = ir.NewBlock();
        BasicBlock* b1 = ir.NewBlock();
        BasicBlock* b2 = ir.NewBlock();
        Operand* x = ir.Input(b0, 0);
        // The branch gives b2 two predecessors, b0 directly and b1 by falling through, so each phi
        // source below belongs to a real edge. It reads x, which keeps the input load alive even
        // in the cases where the phi does not use it.
        ir.Emit0(b0, Instruction::BranchIfTrue, {x}, StorageKind::None, ir.Label());
        b0->SetNext(b1);
        b0->SetBranch(b2);
        b1->SetNext(b2);
        Operand* first = c.first(ir, x);
        Operand* second = c.second(ir, x);
        ir.Output(b2, 0, ir.Phi(b2, {{b0, first}, {b1, second}}));
        ir.Return(b2);

        ir.Optimize();
        std::string expected = "block 0 -> next 1, branch 2\n  %0 = Load.Input 0\n  BranchIfTrue L0, %0\n"
                               "block 1 -> next 2 (preds: 0)\n";
        // The second source of this case is a load placed in b1. It appears in the text of that
        // block and takes the number %1, which moves the surviving phi to %2; in the constant
        // cases the phi is %1.
        if (std::string(c.name) == "two different locals") {
            expected += "  %1 = Load.Input 1\n";
        }
        expected += std::string("block 2 (preds: 0, 1)\n") + c.join;
        EXPECT_EQ(ir.Print(), expected) << c.name;
        EXPECT_EQ(ir.Verify(), "") << c.name;
    }
}

TEST(OptimizerLoopTest, PhisAndCopiesInEitherBlockOrder) {
    // A loop header's phi only becomes removable once the copy in the loop's body, a later
    // block, has been propagated; and the phi's removal then turns the body's own phi into one
    // of a single operand. The loop must go on until all of it settles.
    //
    //   b0: x = input; -> b1
    //   b1: p = phi [b0: x], [b2: q]; store p; if (input) goto b3
    //   b2: r = phi [b1: p]; q = copy x; store r; goto b1
    //   b3: return
    OptIr ir;
    BasicBlock* b0 = ir.NewBlock();
    BasicBlock* b1 = ir.NewBlock();
    BasicBlock* b2 = ir.NewBlock();
    BasicBlock* b3 = ir.NewBlock();
    Operand* x = ir.Input(b0, 0);
    b0->SetNext(b1);
    // The destination is made ahead of its definition because the header's phi has to name q
    // before the copy in b2 that defines it has been built.
    Operand* q = ir.Local();
    Operand* p = ir.Phi(b1, {{b0, x}, {b2, q}});
    ir.Output(b1, 0, p);
    // The loop condition is a second input, so its value stays unknown and neither the exit branch
    // nor the back edge can be folded away.
    Operand* again = ir.Input(b1, 1);
    ir.Emit0(b1, Instruction::BranchIfTrue, {again}, StorageKind::None, ir.Label());
    b1->SetNext(b2);
    b1->SetBranch(b3);
    // The order of events: q becomes x, so p = phi [b0: x], [b2: x] collapses to x, and then r,
    // whose single source was p, collapses to x too. The expected text therefore has no phi and
    // both stores read %0.
    Operand* r = ir.Phi(b2, {{b1, p}});
    // Emit would make a new destination, but the copy must write the q that the phi already reads,
    // so the operation is built directly.
    b2->Operations.AddLast(ir.arena.New<Operation>(Instruction::Copy, q, std::initializer_list<Operand*>{x}));
    ir.Output(b2, 1, r);
    ir.Emit0(b2, Instruction::Branch, {}, StorageKind::None, ir.Label());
    b2->SetBranch(b1);
    ir.Return(b3);

    ir.Optimize();
    EXPECT_EQ(ir.Print(), "block 0 -> next 1\n  %0 = Load.Input 0\n"
                          "block 1 -> next 2, branch 3 (preds: 0, 2)\n  Store.Output 0, %0\n  %1 = Load.Input 1\n"
                          "  BranchIfTrue L0, %1\n"
                          "block 2 -> branch 1 (preds: 1)\n  Store.Output 1, %0\n  Branch L1\n"
                          "block 3 (preds: 1)\n  Return\n");
    EXPECT_EQ(ir.Verify(), "");
}

TEST(OptimizerLoopTest, APhiThatOnlyReadsItselfStays) {
    // Only a block that nothing but its own back edge enters has such a phi; its readers need it.
    OptIr ir;
    BasicBlock* b0 = ir.NewBlock();
    Operand* p = ir.Local();
    PhiNode* phi = ir.arena.New<PhiNode>(p);
    b0->Operations.AddLast(phi);
    phi->AddSource(b0, p);
    ir.Output(b0, 0, p);
    // PropagatePhi is called on its own, outside the loop. All sources of the phi are the same
    // operand, yet that operand is its own destination, so there is no other value to give to the
    // readers; the result must be false.
    EXPECT_FALSE(Optimizer::PropagatePhi(phi));
    // The two uses are the phi's read of itself and the store. Both must still be there, since the
    // rejected phi has to be left untouched.
    EXPECT_EQ(p->Uses().Count(), 2);
}

TEST(OptimizerLoopTest, DeadDefinitionsGoSideEffectsStay) {
    OptIr ir;
    BasicBlock* b0 = ir.NewBlock();
    BasicBlock* b1 = ir.NewBlock();
    b0->SetNext(b1);
    Operand* address = ir.Input(b0, 0);
    // An unread chain across both blocks, its head in the later block.
    Operand* a = ir.Input(b0, 1);
    // Both a and b have two readers, so neither can go until the operations in b1 have gone. The
    // address is also read by this Add, but it stays because the atomic, the call and the image
    // operation read it.
    Operand* b = ir.Emit(b0, Instruction::Add, {a, address});
    Operand* c = ir.Emit(b1, Instruction::ShiftLeft, {b, a});
    // Nothing reads this result, so it is the first to go. That leaves the shift without a reader,
    // then the Add, then the load of input 1: each removal makes the next one possible, back
    // across the block edge.
    ir.Emit(b1, Instruction::BitwiseOr, {c, b});
    // Results nobody reads, of operations that must happen.
    ir.Emit(b0, Instruction::AtomicAdd, {address, ir.Const(1)}, StorageKind::GlobalMemory);
    Operand* id = ir.Const(1);
    // The call and the image operation keep their destinations in the expected text although
    // nothing reads them. An unread result by itself is not a reason for removal; the operation
    // must also be free of side effects.
    ir.Emit(b1, Instruction::Call, {id, address});
    ir.Emit(b1, Instruction::ImageAtomic, {address});
    ir.Return(b1);

    ir.Optimize();
    EXPECT_EQ(ir.Print(), "block 0 -> next 1\n  %0 = Load.Input 0\n  %1 = AtomicAdd.GlobalMemory %0, 1\n"
                          "block 1 (preds: 0)\n  %2 = Call 1, %0\n  %3 = ImageAtomic %0\n  Return\n");
    EXPECT_EQ(ir.Verify(), "");
}

TEST(OptimizerLoopTest, ARedundantBranchGoesWithItsCondition) {
    // b0 branches to b3 on c, but falls through an empty block into one that jumps there anyway.
    OptIr ir;
    BasicBlock* b0 = ir.NewBlock();
    BasicBlock* b1 = ir.NewBlock();
    BasicBlock* b2 = ir.NewBlock();
    BasicBlock* b3 = ir.NewBlock();
    Operand* label = ir.Label();
    Operand* x = ir.Input(b0, 0);
    // The comparison feeds nothing but the branch. Once the branch is removed, it has no reader
    // and goes as dead code, while x survives through the store in b3.
    Operand* c = ir.Emit(b0, Instruction::CompareLess, {x, ir.Const(5)});
    ir.Emit0(b0, Instruction::BranchIfTrue, {c}, StorageKind::None, label);
    b0->SetNext(b1);
    b0->SetBranch(b3);
    // b1 holds no operations, so the search for where the fall-through path ends has to look
    // through it to the jump in b2.
    b1->SetNext(b2);
    ir.Emit0(b2, Instruction::Branch, {}, StorageKind::None, label);
    b2->SetBranch(b3);
    ir.Output(b3, 0, x);
    ir.Return(b3);

    ir.Optimize();
    // The edge must vanish at both ends: block 0 no longer lists a branch, and block 3 no longer
    // lists block 0 among its predecessors. Blocks 1 and 2 stay, since this rewrite removes the
    // branch and not the blocks.
    EXPECT_EQ(ir.Print(), "block 0 -> next 1\n  %0 = Load.Input 0\nblock 1 -> next 2 (preds: 0)\n"
                          "block 2 -> branch 3 (preds: 1)\n  Branch L0\nblock 3 (preds: 2)\n  Store.Output 0, %0\n"
                          "  Return\n");
    EXPECT_EQ(ir.Verify(), "");
}

TEST(OptimizerLoopTest, UnpacksOfAPackReadThePackedValues) {
    OptIr ir;
    BasicBlock* b = ir.NewBlock();
    Operand* lo = ir.Input(b, 0);
    Operand* hi = ir.Input(b, 1);
    Operand* packed = ir.Emit(b, Instruction::PackHalf2x16, {lo, hi});
    Operand* high = ir.Local();
    // The index picks the half: 1 stands for the second source of the pack, 0 for the first. The
    // unpacks are emitted in the order 1, 0 so that a match by position rather than by index would
    // exchange the two outputs.
    ir.EmitMulti(b, Instruction::UnpackHalf2x16, 1, {high}, {packed});
    Operand* low = ir.Local();
    ir.EmitMulti(b, Instruction::UnpackHalf2x16, 0, {low}, {packed});
    ir.Output(b, 0, high);
    ir.Output(b, 1, low);
    ir.Return(b);

    ir.Optimize();
    // With both unpacks reading the inputs directly, the pack has no reader left and goes as dead
    // code.
    EXPECT_EQ(ir.Print(), "block 0\n  %0 = Load.Input 0\n  %1 = Load.Input 1\n  Store.Output 0, %1\n"
                          "  Store.Output 1, %0\n  Return\n");
    EXPECT_EQ(ir.Verify(), "");
}

TEST(OptimizerLoopTest, APackWithOtherReadersStays) {
    OptIr ir;
    BasicBlock* b = ir.NewBlock();
    Operand* lo = ir.Input(b, 0);
    Operand* hi = ir.Input(b, 1);
    Operand* packed = ir.Emit(b, Instruction::PackHalf2x16, {lo, hi});
    Operand* high = ir.Local();
    ir.EmitMulti(b, Instruction::UnpackHalf2x16, 1, {high}, {packed});
    ir.Output(b, 0, high);
    // This store needs the packed word itself, so the pack must outlive the rewrite of its unpack.
    ir.Output(b, 1, packed);
    // An unpack of another value is left alone.
    Operand* other = ir.Local();
    ir.EmitMulti(b, Instruction::UnpackHalf2x16, 0, {other}, {lo});
    ir.Output(b, 2, other);
    ir.Return(b);

    // The result tells whether a reader was rewritten. The second call finds just the store, which
    // cannot be rewritten, and must say false; in a loop that runs until nothing changes, a
    // repeated true would keep it from settling.
    EXPECT_TRUE(Optimizer::PropagatePack(packed->DefiningNode()->AsOperation()));
    EXPECT_FALSE(Optimizer::PropagatePack(packed->DefiningNode()->AsOperation())) << "nothing left to rewrite";
    ir.Optimize();
    EXPECT_EQ(ir.Print(), "block 0\n  %0 = Load.Input 0\n  %1 = Load.Input 1\n  %2 = PackHalf2x16 %0, %1\n"
                          "  Store.Output 0, %1\n  Store.Output 1, %2\n  %3 = UnpackHalf2x16 %0\n"
                          "  Store.Output 2, %3\n  Return\n");
    EXPECT_EQ(ir.Verify(), "");
}

TEST(OptimizerLoopTest, QuadShuffleAndSwizzleBecomeDerivatives) {
    struct Case {
        const char* name;
        // The value XORed with the lane number to find the lane to read from. In a quad, 1 pairs
        // lanes 0-1 and 2-3, which are horizontal neighbours; 2 pairs 0-2 and 1-3, vertical
        // neighbours; 3 pairs the diagonals, which match neither derivative.
        int lane;
        int shuffleMask;
        int swizzleMask;
        // The swizzle mask has to agree with the lane: 0x99 goes with lane 1 and 0xA5 with lane 2.
        // The crossed pairs are listed as cases of their own and must stay as they are.
        bool swapSwizzleSources;
        bool otherValue;
        const char* result; // the instruction that the swizzle ends as
    };
    const Case cases[] = {
        {"lane 1 with 0x99 is ddx", 1, 0x1C03, 0x99, false, false, "Ddx"},
        {"lane 2 with 0xA5 is ddy", 2, 0x1C03, 0xA5, false, false, "Ddy"},
        {"lane 2 with 0x99", 2, 0x1C03, 0x99, false, false, nullptr},
        {"lane 1 with 0xA5", 1, 0x1C03, 0xA5, false, false, nullptr},
        {"lane 3", 3, 0x1C03, 0x99, false, false, nullptr},
        {"another shuffle mask", 1, 0x1C1F, 0x99, false, false, nullptr},
        {"swizzle sources exchanged", 1, 0x1C03, 0x99, true, false, nullptr},
        {"the swizzle adds another value", 1, 0x1C03, 0x99, false, true, nullptr},
    };
    for (const Case& c : cases) {
        OptIr ir;
        BasicBlock* b = ir.NewBlock();
        Operand* v = ir.Input(b, 0);
        Operand* result = ir.Local();
        Operand* valid = ir.Local();
        // ShuffleXor has two destinations, the shuffled value and a flag. Nothing reads the flag
        // here, so the whole shuffle can go once the swizzle has stopped reading the value.
        ir.EmitMulti(b, Instruction::ShuffleXor, 0, {result, valid}, {v, ir.Const(c.lane), ir.Const(c.shuffleMask)});
        // A derivative is the difference of one value between neighbouring lanes, so the swizzle
        // must add the same v that was shuffled. Another input in its place makes the pattern
        // something else.
        Operand* added = c.otherValue ? ir.Input(b, 1) : v;
        Operand* first = c.swapSwizzleSources ? added : result;
        Operand* second = c.swapSwizzleSources ? result : added;
        Operand* derivative = ir.Emit(b, Instruction::SwizzleAdd, {first, second, ir.Const(c.swizzleMask)});
        ir.Output(b, 0, derivative);
        ir.Return(b);

        // Optimize hands no stage to the loop, and the rewrite fires under that default, although
        // the kit's managers are built for compute. The test on shader stages below passes the
        // stage explicitly.
        ir.Optimize();
        if (c.result != nullptr) {
            EXPECT_EQ(ir.Print(), fmt::format("block 0\n  %0 = Load.Input 0\n  %1 = {} %0\n  Store.Output 0, %1\n"
                                              "  Return\n",
                                              c.result))
                << c.name;
        } else {
            EXPECT_EQ(derivative->DefiningNode()->AsOperation()->Inst, Instruction::SwizzleAdd) << c.name;
            // A node that still has an owner list is still linked into a block. This shows that a
            // rejected pattern keeps both of its operations, not just the swizzle.
            EXPECT_NE(result->DefiningNode()->OwnerList(), nullptr) << c.name << ": the shuffle stays";
        }
        EXPECT_EQ(ir.Verify(), "") << c.name;
    }
}

// Only fragment shaders have screen-space derivatives: elsewhere the shuffle and the swizzle add
// stay as they are, through the loop and through the whole pass.
TEST(OptimizerLoopTest, QuadIdiomBecomesADerivativeOnlyInFragmentShaders) {
    for (ShaderStage stage : {ShaderStage::Compute, ShaderStage::Vertex, ShaderStage::TessellationControl,
                              ShaderStage::TessellationEvaluation, ShaderStage::Geometry, ShaderStage::Fragment}) {
        // The stage reaches the loop by two routes, as a direct argument and through the transform
        // context, and each has to hold the rewrite back outside fragment shaders.
        for (bool wholePass : {false, true}) {
            OptIr ir;
            BasicBlock* b = ir.NewBlock();
            Operand* v = ir.Input(b, 0);
            Operand* result = ir.Local();
            Operand* valid = ir.Local();
            ir.EmitMulti(b, Instruction::ShuffleXor, 0, {result, valid}, {v, ir.Const(1), ir.Const(0x1C03)});
            Operand* derivative = ir.Emit(b, Instruction::SwizzleAdd, {result, v, ir.Const(0x99)});
            ir.Output(b, 0, derivative);
            ir.Return(b);
            if (wholePass) {
                ir.RunPass(stage);
            } else {
                Optimizer::RunOptimizationPasses(ir.arena, ir.blocks, ir.resourceManager, stage);
            }
            std::string label = ToString(stage) + (wholePass ? " (whole pass)" : " (loop)");
            if (stage == ShaderStage::Fragment) {
                EXPECT_EQ(ir.Print(), "block 0\n  %0 = Load.Input 0\n  %1 = Ddx %0\n  Store.Output 0, %1\n  Return\n")
                    << label;
            } else {
                // Both operations come back with their sources unchanged. The printer shows the
                // shuffle mask in hexadecimal but the swizzle mask in decimal, and 0x99 is 9 * 16
                // + 9 = 153.
                EXPECT_EQ(ir.Print(), "block 0\n  %0 = Load.Input 0\n  %1, %2 = ShuffleXor %0, 1, 0x1c03\n"
                                      "  %3 = SwizzleAdd %1, %0, 153\n  Store.Output 0, %3\n  Return\n")
                    << label;
            }
            EXPECT_EQ(ir.Verify(), "") << label;
        }
    }
}

TEST(OptimizerLoopTest, AShuffleWithAReadFlagStaysAfterTheRewrite) {
    OptIr ir;
    BasicBlock* b = ir.NewBlock();
    Operand* v = ir.Input(b, 0);
    Operand* result = ir.Local();
    Operand* valid = ir.Local();
    ir.EmitMulti(b, Instruction::ShuffleXor, 0, {result, valid}, {v, ir.Const(2), ir.Const(0x1C03)});
    Operand* derivative = ir.Emit(b, Instruction::SwizzleAdd, {result, v, ir.Const(0xA5)});
    ir.Output(b, 0, derivative);
    // Reading the flag keeps the shuffle alive. The swizzle still becomes Ddy of v, so the
    // shuffled value %1 ends without a reader while %2 is stored: an operation may be removed only
    // when none of its destinations is read.
    ir.Output(b, 1, valid);
    ir.Return(b);
    ir.Optimize();
    EXPECT_EQ(ir.Print(), "block 0\n  %0 = Load.Input 0\n  %1, %2 = ShuffleXor %0, 2, 0x1c03\n  %3 = Ddy %0\n"
                          "  Store.Output 0, %3\n  Store.Output 1, %2\n  Return\n");
    EXPECT_EQ(ir.Verify(), "");
}

// (first * second) * (one / w2): the shape of a perspective-corrected fragment input.
struct WShape {
    const char* name;
    bool inputFirst;     // x first in the inner product
    bool sameW;          // one w load for both
    int wComponent;      // the component of the FragmentCoord loads
    float one;           // the dividend
    bool inputIsLoad;    // x is an input load
};

// Builds the shape in one block and returns the final product's operand.
Operand* BuildWShape(OptIr& ir, BasicBlock* b, const WShape& s) {
    // When x is not to be a load, it is the sum of two inputs. The product then has the same form
    // but a first factor that the match must refuse.
    Operand* x = s.inputIsLoad ? ir.Input(b, 4) : ir.Emit(b, Instruction::Add, {ir.Input(b, 4), ir.Input(b, 5)});
    Operand* w1 = ir.InputVar(b, IoVariable::FragmentCoord, s.wComponent);
    // Two loads of the same component yield two different operands with equal values, so comparing
    // operands alone would not recognise the second form.
    Operand* w2 = s.sameW ? w1 : ir.InputVar(b, IoVariable::FragmentCoord, s.wComponent);
    Operand* product = s.inputFirst ? ir.Emit(b, Instruction::Multiply | Instruction::FP32, {x, w1})
                                    : ir.Emit(b, Instruction::Multiply | Instruction::FP32, {w1, x});
    // The product cancels because x * w * (1 / w) = x. With a dividend of 2 the result would be 2
    // * x, so the constant must be exactly 1.
    Operand* reciprocal = ir.Emit(b, Instruction::Divide | Instruction::FP32, {ir.ConstF(s.one), w2});
    return ir.Emit(b, Instruction::Multiply | Instruction::FP32, {product, reciprocal});
}

TEST(OptimizerPassTest, FragmentWMultiplyIsCancelledOnlyInItsOneShape) {
    const WShape cases[] = {
        {"input times w, times one over w", true, true, 3, 1.0f, true},
        {"two loads of w", true, false, 3, 1.0f, true},
        {"w first", false, true, 3, 1.0f, true},
        {"z instead of w", true, true, 2, 1.0f, true},
        {"two over w", true, true, 3, 2.0f, true},
        {"not an input", true, true, 3, 1.0f, false},
    };
    for (const WShape& s : cases) {
        for (ShaderStage stage : {ShaderStage::Fragment, ShaderStage::Vertex}) {
            OptIr ir;
            BasicBlock* b = ir.NewBlock();
            Operand* value = BuildWShape(ir, b, s);
            ir.Output(b, 0, value);
            ir.Return(b);
            // The text is taken before the pass because in the rejected cases the whole pass, with
            // all its loops, must change nothing at all.
            std::string before = ir.Print();

            ir.RunPass(stage);
            // sameW is absent on purpose: one load or two, both forms cancel. The z case would
            // cancel in algebra as well, but the match is limited to component 3, and likewise to
            // x as the first factor.
            bool cancelled = stage == ShaderStage::Fragment && s.wComponent == 3 && s.inputFirst && s.one == 1.0f &&
                             s.inputIsLoad;
            std::string label = std::string(s.name) + (stage == ShaderStage::Fragment ? " (fragment)" : " (vertex)");
            if (cancelled) {
                // Replacing the final product by x leaves the w loads, the inner product and the
                // division unread, and the dead-code removal then clears all of them.
                EXPECT_EQ(ir.Print(), "block 0\n  %0 = Load.Input 4\n  Store.Output 0, %0\n  Return\n") << label;
            } else {
                EXPECT_EQ(ir.Print(), before) << label;
            }
            EXPECT_EQ(ir.Verify(), "") << label;
        }
    }
}

TEST(OptimizerPassTest, WMultiplyBlockFormLeavesTheCopyForTheLoop) {
    OptIr ir;
    BasicBlock* b = ir.NewBlock();
    Operand* value = BuildWShape(ir, b, {"", true, true, 3, 1.0f, true});
    ir.Output(b, 0, value);
    ir.Return(b);
    Optimizer::EliminateMultiplyByFragmentCoordW(b);
    // Called on a single block, the rewrite stops at turning the final multiply into a copy of the
    // input. Its destination is still the operand that the store reads, so the IR is valid in
    // between, before a loop has propagated the copy.
    EXPECT_EQ(value->DefiningNode()->AsOperation()->Inst, Instruction::Copy);
    EXPECT_EQ(ir.Verify(), "");
}

TEST(OptimizerPassTest, AsksAboutFloat64OnceAndRunsBothLoops) {
    for (bool supported : {true, false}) {
        OptIr ir;
        ir.accessor.SupportsFloat64 = supported;
        BasicBlock* b0 = ir.NewBlock();
        BasicBlock* b1 = ir.NewBlock();
        BasicBlock* b2 = ir.NewBlock();
        b0->SetNext(b1);
        b1->SetNext(b2);
        Operand* x = ir.Input(b0, 0);
        Operand* y = ir.Emit(b1, Instruction::Copy, {x});
        ir.Output(b2, 0, y);
        ir.Return(b2);
        ir.RunPass(ShaderStage::Compute);
        // The answer is asked for once per run, whatever it is and although this function holds no
        // 64-bit operation. Each iteration makes a new OptIr, so the count starts at zero.
        EXPECT_EQ(ir.accessor.Float64Questions, 1) << supported;
        EXPECT_EQ(ir.Print(), "block 0 -> next 1\n  %0 = Load.Input 0\nblock 1 -> next 2 (preds: 0)\n"
                              "block 2 (preds: 1)\n  Store.Output 0, %0\n  Return\n")
            << supported;
    }
}

TEST(OptimizerPassTest, GlobalMemoryIsMatchedOnFoldedConstantBufferWords) {
    // The base address comes from constant-buffer loads with constant indices: only after the
    // first loop has folded them into constant-buffer words can the global load be traced to a
    // storage buffer, and the last loop clears away the address arithmetic that it leaves.
    OptIr ir;
    BasicBlock* b = ir.NewBlock();
    // The binding is asked from the resource manager rather than written as a number, because the
    // passes have to recognise it as constant buffer 0.
    Operand* binding = ir.Const(ir.resourceManager.GetConstantBufferBinding(0));
    // The last two sources are the vector and the component: 2 * 4 + 0 = word 8 here and 2 * 4 + 1
    // = word 9 below. Together they hold the low and high halves of a 64-bit base address.
    Operand* low = ir.Emit(b, Instruction::Load, {binding, ir.Const(0), ir.Const(2), ir.Const(0)},
                           StorageKind::ConstantBuffer);
    Operand* high = ir.Emit(b, Instruction::Load, {binding, ir.Const(0), ir.Const(2), ir.Const(1)},
                            StorageKind::ConstantBuffer);
    Operand* address = ir.Emit(b, Instruction::Add, {low, ir.Const(16)});
    Operand* value = ir.Emit(b, Instruction::Load, {address, high}, StorageKind::GlobalMemory);
    ir.Output(b, 0, value);
    ir.Return(b);

    ir.RunPass(ShaderStage::Compute);
    // The byte offset 16 of the address becomes the word index 16 / 4 = 4 in the storage buffer
    // load. Neither constant-buffer load remains, since the new load does not need the address.
    EXPECT_EQ(ir.Print(), "block 0\n  %0 = Load.StorageBuffer 2, 0, 4\n  Store.Output 0, %0\n  Return\n");
    EXPECT_EQ(ir.Verify(), "");
}

TEST(OptimizerPassTest, DoublesBecomeFloatsBeforeTheLastLoop) {
    // Without 64-bit floats the conversions turn into copies, which the last loop propagates.
    for (bool supported : {true, false}) {
        OptIr ir;
        ir.accessor.SupportsFloat64 = supported;
        BasicBlock* b = ir.NewBlock();
        Operand* x = ir.Input(b, 0);
        // Without 64-bit support, this conversion and the one back become copies and the FP64 Add
        // becomes an FP32 Add. Once the copies are propagated, the Add reads the input twice and
        // the store reads the Add.
        Operand* wide = ir.Emit(b, Instruction::ConvertFP32ToFP64, {x});
        Operand* sum = ir.Emit(b, Instruction::Add | Instruction::FP64, {wide, wide});
        Operand* narrow = ir.Emit(b, Instruction::ConvertFP64ToFP32, {sum});
        ir.Output(b, 0, narrow);
        ir.Return(b);
        std::string before = ir.Print();
        ir.RunPass(ShaderStage::Compute);
        if (supported) {
            EXPECT_EQ(ir.Print(), before);
        } else {
            EXPECT_EQ(ir.Print(), "block 0\n  %0 = Load.Input 0\n  %1 = Add.FP32 %0, %0\n  Store.Output 0, %1\n"
                                  "  Return\n");
        }
        EXPECT_EQ(ir.Verify(), "") << supported;
    }
}

TEST(OptimizerPassTest, BindlessArraysFollowTheHostApi) {
    // A handle read from constant buffer 2 at a variable index, in the shape that both hosts'
    // array passes accept: OpenGL makes it an element of a 4-texture array, Vulkan (any host
    // value but 0) of 32.
    for (Tr::HostApi host : {Tr::HostApi::OpenGL, Tr::HostApi::Vulkan, static_cast<Tr::HostApi>(7)}) {
        OptIr ir;
        BasicBlock* b = ir.NewBlock();
        Operand* base = ir.Input(b, 0);
        // With base = 0 the byte offset 0x48 = 72 gives word 72 >> 2 = 18 and vector 18 >> 2 = 4.
        // Both shifts are emitted separately because the passes match this chain of operations.
        Operand* sum = ir.Emit(b, Instruction::Add, {base, ir.Const(0x48)});
        Operand* words = ir.Emit(b, Instruction::ShiftRightU32, {sum, ir.Const(2)});
        Operand* vector = ir.Emit(b, Instruction::ShiftRightU32, {words, ir.Const(2)});
        Operand* component = ir.Input(b, 1);
        Operand* binding = ir.Const(ir.resourceManager.GetConstantBufferBinding(2));
        Operand* handle = ir.Emit(b, Instruction::Load, {binding, ir.Const(0), vector, component},
                                  StorageKind::ConstantBuffer);
        Operand* coordinate = ir.Input(b, 2);
        Operand* texel = ir.Local();
        Operand* const dests[] = {texel};
        Operand* const sources[] = {handle, coordinate};
        // The pointer is kept because the pass changes the texture operation in place; its flags
        // are read again after the run.
        auto* sample = ir.arena.New<IR::TextureOperation>(
            Instruction::TextureSample, Graphics::Shader::SamplerType::Texture2D, Graphics::Shader::TextureFormat::Unknown,
            IR::TextureFlags::Bindless, Graphics::Shader::SetBindingPair{0, 0}, 0, Operation::Operands(dests),
            Operation::Operands(sources));
        b->Operations.AddLast(sample);
        ir.Output(b, 0, texel);
        ir.Return(b);

        ir.RunPass(ShaderStage::Fragment, host);
        std::string label = Tr::ToString(host);
        // The bindless flag has to be cleared, because the operation now names an element of a
        // declared texture array instead of a handle.
        EXPECT_EQ(sample->Flags, IR::TextureFlags::None) << label;
        std::vector<Graphics::Shader::TextureDescriptor> textures = ir.resourceManager.GetTextureDescriptors();
        // The whole array must be one descriptor, not one for each element. The assertion stops
        // the test here if there is none, before textures[0] is read.
        ASSERT_EQ(textures.size(), 1u) << label;
        EXPECT_EQ(textures[0].CbufSlot, 2) << label;
        EXPECT_EQ(textures[0].ArrayLength, host == Tr::HostApi::OpenGL ? 4 : 32) << label;
        EXPECT_EQ(ir.Verify(), "") << label;
    }
}

TEST(OptimizerPassTest, ContextWithoutItsManagersFails) {
    OptIr ir;
    BasicBlock* b = ir.NewBlock();
    ir.Return(b);
    // The second argument, the helper function manager, is the null that matters. RunPass in the
    // kit passes the fourth as null too and works, so that one is not the cause of the exception.
    Tr::TransformContext context(ir.arena, nullptr, ir.blocks, nullptr, &ir.resourceManager, &ir.accessor,
                                 ir.usedFeatures, Tr::HostApi::Vulkan, Tr::TargetLanguage::Spirv, ShaderStage::Compute);
    EXPECT_THROW(Optimizer::RunPass(context), ArgumentException);
}

// One sweep of the optimiser as text: constants fold through copies, an identity becomes a copy
// that its readers see through, dead definitions go; a branch whose fall-through does work stays.
TEST(OptimizerPassTest, TheSweepFoldsPropagatesAndDropsWhatIsDead) {
    // %0 = 2 + 3 = 5 passes through the copy, and 5 * 4 = 20 is stored. %4 adds zero, so the
    // branch and the store in block 1 read the load itself. Block 1 holds a store, so the branch
    // around it decides something and must stay.
    ExpectPassText(R"(
        block 0 -> next 1, branch 2
          %0 = Add 2, 3
          %1 = Copy %0
          %2 = Multiply %1, 4
          %3 = Load.LocalMemory 0
          %4 = Add %3, 0
          %5 = ShiftLeft %3, 3
          Store.LocalMemory 1, %2
          BranchIfTrue L0, %4
        block 1 -> next 2 (preds: 0)
          Store.LocalMemory 2, %4
        block 2 (preds: 0, 1)
          Return
    )",
                   R"(
        block 0 -> next 1, branch 2
          %0 = Load.LocalMemory 0
          Store.LocalMemory 1, 20
          BranchIfTrue L0, %0
        block 1 -> next 2 (preds: 0)
          Store.LocalMemory 2, %0
        block 2 (preds: 0, 1)
          Return
    )",
                   [](Arena& arena, std::vector<BasicBlock*>& blocks) {
                       // This OptIr only lends its resource manager; the IR being optimised lives
                       // in the arena and the blocks handed to the lambda.
                       OptIr ir;
                       Optimizer::RunOptimizationPasses(arena, blocks, ir.resourceManager);
                   });
}

// Checks after chosen passes only: the broken IR is first seen after the first chosen pass; a dump
// after a pass prints the IR under a heading that names the pass, before the check fails.
// output 0 = input 4, and a reader of the input that is in no block: the use set of the input
// names a node outside the function, which the IR check finds.
void BuildBrokenIr(OptIr& ir) {
    BasicBlock* b = ir.NewBlock();
    Operand* x = ir.Input(b, 4);
    ir.Output(b, 0, x);
    ir.Return(b);
    // Constructing the operation is enough to enter it in the use set of x. As it is in no block,
    // the passes do not come across it and cannot remove it, so the fault lasts through the whole
    // run.
    ir.arena.New<Operation>(Instruction::Negate, ir.Local(), std::initializer_list<Operand*>{x});
}

TEST(OptimizerPassTest, HooksCheckAndDumpAfterTheNamedPasses) {
    struct Case {
        std::vector<std::string> verify;
        std::vector<std::string> dump;
        const char* failure; // null: none
        const char* heading; // null: no dump
    };
    // The second case names two passes but expects one failure, because the first failing check
    // ends the run. The third dumps without checking, so the broken IR raises nothing. The last
    // does both, and finding its heading in the output shows that the dump comes before the
    // exception.
    const Case cases[] = {
        {{"GlobalToStorage"}, {}, "IR check after GlobalToStorage: fun4: ", nullptr},
        {{"SecondOptimizationSweep", "DoubleToFloat"}, {}, "IR check after SecondOptimizationSweep: fun4: ", nullptr},
        {{}, {"OptimizationSweep"}, nullptr, "// IR after OptimizationSweep: fun4\n"},
        {{"XmadOptimizer"}, {"XmadOptimizer"}, "IR check after XmadOptimizer: fun4: ",
         "// IR after XmadOptimizer: fun4\n"},
    };
    for (const Case& c : cases) {
        OptIr ir;
        BuildBrokenIr(ir);
        std::ostringstream dumped;
        Tr::PassHooks hooks;
        hooks.VerifyAfter = c.verify;
        hooks.DumpAfter = c.dump;
        hooks.DumpTo = &dumped;
        std::string failure;
        try {
            // The leading false leaves the check after every pass switched off, so that the hooks
            // alone decide where to look. They are passed by pointer and must live until the run
            // has ended.
            ir.RunPass(ShaderStage::Compute, Tr::HostApi::Vulkan, Tr::IrCheck{false, "fun4", nullptr, &hooks});
        } catch (const InvalidOperationException& e) {
            failure = e.what();
        }
        if (c.failure == nullptr) {
            EXPECT_EQ(failure, "");
        } else {
            // Only the beginning is compared: the pass and the function name are what this test is
            // about, not the wording of the verifier's finding.
            EXPECT_EQ(failure.substr(0, std::string(c.failure).size()), c.failure);
        }
        if (c.heading == nullptr) {
            EXPECT_EQ(dumped.str(), "");
        } else {
            EXPECT_EQ(dumped.str().substr(0, std::string(c.heading).size()), c.heading);
            EXPECT_NE(dumped.str().find("Return"), std::string::npos) << dumped.str();
        }
    }
}

TEST(OptimizerPassTest, CheckedRunFailsAtTheFirstPassThatLeavesBrokenIr) {
    for (bool checked : {false, true}) {
        OptIr ir;
        BuildBrokenIr(ir);
        if (!checked) {
            // Without a check, the same broken function goes through all passes unnoticed, so the
            // exception below comes from the check and not from a pass that stumbles over the IR.
            EXPECT_NO_THROW(ir.RunPass(ShaderStage::Compute));
            continue;
        }
        try {
            ir.RunPass(ShaderStage::Compute, Tr::HostApi::Vulkan, Tr::IrCheck{true, "fun4"});
            ADD_FAILURE() << "no failure";
        } catch (const InvalidOperationException& failure) {
            std::string message = failure.what();
            // The first line alone is compared. If the message has no line break, find returns
            // npos and substr yields the whole text.
            EXPECT_EQ(message.substr(0, message.find('\n')),
                      "IR check after XmadOptimizer: fun4: a local's uses name a node outside the function");
        }
    }
}

// Random integer functions, renamed into SSA and optimised, behave as before: same stores, same
// end, on several inputs; the IR stays sound and the loop leaves nothing that it would still
// change.
TEST(OptimizerPropertyTest, RandomFunctionsKeepTheirMeaning) {
    int copies = 0;
    int phis = 0;
    for (uint64_t seed = 0; seed < 1000; seed++) {
        OptIr ir;
        Tr::EmitterContext c(ir.arena);
        // The sizes vary with the seed: 2 to 17 blocks, 1 to 7 operations and 2 to 6 registers.
        // Seed 23 gives 9, 3 and 5. As 16, 7 and 5 share no factor, a combination repeats after
        // 560 seeds.
        TestKit::EmitRandomFunction(c, seed, {.Blocks = 2 + static_cast<int>(seed % 16),
                                                  .OpsPerBlock = 1 + static_cast<int>(seed % 7),
                                                  .Registers = 2 + static_cast<int>(seed % 5)});
        // The order matters: the dominance frontiers are derived from the dominators, and the
        // renaming needs the frontiers to know where phis belong.
        Tr::ControlFlowGraph cfg = Tr::ControlFlowGraph::Create(ir.arena, c.GetOperations());
        Tr::Dominance::FindDominators(cfg);
        Tr::Dominance::FindDominanceFrontiers(cfg.Blocks);
        Tr::Ssa::Rename(ir.arena, cfg.Blocks);
        // Optimize, RunPass, Verify and Print all work on ir.blocks, so the blocks of the graph
        // have to be put there first.
        ir.blocks = cfg.Blocks;

        TestKit::IrProgram program{{ir.blocks}};
        std::vector<TestKit::IrRunResult> before;
        // The reference results must be taken before the optimiser edits the blocks. The same
        // program object is run again afterwards on the same four input seeds.
        for (uint64_t input = 0; input < 4; input++) before.push_back(TestKit::RunIr(program, {.Seed = input}));
        for (BasicBlock* block : ir.blocks) {
            for (INode* node : block->Operations) {
                phis += node->IsPhi() ? 1 : 0;
                // Copies and phis are counted before the optimisation, because none of the copies
                // may be left after it. The phi test comes first since AsOperation is meant for
                // the other kind of node.
                copies += !node->IsPhi() && node->AsOperation()->Inst == Instruction::Copy ? 1 : 0;
            }
        }

        // Even seeds go through the loop alone, odd seeds through the whole pass, so both entry
        // points face random control flow.
        if (seed % 2 == 0) {
            ir.Optimize();
        } else {
            // The IR is checked after each pass of the optimiser as well.
            ir.RunPass(ShaderStage::Compute, Tr::HostApi::Vulkan, Tr::IrCheck{true, "fun0"});
        }

        ASSERT_EQ(ir.Verify(), "") << "seed " << seed << "\n" << ir.Print();
        for (uint64_t input = 0; input < 4; input++) {
            TestKit::IrRunResult after = TestKit::RunIr(program, {.Seed = input});
            ASSERT_EQ(before[input], after) << "seed " << seed << ", input " << input << "\n" << ir.Print();
        }
        for (BasicBlock* block : ir.blocks) {
            for (INode* node : block->Operations) {
                // These checks ask for a true fixed point. A definition without side effects whose
                // local nobody reads, a phi whose sources are all one operand, or a copy would
                // each be work for one more sweep.
                ASSERT_FALSE(!Optimizer::HasSideEffects(node) && Optimizer::DestIsLocalVar(node) &&
                             Optimizer::DestHasNoUses(node))
                    << "seed " << seed << ": an unused definition is left\n" << ir.Print();
                if (node->IsPhi()) {
                    ASSERT_FALSE(Tr::Optimizations::Utils::AreAllSourcesTheSameOperand(node)) << "seed " << seed;
                } else {
                    ASSERT_NE(node->AsOperation()->Inst, Instruction::Copy) << "seed " << seed;
                }
            }
        }
    }
    // The property would hold trivially if the generator made no phis or copies. The totals over
    // all seeds make sure that the rewrites under test had something to do.
    EXPECT_GT(phis, 100) << "the random functions should exercise phis";
    EXPECT_GT(copies, 1000) << "and copies";
}

} // namespace
} // namespace Kestrov::OptTest
