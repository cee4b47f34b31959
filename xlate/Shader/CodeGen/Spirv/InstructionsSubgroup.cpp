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

constexpr int32_t ScopeSubgroup = 3;

using Vote = SpvInstruction* (Module::*)(SpvInstruction*, SpvInstruction*, SpvInstruction*);
using Shuffle = SpvInstruction* (Module::*)(SpvInstruction*, SpvInstruction*, SpvInstruction*, SpvInstruction*);

void RequireSources(const AstOperation& operation, int count) {
    if (operation.SourcesCount() < count) throw ArgumentOutOfRangeException();
}

SpvInstruction* Source(CodeGenContext& context, AstOperation& operation, AggregateType type, int index) {
    return context.Get(type, operation.GetSource(index));
}

SpvInstruction* SubgroupScope(CodeGenContext& context) {
    SpvInstruction* type = context.TypeU32();
    LiteralInteger* literal = LiteralInteger::FromInt32(ScopeSubgroup);
    return context.Constant(type, literal);
}

OperationResult GenerateVote(CodeGenContext& context, AstOperation& operation, Vote vote) {
    RequireSources(operation, 1);
    SpvInstruction* predicate = Source(context, operation, AggregateType::Bool, 0);
    SpvInstruction* scope = SubgroupScope(context);
    SpvInstruction* boolType = context.TypeBool();
    SpvInstruction* result = (context.*vote)(boolType, scope, predicate);
    return {AggregateType::Bool, result};
}

// The value and the lane operand; whatever else the operation carries (the clamp and segment
// control of the machine's shuffle) is not read here.
OperationResult GenerateShuffleOp(CodeGenContext& context, AstOperation& operation, Shuffle shuffle) {
    RequireSources(operation, 2);
    SpvInstruction* value = Source(context, operation, AggregateType::FP32, 0);
    SpvInstruction* lane = Source(context, operation, AggregateType::U32, 1);
    SpvInstruction* scope = SubgroupScope(context);
    SpvInstruction* floatType = context.GetType(AggregateType::FP32);
    SpvInstruction* result = (context.*shuffle)(floatType, scope, value, lane);
    return {AggregateType::FP32, result};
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

OperationResult GenerateBallot(CodeGenContext& context, AstOperation& operation) {
    RequireSources(operation, 1);
    SpvInstruction* predicate = Source(context, operation, AggregateType::Bool, 0);
    SpvInstruction* scope = SubgroupScope(context);
    SpvInstruction* uintType = context.TypeU32();
    SpvInstruction* vectorType = context.GetType(AggregateType::Vector4 | AggregateType::U32);
    SpvInstruction* ballot = context.GroupNonUniformBallot(vectorType, scope, predicate);
    LiteralInteger* word = LiteralInteger::FromInt32(operation.Index);
    LiteralInteger* indexes[] = {word};
    SpvInstruction* result = context.CompositeExtract(uintType, ballot, indexes);
    return {AggregateType::U32, result};
}

OperationResult GenerateVoteAll(CodeGenContext& context, AstOperation& operation) {
    return GenerateVote(context, operation, &Module::GroupNonUniformAll);
}
OperationResult GenerateVoteAllEqual(CodeGenContext& context, AstOperation& operation) {
    return GenerateVote(context, operation, &Module::GroupNonUniformAllEqual);
}
OperationResult GenerateVoteAny(CodeGenContext& context, AstOperation& operation) {
    return GenerateVote(context, operation, &Module::GroupNonUniformAny);
}

OperationResult GenerateShuffle(CodeGenContext& context, AstOperation& operation) {
    return GenerateShuffleOp(context, operation, &Module::GroupNonUniformShuffle);
}
OperationResult GenerateShuffleDown(CodeGenContext& context, AstOperation& operation) {
    return GenerateShuffleOp(context, operation, &Module::GroupNonUniformShuffleDown);
}
OperationResult GenerateShuffleUp(CodeGenContext& context, AstOperation& operation) {
    return GenerateShuffleOp(context, operation, &Module::GroupNonUniformShuffleUp);
}
OperationResult GenerateShuffleXor(CodeGenContext& context, AstOperation& operation) {
    return GenerateShuffleOp(context, operation, &Module::GroupNonUniformShuffleXor);
}

// Each lane of a quad adds x and y, each multiplied by a sign that the lane's two bits of the mask
// pick from a table: 0 gives x + y, 1 -x + y, 2 x - y, 3 y alone.
OperationResult GenerateSwizzleAdd(CodeGenContext& context, AstOperation& operation) {
    RequireSources(operation, 3);
    SpvInstruction* x = Source(context, operation, AggregateType::FP32, 0);
    SpvInstruction* y = Source(context, operation, AggregateType::FP32, 1);
    SpvInstruction* mask = Source(context, operation, AggregateType::U32, 2);

    SpvInstruction* one = FloatConstant(context, 1.0f);
    SpvInstruction* minusOne = FloatConstant(context, -1.0f);
    SpvInstruction* zero = FloatConstant(context, 0.0f);
    SpvInstruction* vectorType = context.GetType(AggregateType::Vector4 | AggregateType::FP32);
    SpvInstruction* xSigns[] = {one, minusOne, one, zero};
    SpvInstruction* ySigns[] = {one, one, minusOne, one};
    SpvInstruction* xTable = context.ConstantComposite(vectorType, xSigns);
    SpvInstruction* yTable = context.ConstantComposite(vectorType, ySigns);

    SpvInstruction* uintType = context.TypeU32();
    SpvInstruction* lane = Instructions::GetScalarInput(context, IoVariable::SubgroupLaneId);
    SpvInstruction* three = U32Constant(context, 3);
    SpvInstruction* quadLane = context.BitwiseAnd(uintType, lane, three);
    SpvInstruction* oneBit = U32Constant(context, 1);
    SpvInstruction* shift = context.ShiftLeftLogical(uintType, quadLane, oneBit);
    SpvInstruction* shifted = context.ShiftRightLogical(uintType, mask, shift);
    SpvInstruction* index = context.BitwiseAnd(uintType, shifted, three);

    SpvInstruction* floatType = context.GetType(AggregateType::FP32);
    SpvInstruction* xSign = context.VectorExtractDynamic(floatType, xTable, index);
    SpvInstruction* ySign = context.VectorExtractDynamic(floatType, yTable, index);
    SpvInstruction* xTerm = context.FMul(floatType, x, xSign);
    SpvInstruction* yTerm = context.FMul(floatType, y, ySign);
    SpvInstruction* result = context.FAdd(floatType, xTerm, yTerm);
    return {AggregateType::FP32, result};
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv::SubgroupGenerators
