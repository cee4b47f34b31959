/*
 * Calls each builder of an EmitterContext and compares what it appended with what the tables here
 * expect. Builders that append one plain value operation sit in a table of lambdas, and one loop
 * checks instruction, sources, result and use links for the whole table. Builders that append
 * several operations, or take bindings, labels or descriptors, are checked through printed text
 * instead, because the printer shows operand order, storage kind and index in one string. The last
 * tests read texture descriptors field by field and cover the labels a context keeps per block
 * address.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "IrTestUtil.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "Shader/IntermediateRepresentation/TextureOperation.h"

namespace Kestrov::IrTest {
namespace {

using namespace Graphics::Shader::IntermediateRepresentation;
using Graphics::Shader::SamplerType;
using Graphics::Shader::SetBindingPair;
using Graphics::Shader::TextureFormat;
using Tr::EmitterContext;

// One row of the table: the builder to call and the operation it must append. The name is only
// there to identify the row in a failure message.
struct BuilderCase {
    const char* name;
    // Takes four operands whatever the builder needs, so that one loop can drive builders of one
    // to four parameters. Each lambda ignores the operands beyond its own count.
    std::function<Operand*(EmitterContext&, Operand*, Operand*, Operand*, Operand*)> build;
    // The complete expected value, type flag included. FPAdd called with FP32 must give Add |
    // FP32, while IAdd must give Add with no flag.
    Instruction instruction;
    // How many of the four operands, counted from the first, must come back as sources in that
    // order.
    int sources;
};

// The B macros are for builders that take operands only. Stringizing Name gives the row its label,
// so label and called method can't drift apart. A builder such as FPCosine, which is given no type
// argument, also uses B1 and carries its FP32 flag inside Inst.
#define B1(Name, Inst) {#Name, [](EmitterContext& c, Operand* a, Operand*, Operand*, Operand*) { return c.Name(a); }, Inst, 1}
#define B2(Name, Inst) {#Name, [](EmitterContext& c, Operand* a, Operand* b, Operand*, Operand*) { return c.Name(a, b); }, Inst, 2}
#define B3(Name, Inst) {#Name, [](EmitterContext& c, Operand* a, Operand* b, Operand* d, Operand*) { return c.Name(a, b, d); }, Inst, 3}
// The F macros are for builders with a trailing type argument. T is used twice, once as that
// argument and once in the expected instruction, so a builder that drops or changes the type fails
// the comparison.
#define F1(Name, Inst, T) {#Name, [](EmitterContext& c, Operand* a, Operand*, Operand*, Operand*) { return c.Name(a, T); }, Inst | T, 1}
#define F2(Name, Inst, T) {#Name, [](EmitterContext& c, Operand* a, Operand* b, Operand*, Operand*) { return c.Name(a, b, T); }, Inst | T, 2}

using I = Instruction;
// Short names for the two type flags, used as table arguments and inside the lambdas below. Being
// namespace-scope constants, they need no lambda capture.
constexpr I FP32 = I::FP32;
constexpr I FP64 = I::FP64;

// Every value builder that appends one operation whose sources are its parameters.
const BuilderCase kValueBuilders[] = {
    B1(IAbsolute, I::Absolute), B2(IAdd, I::Add), B2(ISubtract, I::Subtract), B2(IMultiply, I::Multiply),
    B1(INegate, I::Negate), B2(MultiplyHighS32, I::MultiplyHighS32), B2(MultiplyHighU32, I::MultiplyHighU32),
    B2(IMaximumS32, I::Maximum), B2(IMaximumU32, I::MaximumU32), B2(IMinimumS32, I::Minimum),
    B2(IMinimumU32, I::MinimumU32), B3(IClampS32, I::Clamp), B3(IClampU32, I::ClampU32), B1(BitCount, I::BitCount),
    B3(BitfieldExtractS32, I::BitfieldExtractS32), B3(BitfieldExtractU32, I::BitfieldExtractU32),
    {"BitfieldInsert", [](EmitterContext& c, Operand* a, Operand* b, Operand* d, Operand* e) { return c.BitfieldInsert(a, b, d, e); },
     I::BitfieldInsert, 4},
    B1(BitfieldReverse, I::BitfieldReverse), B2(BitwiseAnd, I::BitwiseAnd), B2(BitwiseExclusiveOr, I::BitwiseExclusiveOr),
    B1(BitwiseNot, I::BitwiseNot), B2(BitwiseOr, I::BitwiseOr), B1(FindLSB, I::FindLSB), B1(FindMSBS32, I::FindMSBS32),
    B1(FindMSBU32, I::FindMSBU32), B2(ShiftLeft, I::ShiftLeft), B2(ShiftRightS32, I::ShiftRightS32),
    B2(ShiftRightU32, I::ShiftRightU32), B3(ConditionalSelect, I::ConditionalSelect), B1(Copy, I::Copy),
    B2(ICompareEqual, I::CompareEqual), B2(ICompareNotEqual, I::CompareNotEqual), B2(ICompareGreater, I::CompareGreater),
    B2(ICompareGreaterOrEqual, I::CompareGreaterOrEqual), B2(ICompareLess, I::CompareLess),
    B2(ICompareGreaterUnsigned, I::CompareGreaterU32), B2(ICompareGreaterOrEqualUnsigned, I::CompareGreaterOrEqualU32),
    B2(ICompareLessUnsigned, I::CompareLessU32), B2(ICompareLessOrEqualUnsigned, I::CompareLessOrEqualU32),
    F1(FPAbsolute, I::Absolute, FP64), F2(FPAdd, I::Add, FP32), F2(FPSubtract, I::Subtract, FP64),
    F2(FPMultiply, I::Multiply, FP32), F2(FPDivide, I::Divide, FP32), F2(FPModulo, I::Modulo, FP64),
    {"FPFusedMultiplyAdd", [](EmitterContext& c, Operand* a, Operand* b, Operand* d, Operand*) { return c.FPFusedMultiplyAdd(a, b, d, FP32); },
     I::FusedMultiplyAdd | FP32, 3},
    F2(FPMaximum, I::Maximum, FP32), F2(FPMinimum, I::Minimum, FP64), F1(FPNegate, I::Negate, FP32),
    F1(FPCeiling, I::Ceiling, FP32), F1(FPFloor, I::Floor, FP64), F1(FPRound, I::Round, FP32),
    F1(FPTruncate, I::Truncate, FP32), F1(FPReciprocalSquareRoot, I::ReciprocalSquareRoot, FP32),
    F2(FPCompareEqual, I::CompareEqual, FP64), F2(FPCompareLess, I::CompareLess, FP32), F1(IsNan, I::IsNan, FP32),
    B1(FPCosine, I::Cosine | FP32), B1(FPSine, I::Sine | FP32), B1(FPExponentB2, I::ExponentB2 | FP32),
    B1(FPLogarithmB2, I::LogarithmB2 | FP32), B1(FPSquareRoot, I::SquareRoot | FP32),
    B1(FP32ConvertToFP64, I::ConvertFP32ToFP64), B1(FP64ConvertToFP32, I::ConvertFP64ToFP32),
    B1(FP32ConvertToS32, I::ConvertFP32ToS32), B1(FP32ConvertToU32, I::ConvertFP32ToU32),
    B1(FP64ConvertToS32, I::ConvertFP64ToS32), B1(FP64ConvertToU32, I::ConvertFP64ToU32),
    B1(IConvertS32ToFP32, I::ConvertS32ToFP32), B1(IConvertS32ToFP64, I::ConvertS32ToFP64),
    B1(IConvertU32ToFP32, I::ConvertU32ToFP32), B1(IConvertU32ToFP64, I::ConvertU32ToFP64),
    B2(PackDouble2x32, I::PackDouble2x32), B2(PackHalf2x16, I::PackHalf2x16), B1(VoteAll, I::VoteAll),
    B1(VoteAllEqual, I::VoteAllEqual), B1(VoteAny, I::VoteAny), B2(Shuffle, I::Shuffle),
};

// Runs each row against a new context, so the row's operation is the only one in the list and sits
// at index 0.
TEST(BuilderTest, ValueBuildersAppendOneOperationWithTheirParametersAsSources) {
    for (const BuilderCase& c : kValueBuilders) {
        Arena arena;
        EmitterContext context(arena);
        // Four different operands of three types, so that swapped, repeated or missing sources
        // show up as a mismatch. The first is a local because the use check at the end of the loop
        // needs one: constants get no use links.
        Operand* params[] = {context.LocalVariable(), context.LocalVariable(), context.Constant(7),
                             context.Register(R(3))};
        Operand* result = c.build(context, params[0], params[1], params[2], params[3]);
        // Fatal rather than an expectation, because the next line indexes the list and would read
        // past its end if the builder had appended nothing.
        ASSERT_EQ(context.OperationsCount(), 1) << c.name;
        Operation* op = context.GetOperations()[0];
        EXPECT_EQ(op->Inst, c.instruction) << c.name;
        EXPECT_EQ(op->StorageKind, StorageKind::None) << c.name;
        EXPECT_EQ(op->Index, 0) << c.name;
        // Builds the expected list from the first c.sources parameters. For a B2 row this is
        // params[0] and params[1], so an extra source fails just as a missing one does.
        EXPECT_EQ(op->Sources(), std::vector<Operand*>(params, params + c.sources)) << c.name;
        ASSERT_EQ(op->DestsCount(), 1) << c.name;
        EXPECT_EQ(op->Dest(), result) << c.name;
        EXPECT_EQ(result->Type, OperandType::LocalVariable) << c.name;
        // The link runs both ways: the operation names the returned operand as its destination,
        // and the operand names the operation as its definition. Passes that walk from a value to
        // its producer depend on the second half.
        EXPECT_EQ(result->DefiningNode(), op) << c.name;
        EXPECT_TRUE(params[0]->Uses().Contains(op)) << c.name;
    }
}

// Golden text of a context's operation list.
std::string Ops(const EmitterContext& context) { return PrintOperations(context.GetOperations()); }

// Compares printed text for builders that the one-operation table can't describe. Each lambda
// receives two locals that already print as %0 and %1, so the first new value in a case prints as
// %2.
TEST(BuilderTest, OperationsWithConstantsAndSpecialForms) {
    // Shared by all cases. Only the contexts are created anew, so operations don't carry over from
    // one case to the next although the memory does.
    Arena arena;
    struct Case {
        const char* name;
        std::function<void(EmitterContext&, Operand*, Operand*)> build;
        const char* expected;
    };
    // A 64-bit constant is built from two 32-bit words, low word first. The double 1.0 is
    // 0x3ff0000000000000, hence PackDouble2x32 0, 0x3ff00000, and -2.5 is 0xc004000000000000,
    // hence 0, 0xc0040000. Saturating an FP64 value therefore takes two packs before the clamp,
    // where FP32 needs only the clamp with immediate bounds.
    const Case cases[] = {
        {"FPSaturate FP32", [](EmitterContext& c, Operand* a, Operand*) { c.FPSaturate(a, FP32); },
         "%2 = Clamp.FP32 %0, 0, 0x3f800000\n"},
        {"FPSaturate FP64", [](EmitterContext& c, Operand* a, Operand*) { c.FPSaturate(a, FP64); },
         "%2 = PackDouble2x32 0, 0\n%3 = PackDouble2x32 0, 0x3ff00000\n%4 = Clamp.FP64 %0, %2, %3\n"},
        {"PackDouble2x32 value", [](EmitterContext& c, Operand*, Operand*) { c.PackDouble2x32(-2.5); },
         "%2 = PackDouble2x32 0, 0xc0040000\n"},
        {"Unpack", [](EmitterContext& c, Operand* a, Operand*) { c.UnpackDouble2x32(a, 1); c.UnpackHalf2x16(a, 0); },
         "%2 = UnpackDouble2x32[1] %0\n%3 = UnpackHalf2x16 %0\n"},
        {"Ballot and swizzle", [](EmitterContext& c, Operand* a, Operand* b) { c.Ballot(a, 2); c.FPSwizzleAdd(a, b, 0x1b); },
         "%2 = Ballot[2] %0\n%3 = SwizzleAdd %0, %1, 27\n"},
        {"three-operand shuffles", [](EmitterContext& c, Operand* a, Operand* b) {
             // With three operands these builders define two results, so each call uses up two
             // value numbers. The two-operand Shuffle in the table above defines one.
             c.Shuffle(a, b, a); c.ShuffleDown(a, b, a); c.ShuffleUp(a, b, a); c.ShuffleXor(a, b, a); },
         "%2, %3 = Shuffle %0, %1, %0\n%4, %5 = ShuffleDown %0, %1, %0\n%6, %7 = ShuffleUp %0, %1, %0\n"
         "%8, %9 = ShuffleXor %0, %1, %0\n"},
        {"branches and returns", [](EmitterContext& c, Operand* a, Operand*) {
             // The label is created here but prints as L0 from its first use in a branch. Marking
             // it last shows that a branch may refer to a label which has not been placed yet.
             Operand* label = c.Label();
             // Conditional branches hand back the label they were given, which the text can't
             // show, so it is checked inside the lambda.
             EXPECT_EQ(c.BranchIfFalse(label, a), label);
             EXPECT_EQ(c.BranchIfTrue(label, a), label);
             c.Branch(label); c.Return(a); c.Return(); c.Discard(); c.MarkLabel(label); },
         "BranchIfFalse L0, %0\nBranchIfTrue L0, %0\nBranch L0\nReturn %0\nReturn\nDiscard\nMarkLabel L0\n"},
        {"copies to RZ and PT vanish", [](EmitterContext& c, Operand* a, Operand*) {
             // Only the third copy on this line appends anything. Index 255 of the general
             // registers and index 7 of the predicates are dropped as destinations, so the
             // expected text starts with R2.
             c.Copy(c.Register(R(255)), a); c.Copy(c.Register(P(7)), a); c.Copy(c.Register(R(2)), a);
             c.Copy(c.LocalVariable(), a); },
         "R2 = Copy %0\n%2 = Copy %0\n"},
        {"loads", [](EmitterContext& c, Operand* a, Operand* b) {
             // The leading number in the text is the binding for a constant buffer and is absent
             // for global memory, whose two operands are both sources.
             c.Load(StorageKind::ConstantBuffer, 0, c.Constant(8)); c.Load(StorageKind::GlobalMemory, a, b);
             // An IoVariable is printed as its numeric value, so GlobalId appears as 15.
             // Reordering that enumeration changes these expected texts.
             c.Load(StorageKind::Input, IoVariable::GlobalId, c.Constant(1)); c.Load(StorageKind::LocalMemory, 3);
             c.Load(StorageKind::ConstantBuffer, 1, a, b, c.Constant(2)); },
         "%2 = Load.ConstantBuffer 0, 8\n%3 = Load.GlobalMemory %0, %1\n%4 = Load.Input 15, 1\n"
         "%5 = Load.LocalMemory 3\n%6 = Load.ConstantBuffer 1, %0, %1, 2\n"},
        {"stores", [](EmitterContext& c, Operand* a, Operand* b) {
             // A null operand in this position is left out of the source list instead of being
             // stored as an empty source. The next line passes b there, and %1 then appears
             // between the variable and the value.
             c.Store(StorageKind::Output, IoVariable::PointSize, nullptr, a);
             c.Store(StorageKind::Output, IoVariable::PointSize, b, a);
             c.Store(StorageKind::Output, IoVariable::Position, nullptr, c.Constant(1), a);
             // The longest form: variable, the optional operand, two further indices and finally
             // the value. The value comes last in every store here.
             c.Store(StorageKind::Output, IoVariable::UserDefined, b, c.Constant(2), c.Constant(3), a);
             c.Store(StorageKind::LocalMemory, 4, a); c.Store(StorageKind::SharedMemory, 0, b, a);
             c.Store(StorageKind::StorageBuffer, 2, c.Constant(0), b, a); },
         "Store.Output 22, %0\nStore.Output 22, %1, %0\nStore.Output 23, 1, %0\nStore.Output 37, %1, 2, 3, %0\n"
         "Store.LocalMemory 4, %0\nStore.SharedMemory 0, %1, %0\nStore.StorageBuffer 2, 0, %1, %0\n"},
        {"atomics", [](EmitterContext& c, Operand* a, Operand* b) {
             c.AtomicAdd(StorageKind::GlobalMemory, a, b, a); c.AtomicMinS32(StorageKind::StorageBuffer, 3, a, b, a);
             // Shared memory takes one address operand and storage buffers take two, so the same
             // compare-and-swap has three sources here and four on the next line.
             c.AtomicCompareAndSwap(StorageKind::SharedMemory, 1, a, b, a);
             c.AtomicCompareAndSwap(StorageKind::StorageBuffer, 2, a, b, a, b); },
         "%2 = AtomicAdd.GlobalMemory %0, %1, %0\n%3 = AtomicMinS32.StorageBuffer 3, %0, %1, %0\n"
         "%4 = AtomicCompareAndSwap.SharedMemory 1, %0, %1, %0\n%5 = AtomicCompareAndSwap.StorageBuffer 2, %0, %1, %0, %1\n"},
        {"textures", [](EmitterContext& c, Operand* a, Operand* b) {
             // The caller supplies the destinations for a sample. They have no number until the
             // printer meets them, which is why they become %2 and %3.
             Operand* dests[] = {c.LocalVariable(), c.LocalVariable()};
             Operand* sources[] = {a, b};
             // The mask 0b0101 has two bits set, one for each destination, and is printed as the
             // index 5.
             c.TextureSample(SamplerType::Texture2D, TextureFlags::LodLevel, SetBindingPair{2, 5}, 0b0101, dests, sources);
             c.TextureQuerySize(SamplerType::Texture3D, TextureFlags::None, SetBindingPair{0, 1}, 2, sources);
             // The atomic creates its own result, %5, while the store after it defines nothing and
             // its line has no left-hand side.
             c.ImageAtomic(SamplerType::Texture1D, TextureFormat::R32Uint, TextureFlags::Swap, SetBindingPair{3, 4}, sources);
             c.ImageStore(SamplerType::Texture1D, TextureFormat::R32Sint, TextureFlags::None, SetBindingPair{3, 4}, sources); },
         "%2, %3 = TextureSample[5] {Texture2D, Unknown, flags 0x20, set 2, binding 5} %0, %1\n"
         "%4 = TextureQuerySize[2] {Texture3D, Unknown, flags 0x0, set 0, binding 1} %0, %1\n"
         "%5 = ImageAtomic {Texture1D, R32Uint, flags 0x80000, set 3, binding 4} %0, %1\n"
         "ImageStore {Texture1D, R32Sint, flags 0x0, set 3, binding 4} %0, %1\n"},
    };
    for (const Case& c : cases) {
        EmitterContext context(arena);
        Operand* a = context.LocalVariable();
        Operand* b = context.LocalVariable();
        // Name a before anything else so that golden texts start at %0.
        Operation* anchor = arena.New<Operation>(Instruction::Copy, a, std::initializer_list<Operand*>{b});
        // The printer numbers locals in the order it meets them, destination first, so this copy
        // fixes a as %0 and b as %1. Its text is 13 characters long, and that length is cut off
        // again below.
        std::string text = PrintOperations(std::vector<Operation*>{anchor});
        ASSERT_EQ(text, "%0 = Copy %1\n");
        c.build(context, a, b);
        // The anchor never enters the context. It is put in front only for printing, because the
        // numbering starts afresh with each call and would otherwise depend on which operand a
        // case uses first.
        std::vector<Operation*> ops{anchor};
        ops.insert(ops.end(), context.GetOperations().begin(), context.GetOperations().end());
        std::string all = PrintOperations(ops);
        // Drops the anchor's line and leaves only what the builder appended. This works because
        // the first printed line is the same in both calls.
        EXPECT_EQ(all.substr(text.size()), c.expected) << c.name;
    }
}

// Reads the fields of texture operations directly, including the sampler fields, which the printed
// form above doesn't show.
TEST(BuilderTest, TextureOperationsCarryTheirDescriptors) {
    Arena arena;
    EmitterContext context(arena);
    Operand* dests[] = {context.LocalVariable(), context.LocalVariable()};
    Operand* sources[] = {context.LocalVariable()};
    context.TextureSample(SamplerType::Texture2D, TextureFlags::Bindless, SetBindingPair{1, 2}, 0b0101, dests, sources);
    context.ImageLoad(SamplerType::Texture2D, TextureFormat::R8Unorm, TextureFlags::None, SetBindingPair{1, 3}, 1, dests, sources);
    // AsTexture returns null for an operation of another class, so the two assertions below must
    // come before any field is read.
    TextureOperation* sample = context.GetOperations()[0]->AsTexture();
    TextureOperation* load = context.GetOperations()[1]->AsTexture();
    ASSERT_NE(sample, nullptr);
    ASSERT_NE(load, nullptr);
    // The component mask 0b0101 is kept in the operation's general Index field.
    EXPECT_EQ(sample->Index, 5);
    // A sample is given no format and records Unknown, whereas the image load keeps the one it was
    // passed.
    EXPECT_EQ(sample->Format, TextureFormat::Unknown);
    // In both sampler fields, -1 means that no separate sampler has been assigned.
    EXPECT_EQ(sample->SamplerSet, -1);
    EXPECT_EQ(sample->SamplerBinding, -1);
    EXPECT_EQ(sample->Dests(), std::vector<Operand*>(dests, dests + 2));
    EXPECT_EQ(load->Format, TextureFormat::R8Unorm);
    EXPECT_EQ(load->Binding, 3);
}

// Labels are looked up by block address, so a branch that comes before its target and the later
// entry to that block must get the same operand.
TEST(EmitterContextTest, BlockLabelsAreSharedAndBrxChainsTestTheTarget) {
    Arena arena;
    EmitterContext context(arena);
    Operand* forward = context.EnsureBlockLabel(0x40).Label;
    EXPECT_EQ(context.EnsureBlockLabel(0x40).Label, forward);
    EXPECT_NE(context.EnsureBlockLabel(0x48).Label, forward);

    // Held by reference, so the three assignments below change the entry that EnterBlock reads
    // later. A copy would leave the context's entry without a chain, and no compare would be
    // emitted.
    EmitterContext::BlockLabel& link = context.EnsureBlockLabel(0x50);
    link.BrxAddress = context.LocalVariable();
    link.BrxNextTarget = 0x60;
    link.BrxTargetId = 0x50;
    // This block has no chain data, so entering it only marks its label. The block at 0x50 also
    // compares the address with its own id, 0x50 or 80 in decimal, and goes on to the next
    // candidate when they differ.
    context.EnterBlock(0x40);
    context.EnterBlock(0x50);
    EXPECT_EQ(context.GetOperations()[0]->GetDest(0), forward);
    EXPECT_EQ(Ops(context),
              "MarkLabel L0\n"
              "MarkLabel L1\n"
              "%0 = CompareEqual %1, 80\n"
              "BranchIfFalse L2, %0\n");
    // The exit of the chain uses the label registered for 0x60, so a later entry to that block
    // will mark the very label this branch names.
    EXPECT_EQ(context.GetOperations()[3]->GetDest(0), context.EnsureBlockLabel(0x60).Label);
}

} // namespace
} // namespace Kestrov::IrTest
