/*
 * Emits SPIR-V that lets the invocations of a subgroup vote, exchange values or learn which of
 * them meet a condition. Votes and shuffles each go through a shared helper that takes the
 * instruction as a member pointer, while the ballot and the swizzle add build their own sequences.
 * The number of sources is checked first, then they are read in index order, and the result is
 * returned with its type. The swizzle add exchanges nothing: it works out from the lane number and
 * a mask which signs apply to its own two values.
 */
#include "Shader/CodeGen/Spirv/InstructionsSubgroup.h"

#include "Common/Failures.h"
#include "Shader/CodeGen/Spirv/CodeGenContext.h"
#include "Shader/CodeGen/Spirv/Instructions.h"

namespace Kestrov::Graphics::Shader::CodeGen::Spirv::SubgroupGenerators {

using IntermediateRepresentation::IoVariable;
using Spv::Generator::LiteralInteger;
using Translation::AggregateType;
using SpvInstruction = Spv::Generator::Instruction;
using Module = Spv::Generator::Module;

namespace {

// SPIR-V's number for the subgroup scope, which the group instructions here receive as their
// execution scope.
constexpr int32_t ScopeSubgroup = 3;

using Vote = SpvInstruction* (Module::*)(SpvInstruction*, SpvInstruction*, SpvInstruction*);
using Shuffle = SpvInstruction* (Module::*)(SpvInstruction*, SpvInstruction*, SpvInstruction*, SpvInstruction*);

void RequireSources(const AstOperation& operation, int count) {
    // This is a minimum, so extra sources pass. The generators check before they emit anything, so
    // an operation that is too short leaves no half-built sequence.
    if (operation.SourcesCount() < count) throw ArgumentOutOfRangeException();
}

GeneratorTask<SpvInstruction*> Source(CodeGenContext& context, AstOperation& operation, AggregateType type, int index) {
    return Instructions::GetSource(context, operation, type, index);
}

SpvInstruction* SubgroupScope(CodeGenContext& context) {
    SpvInstruction* type = context.TypeU32();
    LiteralInteger* literal = LiteralInteger::FromInt32(ScopeSubgroup);
    return context.Constant(type, literal);
}

// The member pointer must take result type, scope and predicate in this order. The result is one
// Bool, the same for the active invocations of the subgroup.
OperationTask GenerateVote(CodeGenContext& context, AstOperation& operation, Vote vote) {
    RequireSources(operation, 1);
    SpvInstruction* predicate = co_await Source(context, operation, AggregateType::Bool, 0);
    SpvInstruction* scope = SubgroupScope(context);
    SpvInstruction* boolType = context.TypeBool();
    SpvInstruction* result = (context.*vote)(boolType, scope, predicate);
    co_return OperationResult{AggregateType::Bool, result};
}

// The value and the lane operand; whatever else the operation carries (the clamp and segment
// control of the machine's shuffle) is not read here.
OperationTask GenerateShuffleOp(CodeGenContext& context, AstOperation& operation, Shuffle shuffle) {
    RequireSources(operation, 2);
    // The value travels as FP32 and the result is reported as FP32; the read, the result type and
    // the returned type have to agree.
    SpvInstruction* value = co_await Source(context, operation, AggregateType::FP32, 0);
    // The instructions use this operand differently. For invocation 5 and operand 2, Shuffle reads
    // from 2, ShuffleDown from 5 + 2 = 7, ShuffleUp from 5 - 2 = 3 and ShuffleXor from 5 ^ 2 = 7.
    SpvInstruction* lane = co_await Source(context, operation, AggregateType::U32, 1);
    SpvInstruction* scope = SubgroupScope(context);
    SpvInstruction* floatType = context.GetType(AggregateType::FP32);
    SpvInstruction* result = (context.*shuffle)(floatType, scope, value, lane);
    co_return OperationResult{AggregateType::FP32, result};
}

SpvInstruction* FloatConstant(CodeGenContext& context, float value) {
    SpvInstruction* type = context.GetType(AggregateType::FP32);
    LiteralInteger* literal = LiteralInteger::FromFloat32(value);
    return context.Constant(type, literal);
}

SpvInstruction* U32Constant(CodeGenContext& context, int32_t value) {
    SpvInstruction* type = context.TypeU32();
    LiteralInteger* literal = LiteralInteger::FromInt32(value);
    return context.Constant(type, literal);
}

} // namespace

OperationTask GenerateBallot(CodeGenContext& context, AstOperation& operation) {
    RequireSources(operation, 1);
    SpvInstruction* predicate = co_await Source(context, operation, AggregateType::Bool, 0);
    SpvInstruction* scope = SubgroupScope(context);
    SpvInstruction* uintType = context.TypeU32();
    SpvInstruction* vectorType = context.GetType(AggregateType::Vector4 | AggregateType::U32);
    // The ballot is four 32-bit words with one bit for each invocation; the bit is clear where the
    // predicate is false or the invocation is inactive.
    SpvInstruction* ballot = context.GroupNonUniformBallot(vectorType, scope, predicate);
    // Index is fixed while translating and has to be 0 to 3. Word 1, for example, holds
    // invocations 32 to 63.
    LiteralInteger* word = LiteralInteger::FromInt32(operation.Index);
    LiteralInteger* indexes[] = {word};
    SpvInstruction* result = context.CompositeExtract(uintType, ballot, indexes);
    co_return OperationResult{AggregateType::U32, result};
}

OperationTask GenerateVoteAll(CodeGenContext& context, AstOperation& operation) {
    co_return co_await GenerateVote(context, operation, &Module::GroupNonUniformAll);
}
// True when the predicate agrees across the subgroup, so all false also gives true, where the vote
// for all gives false.
OperationTask GenerateVoteAllEqual(CodeGenContext& context, AstOperation& operation) {
    co_return co_await GenerateVote(context, operation, &Module::GroupNonUniformAllEqual);
}
OperationTask GenerateVoteAny(CodeGenContext& context, AstOperation& operation) {
    co_return co_await GenerateVote(context, operation, &Module::GroupNonUniformAny);
}

OperationTask GenerateShuffle(CodeGenContext& context, AstOperation& operation) {
    co_return co_await GenerateShuffleOp(context, operation, &Module::GroupNonUniformShuffle);
}
// Down and up tell which way the values move: here an invocation receives the value of a higher
// one.
OperationTask GenerateShuffleDown(CodeGenContext& context, AstOperation& operation) {
    co_return co_await GenerateShuffleOp(context, operation, &Module::GroupNonUniformShuffleDown);
}
OperationTask GenerateShuffleUp(CodeGenContext& context, AstOperation& operation) {
    co_return co_await GenerateShuffleOp(context, operation, &Module::GroupNonUniformShuffleUp);
}
OperationTask GenerateShuffleXor(CodeGenContext& context, AstOperation& operation) {
    co_return co_await GenerateShuffleOp(context, operation, &Module::GroupNonUniformShuffleXor);
}

// Each lane of a quad adds x and y, each multiplied by a sign that the lane's two bits of the mask
// pick from a table: 0 gives x + y, 1 -x + y, 2 x - y, 3 y alone.
OperationTask GenerateSwizzleAdd(CodeGenContext& context, AstOperation& operation) {
    RequireSources(operation, 3);
    SpvInstruction* x = co_await Source(context, operation, AggregateType::FP32, 0);
    SpvInstruction* y = co_await Source(context, operation, AggregateType::FP32, 1);
    SpvInstruction* mask = co_await Source(context, operation, AggregateType::U32, 2);

    SpvInstruction* one = FloatConstant(context, 1.0f);
    SpvInstruction* minusOne = FloatConstant(context, -1.0f);
    SpvInstruction* zero = FloatConstant(context, 0.0f);
    SpvInstruction* vectorType = context.GetType(AggregateType::Vector4 | AggregateType::FP32);
    // Entry i of both tables belongs to selector i. The sign pairs are (1, 1), (-1, 1), (1, -1)
    // and (0, 1), so the two tables have to be changed together.
    SpvInstruction* xSigns[] = {one, minusOne, one, zero};
    SpvInstruction* ySigns[] = {one, one, minusOne, one};
    SpvInstruction* xTable = context.ConstantComposite(vectorType, xSigns);
    SpvInstruction* yTable = context.ConstantComposite(vectorType, ySigns);

    SpvInstruction* uintType = context.TypeU32();
    SpvInstruction* lane = Instructions::GetScalarInput(context, IoVariable::SubgroupLaneId);
    SpvInstruction* three = U32Constant(context, 3);
    // The low two bits of the lane number are the position in the quad: lane 6 is at position 2.
    SpvInstruction* quadLane = context.BitwiseAnd(uintType, lane, three);
    SpvInstruction* oneBit = U32Constant(context, 1);
    // Each position owns two mask bits, so the shift is twice the position. Position 2 with mask
    // 0xE4 shifts by 4: 0xE4 >> 4 is 0xE, whose low two bits are 2, and the lane computes x - y.
    SpvInstruction* shift = context.ShiftLeftLogical(uintType, quadLane, oneBit);
    SpvInstruction* shifted = context.ShiftRightLogical(uintType, mask, shift);
    SpvInstruction* index = context.BitwiseAnd(uintType, shifted, three);

    SpvInstruction* floatType = context.GetType(AggregateType::FP32);
    // The selector is known only at run time, so the extract has to be the dynamic one. The mask
    // with 3 above keeps it within the four table entries.
    SpvInstruction* xSign = context.VectorExtractDynamic(floatType, xTable, index);
    SpvInstruction* ySign = context.VectorExtractDynamic(floatType, yTable, index);
    SpvInstruction* xTerm = context.FMul(floatType, x, xSign);
    SpvInstruction* yTerm = context.FMul(floatType, y, ySign);
    SpvInstruction* result = context.FAdd(floatType, xTerm, yTerm);
    co_return OperationResult{AggregateType::FP32, result};
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv::SubgroupGenerators
