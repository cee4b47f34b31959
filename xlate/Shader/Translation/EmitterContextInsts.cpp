/*
 * Builds IR one operation at a time and appends it to operations_, so the order of calls is the
 * order of the emitted code. Most builders go through Value, which makes a new local for the
 * result and returns it for use as a source of later operations; stores and returns go through
 * NoValue instead. Operands and operations come from the arena. The public methods mainly fix the
 * instruction, its type flag and the order of its sources, which consumers of the list have to
 * agree on.
 */
#include "Shader/Translation/EmitterContextInsts.h"

#include <bit>
#include <cstdint>

#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/TextureOperation.h"

namespace Kestrov::Graphics::Shader::Translation {

using namespace IntermediateRepresentation;
using I = Instruction;

// Every builder here that emits something ends in this method. Nothing is reordered or merged, so
// an operation has to be added after those that produce its sources.
Operation* EmitterContextInsts::AddOperation(Operation* operation) {
    operations_.push_back(operation);
    return operation;
}

// Takes destinations that the caller has already made and hands the same pair back; 0 fills the
// integer slot that Ballot and the unpack builders use to select a part.
EmitterContextInsts::OperandPair EmitterContextInsts::Add(Instruction inst, OperandPair dests, Operands sources) {
    Operand* destArray[] = {dests.first, dests.second};
    AddOperation(arena_.New<Operation>(inst, 0, Operands(destArray), sources));
    return dests;
}

// This group makes operands only and appends no operation, which is why the methods can be const.
// Such calls can be nested in an argument list without affecting the order of the code.
Operand* EmitterContextInsts::Constant(int32_t value) const { return OperandHelper::Constant(arena_, value); }
Operand* EmitterContextInsts::ConstantFloat(float value) const { return OperandHelper::ConstantFloat(arena_, value); }
Operand* EmitterContextInsts::Label() const { return OperandHelper::Label(arena_); }
// Each call asks for a new local, so keep the returned pointer to refer to the same variable
// again.
Operand* EmitterContextInsts::LocalVariable() const { return OperandHelper::LocalVariable(arena_); }
Operand* EmitterContextInsts::Register(Decoders::Register reg) const { return OperandHelper::Register(arena_, reg); }

// C++ does not fix the order in which arguments are evaluated. Two emitting builders nested in one
// call could therefore append in either order; storing each result in a variable first, as the
// epilogue code does, keeps the list the same on all compilers.
Operand* EmitterContextInsts::Value(Instruction inst, std::initializer_list<Operand*> sources) {
    Operand* dest = OperandHelper::LocalVariable(arena_);
    AddOperation(arena_.New<Operation>(inst, dest, sources));
    return dest;
}

// Same as above, with the storage kind recorded in the operation, so that one Load or atomic
// instruction can serve several kinds of memory.
Operand* EmitterContextInsts::Value(Instruction inst, StorageKind kind, std::initializer_list<Operand*> sources) {
    Operand* dest = OperandHelper::LocalVariable(arena_);
    AddOperation(arena_.New<Operation>(inst, kind, dest, sources));
    return dest;
}

// The null destination marks an operation run for its effect alone. There is no result to return.
void EmitterContextInsts::NoValue(Instruction inst, StorageKind kind, std::initializer_list<Operand*> sources) {
    AddOperation(arena_.New<Operation>(inst, kind, nullptr, sources));
}

// For instructions with two results. Both locals are made here, and first and second keep their
// places in the destination list, so a caller must read the pair in that order.
EmitterContextInsts::OperandPair EmitterContextInsts::TwoValues(Instruction inst, Operand* value, Operand* b,
                                                                Operand* c) {
    Operand* first = OperandHelper::LocalVariable(arena_);
    Operand* second = OperandHelper::LocalVariable(arena_);
    Operand* sources[] = {value, b, c};
    return Add(inst, OperandPair(first, second), Operands(sources));
}

// Atomics return a new local like any other value, even if the caller has no use for it.
Operand* EmitterContextInsts::Atomic(Instruction inst, StorageKind kind, std::initializer_list<Operand*> sources) {
    return Value(inst, kind, sources);
}

// The integer builders pass the instruction without a type flag. The FP builders further down use
// several of the same instructions with FP32 or FP64 added, so a missing flag turns a float
// operation into an integer one.
Operand* EmitterContextInsts::IAbsolute(Operand* a) { return Value(I::Absolute, {a}); }
// Add, subtract and multiply have one form for both signs, since the low 32 bits of the result are
// the same in two's complement. The high half of a product differs, hence the S32 and U32 pair
// below.
Operand* EmitterContextInsts::IAdd(Operand* a, Operand* b) { return Value(I::Add, {a, b}); }
Operand* EmitterContextInsts::ISubtract(Operand* a, Operand* b) { return Value(I::Subtract, {a, b}); }
Operand* EmitterContextInsts::IMultiply(Operand* a, Operand* b) { return Value(I::Multiply, {a, b}); }
Operand* EmitterContextInsts::INegate(Operand* a) { return Value(I::Negate, {a}); }
Operand* EmitterContextInsts::MultiplyHighS32(Operand* a, Operand* b) { return Value(I::MultiplyHighS32, {a, b}); }
Operand* EmitterContextInsts::MultiplyHighU32(Operand* a, Operand* b) { return Value(I::MultiplyHighU32, {a, b}); }
// For minimum, maximum and clamp the plain instruction is the signed one, and unsigned has its own
// U32 instruction. Mixing them up matters for values with the top bit set: -1 is the smaller of -1
// and 1 when signed, but the larger when unsigned.
Operand* EmitterContextInsts::IMaximumS32(Operand* a, Operand* b) { return Value(I::Maximum, {a, b}); }
Operand* EmitterContextInsts::IMaximumU32(Operand* a, Operand* b) { return Value(I::MaximumU32, {a, b}); }
Operand* EmitterContextInsts::IMinimumS32(Operand* a, Operand* b) { return Value(I::Minimum, {a, b}); }
Operand* EmitterContextInsts::IMinimumU32(Operand* a, Operand* b) { return Value(I::MinimumU32, {a, b}); }
Operand* EmitterContextInsts::IClampS32(Operand* value, Operand* min, Operand* max) { return Value(I::Clamp, {value, min, max}); }
Operand* EmitterContextInsts::IClampU32(Operand* value, Operand* min, Operand* max) { return Value(I::ClampU32, {value, min, max}); }
Operand* EmitterContextInsts::BitCount(Operand* a) { return Value(I::BitCount, {a}); }
// The sources are value, offset and width, in that order. Extracting 8 bits at offset 4 from
// 0xABCD gives 0xBC; the S32 form then extends the top bit of the field, the U32 form fills with
// zeros.
Operand* EmitterContextInsts::BitfieldExtractS32(Operand* value, Operand* offset, Operand* bits) { return Value(I::BitfieldExtractS32, {value, offset, bits}); }
Operand* EmitterContextInsts::BitfieldExtractU32(Operand* value, Operand* offset, Operand* bits) { return Value(I::BitfieldExtractU32, {value, offset, bits}); }
// The base comes first and the bits to insert second; swapping them would keep the wrong word's
// surrounding bits.
Operand* EmitterContextInsts::BitfieldInsert(Operand* base, Operand* insert, Operand* offset, Operand* bits) { return Value(I::BitfieldInsert, {base, insert, offset, bits}); }
Operand* EmitterContextInsts::BitfieldReverse(Operand* a) { return Value(I::BitfieldReverse, {a}); }
Operand* EmitterContextInsts::BitwiseAnd(Operand* a, Operand* b) { return Value(I::BitwiseAnd, {a, b}); }
Operand* EmitterContextInsts::BitwiseExclusiveOr(Operand* a, Operand* b) { return Value(I::BitwiseExclusiveOr, {a, b}); }
Operand* EmitterContextInsts::BitwiseNot(Operand* a) { return Value(I::BitwiseNot, {a}); }
Operand* EmitterContextInsts::BitwiseOr(Operand* a, Operand* b) { return Value(I::BitwiseOr, {a, b}); }
Operand* EmitterContextInsts::FindLSB(Operand* a) { return Value(I::FindLSB, {a}); }
Operand* EmitterContextInsts::FindMSBS32(Operand* a) { return Value(I::FindMSBS32, {a}); }
Operand* EmitterContextInsts::FindMSBU32(Operand* a) { return Value(I::FindMSBU32, {a}); }
Operand* EmitterContextInsts::ShiftLeft(Operand* a, Operand* b) { return Value(I::ShiftLeft, {a, b}); }
// Signed shifts copy the sign bit in, unsigned ones bring in zeros: -8 shifted right by 1 is -4
// here and 0x7FFFFFFC in the U32 form. The dither pattern needs the latter because its top bit is
// set.
Operand* EmitterContextInsts::ShiftRightS32(Operand* a, Operand* b) { return Value(I::ShiftRightS32, {a, b}); }
Operand* EmitterContextInsts::ShiftRightU32(Operand* a, Operand* b) { return Value(I::ShiftRightU32, {a, b}); }
// The condition is the first source; a is the result when it holds and b when it does not.
Operand* EmitterContextInsts::ConditionalSelect(Operand* condition, Operand* a, Operand* b) { return Value(I::ConditionalSelect, {condition, a, b}); }
// Puts the value in a new local. The two-operand Copy below writes to a given destination instead.
Operand* EmitterContextInsts::Copy(Operand* a) { return Value(I::Copy, {a}); }
// As with minimum and maximum, the plain comparison is signed and the U32 instructions are
// unsigned; equality needs no such split.
Operand* EmitterContextInsts::ICompareEqual(Operand* a, Operand* b) { return Value(I::CompareEqual, {a, b}); }
Operand* EmitterContextInsts::ICompareNotEqual(Operand* a, Operand* b) { return Value(I::CompareNotEqual, {a, b}); }
Operand* EmitterContextInsts::ICompareGreater(Operand* a, Operand* b) { return Value(I::CompareGreater, {a, b}); }
Operand* EmitterContextInsts::ICompareGreaterOrEqual(Operand* a, Operand* b) { return Value(I::CompareGreaterOrEqual, {a, b}); }
Operand* EmitterContextInsts::ICompareLess(Operand* a, Operand* b) { return Value(I::CompareLess, {a, b}); }
Operand* EmitterContextInsts::ICompareGreaterUnsigned(Operand* a, Operand* b) { return Value(I::CompareGreaterU32, {a, b}); }
// EmitStart uses this form for its range checks: ids and counts are unsigned, and a signed compare
// would take a count with the top bit set for a negative number.
Operand* EmitterContextInsts::ICompareGreaterOrEqualUnsigned(Operand* a, Operand* b) { return Value(I::CompareGreaterOrEqualU32, {a, b}); }
Operand* EmitterContextInsts::ICompareLessUnsigned(Operand* a, Operand* b) { return Value(I::CompareLessU32, {a, b}); }
Operand* EmitterContextInsts::ICompareLessOrEqualUnsigned(Operand* a, Operand* b) { return Value(I::CompareLessOrEqualU32, {a, b}); }
// These five have the FP32 flag built in and take no type, so they cannot be used on double
// operands.
Operand* EmitterContextInsts::FPCosine(Operand* a) { return Value(I::Cosine | I::FP32, {a}); }
Operand* EmitterContextInsts::FPSine(Operand* a) { return Value(I::Sine | I::FP32, {a}); }
Operand* EmitterContextInsts::FPExponentB2(Operand* a) { return Value(I::ExponentB2 | I::FP32, {a}); }
Operand* EmitterContextInsts::FPLogarithmB2(Operand* a) { return Value(I::LogarithmB2 | I::FP32, {a}); }
Operand* EmitterContextInsts::FPSquareRoot(Operand* a) { return Value(I::SquareRoot | I::FP32, {a}); }
// A conversion instruction names both of its types, so no type flag is added. Choosing the wrong
// signedness changes the result for negative inputs or for values above 0x7FFFFFFF.
Operand* EmitterContextInsts::FP32ConvertToFP64(Operand* a) { return Value(I::ConvertFP32ToFP64, {a}); }
Operand* EmitterContextInsts::FP64ConvertToFP32(Operand* a) { return Value(I::ConvertFP64ToFP32, {a}); }
Operand* EmitterContextInsts::FP32ConvertToS32(Operand* a) { return Value(I::ConvertFP32ToS32, {a}); }
Operand* EmitterContextInsts::FP32ConvertToU32(Operand* a) { return Value(I::ConvertFP32ToU32, {a}); }
Operand* EmitterContextInsts::FP64ConvertToS32(Operand* a) { return Value(I::ConvertFP64ToS32, {a}); }
Operand* EmitterContextInsts::FP64ConvertToU32(Operand* a) { return Value(I::ConvertFP64ToU32, {a}); }
Operand* EmitterContextInsts::IConvertS32ToFP32(Operand* a) { return Value(I::ConvertS32ToFP32, {a}); }
Operand* EmitterContextInsts::IConvertS32ToFP64(Operand* a) { return Value(I::ConvertS32ToFP64, {a}); }
Operand* EmitterContextInsts::IConvertU32ToFP32(Operand* a) { return Value(I::ConvertU32ToFP32, {a}); }
Operand* EmitterContextInsts::IConvertU32ToFP64(Operand* a) { return Value(I::ConvertU32ToFP64, {a}); }
// The low word is the first source. The overload that takes a double emits the same instruction
// with constant words.
Operand* EmitterContextInsts::PackDouble2x32(Operand* low, Operand* high) { return Value(I::PackDouble2x32, {low, high}); }
Operand* EmitterContextInsts::PackHalf2x16(Operand* a, Operand* b) { return Value(I::PackHalf2x16, {a, b}); }
Operand* EmitterContextInsts::VoteAll(Operand* predicate) { return Value(I::VoteAll, {predicate}); }
Operand* EmitterContextInsts::VoteAllEqual(Operand* predicate) { return Value(I::VoteAllEqual, {predicate}); }
Operand* EmitterContextInsts::VoteAny(Operand* predicate) { return Value(I::VoteAny, {predicate}); }
// This overload returns one value; the one with three operands returns a pair. Both emit the same
// instruction, so they differ in the number of sources and destinations.
Operand* EmitterContextInsts::Shuffle(Operand* value, Operand* index) { return Value(I::Shuffle, {value, index}); }

// From here on the caller's fpType is combined with the base instruction by OR. It has to match
// the operands: FP32 for plain 32-bit operands, FP64 for values such as those PackDouble2x32
// makes.
Operand* EmitterContextInsts::FPAbsolute(Operand* a, Instruction fpType) {
    return Value(fpType | I::Absolute, {a});
}
Operand* EmitterContextInsts::FPAdd(Operand* a, Operand* b, Instruction fpType) {
    return Value(fpType | I::Add, {a, b});
}
Operand* EmitterContextInsts::FPSubtract(Operand* a, Operand* b, Instruction fpType) {
    return Value(fpType | I::Subtract, {a, b});
}
Operand* EmitterContextInsts::FPMultiply(Operand* a, Operand* b, Instruction fpType) {
    return Value(fpType | I::Multiply, {a, b});
}
Operand* EmitterContextInsts::FPDivide(Operand* a, Operand* b, Instruction fpType) {
    return Value(fpType | I::Divide, {a, b});
}
Operand* EmitterContextInsts::FPModulo(Operand* a, Operand* b, Instruction fpType) {
    return Value(fpType | I::Modulo, {a, b});
}
// Computes a * b + c, with the addend last. PrepareForVertexReturn relies on this order to form x
// * scale - 1.
Operand* EmitterContextInsts::FPFusedMultiplyAdd(Operand* a, Operand* b, Operand* c, Instruction fpType) {
    return Value(fpType | I::FusedMultiplyAdd, {a, b, c});
}
Operand* EmitterContextInsts::FPMaximum(Operand* a, Operand* b, Instruction fpType) {
    return Value(fpType | I::Maximum, {a, b});
}
Operand* EmitterContextInsts::FPMinimum(Operand* a, Operand* b, Instruction fpType) {
    return Value(fpType | I::Minimum, {a, b});
}
Operand* EmitterContextInsts::FPNegate(Operand* a, Instruction fpType) {
    return Value(fpType | I::Negate, {a});
}
Operand* EmitterContextInsts::FPCeiling(Operand* a, Instruction fpType) {
    return Value(fpType | I::Ceiling, {a});
}
Operand* EmitterContextInsts::FPFloor(Operand* a, Instruction fpType) {
    return Value(fpType | I::Floor, {a});
}
Operand* EmitterContextInsts::FPRound(Operand* a, Instruction fpType) {
    return Value(fpType | I::Round, {a});
}
Operand* EmitterContextInsts::FPTruncate(Operand* a, Instruction fpType) {
    return Value(fpType | I::Truncate, {a});
}
Operand* EmitterContextInsts::FPReciprocalSquareRoot(Operand* a, Instruction fpType) {
    return Value(fpType | I::ReciprocalSquareRoot, {a});
}
// The operands are compared as floats because of the type flag. Without it, 0.0 and -0.0 would
// differ, as their bit patterns do.
Operand* EmitterContextInsts::FPCompareEqual(Operand* a, Operand* b, Instruction fpType) {
    return Value(fpType | I::CompareEqual, {a, b});
}
Operand* EmitterContextInsts::FPCompareLess(Operand* a, Operand* b, Instruction fpType) {
    return Value(fpType | I::CompareLess, {a, b});
}
Operand* EmitterContextInsts::IsNan(Operand* a, Instruction fpType) {
    return Value(fpType | I::IsNan, {a});
}

// Clamps to the range 0 to 1. The bounds need the same width as the value, so the FP64 case has to
// build them as doubles first, which adds two pack operations ahead of the clamp.
Operand* EmitterContextInsts::FPSaturate(Operand* a, Instruction fpType) {
    if (fpType == I::FP64) {
        Operand* zero = PackDouble2x32(0.0);
        Operand* one = PackDouble2x32(1.0);
        return Value(I::Clamp | I::FP64, {a, zero, one});
    }
    Operand* zero = Constant(0);
    // 0x3F800000 is the bit pattern of 1.0 as a 32-bit float, and 0.0 is all zero bits, so integer
    // constants can serve as the float bounds.
    Operand* one = Constant(0x3F800000);
    return Value(I::Clamp | fpType, {a, zero, one});
}

// Constants hold 32 bits, so a double is split into two words and joined again in the shader. For
// 1.0 the bits are 0x3FF0000000000000, giving low 0 and high 0x3FF00000. Unlike Constant, this
// appends an operation, so the place of the call matters.
Operand* EmitterContextInsts::PackDouble2x32(double value) {
    auto bits = std::bit_cast<uint64_t>(value);
    Operand* low = Constant(static_cast<int32_t>(static_cast<uint32_t>(bits)));
    Operand* high = Constant(static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
    return Value(I::PackDouble2x32, {low, high});
}

// The word number is stored as a plain integer in the operation and not as a source, so it must be
// known at translation time. Reading both words takes two calls.
Operand* EmitterContextInsts::UnpackDouble2x32(Operand* a, int word) {
    Operand* dest = LocalVariable();
    Operand* dests[] = {dest};
    Operand* sources[] = {a};
    AddOperation(arena_.New<Operation>(I::UnpackDouble2x32, word, Operands(dests), Operands(sources)));
    return dest;
}

// As with UnpackDouble2x32, the half is chosen at translation time and each call yields one of the
// two.
Operand* EmitterContextInsts::UnpackHalf2x16(Operand* a, int half) {
    Operand* dest = LocalVariable();
    Operand* dests[] = {dest};
    Operand* sources[] = {a};
    AddOperation(arena_.New<Operation>(I::UnpackHalf2x16, half, Operands(dests), Operands(sources)));
    return dest;
}

// One operation returns a single 32-bit word of the ballot mask; word picks which one, again as a
// fixed integer.
Operand* EmitterContextInsts::Ballot(Operand* predicate, int word) {
    Operand* dest = LocalVariable();
    Operand* dests[] = {dest};
    Operand* sources[] = {predicate};
    AddOperation(arena_.New<Operation>(I::Ballot, word, Operands(dests), Operands(sources)));
    return dest;
}

// Here the mask does become a constant source, the third, unlike the part number in Ballot. No
// type flag is added to the instruction.
Operand* EmitterContextInsts::FPSwizzleAdd(Operand* a, Operand* b, int mask) {
    Operand* maskOperand = Constant(mask);
    return Value(I::SwizzleAdd, {a, b, maskOperand});
}

// The pair forms differ only in the instruction; TwoValues makes both results and appends one
// operation.
EmitterContextInsts::OperandPair EmitterContextInsts::Shuffle(Operand* value, Operand* b, Operand* c) {
    return TwoValues(I::Shuffle, value, b, c);
}
EmitterContextInsts::OperandPair EmitterContextInsts::ShuffleDown(Operand* value, Operand* b, Operand* c) {
    return TwoValues(I::ShuffleDown, value, b, c);
}
EmitterContextInsts::OperandPair EmitterContextInsts::ShuffleUp(Operand* value, Operand* b, Operand* c) {
    return TwoValues(I::ShuffleUp, value, b, c);
}
EmitterContextInsts::OperandPair EmitterContextInsts::ShuffleXor(Operand* value, Operand* b, Operand* c) {
    return TwoValues(I::ShuffleXor, value, b, c);
}

// The label sits in the destination slot and the condition is the only source, which matches
// Branch and MarkLabel. When the branch is not taken, control falls through to the next operation
// added. The caller still has to place the label with MarkLabel.
Operand* EmitterContextInsts::BranchIfFalse(Operand* label, Operand* condition) {
    Operand* sources[] = {condition};
    AddOperation(arena_.New<Operation>(I::BranchIfFalse, label, Operands(sources)));
    return label;
}

Operand* EmitterContextInsts::BranchIfTrue(Operand* label, Operand* condition) {
    Operand* sources[] = {condition};
    AddOperation(arena_.New<Operation>(I::BranchIfTrue, label, Operands(sources)));
    return label;
}

// The value form, for functions with a result; the value is passed as a source and there is no
// destination.
void EmitterContextInsts::Return(Operand* value) {
    NoValue(I::Return, StorageKind::None, {value});
}

// Writes to an operand that already exists, such as a register or a local shared by several paths.
// Since a constant destination adds nothing to the list, callers must not assume that an operation
// was appended.
void EmitterContextInsts::Copy(Operand* destination, Operand* source) {
    // Writes to RZ and PT arrive here as constant destinations and vanish.
    if (destination->Type == OperandType::Constant) return;
    Operand* sources[] = {source};
    AddOperation(arena_.New<Operation>(I::Copy, destination, Operands(sources)));
}

// Both operands are passed on as given, so the caller supplies the leading one itself; the
// overloads with an integer turn that into the leading constant.
Operand* EmitterContextInsts::Load(StorageKind kind, Operand* e0, Operand* e1) { return Value(I::Load, kind, {e0, e1}); }

// The integer, for example a binding or a local memory id, becomes the first source. Local memory
// that holds a single value, such as the geometry index counter, needs nothing more.
Operand* EmitterContextInsts::Load(StorageKind kind, int x) {
    Operand* c = Constant(x);
    return Value(I::Load, kind, {c});
}

Operand* EmitterContextInsts::Load(StorageKind kind, int x, Operand* e0) {
    Operand* c = Constant(x);
    return Value(I::Load, kind, {c, e0});
}

// Each further operand narrows the location. EmitStart's Load(ConstantBuffer, vib, Constant(0),
// Constant(1)) yields the sources vib, 0, 1: binding, field and component.
Operand* EmitterContextInsts::Load(StorageKind kind, int x, Operand* e0, Operand* e1) {
    Operand* c = Constant(x);
    return Value(I::Load, kind, {c, e0, e1});
}

Operand* EmitterContextInsts::Load(StorageKind kind, int x, Operand* e0, Operand* e1, Operand* e2) {
    Operand* c = Constant(x);
    return Value(I::Load, kind, {c, e0, e1, e2});
}

// Stores put the value last, after all the operands that locate it, so its position depends on how
// many of those there are.
void EmitterContextInsts::Store(StorageKind kind, int x, Operand* value) {
    Operand* c = Constant(x);
    NoValue(I::Store, kind, {c, value});
}

void EmitterContextInsts::Store(StorageKind kind, int x, Operand* e0, Operand* value) {
    Operand* c = Constant(x);
    NoValue(I::Store, kind, {c, e0, value});
}

void EmitterContextInsts::Store(StorageKind kind, int x, Operand* e0, Operand* e1, Operand* value) {
    Operand* c = Constant(x);
    NoValue(I::Store, kind, {c, e0, e1, value});
}

// A null vertex is left out of the source list instead of being passed as a null source, so the
// sources that follow move up by one place. Consumers have to know from the variable and stage
// whether a vertex index is there.
void EmitterContextInsts::Store(StorageKind kind, IoVariable v, Operand* vertex, Operand* value) {
    Operand* c = Constant(static_cast<int>(v));
    if (vertex != nullptr) {
        NoValue(I::Store, kind, {c, vertex, value});
    } else {
        NoValue(I::Store, kind, {c, value});
    }
}

// With a null vertex, storing newY to Position component 1 gives the sources Position, 1, newY;
// with a vertex they are Position, vertex, 1, newY.
void EmitterContextInsts::Store(StorageKind kind, IoVariable v, Operand* vertex, Operand* e0, Operand* value) {
    Operand* c = Constant(static_cast<int>(v));
    if (vertex != nullptr) {
        NoValue(I::Store, kind, {c, vertex, e0, value});
    } else {
        NoValue(I::Store, kind, {c, e0, value});
    }
}

// The colour stores in PrepareForReturn use this form with a null vertex: target is e0, component
// is e1, and the register value comes last.
void EmitterContextInsts::Store(StorageKind kind, IoVariable v, Operand* vertex, Operand* e0, Operand* e1,
                                Operand* value) {
    Operand* c = Constant(static_cast<int>(v));
    if (vertex != nullptr) {
        NoValue(I::Store, kind, {c, vertex, e0, e1, value});
    } else {
        NoValue(I::Store, kind, {c, e0, e1, value});
    }
}

// Each atomic below comes in two forms. This one has three sources, with e0 in the leading place;
// the form with a binding puts a constant before e0 and so has four. The value to combine is last
// in both.
Operand* EmitterContextInsts::AtomicAdd(StorageKind kind, Operand* e0, Operand* e1, Operand* value) {
    return Atomic(I::AtomicAdd, kind, {e0, e1, value});
}
Operand* EmitterContextInsts::AtomicAdd(StorageKind kind, int binding, Operand* e0, Operand* e1, Operand* value) {
    Operand* c = Constant(binding);
    return Atomic(I::AtomicAdd, kind, {c, e0, e1, value});
}
Operand* EmitterContextInsts::AtomicAnd(StorageKind kind, Operand* e0, Operand* e1, Operand* value) {
    return Atomic(I::AtomicAnd, kind, {e0, e1, value});
}
Operand* EmitterContextInsts::AtomicAnd(StorageKind kind, int binding, Operand* e0, Operand* e1, Operand* value) {
    Operand* c = Constant(binding);
    return Atomic(I::AtomicAnd, kind, {c, e0, e1, value});
}
// Minimum and maximum need separate signed and unsigned atomics, for the same reason as the plain
// integer forms. Add, and, or, xor and swap do not depend on the sign.
Operand* EmitterContextInsts::AtomicMaxS32(StorageKind kind, Operand* e0, Operand* e1, Operand* value) {
    return Atomic(I::AtomicMaxS32, kind, {e0, e1, value});
}
Operand* EmitterContextInsts::AtomicMaxS32(StorageKind kind, int binding, Operand* e0, Operand* e1, Operand* value) {
    Operand* c = Constant(binding);
    return Atomic(I::AtomicMaxS32, kind, {c, e0, e1, value});
}
Operand* EmitterContextInsts::AtomicMaxU32(StorageKind kind, Operand* e0, Operand* e1, Operand* value) {
    return Atomic(I::AtomicMaxU32, kind, {e0, e1, value});
}
Operand* EmitterContextInsts::AtomicMaxU32(StorageKind kind, int binding, Operand* e0, Operand* e1, Operand* value) {
    Operand* c = Constant(binding);
    return Atomic(I::AtomicMaxU32, kind, {c, e0, e1, value});
}
Operand* EmitterContextInsts::AtomicMinS32(StorageKind kind, Operand* e0, Operand* e1, Operand* value) {
    return Atomic(I::AtomicMinS32, kind, {e0, e1, value});
}
Operand* EmitterContextInsts::AtomicMinS32(StorageKind kind, int binding, Operand* e0, Operand* e1, Operand* value) {
    Operand* c = Constant(binding);
    return Atomic(I::AtomicMinS32, kind, {c, e0, e1, value});
}
Operand* EmitterContextInsts::AtomicMinU32(StorageKind kind, Operand* e0, Operand* e1, Operand* value) {
    return Atomic(I::AtomicMinU32, kind, {e0, e1, value});
}
Operand* EmitterContextInsts::AtomicMinU32(StorageKind kind, int binding, Operand* e0, Operand* e1, Operand* value) {
    Operand* c = Constant(binding);
    return Atomic(I::AtomicMinU32, kind, {c, e0, e1, value});
}
Operand* EmitterContextInsts::AtomicOr(StorageKind kind, Operand* e0, Operand* e1, Operand* value) {
    return Atomic(I::AtomicOr, kind, {e0, e1, value});
}
Operand* EmitterContextInsts::AtomicOr(StorageKind kind, int binding, Operand* e0, Operand* e1, Operand* value) {
    Operand* c = Constant(binding);
    return Atomic(I::AtomicOr, kind, {c, e0, e1, value});
}
// The value replaces the memory contents whatever they are; use AtomicCompareAndSwap when the
// write should depend on the old contents.
Operand* EmitterContextInsts::AtomicSwap(StorageKind kind, Operand* e0, Operand* e1, Operand* value) {
    return Atomic(I::AtomicSwap, kind, {e0, e1, value});
}
Operand* EmitterContextInsts::AtomicSwap(StorageKind kind, int binding, Operand* e0, Operand* e1, Operand* value) {
    Operand* c = Constant(binding);
    return Atomic(I::AtomicSwap, kind, {c, e0, e1, value});
}
Operand* EmitterContextInsts::AtomicXor(StorageKind kind, Operand* e0, Operand* e1, Operand* value) {
    return Atomic(I::AtomicXor, kind, {e0, e1, value});
}
Operand* EmitterContextInsts::AtomicXor(StorageKind kind, int binding, Operand* e0, Operand* e1, Operand* value) {
    Operand* c = Constant(binding);
    return Atomic(I::AtomicXor, kind, {c, e0, e1, value});
}

// The compare value comes before the new value, after the location. Both are operands of the same
// type, so the compiler cannot catch a swapped pair. This form has one location operand after the
// binding, the next has two.
Operand* EmitterContextInsts::AtomicCompareAndSwap(StorageKind kind, int binding, Operand* e0, Operand* compare,
                                                   Operand* value) {
    Operand* c = Constant(binding);
    return Atomic(I::AtomicCompareAndSwap, kind, {c, e0, compare, value});
}

Operand* EmitterContextInsts::AtomicCompareAndSwap(StorageKind kind, int binding, Operand* e0, Operand* e1,
                                                   Operand* compare, Operand* value) {
    Operand* c = Constant(binding);
    return Atomic(I::AtomicCompareAndSwap, kind, {c, e0, e1, compare, value});
}

// The caller makes the destinations, because their number depends on which components the mask
// selects: EmitStart passes mask 1 with a single local. The format is Unknown, as in the other
// sampler builders; only the image builders take one.
void EmitterContextInsts::TextureSample(SamplerType type, TextureFlags flags, SetBindingPair setAndBinding, int mask,
                                        Operands dests, Operands sources) {
    AddOperation(arena_.New<TextureOperation>(I::TextureSample, type, TextureFormat::Unknown, flags, setAndBinding,
                                              mask, dests, sources));
}

// A query for a single number, so the slot that carries the mask or component elsewhere is 0 and
// the result local is made here.
Operand* EmitterContextInsts::TextureQuerySamples(SamplerType type, TextureFlags flags, SetBindingPair setAndBinding,
                                                  Operands sources) {
    Operand* dest = LocalVariable();
    Operand* dests[] = {dest};
    AddOperation(arena_.New<TextureOperation>(I::TextureQuerySamples, type, TextureFormat::Unknown, flags,
                                              setAndBinding, 0, Operands(dests), sources));
    return dest;
}

// The integer that is a component mask in TextureSample is a component number here: 1 asks for one
// component, not for a set of them. Reading width and height takes two calls.
Operand* EmitterContextInsts::TextureQuerySize(SamplerType type, TextureFlags flags, SetBindingPair setAndBinding,
                                               int component, Operands sources) {
    Operand* dest = LocalVariable();
    Operand* dests[] = {dest};
    AddOperation(arena_.New<TextureOperation>(I::TextureQuerySize, type, TextureFormat::Unknown, flags,
                                              setAndBinding, component, Operands(dests), sources));
    return dest;
}

// Takes a component number like TextureQuerySize and returns one value per call.
Operand* EmitterContextInsts::Lod(SamplerType type, TextureFlags flags, SetBindingPair setAndBinding, int component,
                                  Operands sources) {
    Operand* dest = LocalVariable();
    Operand* dests[] = {dest};
    AddOperation(arena_.New<TextureOperation>(I::Lod, type, TextureFormat::Unknown, flags, setAndBinding, component,
                                              Operands(dests), sources));
    return dest;
}

// Unlike the sampler builders, this takes the texel format from the caller. As in TextureSample,
// the caller's destinations have to fit the mask.
void EmitterContextInsts::ImageLoad(SamplerType type, TextureFormat format, TextureFlags flags,
                                    SetBindingPair setAndBinding, int mask, Operands dests, Operands sources) {
    AddOperation(arena_.New<TextureOperation>(I::ImageLoad, type, format, flags, setAndBinding, mask, dests, sources));
}

// The empty destination list shows that nothing is returned; the coordinates and the data to write
// all travel in sources, in the order the caller gives them.
void EmitterContextInsts::ImageStore(SamplerType type, TextureFormat format, TextureFlags flags,
                                     SetBindingPair setAndBinding, Operands sources) {
    AddOperation(arena_.New<TextureOperation>(I::ImageStore, type, format, flags, setAndBinding, 0, Operands(),
                                              sources));
}

// Returns one new local, like the buffer atomics. The instruction is the same for all image
// atomics made here, so whatever tells them apart has to come in through the arguments.
Operand* EmitterContextInsts::ImageAtomic(SamplerType type, TextureFormat format, TextureFlags flags,
                                          SetBindingPair setAndBinding, Operands sources) {
    Operand* dest = LocalVariable();
    Operand* dests[] = {dest};
    AddOperation(arena_.New<TextureOperation>(I::ImageAtomic, type, format, flags, setAndBinding, 0, Operands(dests),
                                              sources));
    return dest;
}

} // namespace Kestrov::Graphics::Shader::Translation
