// One operation per SPIR-V instruction that the code generator emits. Each takes its instruction
// from the pool, takes its id first when it has a result, attaches the operands in the order of the
// SPIR-V grammar and places the instruction in its section.
#include "Spv/Generator/Module.h"

namespace Spv::Generator {

using namespace Spec;

namespace {

// Turns an enum value into a literal operand, for masks, storage classes, decorations and
// instruction numbers that SPIR-V encodes as plain words in the stream. Scopes and memory
// semantics do not go through here, because the grammar wants them as ids of integer constants.
LiteralInteger* Enum(auto value) {
    return LiteralInteger::FromEnum(value);
}

} // namespace

// Common path for body instructions with a result. The id is drawn before the instruction is made,
// so ids rise in the order of the calls, and an operand that is itself the result of an earlier
// call already has a lower number. The instruction is appended at the end of functionBodies_, so
// the order of calls is the order in the shader.
Instruction* Module::Emit(Op opcode, Instruction* resultType, std::initializer_list<IOperand*> operands) {
    uint32_t id = NextId();
    Instruction* instruction = NewInstruction(opcode, id, resultType);
    for (IOperand* operand : operands) instruction->AddOperand(operand);
    // The section holds the pointer that is also returned, so callers can append trailing operands
    // after this point and they still belong to the placed instruction.
    functionBodies_.push_back(instruction);
    return instruction;
}

// Counterpart of Emit for instructions that yield no value. It draws no id, since a number in the
// result position would shift the operands of an opcode whose grammar has no result.
Instruction* Module::EmitStatement(Op opcode, std::initializer_list<IOperand*> operands) {
    Instruction* instruction = NewInstruction(opcode, Instruction::InvalidId, nullptr);
    for (IOperand* operand : operands) instruction->AddOperand(operand);
    functionBodies_.push_back(instruction);
    return instruction;
}

// Builds an image instruction as fixed operands, then the mask word, then the operands the mask
// announces. SPIR-V reads those last ones by ascending mask bit, so imageOperands must already be
// in that order: with Bias (0x1) and ConstOffset (0x8) the mask is 0x9, the bias comes first and
// the offset second. Nothing here compares the list with the mask.
Instruction* Module::EmitImage(Op opcode, Instruction* resultType, std::initializer_list<IOperand*> operands,
                               ImageOperandsMask mask, bool alwaysWriteMask,
                               std::span<Instruction* const> imageOperands) {
    // A null result type marks an instruction without a result, as ImageWrite passes it, and then
    // no id is used up.
    uint32_t id = resultType != nullptr ? NextId() : Instruction::InvalidId;
    Instruction* instruction = NewInstruction(opcode, id, resultType);
    for (IOperand* operand : operands) instruction->AddOperand(operand);
    bool none = mask == NoImageOperands;
    // With no mask bits set, the word is left out where the grammar makes it optional, and a zero
    // is written where alwaysWriteMask asks for it. In SPIR-V words, ImageFetch without operands
    // is five long, while ImageRead is six because of its zero mask.
    if (!none || alwaysWriteMask) {
        LiteralInteger* maskLiteral = Enum(mask);
        instruction->AddOperand(maskLiteral);
    }
    // With an empty mask the list is ignored even if it has entries, because a reader would have
    // no bit to explain the extra words.
    if (!none) instruction->AddOperand(imageOperands);
    functionBodies_.push_back(instruction);
    return instruction;
}

// Makes a type instruction without an id and without placing it; both are left to
// AddTypeDeclaration. A request that turns out to repeat an existing type therefore uses up no
// number from NextId.
Instruction* Module::NewType(Op opcode, std::initializer_list<IOperand*> operands) {
    Instruction* instruction = NewInstruction(opcode, Instruction::InvalidId, nullptr);
    for (IOperand* operand : operands) instruction->AddOperand(operand);
    return instruction;
}

// ---- With a result, one operand ----
Instruction* Module::Image(Instruction* t, Instruction* a) { return Emit(Op::OpImage, t, {a}); }
// For images without a mip chain to choose from, such as buffers, multisampled images and storage
// images. Sampled images with mip levels go through ImageQuerySizeLod, which takes the level as
// its second operand.
Instruction* Module::ImageQuerySize(Instruction* t, Instruction* a) { return Emit(Op::OpImageQuerySize, t, {a}); }
Instruction* Module::ImageQueryLevels(Instruction* t, Instruction* a) { return Emit(Op::OpImageQueryLevels, t, {a}); }
Instruction* Module::ImageQuerySamples(Instruction* t, Instruction* a) { return Emit(Op::OpImageQuerySamples, t, {a}); }
// Rounds toward zero, so 2.9 becomes 2. A value that does not fit the target type gives an
// undefined result, so a caller that needs saturation has to clamp first.
Instruction* Module::ConvertFToU(Instruction* t, Instruction* a) { return Emit(Op::OpConvertFToU, t, {a}); }
Instruction* Module::ConvertFToS(Instruction* t, Instruction* a) { return Emit(Op::OpConvertFToS, t, {a}); }
Instruction* Module::ConvertSToF(Instruction* t, Instruction* a) { return Emit(Op::OpConvertSToF, t, {a}); }
Instruction* Module::ConvertUToF(Instruction* t, Instruction* a) { return Emit(Op::OpConvertUToF, t, {a}); }
// Changes the width of a float, for example 32 to 64 bits. The source and result widths must
// differ; for a change of type with the bits kept, use Bitcast.
Instruction* Module::FConvert(Instruction* t, Instruction* a) { return Emit(Op::OpFConvert, t, {a}); }
// Reinterprets the bits without converting: 1.0f seen as a 32-bit uint is 0x3F800000. Both types
// must have the same total number of bits.
Instruction* Module::Bitcast(Instruction* t, Instruction* a) { return Emit(Op::OpBitcast, t, {a}); }
Instruction* Module::SNegate(Instruction* t, Instruction* a) { return Emit(Op::OpSNegate, t, {a}); }
Instruction* Module::FNegate(Instruction* t, Instruction* a) { return Emit(Op::OpFNegate, t, {a}); }
// Inverts the bits of an integer. Booleans have no bit pattern in SPIR-V and need LogicalNot
// instead.
Instruction* Module::Not(Instruction* t, Instruction* a) { return Emit(Op::OpNot, t, {a}); }
Instruction* Module::BitReverse(Instruction* t, Instruction* a) { return Emit(Op::OpBitReverse, t, {a}); }
Instruction* Module::BitCount(Instruction* t, Instruction* a) { return Emit(Op::OpBitCount, t, {a}); }
Instruction* Module::IsNan(Instruction* t, Instruction* a) { return Emit(Op::OpIsNan, t, {a}); }
Instruction* Module::LogicalNot(Instruction* t, Instruction* a) { return Emit(Op::OpLogicalNot, t, {a}); }
// Derivatives compare neighbouring fragments, so DPdx and DPdy belong in fragment shaders and are
// undefined where neighbours do not run the same control flow.
Instruction* Module::DPdx(Instruction* t, Instruction* a) { return Emit(Op::OpDPdx, t, {a}); }
Instruction* Module::DPdy(Instruction* t, Instruction* a) { return Emit(Op::OpDPdy, t, {a}); }
// No memory-access mask is attached, so the load carries neither Volatile nor Aligned. The result
// type must be the pointee type of the pointer.
Instruction* Module::Load(Instruction* t, Instruction* pointer) { return Emit(Op::OpLoad, t, {pointer}); }

// ---- With a result, two operands ----
Instruction* Module::IAdd(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpIAdd, t, {a, b}); }
Instruction* Module::FAdd(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpFAdd, t, {a, b}); }
Instruction* Module::ISub(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpISub, t, {a, b}); }
Instruction* Module::FSub(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpFSub, t, {a, b}); }
Instruction* Module::IMul(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpIMul, t, {a, b}); }
Instruction* Module::FMul(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpFMul, t, {a, b}); }
// Division by zero is undefined in SPIR-V, as is the overflow of the lowest integer divided by -1.
// A guard has to be emitted by the caller.
Instruction* Module::SDiv(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpSDiv, t, {a, b}); }
Instruction* Module::FDiv(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpFDiv, t, {a, b}); }
// The result takes the sign of the second operand, unlike C's fmod: -1 mod 3 gives 2, not -1.
Instruction* Module::FMod(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpFMod, t, {a, b}); }
// The result type is a struct of two equal members, the low half first and the high half second.
// For 32 bits, 0xFFFFFFFF times 2 gives low 0xFFFFFFFE and high 1. Callers take the halves apart
// with CompositeExtract, indexes 0 and 1.
Instruction* Module::UMulExtended(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpUMulExtended, t, {a, b}); }
Instruction* Module::SMulExtended(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpSMulExtended, t, {a, b}); }
// In the three shifts a is the value and b the count. A count equal to or above the bit width is
// undefined, so a source language that defines such shifts needs a mask or a Select around them.
// The logical right shift fills with zeros, the arithmetic one with the sign bit.
Instruction* Module::ShiftRightLogical(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpShiftRightLogical, t, {a, b}); }
Instruction* Module::ShiftRightArithmetic(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpShiftRightArithmetic, t, {a, b}); }
Instruction* Module::ShiftLeftLogical(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpShiftLeftLogical, t, {a, b}); }
Instruction* Module::BitwiseOr(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpBitwiseOr, t, {a, b}); }
Instruction* Module::BitwiseXor(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpBitwiseXor, t, {a, b}); }
Instruction* Module::BitwiseAnd(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpBitwiseAnd, t, {a, b}); }
// Acts as exclusive or for booleans: true when just one of the two is true. BitwiseXor is for
// integers.
Instruction* Module::LogicalNotEqual(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpLogicalNotEqual, t, {a, b}); }
Instruction* Module::LogicalOr(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpLogicalOr, t, {a, b}); }
Instruction* Module::LogicalAnd(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpLogicalAnd, t, {a, b}); }
Instruction* Module::IEqual(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpIEqual, t, {a, b}); }
Instruction* Module::INotEqual(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpINotEqual, t, {a, b}); }
// Signedness is chosen by the opcode, not by the operand types. The bits 0xFFFFFFFF are greater
// than 1 here, but count as -1 in SGreaterThan and are less than 1.
Instruction* Module::UGreaterThan(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpUGreaterThan, t, {a, b}); }
Instruction* Module::SGreaterThan(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpSGreaterThan, t, {a, b}); }
Instruction* Module::UGreaterThanEqual(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpUGreaterThanEqual, t, {a, b}); }
Instruction* Module::SGreaterThanEqual(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpSGreaterThanEqual, t, {a, b}); }
Instruction* Module::ULessThan(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpULessThan, t, {a, b}); }
Instruction* Module::SLessThan(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpSLessThan, t, {a, b}); }
Instruction* Module::ULessThanEqual(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpULessThanEqual, t, {a, b}); }
Instruction* Module::SLessThanEqual(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpSLessThanEqual, t, {a, b}); }
// The FOrd comparisons are ordered: if either operand is NaN they give false. Negating one is
// therefore not the same as emitting its opposite, since with a NaN both FOrdLessThan and
// FOrdGreaterThanEqual are false.
Instruction* Module::FOrdEqual(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpFOrdEqual, t, {a, b}); }
// False for NaN as well, which differs from != in C. Testing x against itself with it does not
// detect NaN; IsNan does.
Instruction* Module::FOrdNotEqual(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpFOrdNotEqual, t, {a, b}); }
Instruction* Module::FOrdLessThan(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpFOrdLessThan, t, {a, b}); }
Instruction* Module::FOrdGreaterThan(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpFOrdGreaterThan, t, {a, b}); }
Instruction* Module::FOrdLessThanEqual(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpFOrdLessThanEqual, t, {a, b}); }
Instruction* Module::FOrdGreaterThanEqual(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpFOrdGreaterThanEqual, t, {a, b}); }
// Pairs an image (a) with a sampler (b). SPIR-V demands that the result is consumed in the block
// that makes it, so it must be emitted again after a branch rather than kept for later blocks.
Instruction* Module::SampledImage(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpSampledImage, t, {a, b}); }
Instruction* Module::ImageQuerySizeLod(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpImageQuerySizeLod, t, {a, b}); }
// Takes a sampled image and a coordinate and gives a two-component float vector: the mip level
// that would be accessed, then the computed level of detail relative to the base level. It relies
// on implicit derivatives.
Instruction* Module::ImageQueryLod(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpImageQueryLod, t, {a, b}); }
// Picks a vector component by an index known at run time. An index outside the vector is
// undefined; for a fixed index CompositeExtract takes a literal instead.
Instruction* Module::VectorExtractDynamic(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpVectorExtractDynamic, t, {a, b}); }
// In the group operations the first operand is the execution scope, given as the id of an integer
// constant, and the predicate or value follows it.
Instruction* Module::GroupNonUniformAll(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpGroupNonUniformAll, t, {a, b}); }
Instruction* Module::GroupNonUniformAny(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpGroupNonUniformAny, t, {a, b}); }
Instruction* Module::GroupNonUniformAllEqual(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpGroupNonUniformAllEqual, t, {a, b}); }
// The result type must be a vector of four 32-bit unsigned integers, one bit for each invocation:
// invocation 37 is bit 5 of the second component.
Instruction* Module::GroupNonUniformBallot(Instruction* t, Instruction* a, Instruction* b) { return Emit(Op::OpGroupNonUniformBallot, t, {a, b}); }

// ---- With a result, three operands ----
Instruction* Module::Select(Instruction* t, Instruction* a, Instruction* b, Instruction* c) { return Emit(Op::OpSelect, t, {a, b, c}); }
// Operands are base, offset and count, with the top bit of the field copied upward. From 0xABCD
// with offset 4 and count 8 the field is 0xBC, and the signed 32-bit result is 0xFFFFFFBC, where
// BitFieldUExtract gives 0x000000BC. Offset plus count beyond the width is undefined.
Instruction* Module::BitFieldSExtract(Instruction* t, Instruction* a, Instruction* b, Instruction* c) { return Emit(Op::OpBitFieldSExtract, t, {a, b, c}); }
Instruction* Module::BitFieldUExtract(Instruction* t, Instruction* a, Instruction* b, Instruction* c) { return Emit(Op::OpBitFieldUExtract, t, {a, b, c}); }
// Takes a pointer to an image, a coordinate and a sample number, and gives a pointer to a texel
// for the atomic operations below. The sample operand is required even for single-sampled images,
// where it must be a constant zero.
Instruction* Module::ImageTexelPointer(Instruction* t, Instruction* a, Instruction* b, Instruction* c) { return Emit(Op::OpImageTexelPointer, t, {a, b, c}); }
// Operands are pointer, memory scope and memory semantics, the last two as ids of constants. The
// result is the value held before the change.
Instruction* Module::AtomicIIncrement(Instruction* t, Instruction* a, Instruction* b, Instruction* c) { return Emit(Op::OpAtomicIIncrement, t, {a, b, c}); }
Instruction* Module::AtomicIDecrement(Instruction* t, Instruction* a, Instruction* b, Instruction* c) { return Emit(Op::OpAtomicIDecrement, t, {a, b, c}); }
// The third operand is the id of the invocation to read from. The variants derive that id from the
// reader's own: for invocation 5 and an operand of 1, ShuffleXor reads from 4, ShuffleUp from 4 (5
// - 1) and ShuffleDown from 6 (5 + 1).
Instruction* Module::GroupNonUniformShuffle(Instruction* t, Instruction* a, Instruction* b, Instruction* c) { return Emit(Op::OpGroupNonUniformShuffle, t, {a, b, c}); }
Instruction* Module::GroupNonUniformShuffleXor(Instruction* t, Instruction* a, Instruction* b, Instruction* c) { return Emit(Op::OpGroupNonUniformShuffleXor, t, {a, b, c}); }
Instruction* Module::GroupNonUniformShuffleUp(Instruction* t, Instruction* a, Instruction* b, Instruction* c) { return Emit(Op::OpGroupNonUniformShuffleUp, t, {a, b, c}); }
Instruction* Module::GroupNonUniformShuffleDown(Instruction* t, Instruction* a, Instruction* b, Instruction* c) { return Emit(Op::OpGroupNonUniformShuffleDown, t, {a, b, c}); }

// ---- With a result, four and six operands ----
Instruction* Module::BitFieldInsert(Instruction* t, Instruction* a, Instruction* b, Instruction* c, Instruction* d) { return Emit(Op::OpBitFieldInsert, t, {a, b, c, d}); }
// From here to AtomicXor the operands are pointer, memory scope, memory semantics and value. The
// result is the old content, so a caller that wants the new value has to compute it again from the
// result.
Instruction* Module::AtomicExchange(Instruction* t, Instruction* a, Instruction* b, Instruction* c, Instruction* d) { return Emit(Op::OpAtomicExchange, t, {a, b, c, d}); }
Instruction* Module::AtomicIAdd(Instruction* t, Instruction* a, Instruction* b, Instruction* c, Instruction* d) { return Emit(Op::OpAtomicIAdd, t, {a, b, c, d}); }
Instruction* Module::AtomicSMin(Instruction* t, Instruction* a, Instruction* b, Instruction* c, Instruction* d) { return Emit(Op::OpAtomicSMin, t, {a, b, c, d}); }
Instruction* Module::AtomicUMin(Instruction* t, Instruction* a, Instruction* b, Instruction* c, Instruction* d) { return Emit(Op::OpAtomicUMin, t, {a, b, c, d}); }
Instruction* Module::AtomicSMax(Instruction* t, Instruction* a, Instruction* b, Instruction* c, Instruction* d) { return Emit(Op::OpAtomicSMax, t, {a, b, c, d}); }
Instruction* Module::AtomicUMax(Instruction* t, Instruction* a, Instruction* b, Instruction* c, Instruction* d) { return Emit(Op::OpAtomicUMax, t, {a, b, c, d}); }
Instruction* Module::AtomicAnd(Instruction* t, Instruction* a, Instruction* b, Instruction* c, Instruction* d) { return Emit(Op::OpAtomicAnd, t, {a, b, c, d}); }
Instruction* Module::AtomicOr(Instruction* t, Instruction* a, Instruction* b, Instruction* c, Instruction* d) { return Emit(Op::OpAtomicOr, t, {a, b, c, d}); }
Instruction* Module::AtomicXor(Instruction* t, Instruction* a, Instruction* b, Instruction* c, Instruction* d) { return Emit(Op::OpAtomicXor, t, {a, b, c, d}); }
// The new value comes before the comparator, the reverse of what many APIs use; swapping them
// still gives a well-formed module with the wrong effect. With 5 in memory, comparator 5 and value
// 9, memory becomes 9 and the result is 5. With comparator 6, memory stays 5 and the result is 5
// again, so success is found by comparing the result with the comparator.
Instruction* Module::AtomicCompareExchange(Instruction* t, Instruction* pointer, Instruction* memory,
                                           Instruction* equal, Instruction* unequal, Instruction* value,
                                           Instruction* comparator) {
    return Emit(Op::OpAtomicCompareExchange, t, {pointer, memory, equal, unequal, value, comparator});
}

// ---- With a result and operand lists ----
Instruction* Module::AccessChain(Instruction* t, Instruction* base, Instruction* index) {
    return Emit(Op::OpAccessChain, t, {base, index});
}

Instruction* Module::AccessChain(Instruction* t, Instruction* base, Instruction* index0, Instruction* index1) {
    return Emit(Op::OpAccessChain, t, {base, index0, index1});
}

Instruction* Module::AccessChain(Instruction* t, Instruction* base, Instruction* index0, Instruction* index1,
                                 Instruction* index2) {
    return Emit(Op::OpAccessChain, t, {base, index0, index1, index2});
}

// For chains of a length known at run time. The base goes in through Emit and the indexes follow
// on the instruction already placed, which gives the same operand order as the fixed overloads.
Instruction* Module::AccessChain(Instruction* t, Instruction* base, std::span<Instruction* const> indexes) {
    Instruction* instruction = Emit(Op::OpAccessChain, t, {base});
    instruction->AddOperand(indexes);
    return instruction;
}

// Arguments must match the parameters of the function type in number and order. For a function
// without parameters the list is empty and the callee is the sole operand.
Instruction* Module::FunctionCall(Instruction* t, Instruction* function, std::span<Instruction* const> arguments) {
    Instruction* instruction = Emit(Op::OpFunctionCall, t, {function});
    instruction->AddOperand(arguments);
    return instruction;
}

// Emits with no operands and then appends the parts. Their order is member order for structs and
// element order for arrays; for a vector the parts may be vectors themselves, as long as the
// component counts add up.
Instruction* Module::CompositeConstruct(Instruction* t, std::span<Instruction* const> constituents) {
    Instruction* instruction = Emit(Op::OpCompositeConstruct, t, {});
    instruction->AddOperand(constituents);
    return instruction;
}

// Indexes are literals and go from the outside in: {1, 2} on an array of four-component vectors
// takes element 1, then its third component. They cannot vary at run time and are not checked
// against the type here.
Instruction* Module::CompositeExtract(Instruction* t, Instruction* composite,
                                      std::span<LiteralInteger* const> indexes) {
    Instruction* instruction = Emit(Op::OpCompositeExtract, t, {composite});
    instruction->AddOperand(indexes);
    return instruction;
}

// Component numbers run through both vectors in sequence. With two four-component inputs, 0 to 3
// pick from vector1 and 4 to 7 from vector2, so {0, 5} gives the first component of vector1 and
// the second of vector2. The length of the list must equal the component count of t.
Instruction* Module::VectorShuffle(Instruction* t, Instruction* vector1, Instruction* vector2,
                                   std::span<LiteralInteger* const> components) {
    Instruction* instruction = Emit(Op::OpVectorShuffle, t, {vector1, vector2});
    instruction->AddOperand(components);
    return instruction;
}

// Goes straight into the body stream, so it has to be called after the function has been placed
// and before its first label, once for each parameter in the order of the function type.
Instruction* Module::FunctionParameter(Instruction* t) {
    return Emit(Op::OpFunctionParameter, t, {});
}

// ---- Image operations ----
Instruction* Module::ImageSampleImplicitLod(Instruction* t, Instruction* sampledImage, Instruction* coordinate,
                                            ImageOperandsMask mask, std::span<Instruction* const> operands) {
    return EmitImage(Op::OpImageSampleImplicitLod, t, {sampledImage, coordinate}, mask, false, operands);
}

// The mask is a required word for explicit-lod sampling, hence true. SPIR-V also needs Lod or Grad
// to be set in it, and Grad brings two operands, the x derivative followed by the y derivative.
Instruction* Module::ImageSampleExplicitLod(Instruction* t, Instruction* sampledImage, Instruction* coordinate,
                                            ImageOperandsMask mask, std::span<Instruction* const> operands) {
    return EmitImage(Op::OpImageSampleExplicitLod, t, {sampledImage, coordinate}, mask, true, operands);
}

// The depth reference is a fixed operand and stands before the mask. The result is a scalar, the
// outcome of the comparison, rather than a four-component texel.
Instruction* Module::ImageSampleDrefImplicitLod(Instruction* t, Instruction* sampledImage, Instruction* coordinate,
                                                Instruction* dref, ImageOperandsMask mask,
                                                std::span<Instruction* const> operands) {
    return EmitImage(Op::OpImageSampleDrefImplicitLod, t, {sampledImage, coordinate, dref}, mask, false, operands);
}

Instruction* Module::ImageSampleDrefExplicitLod(Instruction* t, Instruction* sampledImage, Instruction* coordinate,
                                                Instruction* dref, ImageOperandsMask mask,
                                                std::span<Instruction* const> operands) {
    return EmitImage(Op::OpImageSampleDrefExplicitLod, t, {sampledImage, coordinate, dref}, mask, true, operands);
}

// Takes a plain image, not the result of SampledImage, and integer coordinates. Callers that hold
// a sampled image get the image out of it with Image first.
Instruction* Module::ImageFetch(Instruction* t, Instruction* image, Instruction* coordinate, ImageOperandsMask mask,
                                std::span<Instruction* const> operands) {
    return EmitImage(Op::OpImageFetch, t, {image, coordinate}, mask, false, operands);
}

// The component to gather, 0 to 3, is passed as an id and not as a literal. ImageDrefGather has
// the depth reference in that position instead.
Instruction* Module::ImageGather(Instruction* t, Instruction* sampledImage, Instruction* coordinate,
                                 Instruction* component, ImageOperandsMask mask,
                                 std::span<Instruction* const> operands) {
    return EmitImage(Op::OpImageGather, t, {sampledImage, coordinate, component}, mask, false, operands);
}

Instruction* Module::ImageDrefGather(Instruction* t, Instruction* sampledImage, Instruction* coordinate,
                                     Instruction* dref, ImageOperandsMask mask,
                                     std::span<Instruction* const> operands) {
    return EmitImage(Op::OpImageDrefGather, t, {sampledImage, coordinate, dref}, mask, false, operands);
}

// Image reads and writes always carry the mask word; the code generator passes None and no operands.
Instruction* Module::ImageRead(Instruction* t, Instruction* image, Instruction* coordinate, ImageOperandsMask mask,
                               std::span<Instruction* const> operands) {
    return EmitImage(Op::OpImageRead, t, {image, coordinate}, mask, true, operands);
}

// The null result type keeps EmitImage from drawing an id. The texel is the last fixed operand, in
// front of the mask.
Instruction* Module::ImageWrite(Instruction* image, Instruction* coordinate, Instruction* texel,
                                ImageOperandsMask mask, std::span<Instruction* const> operands) {
    return EmitImage(Op::OpImageWrite, nullptr, {image, coordinate, texel}, mask, true, operands);
}

// ---- Without a result ----
Instruction* Module::Branch(Instruction* target) { return EmitStatement(Op::OpBranch, {target}); }

// Weights are optional: the list is either empty or holds exactly two literals, for the true and
// the false label. As a block terminator this must be followed by a label or the end of the
// function.
Instruction* Module::BranchConditional(Instruction* condition, Instruction* trueLabel, Instruction* falseLabel,
                                       std::span<LiteralInteger* const> weights) {
    Instruction* instruction = EmitStatement(Op::OpBranchConditional, {condition, trueLabel, falseLabel});
    instruction->AddOperand(weights);
    return instruction;
}

// Must come directly before the branch that ends the loop header; an instruction emitted between
// the two makes the module invalid. The literal holds the control bits alone, so a bit that needs
// a parameter must have it appended to the returned instruction.
Instruction* Module::LoopMerge(Instruction* mergeBlock, Instruction* continueTarget, LoopControlMask control) {
    LiteralInteger* controlLiteral = Enum(control);
    return EmitStatement(Op::OpLoopMerge, {mergeBlock, continueTarget, controlLiteral});
}

// Declares where the two sides of a selection meet again, and like LoopMerge has to be the last
// instruction before the terminator of its block.
Instruction* Module::SelectionMerge(Instruction* mergeBlock, SelectionControlMask control) {
    LiteralInteger* controlLiteral = Enum(control);
    return EmitStatement(Op::OpSelectionMerge, {mergeBlock, controlLiteral});
}

// ReturnValue, Return and Kill end their block. Code emitted afterwards needs a new label in front
// of it, even if it cannot be reached.
Instruction* Module::ReturnValue(Instruction* value) { return EmitStatement(Op::OpReturnValue, {value}); }
Instruction* Module::Return() { return EmitStatement(Op::OpReturn, {}); }
Instruction* Module::Kill() { return EmitStatement(Op::OpKill, {}); }
// Closes the function opened by Function. The last block must already have its terminator.
Instruction* Module::FunctionEnd() { return EmitStatement(Op::OpFunctionEnd, {}); }
// The pointer comes first and the value second. As with Load, no memory-access mask is attached.
Instruction* Module::Store(Instruction* pointer, Instruction* object) { return EmitStatement(Op::OpStore, {pointer, object}); }

// Scopes and semantics are ids of integer constants, so the caller creates them with Constant
// beforehand. MemoryBarrier lacks the execution scope: it orders memory accesses but does not make
// invocations wait for one another.
Instruction* Module::ControlBarrier(Instruction* execution, Instruction* memory, Instruction* semantics) {
    return EmitStatement(Op::OpControlBarrier, {execution, memory, semantics});
}

Instruction* Module::MemoryBarrier(Instruction* memory, Instruction* semantics) {
    return EmitStatement(Op::OpMemoryBarrier, {memory, semantics});
}

// Output variables are undefined after a vertex is emitted, so a geometry shader has to write them
// again before the next one.
Instruction* Module::EmitVertex() { return EmitStatement(Op::OpEmitVertex, {}); }
Instruction* Module::EndPrimitive() { return EmitStatement(Op::OpEndPrimitive, {}); }
// Begin and end bracket the critical section of a fragment shader. They must run once each, in
// this order, and the entry point needs a matching interlock execution mode.
Instruction* Module::BeginInvocationInterlockEXT() { return EmitStatement(Op::OpBeginInvocationInterlockEXT, {}); }
Instruction* Module::EndInvocationInterlockEXT() { return EmitStatement(Op::OpEndInvocationInterlockEXT, {}); }

// ---- Types ----
Instruction* Module::TypeVoid(bool force) {
    return AddTypeDeclaration(NewType(Op::OpTypeVoid, {}), force);
}

// Here and in the other type methods the instruction to use is the one AddTypeDeclaration returns,
// which can be an earlier equal declaration. Forcing a second one is meant for arrays, structs and
// pointers, whose copies may carry different decorations; SPIR-V forbids two equal declarations of
// scalar, vector and similar types.
Instruction* Module::TypeBool(bool force) {
    return AddTypeDeclaration(NewType(Op::OpTypeBool, {}), force);
}

// Signedness is 0 for unsigned and 1 for signed. The two are distinct types with distinct ids, so
// a value passes between them through Bitcast.
Instruction* Module::TypeInt(LiteralInteger* width, LiteralInteger* signedness, bool force) {
    return AddTypeDeclaration(NewType(Op::OpTypeInt, {width, signedness}), force);
}

Instruction* Module::TypeFloat(LiteralInteger* width, bool force) {
    return AddTypeDeclaration(NewType(Op::OpTypeFloat, {width}), force);
}

// The component count is a literal, unlike the length in TypeArray, which is the id of a constant.
Instruction* Module::TypeVector(Instruction* componentType, LiteralInteger* componentCount, bool force) {
    return AddTypeDeclaration(NewType(Op::OpTypeVector, {componentType, componentCount}), force);
}

// Operands follow the grammar: sampled type, dimension, depth, arrayed, multisampled, sampled,
// format. For sampled, 1 means use with a sampler and 2 means storage use. The optional access
// qualifier is left out, since it applies to kernels.
Instruction* Module::TypeImage(Instruction* sampledType, Dim dim, LiteralInteger* depth, LiteralInteger* arrayed,
                               LiteralInteger* multisampled, LiteralInteger* sampled, ImageFormat format,
                               bool force) {
    LiteralInteger* dimLiteral = Enum(dim);
    LiteralInteger* formatLiteral = Enum(format);
    Instruction* type =
        NewType(Op::OpTypeImage, {sampledType, dimLiteral, depth, arrayed, multisampled, sampled, formatLiteral});
    return AddTypeDeclaration(type, force);
}

Instruction* Module::TypeSampler(bool force) {
    return AddTypeDeclaration(NewType(Op::OpTypeSampler, {}), force);
}

Instruction* Module::TypeSampledImage(Instruction* imageType, bool force) {
    return AddTypeDeclaration(NewType(Op::OpTypeSampledImage, {imageType}), force);
}

// The length is a constant instruction, so it must be declared before the array type. Stride is
// not part of the type; it is added as a decoration on the returned instruction, which is where
// force matters when two arrays differ in stride alone.
Instruction* Module::TypeArray(Instruction* elementType, Instruction* length, bool force) {
    return AddTypeDeclaration(NewType(Op::OpTypeArray, {elementType, length}), force);
}

// Has no length operand. In a shader interface block it may stand only as the last member of the
// struct.
Instruction* Module::TypeRuntimeArray(Instruction* elementType, bool force) {
    return AddTypeDeclaration(NewType(Op::OpTypeRuntimeArray, {elementType}), force);
}

// Member types are appended before AddTypeDeclaration sees the instruction, because the comparison
// with existing declarations needs the complete operand list. Offsets and names are attached later
// through MemberDecorate and MemberName.
Instruction* Module::TypeStruct(bool force, std::span<Instruction* const> memberTypes) {
    Instruction* type = NewType(Op::OpTypeStruct, {});
    type->AddOperand(memberTypes);
    return AddTypeDeclaration(type, force);
}

Instruction* Module::TypePointer(StorageClass storageClass, Instruction* type, bool force) {
    // Every local and every memory access asks for its pointer type: the declaration made the
    // first time answers by its pointee's id, without a new instruction to hash and compare.
    uint64_t key = (static_cast<uint64_t>(storageClass) << 32) | type->Id;
    // The key holds the storage class in the upper 32 bits and the pointee id in the lower: class
    // 7 and id 20 give 0x0000000700000014. A pointee without an id is kept out of the map, as
    // otherwise different unnumbered types would share one key.
    if (!force && type->Id != Instruction::InvalidId) {
        auto found = pointerTypes_.find(key);
        if (found != pointerTypes_.end()) return found->second;
    }
    LiteralInteger* storage = Enum(storageClass);
    Instruction* pointer = AddTypeDeclaration(NewType(Op::OpTypePointer, {storage, type}), force);
    // A forced declaration replaces the earlier entry, so later requests without force get the
    // newest pointer for this pointee.
    if (type->Id != Instruction::InvalidId) pointerTypes_.insert_or_assign(key, pointer);
    return pointer;
}

// The return type is the first operand and the parameter types follow in order. Function must be
// given a result type equal to this return type.
Instruction* Module::TypeFunction(Instruction* returnType, bool force, std::span<Instruction* const> parameterTypes) {
    Instruction* type = NewType(Op::OpTypeFunction, {returnType});
    type->AddOperand(parameterTypes);
    return AddTypeDeclaration(type, force);
}

// ---- Constants ----
Instruction* Module::Constant(Instruction* t, LiteralInteger* value) {
    // Scalar types are declared once each, so their id stands for their content: a repeated
    // constant is found without a new instruction to hash and compare.
    ScalarConstantKey key{t->Id, value->Kind(), value->Data()};
    // Without an id the type cannot identify itself in the key, so both the lookup and the later
    // insertion are skipped and AddConstant does the matching.
    bool known = t->Id != Instruction::InvalidId;
    if (known) {
        auto found = scalarConstants_.find(key);
        if (found != scalarConstants_.end()) return found->second;
    }
    Instruction* constant = NewInstruction(Op::OpConstant, Instruction::InvalidId, t);
    constant->AddOperand(value);
    // AddConstant may return an equal constant instead of the new one, so its result replaces the
    // local pointer before it is stored in the map and returned. Caching the freshly built
    // instruction would hand out one that was not declared.
    constant = AddConstant(constant);
    if (known) scalarConstants_.emplace(key, constant);
    return constant;
}

// Constituents must themselves be constants declared earlier, one for each member or component in
// order. There is no quick lookup as in Constant: an instruction is built on each call and
// AddConstant compares it.
Instruction* Module::ConstantComposite(Instruction* t, std::span<Instruction* const> constituents) {
    Instruction* constant = NewInstruction(Op::OpConstantComposite, Instruction::InvalidId, t);
    constant->AddOperand(constituents);
    return AddConstant(constant);
}

// Booleans have opcodes of their own because their type has no width and so no literal value. The
// type must be the one from TypeBool.
Instruction* Module::ConstantTrue(Instruction* t) {
    return AddConstant(NewInstruction(Op::OpConstantTrue, Instruction::InvalidId, t));
}

Instruction* Module::ConstantFalse(Instruction* t) {
    return AddConstant(NewInstruction(Op::OpConstantFalse, Instruction::InvalidId, t));
}

// The zero value of its type, which may also be a vector, array or struct, without listing the
// parts.
Instruction* Module::ConstantNull(Instruction* t) {
    return AddConstant(NewInstruction(Op::OpConstantNull, Instruction::InvalidId, t));
}

// ---- Made here, placed by the caller ----
Instruction* Module::Label() {
    return NewInstruction(Op::OpLabel, Instruction::InvalidId, nullptr);
}

// Takes its id here but is not added to a section, because the place depends on the storage class:
// Function variables belong at the start of the function's first block, others among the global
// declarations. The storage class must equal the one in pointerType.
Instruction* Module::Variable(Instruction* pointerType, StorageClass storageClass, Instruction* initializer) {
    uint32_t id = NextId();
    Instruction* variable = NewInstruction(Op::OpVariable, id, pointerType);
    LiteralInteger* storage = Enum(storageClass);
    variable->AddOperand(storage);
    // The initializer is an optional trailing operand, left out when null. If given, it must be a
    // constant or a module-level variable.
    if (initializer != nullptr) variable->AddOperand(initializer);
    return variable;
}

// The result type is the return type, not the function type, which comes as the second operand
// after the control mask. The caller has to place the instruction before parameters and labels are
// emitted, since those belong to the function most recently opened.
Instruction* Module::Function(Instruction* t, FunctionControlMask control, Instruction* functionType) {
    uint32_t id = NextId();
    Instruction* function = NewInstruction(Op::OpFunction, id, t);
    LiteralInteger* controlLiteral = Enum(control);
    function->AddOperand(controlLiteral);
    function->AddOperand(functionType);
    return function;
}

// ---- Debug and annotations ----
Instruction* Module::Name(Instruction* target, std::string name) {
    Instruction* instruction = NewInstruction(Op::OpName, Instruction::InvalidId, nullptr);
    instruction->AddOperand(target);
    instruction->AddOperand(NewString(std::move(name)));
    debug_.push_back(instruction);
    return instruction;
}

// Members are counted from 0 and the struct type itself is the target, not a variable of that
// type.
Instruction* Module::MemberName(Instruction* type, LiteralInteger* member, std::string name) {
    Instruction* instruction = NewInstruction(Op::OpMemberName, Instruction::InvalidId, nullptr);
    instruction->AddOperand(type);
    instruction->AddOperand(member);
    instruction->AddOperand(NewString(std::move(name)));
    debug_.push_back(instruction);
    return instruction;
}

// Decorations live in annotations_, apart from what they describe, so the target may be decorated
// after it has been placed. A decoration on a type affects everything that uses that type.
Instruction* Module::Decorate(Instruction* target, Decoration decoration) {
    Instruction* instruction = NewInstruction(Op::OpDecorate, Instruction::InvalidId, nullptr);
    instruction->AddOperand(target);
    LiteralInteger* decorationLiteral = Enum(decoration);
    instruction->AddOperand(decorationLiteral);
    annotations_.push_back(instruction);
    return instruction;
}

// Reuses the plain form, which has already placed the instruction, and adds the parameter behind
// it, such as the number of a Location or Binding. Calling both forms for the same decoration
// would leave two instructions.
Instruction* Module::Decorate(Instruction* target, Decoration decoration, IOperand* parameter) {
    Instruction* instruction = Decorate(target, decoration);
    instruction->AddOperand(parameter);
    return instruction;
}

Instruction* Module::MemberDecorate(Instruction* type, LiteralInteger* member, Decoration decoration) {
    Instruction* instruction = NewInstruction(Op::OpMemberDecorate, Instruction::InvalidId, nullptr);
    instruction->AddOperand(type);
    instruction->AddOperand(member);
    LiteralInteger* decorationLiteral = Enum(decoration);
    instruction->AddOperand(decorationLiteral);
    annotations_.push_back(instruction);
    return instruction;
}

// The parameter follows the decoration word. For Offset it is in bytes: member 1 with 16 puts the
// second member 16 bytes into the struct.
Instruction* Module::MemberDecorate(Instruction* type, LiteralInteger* member, Decoration decoration,
                                    IOperand* parameter) {
    Instruction* instruction = MemberDecorate(type, member, decoration);
    instruction->AddOperand(parameter);
    return instruction;
}

// ---- Extended instructions ----
Instruction* Module::ExtInst(Instruction* t, Instruction* set, LiteralInteger* instruction,
                             std::span<IOperand* const> operands) {
    Instruction* extInst = Emit(Op::OpExtInst, t, {set, instruction});
    extInst->AddOperand(operands);
    return extInst;
}

// Common path for the Glsl methods below. If the first use gives the import id 40, the instruction
// gets 41; later uses draw one id each.
Instruction* Module::Glsl(GLSLstd450 instruction, Instruction* t, std::initializer_list<IOperand*> operands) {
    // The import takes its id (on first use) before the instruction takes its own.
    Instruction* set = AddExtInstImport("GLSL.std.450");
    LiteralInteger* number = Enum(instruction);
    // The span refers to the list's backing array, which lives until the caller's expression ends,
    // so it stays valid through the call to ExtInst.
    return ExtInst(t, set, number, std::span<IOperand* const>(operands.begin(), operands.size()));
}

// Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
Instruction* Module::GlslRoundEven(Instruction* t, Instruction* x) { return Glsl(GLSLstd450RoundEven, t, {x}); }
// Drops the fraction toward zero, so -1.5 becomes -1, where GlslFloor gives -2.
Instruction* Module::GlslTrunc(Instruction* t, Instruction* x) { return Glsl(GLSLstd450Trunc, t, {x}); }
Instruction* Module::GlslFAbs(Instruction* t, Instruction* x) { return Glsl(GLSLstd450FAbs, t, {x}); }
Instruction* Module::GlslSAbs(Instruction* t, Instruction* x) { return Glsl(GLSLstd450SAbs, t, {x}); }
Instruction* Module::GlslFloor(Instruction* t, Instruction* x) { return Glsl(GLSLstd450Floor, t, {x}); }
Instruction* Module::GlslCeil(Instruction* t, Instruction* x) { return Glsl(GLSLstd450Ceil, t, {x}); }
Instruction* Module::GlslSin(Instruction* t, Instruction* x) { return Glsl(GLSLstd450Sin, t, {x}); }
Instruction* Module::GlslCos(Instruction* t, Instruction* x) { return Glsl(GLSLstd450Cos, t, {x}); }
Instruction* Module::GlslExp2(Instruction* t, Instruction* x) { return Glsl(GLSLstd450Exp2, t, {x}); }
// Undefined for zero and negative input, as is GlslInverseSqrt; GlslSqrt is undefined below zero.
Instruction* Module::GlslLog2(Instruction* t, Instruction* x) { return Glsl(GLSLstd450Log2, t, {x}); }
Instruction* Module::GlslSqrt(Instruction* t, Instruction* x) { return Glsl(GLSLstd450Sqrt, t, {x}); }
Instruction* Module::GlslInverseSqrt(Instruction* t, Instruction* x) { return Glsl(GLSLstd450InverseSqrt, t, {x}); }
// If one operand is NaN, the set leaves open which operand is returned. The same holds for
// GlslFMax.
Instruction* Module::GlslFMin(Instruction* t, Instruction* x, Instruction* y) { return Glsl(GLSLstd450FMin, t, {x, y}); }
Instruction* Module::GlslUMin(Instruction* t, Instruction* x, Instruction* y) { return Glsl(GLSLstd450UMin, t, {x, y}); }
Instruction* Module::GlslSMin(Instruction* t, Instruction* x, Instruction* y) { return Glsl(GLSLstd450SMin, t, {x, y}); }
Instruction* Module::GlslFMax(Instruction* t, Instruction* x, Instruction* y) { return Glsl(GLSLstd450FMax, t, {x, y}); }
Instruction* Module::GlslUMax(Instruction* t, Instruction* x, Instruction* y) { return Glsl(GLSLstd450UMax, t, {x, y}); }
Instruction* Module::GlslSMax(Instruction* t, Instruction* x, Instruction* y) { return Glsl(GLSLstd450SMax, t, {x, y}); }
// The clamps are undefined when lo is greater than hi, so the bounds must be ordered by the
// caller.
Instruction* Module::GlslFClamp(Instruction* t, Instruction* x, Instruction* lo, Instruction* hi) { return Glsl(GLSLstd450FClamp, t, {x, lo, hi}); }
Instruction* Module::GlslUClamp(Instruction* t, Instruction* x, Instruction* lo, Instruction* hi) { return Glsl(GLSLstd450UClamp, t, {x, lo, hi}); }
Instruction* Module::GlslSClamp(Instruction* t, Instruction* x, Instruction* lo, Instruction* hi) { return Glsl(GLSLstd450SClamp, t, {x, lo, hi}); }
Instruction* Module::GlslFma(Instruction* t, Instruction* a, Instruction* b, Instruction* c) { return Glsl(GLSLstd450Fma, t, {a, b, c}); }
// Packs two 32-bit floats into one uint as half floats, the first component in the low 16 bits:
// (1.0, 0.0) gives 0x00003C00. GlslUnpackHalf2x16 reverses this.
Instruction* Module::GlslPackHalf2x16(Instruction* t, Instruction* v) { return Glsl(GLSLstd450PackHalf2x16, t, {v}); }
// Joins two 32-bit words into one double, the first component being the low word.
Instruction* Module::GlslPackDouble2x32(Instruction* t, Instruction* v) { return Glsl(GLSLstd450PackDouble2x32, t, {v}); }
Instruction* Module::GlslUnpackHalf2x16(Instruction* t, Instruction* v) { return Glsl(GLSLstd450UnpackHalf2x16, t, {v}); }
Instruction* Module::GlslUnpackDouble2x32(Instruction* t, Instruction* v) { return Glsl(GLSLstd450UnpackDouble2x32, t, {v}); }
// Gives the position of the lowest set bit, 3 for the value 8, and -1 when the input is 0.
Instruction* Module::GlslFindILsb(Instruction* t, Instruction* v) { return Glsl(GLSLstd450FindILsb, t, {v}); }
// For a negative input this finds the highest zero bit instead of the highest one bit: -2 gives 0.
// Both 0 and -1 give -1.
Instruction* Module::GlslFindSMsb(Instruction* t, Instruction* v) { return Glsl(GLSLstd450FindSMsb, t, {v}); }
// Counts positions from bit 0, so 0x10 gives 4 and 0 gives -1. A count of leading zeros in 32 bits
// is 31 minus the result, which also holds for 0, giving 32.
Instruction* Module::GlslFindUMsb(Instruction* t, Instruction* v) { return Glsl(GLSLstd450FindUMsb, t, {v}); }

} // namespace Spv::Generator
