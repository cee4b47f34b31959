#include "Shader/CodeGen/Spirv/Instructions.h"

#include "Common/Failures.h"
#include "Shader/CodeGen/CodeGenParameters.h"
#include "Shader/CodeGen/Spirv/CodeGenContext.h"
#include "Shader/CodeGen/Spirv/InstructionsTexture.h"
#include "Shader/CodeGen/Spirv/IoMap.h"

#include <array>
#include <string>
#include <vector>

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::StorageKind;
using Spv::Generator::LiteralInteger;
using StructuredIr::AstOperand;
using StructuredIr::AstOperation;
using StructuredIr::IAstNode;
using Translation::AggregateType;
namespace Spec = Spv::Spec;
using SpvInstruction = Spv::Generator::Instruction;

namespace {

using Generator = OperationResult (*)(CodeGenContext&, AstOperation&);

// ---- Operand forms ----

enum class Form { FP64, FP32, Integer };

Form FormOf(const AstOperation& operation) {
    int flags = static_cast<int>(operation.Instruction);
    if ((flags & static_cast<int>(Instruction::FP64)) != 0) return Form::FP64;
    if ((flags & static_cast<int>(Instruction::FP32)) != 0) return Form::FP32;
    return Form::Integer;
}

AggregateType TypeOf(Form form) {
    switch (form) {
    case Form::FP64: return AggregateType::FP64;
    case Form::FP32: return AggregateType::FP32;
    default: return AggregateType::S32;
    }
}

std::string InstructionText(Instruction instruction) {
    const char* name = IntermediateRepresentation::InstructionName(instruction);
    return name != nullptr ? std::string(name) : std::to_string(static_cast<int>(instruction));
}

void RequireSources(const AstOperation& operation, int count) {
    if (operation.SourcesCount() < count) throw ArgumentOutOfRangeException();
}

// An instruction that has only float forms, reached without a float flag.
[[noreturn]] void NoIntegerForm(const AstOperation& operation) {
    throw InvalidOperationException("Instruction " + InstructionText(operation.Instruction) +
                                    " has no integer form.");
}

SpvInstruction* Source(CodeGenContext& context, AstOperation& operation, AggregateType type, int index) {
    return context.Get(type, operation.GetSource(index));
}

void DecorateNoContraction(CodeGenContext& context, AstOperation& operation, SpvInstruction* result) {
    if (!context.Parameters->HostCapabilities.ReducedPrecision || operation.ForcePrecise) {
        context.Decorate(result, Spec::Decoration::NoContraction);
    }
}

OperationResult GenerateUnary(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Unary floatOp,
                              SpirvDelegates::Unary intOp) {
    RequireSources(operation, 1);
    Form form = FormOf(operation);
    if (form == Form::Integer && intOp == nullptr) NoIntegerForm(operation);
    AggregateType type = TypeOf(form);
    SpvInstruction* value = Source(context, operation, type, 0);
    SpvInstruction* resultType = context.GetType(type);
    SpvInstruction* result = (context.*(form == Form::Integer ? intOp : floatOp))(resultType, value);
    return {type, result};
}

OperationResult GenerateUnaryTyped(CodeGenContext& context, AstOperation& operation, AggregateType type,
                                   SpirvDelegates::Unary op) {
    RequireSources(operation, 1);
    SpvInstruction* value = Source(context, operation, type, 0);
    SpvInstruction* resultType = context.GetType(type);
    SpvInstruction* result = (context.*op)(resultType, value);
    return {type, result};
}

OperationResult GenerateUnaryBool(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Unary op) {
    return GenerateUnaryTyped(context, operation, AggregateType::Bool, op);
}

OperationResult GenerateUnaryFP32(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Unary op) {
    return GenerateUnaryTyped(context, operation, AggregateType::FP32, op);
}

OperationResult GenerateUnaryS32(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Unary op) {
    return GenerateUnaryTyped(context, operation, AggregateType::S32, op);
}

OperationResult GenerateBinary(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Binary floatOp,
                               SpirvDelegates::Binary intOp) {
    RequireSources(operation, 2);
    Form form = FormOf(operation);
    if (form == Form::Integer && intOp == nullptr) NoIntegerForm(operation);
    AggregateType type = TypeOf(form);
    SpvInstruction* a = Source(context, operation, type, 0);
    SpvInstruction* b = Source(context, operation, type, 1);
    SpvInstruction* resultType = context.GetType(type);
    if (form == Form::Integer) {
        SpvInstruction* result = (context.*intOp)(resultType, a, b);
        return {type, result};
    }
    SpvInstruction* result = (context.*floatOp)(resultType, a, b);
    DecorateNoContraction(context, operation, result);
    return {type, result};
}

OperationResult GenerateBinaryTyped(CodeGenContext& context, AstOperation& operation, AggregateType type,
                                    SpirvDelegates::Binary op) {
    RequireSources(operation, 2);
    SpvInstruction* a = Source(context, operation, type, 0);
    SpvInstruction* b = Source(context, operation, type, 1);
    SpvInstruction* resultType = context.GetType(type);
    SpvInstruction* result = (context.*op)(resultType, a, b);
    return {type, result};
}

OperationResult GenerateBinaryBool(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Binary op) {
    return GenerateBinaryTyped(context, operation, AggregateType::Bool, op);
}

OperationResult GenerateBinaryS32(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Binary op) {
    return GenerateBinaryTyped(context, operation, AggregateType::S32, op);
}

OperationResult GenerateBinaryU32(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Binary op) {
    return GenerateBinaryTyped(context, operation, AggregateType::U32, op);
}

OperationResult GenerateTernary(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Ternary floatOp,
                                SpirvDelegates::Ternary intOp) {
    RequireSources(operation, 3);
    Form form = FormOf(operation);
    if (form == Form::Integer && intOp == nullptr) NoIntegerForm(operation);
    AggregateType type = TypeOf(form);
    SpvInstruction* a = Source(context, operation, type, 0);
    SpvInstruction* b = Source(context, operation, type, 1);
    SpvInstruction* c = Source(context, operation, type, 2);
    SpvInstruction* resultType = context.GetType(type);
    if (form == Form::Integer) {
        SpvInstruction* result = (context.*intOp)(resultType, a, b, c);
        return {type, result};
    }
    SpvInstruction* result = (context.*floatOp)(resultType, a, b, c);
    DecorateNoContraction(context, operation, result);
    return {type, result};
}

OperationResult GenerateTernaryU32(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Ternary op) {
    RequireSources(operation, 3);
    SpvInstruction* a = Source(context, operation, AggregateType::U32, 0);
    SpvInstruction* b = Source(context, operation, AggregateType::U32, 1);
    SpvInstruction* c = Source(context, operation, AggregateType::U32, 2);
    SpvInstruction* resultType = context.TypeU32();
    SpvInstruction* result = (context.*op)(resultType, a, b, c);
    return {AggregateType::U32, result};
}

OperationResult GenerateBitfieldExtractS32(CodeGenContext& context, AstOperation& operation,
                                          SpirvDelegates::Ternary op) {
    RequireSources(operation, 3);
    SpvInstruction* base = Source(context, operation, AggregateType::S32, 0);
    SpvInstruction* offset = Source(context, operation, AggregateType::U32, 1);
    SpvInstruction* count = Source(context, operation, AggregateType::U32, 2);
    SpvInstruction* resultType = context.TypeS32();
    SpvInstruction* result = (context.*op)(resultType, base, offset, count);
    return {AggregateType::S32, result};
}

OperationResult GenerateBitfieldInsert(CodeGenContext& context, AstOperation& operation,
                                       SpirvDelegates::Quaternary op) {
    RequireSources(operation, 4);
    SpvInstruction* base = Source(context, operation, AggregateType::U32, 0);
    SpvInstruction* insert = Source(context, operation, AggregateType::U32, 1);
    SpvInstruction* offset = Source(context, operation, AggregateType::U32, 2);
    SpvInstruction* count = Source(context, operation, AggregateType::U32, 3);
    SpvInstruction* resultType = context.TypeU32();
    SpvInstruction* result = (context.*op)(resultType, base, insert, offset, count);
    return {AggregateType::U32, result};
}

OperationResult GenerateCompare(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Binary floatOp,
                                SpirvDelegates::Binary intOp) {
    RequireSources(operation, 2);
    Form form = FormOf(operation);
    AggregateType type = TypeOf(form);
    SpvInstruction* a = Source(context, operation, type, 0);
    SpvInstruction* b = Source(context, operation, type, 1);
    SpvInstruction* boolType = context.TypeBool();
    SpvInstruction* result = (context.*(form == Form::Integer ? intOp : floatOp))(boolType, a, b);
    return {AggregateType::Bool, result};
}

OperationResult GenerateCompareU32(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Binary op) {
    RequireSources(operation, 2);
    SpvInstruction* a = Source(context, operation, AggregateType::U32, 0);
    SpvInstruction* b = Source(context, operation, AggregateType::U32, 1);
    SpvInstruction* boolType = context.TypeBool();
    SpvInstruction* result = (context.*op)(boolType, a, b);
    return {AggregateType::Bool, result};
}

using Unary = SpvInstruction* (Spv::Generator::Module::*)(SpvInstruction*, SpvInstruction*);

OperationResult GenerateConvert(CodeGenContext& context, AstOperation& operation, AggregateType from,
                                AggregateType to, Unary op) {
    RequireSources(operation, 1);
    SpvInstruction* value = Source(context, operation, from, 0);
    SpvInstruction* resultType = context.GetType(to);
    SpvInstruction* result = (context.*op)(resultType, value);
    return {to, result};
}

SpvInstruction* ExtractMember(CodeGenContext& context, SpvInstruction* resultType, SpvInstruction* composite,
                              int32_t index) {
    LiteralInteger* literal = LiteralInteger::FromInt32(index);
    LiteralInteger* indexes[] = {literal};
    return context.CompositeExtract(resultType, composite, indexes);
}

// ---- Generators: arithmetic, logic, comparison, conversion ----

#define KESTROV_D(name) context.OpDelegates.name

OperationResult GenerateAbsolute(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslFAbs), KESTROV_D(GlslSAbs));
}
OperationResult GenerateCeiling(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslCeil), nullptr);
}
OperationResult GenerateCosine(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslCos), nullptr);
}
OperationResult GenerateExponentB2(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslExp2), nullptr);
}
OperationResult GenerateFloor(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslFloor), nullptr);
}
OperationResult GenerateLogarithmB2(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslLog2), nullptr);
}
OperationResult GenerateNegate(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(FNegate), KESTROV_D(SNegate));
}
OperationResult GenerateReciprocalSquareRoot(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslInverseSqrt), nullptr);
}
OperationResult GenerateRound(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslRoundEven), nullptr);
}
OperationResult GenerateSine(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslSin), nullptr);
}
OperationResult GenerateSquareRoot(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslSqrt), nullptr);
}
OperationResult GenerateTruncate(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslTrunc), nullptr);
}

OperationResult GenerateAdd(CodeGenContext& context, AstOperation& op) {
    return GenerateBinary(context, op, KESTROV_D(FAdd), KESTROV_D(IAdd));
}
OperationResult GenerateSubtract(CodeGenContext& context, AstOperation& op) {
    return GenerateBinary(context, op, KESTROV_D(FSub), KESTROV_D(ISub));
}
OperationResult GenerateMultiply(CodeGenContext& context, AstOperation& op) {
    return GenerateBinary(context, op, KESTROV_D(FMul), KESTROV_D(IMul));
}
OperationResult GenerateDivide(CodeGenContext& context, AstOperation& op) {
    return GenerateBinary(context, op, KESTROV_D(FDiv), KESTROV_D(SDiv));
}
OperationResult GenerateModulo(CodeGenContext& context, AstOperation& op) {
    return GenerateBinary(context, op, KESTROV_D(FMod), nullptr);
}
OperationResult GenerateMaximum(CodeGenContext& context, AstOperation& op) {
    return GenerateBinary(context, op, KESTROV_D(GlslFMax), KESTROV_D(GlslSMax));
}
OperationResult GenerateMinimum(CodeGenContext& context, AstOperation& op) {
    return GenerateBinary(context, op, KESTROV_D(GlslFMin), KESTROV_D(GlslSMin));
}
OperationResult GenerateClamp(CodeGenContext& context, AstOperation& op) {
    return GenerateTernary(context, op, KESTROV_D(GlslFClamp), KESTROV_D(GlslSClamp));
}
OperationResult GenerateFusedMultiplyAdd(CodeGenContext& context, AstOperation& op) {
    return GenerateTernary(context, op, KESTROV_D(GlslFma), nullptr);
}

OperationResult GenerateLogicalNot(CodeGenContext& context, AstOperation& op) {
    return GenerateUnaryBool(context, op, KESTROV_D(LogicalNot));
}
OperationResult GenerateLogicalAnd(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryBool(context, op, KESTROV_D(LogicalAnd));
}
OperationResult GenerateLogicalOr(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryBool(context, op, KESTROV_D(LogicalOr));
}
OperationResult GenerateLogicalExclusiveOr(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryBool(context, op, KESTROV_D(LogicalNotEqual));
}
OperationResult GenerateDdx(CodeGenContext& context, AstOperation& op) {
    return GenerateUnaryFP32(context, op, KESTROV_D(DPdx));
}
OperationResult GenerateDdy(CodeGenContext& context, AstOperation& op) {
    return GenerateUnaryFP32(context, op, KESTROV_D(DPdy));
}
OperationResult GenerateBitCount(CodeGenContext& context, AstOperation& op) {
    return GenerateUnaryS32(context, op, KESTROV_D(BitCount));
}
OperationResult GenerateBitfieldReverse(CodeGenContext& context, AstOperation& op) {
    return GenerateUnaryS32(context, op, KESTROV_D(BitReverse));
}
OperationResult GenerateBitwiseNot(CodeGenContext& context, AstOperation& op) {
    return GenerateUnaryS32(context, op, KESTROV_D(Not));
}
OperationResult GenerateBitwiseAnd(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryS32(context, op, KESTROV_D(BitwiseAnd));
}
OperationResult GenerateBitwiseOr(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryS32(context, op, KESTROV_D(BitwiseOr));
}
OperationResult GenerateBitwiseExclusiveOr(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryS32(context, op, KESTROV_D(BitwiseXor));
}
OperationResult GenerateShiftLeft(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryS32(context, op, KESTROV_D(ShiftLeftLogical));
}
OperationResult GenerateShiftRightS32(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryS32(context, op, KESTROV_D(ShiftRightArithmetic));
}
OperationResult GenerateShiftRightU32(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryS32(context, op, KESTROV_D(ShiftRightLogical));
}
OperationResult GenerateMaximumU32(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryU32(context, op, KESTROV_D(GlslUMax));
}
OperationResult GenerateMinimumU32(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryU32(context, op, KESTROV_D(GlslUMin));
}
OperationResult GenerateClampU32(CodeGenContext& context, AstOperation& op) {
    return GenerateTernaryU32(context, op, KESTROV_D(GlslUClamp));
}
OperationResult GenerateBitfieldExtractU32(CodeGenContext& context, AstOperation& op) {
    return GenerateTernaryU32(context, op, KESTROV_D(BitFieldUExtract));
}
OperationResult GenerateBitfieldExtractS32(CodeGenContext& context, AstOperation& op) {
    return GenerateBitfieldExtractS32(context, op, KESTROV_D(BitFieldSExtract));
}
OperationResult GenerateBitfieldInsert(CodeGenContext& context, AstOperation& op) {
    return GenerateBitfieldInsert(context, op, KESTROV_D(BitFieldInsert));
}

OperationResult GenerateCompareEqual(CodeGenContext& context, AstOperation& op) {
    return GenerateCompare(context, op, KESTROV_D(FOrdEqual), KESTROV_D(IEqual));
}
OperationResult GenerateCompareNotEqual(CodeGenContext& context, AstOperation& op) {
    return GenerateCompare(context, op, KESTROV_D(FOrdNotEqual), KESTROV_D(INotEqual));
}
OperationResult GenerateCompareLess(CodeGenContext& context, AstOperation& op) {
    return GenerateCompare(context, op, KESTROV_D(FOrdLessThan), KESTROV_D(SLessThan));
}
OperationResult GenerateCompareLessOrEqual(CodeGenContext& context, AstOperation& op) {
    return GenerateCompare(context, op, KESTROV_D(FOrdLessThanEqual), KESTROV_D(SLessThanEqual));
}
OperationResult GenerateCompareGreater(CodeGenContext& context, AstOperation& op) {
    return GenerateCompare(context, op, KESTROV_D(FOrdGreaterThan), KESTROV_D(SGreaterThan));
}
OperationResult GenerateCompareGreaterOrEqual(CodeGenContext& context, AstOperation& op) {
    return GenerateCompare(context, op, KESTROV_D(FOrdGreaterThanEqual), KESTROV_D(SGreaterThanEqual));
}
OperationResult GenerateCompareLessU32(CodeGenContext& context, AstOperation& op) {
    return GenerateCompareU32(context, op, KESTROV_D(ULessThan));
}
OperationResult GenerateCompareLessOrEqualU32(CodeGenContext& context, AstOperation& op) {
    return GenerateCompareU32(context, op, KESTROV_D(ULessThanEqual));
}
OperationResult GenerateCompareGreaterU32(CodeGenContext& context, AstOperation& op) {
    return GenerateCompareU32(context, op, KESTROV_D(UGreaterThan));
}
OperationResult GenerateCompareGreaterOrEqualU32(CodeGenContext& context, AstOperation& op) {
    return GenerateCompareU32(context, op, KESTROV_D(UGreaterThanEqual));
}

#undef KESTROV_D

using Module = Spv::Generator::Module;

OperationResult GenerateConvertFP32ToFP64(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::FP32, AggregateType::FP64, &Module::FConvert);
}
OperationResult GenerateConvertFP64ToFP32(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::FP64, AggregateType::FP32, &Module::FConvert);
}
OperationResult GenerateConvertFP32ToS32(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::FP32, AggregateType::S32, &Module::ConvertFToS);
}
OperationResult GenerateConvertFP32ToU32(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::FP32, AggregateType::U32, &Module::ConvertFToU);
}
OperationResult GenerateConvertFP64ToS32(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::FP64, AggregateType::S32, &Module::ConvertFToS);
}
OperationResult GenerateConvertFP64ToU32(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::FP64, AggregateType::U32, &Module::ConvertFToU);
}
OperationResult GenerateConvertS32ToFP32(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::S32, AggregateType::FP32, &Module::ConvertSToF);
}
OperationResult GenerateConvertS32ToFP64(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::S32, AggregateType::FP64, &Module::ConvertSToF);
}
OperationResult GenerateConvertU32ToFP32(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::U32, AggregateType::FP32, &Module::ConvertUToF);
}
OperationResult GenerateConvertU32ToFP64(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::U32, AggregateType::FP64, &Module::ConvertUToF);
}

OperationResult GenerateConditionalSelect(CodeGenContext& context, AstOperation& op) {
    RequireSources(op, 3);
    Form form = FormOf(op);
    SpvInstruction* condition = Source(context, op, AggregateType::Bool, 0);
    if (form != Form::Integer) {
        AggregateType type = TypeOf(form);
        SpvInstruction* a = Source(context, op, type, 1);
        SpvInstruction* b = Source(context, op, type, 2);
        SpvInstruction* resultType = context.GetType(type);
        SpvInstruction* result = context.Select(resultType, condition, a, b);
        return {type, result};
    }

    // Structuring flags only the 32-bit float form, so a select between doubles (DMNMX) arrives
    // unflagged. Its values keep their own width: read as 32-bit integers they would need a
    // bitcast between types of different widths. Everything else is selected as S32, each value
    // converted as soon as it is read; constants take the type of the other value.
    AggregateType type = AggregateType::S32;
    SpvInstruction* values[2] = {};
    AggregateType natural[2] = {AggregateType::S32, AggregateType::S32};
    for (int i = 0; i < 2; i++) {
        IAstNode* node = op.GetSource(i + 1);
        const AstOperand* operand = StructuredIr::AsOperand(node);
        if (operand != nullptr && operand->Kind != OperandType::LocalVariable &&
            operand->Kind != OperandType::Argument) {
            continue;
        }
        SpvInstruction* value = nullptr;
        if (operand != nullptr && operand->Kind == OperandType::Argument) {
            natural[i] = operand->VarType;
            value = context.GetArgument(natural[i], *operand);
        } else {
            value = context.GetWithType(node, natural[i]);
        }
        bool wide = natural[i] == AggregateType::FP64;
        bool otherRead = i == 1 && values[0] != nullptr;
        if (otherRead && wide != (type == AggregateType::FP64)) {
            throw InvalidOperationException("ConditionalSelect between a 64-bit and a 32-bit value.");
        }
        if (wide) type = AggregateType::FP64;
        values[i] = wide ? value : context.BitcastIfNeeded(AggregateType::S32, natural[i], value);
    }
    for (int i = 0; i < 2; i++) {
        if (values[i] == nullptr) values[i] = Source(context, op, type, i + 1);
    }
    SpvInstruction* resultType = context.GetType(type);
    SpvInstruction* result = context.Select(resultType, condition, values[0], values[1]);
    return {type, result};
}

OperationResult GenerateIsNan(CodeGenContext& context, AstOperation& op) {
    RequireSources(op, 1);
    AggregateType type = FormOf(op) == Form::FP64 ? AggregateType::FP64 : AggregateType::FP32;
    SpvInstruction* value = Source(context, op, type, 0);
    SpvInstruction* boolType = context.TypeBool();
    SpvInstruction* result = context.IsNan(boolType, value);
    return {AggregateType::Bool, result};
}

OperationResult GenerateFindLSB(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::U32, AggregateType::U32, &Module::GlslFindILsb);
}
OperationResult GenerateFindMSBS32(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::S32, AggregateType::U32, &Module::GlslFindSMsb);
}
OperationResult GenerateFindMSBU32(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::U32, AggregateType::U32, &Module::GlslFindUMsb);
}

OperationResult GenerateMultiplyHigh(CodeGenContext& context, AstOperation& op, AggregateType type,
                                     SpirvDelegates::Binary multiply) {
    RequireSources(op, 2);
    SpvInstruction* a = Source(context, op, type, 0);
    SpvInstruction* b = Source(context, op, type, 1);
    SpvInstruction* memberType = context.GetType(type);
    SpvInstruction* members[] = {memberType, memberType};
    SpvInstruction* structType = context.TypeStruct(false, members);
    SpvInstruction* product = (context.*multiply)(structType, a, b);
    SpvInstruction* high = ExtractMember(context, memberType, product, 1);
    return {type, high};
}

OperationResult GenerateMultiplyHighS32(CodeGenContext& context, AstOperation& op) {
    return GenerateMultiplyHigh(context, op, AggregateType::S32, &Module::SMulExtended);
}
OperationResult GenerateMultiplyHighU32(CodeGenContext& context, AstOperation& op) {
    return GenerateMultiplyHigh(context, op, AggregateType::U32, &Module::UMulExtended);
}

SpvInstruction* MakeVector2(CodeGenContext& context, AstOperation& op, AggregateType type) {
    SpvInstruction* x = Source(context, op, type, 0);
    SpvInstruction* y = Source(context, op, type, 1);
    SpvInstruction* vectorType = context.GetType(AggregateType::Vector2 | type);
    SpvInstruction* constituents[] = {x, y};
    return context.CompositeConstruct(vectorType, constituents);
}

OperationResult GeneratePackDouble2x32(CodeGenContext& context, AstOperation& op) {
    RequireSources(op, 2);
    SpvInstruction* vector = MakeVector2(context, op, AggregateType::U32);
    SpvInstruction* doubleType = context.GetType(AggregateType::FP64);
    SpvInstruction* result = context.GlslPackDouble2x32(doubleType, vector);
    return {AggregateType::FP64, result};
}

OperationResult GeneratePackHalf2x16(CodeGenContext& context, AstOperation& op) {
    RequireSources(op, 2);
    SpvInstruction* vector = MakeVector2(context, op, AggregateType::FP32);
    SpvInstruction* uintType = context.TypeU32();
    SpvInstruction* result = context.GlslPackHalf2x16(uintType, vector);
    return {AggregateType::U32, result};
}

OperationResult GenerateUnpack(CodeGenContext& context, AstOperation& op, AggregateType from, AggregateType to,
                               Unary unpack) {
    RequireSources(op, 1);
    SpvInstruction* value = Source(context, op, from, 0);
    SpvInstruction* vectorType = context.GetType(AggregateType::Vector2 | to);
    SpvInstruction* vector = (context.*unpack)(vectorType, value);
    SpvInstruction* elementType = context.GetType(to);
    SpvInstruction* result = ExtractMember(context, elementType, vector, op.Index);
    return {to, result};
}

OperationResult GenerateUnpackDouble2x32(CodeGenContext& context, AstOperation& op) {
    return GenerateUnpack(context, op, AggregateType::FP64, AggregateType::U32, &Module::GlslUnpackDouble2x32);
}
OperationResult GenerateUnpackHalf2x16(CodeGenContext& context, AstOperation& op) {
    return GenerateUnpack(context, op, AggregateType::U32, AggregateType::FP32, &Module::GlslUnpackHalf2x16);
}

OperationResult GenerateVectorExtract(CodeGenContext& context, AstOperation& op) {
    RequireSources(op, 2);
    AggregateType vectorKind = AggregateType::Invalid;
    SpvInstruction* vector = context.GetWithType(op.GetSource(0), vectorKind);
    AggregateType elementKind = vectorKind & ~AggregateType::ElementCountMask;
    SpvInstruction* elementType = context.GetType(elementKind);
    const AstOperand* index = StructuredIr::AsOperand(op.GetSource(1));
    if (index != nullptr && index->Kind == OperandType::Constant) {
        SpvInstruction* result = ExtractMember(context, elementType, vector, index->Value);
        return {elementKind, result};
    }
    SpvInstruction* dynamicIndex = Source(context, op, AggregateType::S32, 1);
    SpvInstruction* result = context.VectorExtractDynamic(elementType, vector, dynamicIndex);
    return {elementKind, result};
}

// ---- Generators: control flow ----

StructuredIr::AstBlock* InnermostLoop(CodeGenContext& context, const AstOperation& op) {
    for (StructuredIr::AstBlock* block = context.ActiveBlock; block != nullptr; block = block->Parent()) {
        if (block->BlockType == StructuredIr::AstBlockType::DoWhile) return block;
    }
    throw InvalidOperationException(InstructionText(op.Instruction) + " outside of a loop.");
}

OperationResult GenerateLoopBreak(CodeGenContext& context, AstOperation& op) {
    StructuredIr::AstBlock* loop = InnermostLoop(context, op);
    CodeGenContext::BlockState& parentState = context.GetBlockStateLazy(loop->Parent());
    SpvInstruction* merge = parentState.GetLabel(context, parentState.EnterCount);
    context.Branch(merge);
    return {};
}

OperationResult GenerateLoopContinue(CodeGenContext& context, AstOperation& op) {
    StructuredIr::AstBlock* loop = InnermostLoop(context, op);
    auto found = context.LoopContinueLabels.find(loop);
    if (found == context.LoopContinueLabels.end()) throw KeyNotFoundException();
    context.Branch(found->second.second);
    return {};
}

OperationResult GenerateCall(CodeGenContext& context, AstOperation& op) {
    RequireSources(op, 1);
    const AstOperand* callee = StructuredIr::AsOperand(op.GetSource(0));
    if (callee == nullptr) throw InvalidCastException();
    const CodeGenContext::FunctionEntry& entry = context.FunctionTable.At(callee->Value);
    std::vector<SpvInstruction*> arguments;
    for (int i = 1; i < op.SourcesCount(); i++) {
        const AstOperand* argument = StructuredIr::AsOperand(op.GetSource(i));
        if (argument == nullptr) throw InvalidCastException();
        arguments.push_back(context.LocalVariables.At(argument));
    }
    AggregateType returnType = entry.Function->ReturnType;
    SpvInstruction* spvReturnType = context.GetType(returnType);
    SpvInstruction* result = context.FunctionCall(spvReturnType, entry.SpvFunction, arguments);
    return {returnType, result};
}

OperationResult GenerateReturn(CodeGenContext& context, AstOperation& op) {
    context.ReturnEmitted = true;
    AggregateType returnType = context.ActiveFunction != nullptr ? context.ActiveFunction->ReturnType
                                                                 : AggregateType::Void;
    if (op.SourcesCount() > 0) {
        SpvInstruction* value = Source(context, op, returnType, 0);
        context.ReturnValue(value);
    } else if (returnType != AggregateType::Void) {
        // A bare return is invalid in a function that returns a value; it returns zero instead.
        SpvInstruction* value = nullptr;
        if (returnType == AggregateType::Bool || returnType == AggregateType::FP32 ||
            returnType == AggregateType::FP64 || returnType == AggregateType::S32 || returnType == AggregateType::U32) {
            value = context.GetUndefined(returnType);
        } else {
            SpvInstruction* spvType = context.GetType(returnType);
            value = context.ConstantNull(spvType);
        }
        context.ReturnValue(value);
    } else {
        context.Return();
    }
    return {};
}

OperationResult GenerateDiscard(CodeGenContext& context, AstOperation&) {
    context.Kill();
    return {};
}
OperationResult GenerateEmitVertex(CodeGenContext& context, AstOperation&) {
    context.EmitVertex();
    return {};
}
OperationResult GenerateEndPrimitive(CodeGenContext& context, AstOperation&) {
    context.EndPrimitive();
    return {};
}
OperationResult GenerateFSIBegin(CodeGenContext& context, AstOperation&) {
    if (context.Parameters->HostCapabilities.SupportsFragmentShaderInterlock) context.BeginInvocationInterlockEXT();
    return {};
}
OperationResult GenerateFSIEnd(CodeGenContext& context, AstOperation&) {
    if (context.Parameters->HostCapabilities.SupportsFragmentShaderInterlock) context.EndInvocationInterlockEXT();
    return {};
}
OperationResult GenerateComment(CodeGenContext&, AstOperation&) {
    return {};
}

OperationResult GenerateLoad(CodeGenContext& context, AstOperation& op) {
    return Instructions::GenerateLoadOrStore(context, op, false);
}
OperationResult GenerateStore(CodeGenContext& context, AstOperation& op) {
    return Instructions::GenerateLoadOrStore(context, op, true);
}

// Atomics, barriers, subgroup operations, textures and images come with their own generators.
OperationResult GenerateNotYet(CodeGenContext&, AstOperation& op) {
    throw NotImplementedException(InstructionText(op.Instruction));
}

struct DispatchTable {
    std::array<Generator, static_cast<size_t>(Instruction::Count)> Slots{};

    DispatchTable() {
        auto set = [this](Instruction instruction, Generator generator) {
            Slots[static_cast<size_t>(instruction)] = generator;
        };
        set(Instruction::Absolute, GenerateAbsolute);
        set(Instruction::Add, GenerateAdd);
        for (int i = static_cast<int>(Instruction::AtomicAdd); i <= static_cast<int>(Instruction::AtomicXor); i++) {
            set(static_cast<Instruction>(i), GenerateNotYet);
        }
        set(Instruction::Ballot, GenerateNotYet);
        set(Instruction::Barrier, GenerateNotYet);
        set(Instruction::BitCount, GenerateBitCount);
        set(Instruction::BitfieldExtractS32, GenerateBitfieldExtractS32);
        set(Instruction::BitfieldExtractU32, GenerateBitfieldExtractU32);
        set(Instruction::BitfieldInsert, GenerateBitfieldInsert);
        set(Instruction::BitfieldReverse, GenerateBitfieldReverse);
        set(Instruction::BitwiseAnd, GenerateBitwiseAnd);
        set(Instruction::BitwiseExclusiveOr, GenerateBitwiseExclusiveOr);
        set(Instruction::BitwiseNot, GenerateBitwiseNot);
        set(Instruction::BitwiseOr, GenerateBitwiseOr);
        set(Instruction::Call, GenerateCall);
        set(Instruction::Ceiling, GenerateCeiling);
        set(Instruction::Clamp, GenerateClamp);
        set(Instruction::ClampU32, GenerateClampU32);
        set(Instruction::Comment, GenerateComment);
        set(Instruction::CompareEqual, GenerateCompareEqual);
        set(Instruction::CompareGreater, GenerateCompareGreater);
        set(Instruction::CompareGreaterOrEqual, GenerateCompareGreaterOrEqual);
        set(Instruction::CompareGreaterOrEqualU32, GenerateCompareGreaterOrEqualU32);
        set(Instruction::CompareGreaterU32, GenerateCompareGreaterU32);
        set(Instruction::CompareLess, GenerateCompareLess);
        set(Instruction::CompareLessOrEqual, GenerateCompareLessOrEqual);
        set(Instruction::CompareLessOrEqualU32, GenerateCompareLessOrEqualU32);
        set(Instruction::CompareLessU32, GenerateCompareLessU32);
        set(Instruction::CompareNotEqual, GenerateCompareNotEqual);
        set(Instruction::ConditionalSelect, GenerateConditionalSelect);
        set(Instruction::ConvertFP32ToFP64, GenerateConvertFP32ToFP64);
        set(Instruction::ConvertFP64ToFP32, GenerateConvertFP64ToFP32);
        set(Instruction::ConvertFP32ToS32, GenerateConvertFP32ToS32);
        set(Instruction::ConvertFP32ToU32, GenerateConvertFP32ToU32);
        set(Instruction::ConvertFP64ToS32, GenerateConvertFP64ToS32);
        set(Instruction::ConvertFP64ToU32, GenerateConvertFP64ToU32);
        set(Instruction::ConvertS32ToFP32, GenerateConvertS32ToFP32);
        set(Instruction::ConvertS32ToFP64, GenerateConvertS32ToFP64);
        set(Instruction::ConvertU32ToFP32, GenerateConvertU32ToFP32);
        set(Instruction::ConvertU32ToFP64, GenerateConvertU32ToFP64);
        set(Instruction::Cosine, GenerateCosine);
        set(Instruction::Ddx, GenerateDdx);
        set(Instruction::Ddy, GenerateDdy);
        set(Instruction::Discard, GenerateDiscard);
        set(Instruction::Divide, GenerateDivide);
        set(Instruction::EmitVertex, GenerateEmitVertex);
        set(Instruction::EndPrimitive, GenerateEndPrimitive);
        set(Instruction::ExponentB2, GenerateExponentB2);
        set(Instruction::FSIBegin, GenerateFSIBegin);
        set(Instruction::FSIEnd, GenerateFSIEnd);
        set(Instruction::FindLSB, GenerateFindLSB);
        set(Instruction::FindMSBS32, GenerateFindMSBS32);
        set(Instruction::FindMSBU32, GenerateFindMSBU32);
        set(Instruction::Floor, GenerateFloor);
        set(Instruction::FusedMultiplyAdd, GenerateFusedMultiplyAdd);
        set(Instruction::GroupMemoryBarrier, GenerateNotYet);
        set(Instruction::ImageLoad, TextureInstructions::GenerateImageLoad);
        set(Instruction::ImageStore, TextureInstructions::GenerateImageStore);
        set(Instruction::ImageAtomic, TextureInstructions::GenerateImageAtomic);
        set(Instruction::IsNan, GenerateIsNan);
        set(Instruction::Load, GenerateLoad);
        set(Instruction::Lod, TextureInstructions::GenerateLod);
        set(Instruction::LogarithmB2, GenerateLogarithmB2);
        set(Instruction::LogicalAnd, GenerateLogicalAnd);
        set(Instruction::LogicalExclusiveOr, GenerateLogicalExclusiveOr);
        set(Instruction::LogicalNot, GenerateLogicalNot);
        set(Instruction::LogicalOr, GenerateLogicalOr);
        set(Instruction::LoopBreak, GenerateLoopBreak);
        set(Instruction::LoopContinue, GenerateLoopContinue);
        set(Instruction::Maximum, GenerateMaximum);
        set(Instruction::MaximumU32, GenerateMaximumU32);
        set(Instruction::MemoryBarrier, GenerateNotYet);
        set(Instruction::Minimum, GenerateMinimum);
        set(Instruction::MinimumU32, GenerateMinimumU32);
        set(Instruction::Modulo, GenerateModulo);
        set(Instruction::Multiply, GenerateMultiply);
        set(Instruction::MultiplyHighS32, GenerateMultiplyHighS32);
        set(Instruction::MultiplyHighU32, GenerateMultiplyHighU32);
        set(Instruction::Negate, GenerateNegate);
        set(Instruction::PackDouble2x32, GeneratePackDouble2x32);
        set(Instruction::PackHalf2x16, GeneratePackHalf2x16);
        set(Instruction::ReciprocalSquareRoot, GenerateReciprocalSquareRoot);
        set(Instruction::Return, GenerateReturn);
        set(Instruction::Round, GenerateRound);
        set(Instruction::ShiftLeft, GenerateShiftLeft);
        set(Instruction::ShiftRightS32, GenerateShiftRightS32);
        set(Instruction::ShiftRightU32, GenerateShiftRightU32);
        for (Instruction shuffle : {Instruction::Shuffle, Instruction::ShuffleDown, Instruction::ShuffleUp,
                                    Instruction::ShuffleXor}) {
            set(shuffle, GenerateNotYet);
        }
        set(Instruction::Sine, GenerateSine);
        set(Instruction::SquareRoot, GenerateSquareRoot);
        set(Instruction::Store, GenerateStore);
        set(Instruction::Subtract, GenerateSubtract);
        set(Instruction::SwizzleAdd, GenerateNotYet);
        set(Instruction::TextureSample, TextureInstructions::GenerateTextureSample);
        set(Instruction::TextureQuerySamples, TextureInstructions::GenerateTextureQuerySamples);
        set(Instruction::TextureQuerySize, TextureInstructions::GenerateTextureQuerySize);
        set(Instruction::Truncate, GenerateTruncate);
        set(Instruction::UnpackDouble2x32, GenerateUnpackDouble2x32);
        set(Instruction::UnpackHalf2x16, GenerateUnpackHalf2x16);
        set(Instruction::VectorExtract, GenerateVectorExtract);
        set(Instruction::VoteAll, GenerateNotYet);
        set(Instruction::VoteAllEqual, GenerateNotYet);
        set(Instruction::VoteAny, GenerateNotYet);
    }
};

const DispatchTable& Table() {
    static const DispatchTable table;
    return table;
}

// ---- Storage ----

bool IsConstant(IAstNode* node, int32_t& value) {
    const AstOperand* operand = StructuredIr::AsOperand(node);
    if (operand == nullptr || operand->Kind != OperandType::Constant) return false;
    value = operand->Value;
    return true;
}

std::string StorageKindText(StorageKind kind) {
    const char* name = IntermediateRepresentation::StorageKindName(kind);
    return name != nullptr ? std::string(name) : std::to_string(static_cast<int>(kind));
}

[[noreturn]] void NotConstant(const AstOperation& op, const char* which) {
    throw InvalidOperationException(std::string(which) + " input of " + InstructionText(op.Instruction) + " with " +
                                    StorageKindText(op.StorageKind) + " storage must be a constant operand.");
}

int32_t ConstantSource(const AstOperation& op, int index, const char* which) {
    if (op.SourcesCount() <= index) throw ArgumentOutOfRangeException();
    int32_t value = 0;
    if (!IsConstant(op.GetSource(index), value)) NotConstant(op, which);
    return value;
}

bool InPerVertexBlock(IoVariable variable, ShaderStage stage) {
    if (variable != IoVariable::ClipDistance && variable != IoVariable::PointSize && variable != IoVariable::Position) {
        return false;
    }
    // A fragment shader has no per-vertex block: its clip distance input is a variable of its own.
    return stage == ShaderStage::Vertex || stage == ShaderStage::TessellationControl ||
           stage == ShaderStage::TessellationEvaluation || stage == ShaderStage::Geometry;
}

} // namespace

OperationResult Instructions::Generate(CodeGenContext& context, AstOperation& operation) {
    size_t slot = static_cast<size_t>(static_cast<int>(operation.Instruction) & static_cast<int>(Instruction::Mask));
    const DispatchTable& table = Table();
    if (slot >= table.Slots.size() || table.Slots[slot] == nullptr) {
        throw NotImplementedException(InstructionText(IntermediateRepresentation::BaseInstruction(operation.Instruction)));
    }
    return table.Slots[slot](context, operation);
}

SpvInstruction* Instructions::GetStoragePointer(CodeGenContext& context, AstOperation& op, AggregateType& accessType) {
    const StructuredIr::ShaderProperties& properties = *context.Parameters->Properties;
    const Translation::ShaderDefinitions& definitions = *context.Parameters->Definitions;
    SpvInstruction* base = nullptr;
    Spec::StorageClass storageClass = Spec::StorageClass::Private;
    int firstIndex = 1;
    bool perVertexMember = false;
    IoVariable member = IoVariable::Invalid;

    switch (op.StorageKind) {
    case StorageKind::ConstantBuffer:
    case StorageKind::StorageBuffer: {
        int32_t binding = ConstantSource(op, 0, "First");
        int32_t fieldIndex = ConstantSource(op, 1, "Second");
        bool storage = op.StorageKind == StorageKind::StorageBuffer;
        const StructuredIr::BufferDefinition& buffer =
            storage ? properties.StorageBuffers.At(binding) : properties.ConstantBuffers.At(binding);
        const std::vector<StructuredIr::StructureField>& fields = buffer.Type.Fields;
        if (fieldIndex < 0 || static_cast<size_t>(fieldIndex) >= fields.size()) throw ArgumentOutOfRangeException();
        accessType = fields[static_cast<size_t>(fieldIndex)].Type & AggregateType::ElementTypeMask;
        base = storage ? context.SbufVariables.At(binding) : context.CbufVariables.At(binding);
        storageClass = Spec::StorageClass::Uniform;
        break;
    }
    case StorageKind::LocalMemory:
    case StorageKind::SharedMemory: {
        int32_t id = ConstantSource(op, 0, "First");
        bool shared = op.StorageKind == StorageKind::SharedMemory;
        const StructuredIr::MemoryDefinition& memory =
            shared ? properties.SharedMemories.At(id) : properties.LocalMemories.At(id);
        accessType = memory.Type & AggregateType::ElementTypeMask;
        base = shared ? context.SharedMemoryVariables.At(id) : context.LocalMemoryVariables.At(id);
        storageClass = shared ? Spec::StorageClass::Workgroup : Spec::StorageClass::Private;
        break;
    }
    case StorageKind::Input:
    case StorageKind::InputPerPatch:
    case StorageKind::Output:
    case StorageKind::OutputPerPatch: {
        IoVariable ioVariable = static_cast<IoVariable>(ConstantSource(op, 0, "First"));
        bool isOutput = op.StorageKind == StorageKind::Output || op.StorageKind == StorageKind::OutputPerPatch;
        bool isPerPatch =
            op.StorageKind == StorageKind::InputPerPatch || op.StorageKind == StorageKind::OutputPerPatch;
        int location = 0;
        int component = 0;
        if (definitions.HasPerLocationInputOrOutput(ioVariable, isOutput)) {
            location = ConstantSource(op, 1, "Second");
            firstIndex = 2;
            int32_t componentValue = 0;
            if (op.SourcesCount() > 2 && IsConstant(op.GetSource(2), componentValue) &&
                ioVariable == IoVariable::UserDefined && definitions.HasTransformFeedbackOutputs(isOutput) &&
                definitions.GetTransformFeedbackOutputComponents(location, componentValue) == 1) {
                component = componentValue;
                firstIndex = 3;
            }
        }
        if (ioVariable == IoVariable::UserDefined) {
            accessType = definitions.GetUserDefinedType(location, isOutput);
        } else if (ioVariable == IoVariable::FragmentOutputColor) {
            accessType = definitions.GetFragmentOutputColorType(location);
        } else {
            accessType = IoMap::GetSpirvBuiltIn(ioVariable).Type;
        }
        accessType = accessType & AggregateType::ElementTypeMask;
        IoVariable lookup = ioVariable;
        if (InPerVertexBlock(ioVariable, definitions.Stage)) {
            perVertexMember = true;
            member = ioVariable;
            lookup = IoVariable::Position;
        }
        StructuredIr::IoDefinition key(op.StorageKind, lookup, location, component);
        if (isPerPatch) {
            base = isOutput ? context.PatchOutputVariables.At(key) : context.PatchInputVariables.At(key);
        } else {
            base = isOutput ? context.OutputVariables.At(key) : context.InputVariables.At(key);
        }
        storageClass = isOutput ? Spec::StorageClass::Output : Spec::StorageClass::Input;
        break;
    }
    default: throw InvalidOperationException("Invalid storage kind " + StorageKindText(op.StorageKind) + ".");
    }

    int valueCount = 0;
    Instruction baseInstruction = IntermediateRepresentation::BaseInstruction(op.Instruction);
    if (baseInstruction == Instruction::AtomicCompareAndSwap) {
        valueCount = 2;
    } else if (baseInstruction == Instruction::Store ||
               IntermediateRepresentation::InstructionExtensions::IsAtomic(op.Instruction)) {
        valueCount = 1;
    }
    int indexCount = op.SourcesCount() - valueCount - firstIndex;
    if (indexCount < 0) throw ArgumentOutOfRangeException();

    SpvInstruction* elementType = context.GetType(accessType);
    SpvInstruction* pointerType = context.TypePointer(storageClass, elementType);

    if (perVertexMember) {
        std::vector<SpvInstruction*> chain;
        SpvInstruction* intType = context.TypeS32();
        LiteralInteger* memberLiteral = LiteralInteger::FromInt32(IoMap::GetPerVertexStructFieldIndex(member));
        SpvInstruction* memberIndex = context.Constant(intType, memberLiteral);
        int next = firstIndex;
        if (IoMap::IsPerVertexArrayBuiltIn(op.StorageKind, definitions.Stage)) {
            if (indexCount < 1) throw ArgumentOutOfRangeException();
            chain.push_back(Source(context, op, AggregateType::S32, next));
            next++;
        }
        chain.push_back(memberIndex);
        for (; next < firstIndex + indexCount; next++) {
            chain.push_back(Source(context, op, AggregateType::S32, next));
        }
        return context.AccessChain(pointerType, base, chain);
    }

    if (indexCount == 0) return base;
    std::vector<SpvInstruction*> chain;
    for (int i = firstIndex; i < firstIndex + indexCount; i++) {
        chain.push_back(Source(context, op, AggregateType::S32, i));
    }
    return context.AccessChain(pointerType, base, chain);
}

OperationResult Instructions::GenerateLoadOrStore(CodeGenContext& context, AstOperation& op, bool isStore) {
    AggregateType accessType = AggregateType::Invalid;
    SpvInstruction* pointer = GetStoragePointer(context, op, accessType);
    if (isStore) {
        SpvInstruction* value = Source(context, op, accessType, op.SourcesCount() - 1);
        context.Store(pointer, value);
        return {};
    }
    SpvInstruction* type = context.GetType(accessType);
    SpvInstruction* value = context.Load(type, pointer);
    return {accessType, value};
}

SpvInstruction* Instructions::GetScalarInput(CodeGenContext& context, IoVariable ioVariable) {
    AggregateType type = IoMap::GetSpirvBuiltIn(ioVariable).Type;
    SpvInstruction* variable =
        context.InputVariables.At(StructuredIr::IoDefinition(StorageKind::Input, ioVariable, 0, 0));
    SpvInstruction* spvType = context.GetType(type & AggregateType::ElementTypeMask);
    return context.Load(spvType, variable);
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
