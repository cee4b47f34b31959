/*
 * Turns an AST operation, together with the operations nested in its sources, into SPIR-V
 * instructions in the context's module. Instructions::Generate looks up a generator by the
 * instruction without its float flags and runs it on a GeneratorStack. Generators are coroutines
 * that await their sources; a nested operation becomes a new frame on that stack, so deep
 * expressions do not recurse natively. A result travels back as a value with its type, and the
 * reader converts it to the type it wants. The generators share the CodeGenContext, which must
 * already hold the variables, loop labels and functions they refer to.
 */
#include "Shader/CodeGen/Spirv/Instructions.h"

#include "Common/Failures.h"
#include "Common/StackScratch.h"
#include "Shader/CodeGen/CodeGenParameters.h"
#include "Shader/CodeGen/Spirv/CodeGenContext.h"
#include "Shader/CodeGen/Spirv/InstructionsAtomic.h"
#include "Shader/CodeGen/Spirv/InstructionsSubgroup.h"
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

using Generator = OperationTask (*)(CodeGenContext&, AstOperation&);

// The operation's generator, not yet started.
OperationTask Dispatch(CodeGenContext& context, AstOperation& operation);
                       
                       // What a generator awaits to read one AST node. An operand is read when the generator resumes; an
                       // operation is generated first, by its own generator run above this one on the same stack, so the
                       // instructions come out in the order in which a recursive CodeGenContext::Get would emit them.
                       class NodeAwaiter {
public:
    // An operand needs no generator, so the awaiting coroutine does not suspend and await_resume
    // reads the operand at once. A nested operation makes it suspend.
    bool await_ready() const noexcept { return operation_ == nullptr; }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> awaiting) {
        // The nested generator goes above the awaiting frame and control returns to
        // GeneratorStack::Drain, which resumes the new top. Once that frame has finished and been
        // popped, the awaiting frame is on top again and continues with generated_ filled. Promise
        // is a template parameter because tasks with different result types await nodes, such as
        // OperationTask and the task of GetStoragePointer.
        awaiting.promise().Stack->Push(Dispatch(context_, *operation_), &generated_);
    }

protected:
    // The node is classified once here. AsOperation gives null for a node that is not an
    // operation, and both the suspension test and the derived await_resume methods branch on that.
    NodeAwaiter(CodeGenContext& context, IAstNode* node)
        : context_(context), node_(node), operation_(StructuredIr::AsOperation(node)) {}

    // The awaiter holds a reference and raw pointers and owns none of them, so the context and the
    // AST have to outlive the await.
    CodeGenContext& context_;
    IAstNode* node_;
    AstOperation* operation_;
    // Written by the pushed generator through the pointer given to Push. The awaiter is a
    // temporary of the co_await expression and is kept in the suspended coroutine's frame, so the
    // address stays valid until await_resume has run.
    OperationResult generated_;
};

// The node's value converted to a type, as CodeGenContext::Get gives it.
class ValueAwaiter : public NodeAwaiter {
public:
    ValueAwaiter(CodeGenContext& context, IAstNode* node, AggregateType type) : NodeAwaiter(context, node), type_(type) {}
    SpvInstruction* await_resume() {
        if (operation_ == nullptr) return context_.Get(type_, node_);
        // A generator fixes its own result type, for example S32 for an Add without float flags. A
        // reader that wants FP32 gets the conversion here, after the instructions of the nested
        // operation.
        return context_.BitcastIfNeeded(type_, generated_.Type, generated_.Value);
    }

private:
    // The type the reader wants, which may differ from the type the node has.
    AggregateType type_;
};

// The node's value in its own type, as CodeGenContext::GetWithType gives it.
class TypedValueAwaiter : public NodeAwaiter {
public:
    TypedValueAwaiter(CodeGenContext& context, IAstNode* node) : NodeAwaiter(context, node) {}
    OperationResult await_resume() {
        // No conversion takes place: the caller learns the type from the result and has to handle
        // it, as GenerateConditionalSelect and GenerateVectorExtract do.
        if (operation_ != nullptr) return generated_;
        AggregateType type = AggregateType::Invalid;
        // GetWithType reports the operand's type through its second argument, so the call must
        // finish before type is copied into the result. Written inside the braces after type, it
        // would run too late and Invalid would be returned.
        SpvInstruction* value = context_.GetWithType(node_, type);
        return {type, value};
    }
};

// ---- Operand forms ----

enum class Form { FP64, FP32, Integer };

// The float flags are bits combined with the instruction number. FP64 is tested first and wins if
// both are set. With neither flag the operation counts as integer, so Add selects IAdd, while Add
// with the FP32 flag selects FAdd.
Form FormOf(const AstOperation& operation) {
    int flags = static_cast<int>(operation.Instruction);
    if ((flags & static_cast<int>(Instruction::FP64)) != 0) return Form::FP64;
    if ((flags & static_cast<int>(Instruction::FP32)) != 0) return Form::FP32;
    return Form::Integer;
}

// Integer maps to S32 whatever the signedness of the data. Where signedness changes the result, a
// separate instruction such as CompareLessU32 carries it.
AggregateType TypeOf(Form form) {
    switch (form) {
    case Form::FP64: return AggregateType::FP64;
    case Form::FP32: return AggregateType::FP32;
    default: return AggregateType::S32;
    }
}

std::string InstructionText(Instruction instruction) {
    const char* name = IntermediateRepresentation::InstructionName(instruction);
    // A value without a name is printed as its number, so the error message still identifies the
    // instruction.
    return name != nullptr ? std::string(name) : std::to_string(static_cast<int>(instruction));
}

// Generators call this before they await a source, so an operation that is too short fails before
// it has emitted anything. Extra sources are accepted. The exception ends up in the coroutine's
// promise, from where GeneratorStack::Drain takes it, destroys the remaining frames and rethrows
// it.
void RequireSources(const AstOperation& operation, int count) {
    if (operation.SourcesCount() < count) throw ArgumentOutOfRangeException();
}

// An instruction that has only float forms, reached without a float flag.
[[noreturn]] void NoIntegerForm(const AstOperation& operation) {
    throw InvalidOperationException("Instruction " + InstructionText(operation.Instruction) +
                                    " has no integer form.");
}

// Source index of the operation read as type: co_await Source(...).
ValueAwaiter Source(CodeGenContext& context, AstOperation& operation, AggregateType type, int index) {
    // This only builds the awaiter; the source is read or generated when the awaiter is awaited.
    // The node itself is fetched now, so the index must already lie within the operation's
    // sources.
    return ValueAwaiter(context, operation.GetSource(index), type);
}

// Source index of the operation in its own type: co_await SourceWithType(...).
TypedValueAwaiter SourceWithType(CodeGenContext& context, AstOperation& operation, int index) {
    // For generators whose result type depends on the type of a source.
    return TypedValueAwaiter(context, operation.GetSource(index));
}

// NoContraction forbids the driver to fuse the result into a combined operation such as a
// multiply-add, which rounds once instead of twice and can change the low bits. The decoration is
// left out only when the host setting allows reduced precision and the operation is not marked
// ForcePrecise.
void DecorateNoContraction(CodeGenContext& context, AstOperation& operation, SpvInstruction* result) {
    if (!context.Parameters->HostCapabilities.ReducedPrecision || operation.ForcePrecise) {
        context.Decorate(result, Spec::Decoration::NoContraction);
    }
}

// Passing null as intOp states that the instruction has no integer form; such an operation throws
// before its source is awaited. floatOp serves both FP32 and FP64, told apart by the result type.
// The delegates are pointers to members taken by value, so the coroutine frame keeps its own
// copies while it is suspended.
OperationTask GenerateUnary(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Unary floatOp,
                            SpirvDelegates::Unary intOp) {
    RequireSources(operation, 1);
    Form form = FormOf(operation);
    if (form == Form::Integer && intOp == nullptr) NoIntegerForm(operation);
    AggregateType type = TypeOf(form);
    SpvInstruction* value = co_await Source(context, operation, type, 0);
    SpvInstruction* resultType = context.GetType(type);
    SpvInstruction* result = (context.*(form == Form::Integer ? intOp : floatOp))(resultType, value);
    co_return OperationResult{type, result};
}

// For instructions whose operand and result share one fixed type. The float flags of the operation
// are not looked at.
OperationTask GenerateUnaryTyped(CodeGenContext& context, AstOperation& operation, AggregateType type,
                                 SpirvDelegates::Unary op) {
    RequireSources(operation, 1);
    SpvInstruction* value = co_await Source(context, operation, type, 0);
    SpvInstruction* resultType = context.GetType(type);
    SpvInstruction* result = (context.*op)(resultType, value);
    co_return OperationResult{type, result};
}

// Not a coroutine itself: it returns the task of GenerateUnaryTyped, so the forwarding adds no
// frame to the stack. The other wrappers that just return a task work the same way.
OperationTask GenerateUnaryBool(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Unary op) {
    return GenerateUnaryTyped(context, operation, AggregateType::Bool, op);
}

OperationTask GenerateUnaryFP32(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Unary op) {
    return GenerateUnaryTyped(context, operation, AggregateType::FP32, op);
}

OperationTask GenerateUnaryS32(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Unary op) {
    return GenerateUnaryTyped(context, operation, AggregateType::S32, op);
}

// Follows the same rules as GenerateUnary for forms and null delegates. The result is decorated in
// the float branch alone, because contraction concerns floating-point arithmetic.
OperationTask GenerateBinary(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Binary floatOp,
                             SpirvDelegates::Binary intOp) {
    RequireSources(operation, 2);
    Form form = FormOf(operation);
    if (form == Form::Integer && intOp == nullptr) NoIntegerForm(operation);
    AggregateType type = TypeOf(form);
    // The sources are awaited in separate statements. As arguments of one call their evaluation
    // order would be unspecified in C++, and the order of the emitted instructions could then
    // depend on the compiler.
    SpvInstruction* a = co_await Source(context, operation, type, 0);
    SpvInstruction* b = co_await Source(context, operation, type, 1);
    SpvInstruction* resultType = context.GetType(type);
    if (form == Form::Integer) {
        SpvInstruction* result = (context.*intOp)(resultType, a, b);
        co_return OperationResult{type, result};
    }
    SpvInstruction* result = (context.*floatOp)(resultType, a, b);
    DecorateNoContraction(context, operation, result);
    co_return OperationResult{type, result};
}

// Reads both sources and returns the result in the one given type. Its wrappers use it for Bool,
// S32 and U32, so it has no NoContraction step.
OperationTask GenerateBinaryTyped(CodeGenContext& context, AstOperation& operation, AggregateType type,
                                  SpirvDelegates::Binary op) {
    RequireSources(operation, 2);
    SpvInstruction* a = co_await Source(context, operation, type, 0);
    SpvInstruction* b = co_await Source(context, operation, type, 1);
    SpvInstruction* resultType = context.GetType(type);
    SpvInstruction* result = (context.*op)(resultType, a, b);
    co_return OperationResult{type, result};
}

OperationTask GenerateBinaryBool(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Binary op) {
    return GenerateBinaryTyped(context, operation, AggregateType::Bool, op);
}

OperationTask GenerateBinaryS32(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Binary op) {
    return GenerateBinaryTyped(context, operation, AggregateType::S32, op);
}

OperationTask GenerateBinaryU32(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Binary op) {
    return GenerateBinaryTyped(context, operation, AggregateType::U32, op);
}

// The sources keep their order as operands: value, lower and upper bound for a clamp, and the two
// factors followed by the addend for a fused multiply-add.
OperationTask GenerateTernary(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Ternary floatOp,
                              SpirvDelegates::Ternary intOp) {
    RequireSources(operation, 3);
    Form form = FormOf(operation);
    if (form == Form::Integer && intOp == nullptr) NoIntegerForm(operation);
    AggregateType type = TypeOf(form);
    SpvInstruction* a = co_await Source(context, operation, type, 0);
    SpvInstruction* b = co_await Source(context, operation, type, 1);
    SpvInstruction* c = co_await Source(context, operation, type, 2);
    SpvInstruction* resultType = context.GetType(type);
    if (form == Form::Integer) {
        SpvInstruction* result = (context.*intOp)(resultType, a, b, c);
        co_return OperationResult{type, result};
    }
    SpvInstruction* result = (context.*floatOp)(resultType, a, b, c);
    DecorateNoContraction(context, operation, result);
    co_return OperationResult{type, result};
}

// Every source and the result are U32. For a bitfield extract the sources are the base, the bit
// offset and the bit count.
OperationTask GenerateTernaryU32(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Ternary op) {
    RequireSources(operation, 3);
    SpvInstruction* a = co_await Source(context, operation, AggregateType::U32, 0);
    SpvInstruction* b = co_await Source(context, operation, AggregateType::U32, 1);
    SpvInstruction* c = co_await Source(context, operation, AggregateType::U32, 2);
    SpvInstruction* resultType = context.TypeU32();
    SpvInstruction* result = (context.*op)(resultType, a, b, c);
    co_return OperationResult{AggregateType::U32, result};
}

// The base is read as S32 because the extract sign-extends and its result has the type of the
// base; offset and count are plain unsigned numbers. With base 0xF0, offset 4 and count 4 the
// field is binary 1111, which gives -1 here and 15 in the unsigned extract.
OperationTask GenerateBitfieldExtractS32(CodeGenContext& context, AstOperation& operation,
                                         SpirvDelegates::Ternary op) {
    RequireSources(operation, 3);
    SpvInstruction* base = co_await Source(context, operation, AggregateType::S32, 0);
    SpvInstruction* offset = co_await Source(context, operation, AggregateType::U32, 1);
    SpvInstruction* count = co_await Source(context, operation, AggregateType::U32, 2);
    SpvInstruction* resultType = context.TypeS32();
    SpvInstruction* result = (context.*op)(resultType, base, offset, count);
    co_return OperationResult{AggregateType::S32, result};
}

// Replaces count bits of the base, starting at offset, with the low bits of insert; the other bits
// come from the base. With base 0xFFFF, insert 0xA, offset 4 and count 4 the result is 0xFFAF.
OperationTask GenerateBitfieldInsert(CodeGenContext& context, AstOperation& operation,
                                     SpirvDelegates::Quaternary op) {
    RequireSources(operation, 4);
    SpvInstruction* base = co_await Source(context, operation, AggregateType::U32, 0);
    SpvInstruction* insert = co_await Source(context, operation, AggregateType::U32, 1);
    SpvInstruction* offset = co_await Source(context, operation, AggregateType::U32, 2);
    SpvInstruction* count = co_await Source(context, operation, AggregateType::U32, 3);
    SpvInstruction* resultType = context.TypeU32();
    SpvInstruction* result = (context.*op)(resultType, base, insert, offset, count);
    co_return OperationResult{AggregateType::U32, result};
}

// The form decides how the operands are read, while the result is Bool in each case. There is no
// null check on intOp, unlike in the arithmetic helpers, so a caller has to pass both delegates.
OperationTask GenerateCompare(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Binary floatOp,
                              SpirvDelegates::Binary intOp) {
    RequireSources(operation, 2);
    Form form = FormOf(operation);
    AggregateType type = TypeOf(form);
    SpvInstruction* a = co_await Source(context, operation, type, 0);
    SpvInstruction* b = co_await Source(context, operation, type, 1);
    SpvInstruction* boolType = context.TypeBool();
    SpvInstruction* result = (context.*(form == Form::Integer ? intOp : floatOp))(boolType, a, b);
    co_return OperationResult{AggregateType::Bool, result};
}

// The float flags cannot express an unsigned comparison, so it has its own helper that reads U32.
// For 0xFFFFFFFF and 1, less-than is false here, but true in the signed integer form, which sees
// -1.
OperationTask GenerateCompareU32(CodeGenContext& context, AstOperation& operation, SpirvDelegates::Binary op) {
    RequireSources(operation, 2);
    SpvInstruction* a = co_await Source(context, operation, AggregateType::U32, 0);
    SpvInstruction* b = co_await Source(context, operation, AggregateType::U32, 1);
    SpvInstruction* boolType = context.TypeBool();
    SpvInstruction* result = (context.*op)(boolType, a, b);
    co_return OperationResult{AggregateType::Bool, result};
}

using Unary = SpvInstruction* (Spv::Generator::Module::*)(SpvInstruction*, SpvInstruction*);

// The source is first brought to from, and op then produces a value of type to. The two may be
// equal, which makes this a unary helper for Module methods as well; GenerateFindLSB uses it that
// way.
OperationTask GenerateConvert(CodeGenContext& context, AstOperation& operation, AggregateType from,
                              AggregateType to, Unary op) {
    RequireSources(operation, 1);
    SpvInstruction* value = co_await Source(context, operation, from, 0);
    SpvInstruction* resultType = context.GetType(to);
    SpvInstruction* result = (context.*op)(resultType, value);
    co_return OperationResult{to, result};
}

// CompositeExtract takes its index as a literal in the instruction, not as the id of a constant,
// so this works only for an index known during translation. GenerateVectorExtract uses
// VectorExtractDynamic for the others.
SpvInstruction* ExtractMember(CodeGenContext& context, SpvInstruction* resultType, SpvInstruction* composite,
                              int32_t index) {
    LiteralInteger* literal = LiteralInteger::FromInt32(index);
    LiteralInteger* indexes[] = {literal};
    return context.CompositeExtract(resultType, composite, indexes);
}

// ---- Generators: arithmetic, logic, comparison, conversion ----

#define KESTROV_D(name) context.OpDelegates.name

// This generator and those after it only choose delegates, the float one first and the integer one
// second. The choice is made when Dispatch calls the function; the emitting is left to the
// returned task.
OperationTask GenerateAbsolute(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslFAbs), KESTROV_D(GlslSAbs));
}
OperationTask GenerateCeiling(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslCeil), nullptr);
}
OperationTask GenerateCosine(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslCos), nullptr);
}
OperationTask GenerateExponentB2(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslExp2), nullptr);
}
OperationTask GenerateFloor(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslFloor), nullptr);
}
OperationTask GenerateLogarithmB2(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslLog2), nullptr);
}
OperationTask GenerateNegate(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(FNegate), KESTROV_D(SNegate));
}
OperationTask GenerateReciprocalSquareRoot(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslInverseSqrt), nullptr);
}
// Ties go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
OperationTask GenerateRound(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslRoundEven), nullptr);
}
OperationTask GenerateSine(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslSin), nullptr);
}
OperationTask GenerateSquareRoot(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslSqrt), nullptr);
}
OperationTask GenerateTruncate(CodeGenContext& context, AstOperation& op) {
    return GenerateUnary(context, op, KESTROV_D(GlslTrunc), nullptr);
}

OperationTask GenerateAdd(CodeGenContext& context, AstOperation& op) {
    return GenerateBinary(context, op, KESTROV_D(FAdd), KESTROV_D(IAdd));
}
OperationTask GenerateSubtract(CodeGenContext& context, AstOperation& op) {
    return GenerateBinary(context, op, KESTROV_D(FSub), KESTROV_D(ISub));
}
OperationTask GenerateMultiply(CodeGenContext& context, AstOperation& op) {
    return GenerateBinary(context, op, KESTROV_D(FMul), KESTROV_D(IMul));
}
// The integer form is a signed division.
OperationTask GenerateDivide(CodeGenContext& context, AstOperation& op) {
    return GenerateBinary(context, op, KESTROV_D(FDiv), KESTROV_D(SDiv));
}
// FMod gives a result with the sign of the divisor, so -1 modulo 3 is 2, where a remainder that
// follows the dividend would be -1. An operation without a float flag throws.
OperationTask GenerateModulo(CodeGenContext& context, AstOperation& op) {
    return GenerateBinary(context, op, KESTROV_D(FMod), nullptr);
}
// If one float operand is NaN, the GLSL extended instruction set leaves open which operand is
// returned. The same holds for the minimum.
OperationTask GenerateMaximum(CodeGenContext& context, AstOperation& op) {
    return GenerateBinary(context, op, KESTROV_D(GlslFMax), KESTROV_D(GlslSMax));
}
OperationTask GenerateMinimum(CodeGenContext& context, AstOperation& op) {
    return GenerateBinary(context, op, KESTROV_D(GlslFMin), KESTROV_D(GlslSMin));
}
// The sources are the value, the lower bound and the upper bound. The extended instruction set
// leaves the result undefined when the lower bound exceeds the upper one.
OperationTask GenerateClamp(CodeGenContext& context, AstOperation& op) {
    return GenerateTernary(context, op, KESTROV_D(GlslFClamp), KESTROV_D(GlslSClamp));
}
OperationTask GenerateFusedMultiplyAdd(CodeGenContext& context, AstOperation& op) {
    return GenerateTernary(context, op, KESTROV_D(GlslFma), nullptr);
}

OperationTask GenerateLogicalNot(CodeGenContext& context, AstOperation& op) {
    return GenerateUnaryBool(context, op, KESTROV_D(LogicalNot));
}
OperationTask GenerateLogicalAnd(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryBool(context, op, KESTROV_D(LogicalAnd));
}
OperationTask GenerateLogicalOr(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryBool(context, op, KESTROV_D(LogicalOr));
}
// On booleans, not-equal is the same as exclusive or: true with true gives false, true with false
// gives true.
OperationTask GenerateLogicalExclusiveOr(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryBool(context, op, KESTROV_D(LogicalNotEqual));
}
// The derivative instructions work on 32-bit floats, so the source is read as FP32 whatever flags
// the operation carries. The same holds for GenerateDdy.
OperationTask GenerateDdx(CodeGenContext& context, AstOperation& op) {
    return GenerateUnaryFP32(context, op, KESTROV_D(DPdx));
}
OperationTask GenerateDdy(CodeGenContext& context, AstOperation& op) {
    return GenerateUnaryFP32(context, op, KESTROV_D(DPdy));
}
// Counts set bits of the pattern, so reading the source as signed makes no difference: 0xF0 gives
// 4.
OperationTask GenerateBitCount(CodeGenContext& context, AstOperation& op) {
    return GenerateUnaryS32(context, op, KESTROV_D(BitCount));
}
OperationTask GenerateBitfieldReverse(CodeGenContext& context, AstOperation& op) {
    return GenerateUnaryS32(context, op, KESTROV_D(BitReverse));
}
OperationTask GenerateBitwiseNot(CodeGenContext& context, AstOperation& op) {
    return GenerateUnaryS32(context, op, KESTROV_D(Not));
}
// Bitwise operations depend on the bit pattern alone, so the S32 reading serves unsigned data as
// well.
OperationTask GenerateBitwiseAnd(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryS32(context, op, KESTROV_D(BitwiseAnd));
}
OperationTask GenerateBitwiseOr(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryS32(context, op, KESTROV_D(BitwiseOr));
}
OperationTask GenerateBitwiseExclusiveOr(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryS32(context, op, KESTROV_D(BitwiseXor));
}
OperationTask GenerateShiftLeft(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryS32(context, op, KESTROV_D(ShiftLeftLogical));
}
// Copies of the sign bit move in from the left: -8 shifted by 1 gives -4.
OperationTask GenerateShiftRightS32(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryS32(context, op, KESTROV_D(ShiftRightArithmetic));
}
// The opcode, not the operand type, decides what is shifted in, so zeros enter although the source
// is read as S32: 0xFFFFFFF8 shifted by 1 gives 0x7FFFFFFC. The result is labelled S32, and a
// reader that wants U32 converts it.
OperationTask GenerateShiftRightU32(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryS32(context, op, KESTROV_D(ShiftRightLogical));
}
// For 0xFFFFFFFF and 1 this gives 0xFFFFFFFF, whereas the integer form of GenerateMaximum sees -1
// and gives 1.
OperationTask GenerateMaximumU32(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryU32(context, op, KESTROV_D(GlslUMax));
}
OperationTask GenerateMinimumU32(CodeGenContext& context, AstOperation& op) {
    return GenerateBinaryU32(context, op, KESTROV_D(GlslUMin));
}
// Clamping 0xFFFFFFFF to the range 0 to 10 gives 10 here; the signed form would see -1 and give 0.
OperationTask GenerateClampU32(CodeGenContext& context, AstOperation& op) {
    return GenerateTernaryU32(context, op, KESTROV_D(GlslUClamp));
}
// SPIR-V leaves the result of a bitfield extract undefined when offset plus count exceeds the
// width of the base, here 32 bits.
OperationTask GenerateBitfieldExtractU32(CodeGenContext& context, AstOperation& op) {
    return GenerateTernaryU32(context, op, KESTROV_D(BitFieldUExtract));
}
// Shares its name with the helper that takes a delegate as a third parameter. DispatchTable gets
// this overload, because it alone matches the two-parameter Generator type.
OperationTask GenerateBitfieldExtractS32(CodeGenContext& context, AstOperation& op) {
    return GenerateBitfieldExtractS32(context, op, KESTROV_D(BitFieldSExtract));
}
// Overloaded like GenerateBitfieldExtractS32: the two-parameter version is the one that fits the
// dispatch table.
OperationTask GenerateBitfieldInsert(CodeGenContext& context, AstOperation& op) {
    return GenerateBitfieldInsert(context, op, KESTROV_D(BitFieldInsert));
}

// The float forms of this and the next five comparisons are the ordered ones, which are false when
// either operand is NaN; that includes FOrdNotEqual. Their integer forms treat the operands as
// signed where order matters.
OperationTask GenerateCompareEqual(CodeGenContext& context, AstOperation& op) {
    return GenerateCompare(context, op, KESTROV_D(FOrdEqual), KESTROV_D(IEqual));
}
OperationTask GenerateCompareNotEqual(CodeGenContext& context, AstOperation& op) {
    return GenerateCompare(context, op, KESTROV_D(FOrdNotEqual), KESTROV_D(INotEqual));
}
OperationTask GenerateCompareLess(CodeGenContext& context, AstOperation& op) {
    return GenerateCompare(context, op, KESTROV_D(FOrdLessThan), KESTROV_D(SLessThan));
}
OperationTask GenerateCompareLessOrEqual(CodeGenContext& context, AstOperation& op) {
    return GenerateCompare(context, op, KESTROV_D(FOrdLessThanEqual), KESTROV_D(SLessThanEqual));
}
OperationTask GenerateCompareGreater(CodeGenContext& context, AstOperation& op) {
    return GenerateCompare(context, op, KESTROV_D(FOrdGreaterThan), KESTROV_D(SGreaterThan));
}
OperationTask GenerateCompareGreaterOrEqual(CodeGenContext& context, AstOperation& op) {
    return GenerateCompare(context, op, KESTROV_D(FOrdGreaterThanEqual), KESTROV_D(SGreaterThanEqual));
}
OperationTask GenerateCompareLessU32(CodeGenContext& context, AstOperation& op) {
    return GenerateCompareU32(context, op, KESTROV_D(ULessThan));
}
OperationTask GenerateCompareLessOrEqualU32(CodeGenContext& context, AstOperation& op) {
    return GenerateCompareU32(context, op, KESTROV_D(ULessThanEqual));
}
OperationTask GenerateCompareGreaterU32(CodeGenContext& context, AstOperation& op) {
    return GenerateCompareU32(context, op, KESTROV_D(UGreaterThan));
}
OperationTask GenerateCompareGreaterOrEqualU32(CodeGenContext& context, AstOperation& op) {
    return GenerateCompareU32(context, op, KESTROV_D(UGreaterThanEqual));
}

#undef KESTROV_D

using Module = Spv::Generator::Module;

// FConvert changes the width of a float in either direction, so GenerateConvertFP64ToFP32 uses it
// as well. Widening is exact, while narrowing may round.
OperationTask GenerateConvertFP32ToFP64(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::FP32, AggregateType::FP64, &Module::FConvert);
}
OperationTask GenerateConvertFP64ToFP32(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::FP64, AggregateType::FP32, &Module::FConvert);
}
// The fraction is dropped: 2.9 becomes 2 and -2.9 becomes -2. SPIR-V leaves the result undefined
// for a value outside the integer range, so shader code that needs saturation must clamp first.
OperationTask GenerateConvertFP32ToS32(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::FP32, AggregateType::S32, &Module::ConvertFToS);
}
OperationTask GenerateConvertFP32ToU32(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::FP32, AggregateType::U32, &Module::ConvertFToU);
}
OperationTask GenerateConvertFP64ToS32(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::FP64, AggregateType::S32, &Module::ConvertFToS);
}
OperationTask GenerateConvertFP64ToU32(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::FP64, AggregateType::U32, &Module::ConvertFToU);
}
// FP32 has 24 significant bits, so larger integers may be rounded; 16777217, for example, has no
// exact FP32 value. GenerateConvertS32ToFP64 is exact for each S32 value.
OperationTask GenerateConvertS32ToFP32(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::S32, AggregateType::FP32, &Module::ConvertSToF);
}
OperationTask GenerateConvertS32ToFP64(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::S32, AggregateType::FP64, &Module::ConvertSToF);
}
// Reads the bits as unsigned, so 0xFFFFFFFF turns into about 4.29 billion and not into -1.
OperationTask GenerateConvertU32ToFP32(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::U32, AggregateType::FP32, &Module::ConvertUToF);
}
OperationTask GenerateConvertU32ToFP64(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::U32, AggregateType::FP64, &Module::ConvertUToF);
}

// Both values are generated whatever the condition is; Select then picks one without any branch.
// Select needs both values in the result type, so most of the work lies in finding a common type
// when no float flag names one.
OperationTask GenerateConditionalSelect(CodeGenContext& context, AstOperation& op) {
    RequireSources(op, 3);
    Form form = FormOf(op);
    SpvInstruction* condition = co_await Source(context, op, AggregateType::Bool, 0);
    if (form != Form::Integer) {
        AggregateType type = TypeOf(form);
        SpvInstruction* a = co_await Source(context, op, type, 1);
        SpvInstruction* b = co_await Source(context, op, type, 2);
        SpvInstruction* resultType = context.GetType(type);
        SpvInstruction* result = context.Select(resultType, condition, a, b);
        co_return OperationResult{type, result};
    }

    // Structuring flags only the 32-bit float form, so a select between doubles (DMNMX) arrives
    // unflagged. Its values keep their own width: read as 32-bit integers they would need a
    // bitcast between types of different widths. Everything else is selected as S32, each value
    // converted as soon as it is read; constants take the type of the other value.
    AggregateType type = AggregateType::S32;
    // A null entry marks a value that the first loop has skipped and the second loop has to read.
    SpvInstruction* values[2] = {};
    // The type in which each value arrived, before it was converted to the common type.
    AggregateType natural[2] = {AggregateType::S32, AggregateType::S32};
    for (int i = 0; i < 2; i++) {
        IAstNode* node = op.GetSource(i + 1);
        const AstOperand* operand = StructuredIr::AsOperand(node);
        // Nested operations, locals and arguments are read now because they bring a type of their
        // own. Other operands wait: with an FP64 local as first value and a constant as second,
        // the constant must be read as FP64, which is known only after the local has been seen.
        if (operand != nullptr && operand->Kind != OperandType::LocalVariable &&
            operand->Kind != OperandType::Argument) {
            continue;
        }
        SpvInstruction* value = nullptr;
        if (operand != nullptr && operand->Kind == OperandType::Argument) {
            // The argument is asked for in its declared type, so its width is known before a
            // conversion is chosen.
            natural[i] = operand->VarType;
            value = context.GetArgument(natural[i], *operand);
        } else {
            // Reached for locals and nested operations; for the latter this await runs the whole
            // nested generator.
            OperationResult read = co_await SourceWithType(context, op, i + 1);
            natural[i] = read.Type;
            value = read.Value;
        }
        bool wide = natural[i] == AggregateType::FP64;
        // There is something to compare with only at the second value, and only if the first was
        // read. If the first was skipped, type still has its initial S32, which says nothing about
        // that value.
        bool otherRead = i == 1 && values[0] != nullptr;
        // An FP32 first value leaves type at S32, so an FP64 second value gives true against false
        // and throws. An FP64 first value with an S32 second gives false against true and throws
        // too. Two values of equal width pass.
        if (otherRead && wide != (type == AggregateType::FP64)) {
            throw InvalidOperationException("ConditionalSelect between a 64-bit and a 32-bit value.");
        }
        // The type can change from S32 to FP64 but not back, so one 64-bit value fixes it for the
        // rest of the method.
        if (wide) type = AggregateType::FP64;
        // A 64-bit value is used unchanged; a narrower one is brought to S32, so that both
        // operands end up in the type given to Select.
        values[i] = wide ? value : context.BitcastIfNeeded(AggregateType::S32, natural[i], value);
    }
    for (int i = 0; i < 2; i++) {
        // The type is final by now. A skipped value follows the width of the one that was read; if
        // both were skipped, both are read as S32. Instructions for a skipped first value
        // therefore come after those of the second.
        if (values[i] == nullptr) values[i] = co_await Source(context, op, type, i + 1);
    }
    SpvInstruction* resultType = context.GetType(type);
    SpvInstruction* result = context.Select(resultType, condition, values[0], values[1]);
    co_return OperationResult{type, result};
}

// The test makes sense for floats only, so an operation without a float flag is read as FP32
// instead of being rejected as in GenerateUnary.
OperationTask GenerateIsNan(CodeGenContext& context, AstOperation& op) {
    RequireSources(op, 1);
    AggregateType type = FormOf(op) == Form::FP64 ? AggregateType::FP64 : AggregateType::FP32;
    SpvInstruction* value = co_await Source(context, op, type, 0);
    SpvInstruction* boolType = context.TypeBool();
    SpvInstruction* result = context.IsNan(boolType, value);
    co_return OperationResult{AggregateType::Bool, result};
}

// Gives the index of the lowest set bit: 8 gives 3. For 0 the extended instruction returns -1,
// which reads as 0xFFFFFFFF in the U32 result.
OperationTask GenerateFindLSB(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::U32, AggregateType::U32, &Module::GlslFindILsb);
}
// For a negative number this finds the highest bit that is 0, for others the highest bit that is
// 1. So 8 gives 3, while 0 and -1 both give -1, which the U32 result shows as 0xFFFFFFFF.
OperationTask GenerateFindMSBS32(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::S32, AggregateType::U32, &Module::GlslFindSMsb);
}
// The source has no sign here, so 0xFFFFFFFF gives 31, where the signed search finds no bit.
OperationTask GenerateFindMSBU32(CodeGenContext& context, AstOperation& op) {
    return GenerateConvert(context, op, AggregateType::U32, AggregateType::U32, &Module::GlslFindUMsb);
}

// Gets the upper 32 bits of the 64-bit product without 64-bit integers: the extended multiply
// returns a structure with the low and high halves, and the high one is extracted. The multiply
// delegate must fit the signedness of type, because the high halves of signed and unsigned
// products differ.
OperationTask GenerateMultiplyHigh(CodeGenContext& context, AstOperation& op, AggregateType type,
                                   SpirvDelegates::Binary multiply) {
    RequireSources(op, 2);
    SpvInstruction* a = co_await Source(context, op, type, 0);
    SpvInstruction* b = co_await Source(context, op, type, 1);
    SpvInstruction* memberType = context.GetType(type);
    SpvInstruction* members[] = {memberType, memberType};
    // The extended multiply requires a result structure of two members that both have the operand
    // type.
    SpvInstruction* structType = context.TypeStruct(false, members);
    SpvInstruction* product = (context.*multiply)(structType, a, b);
    // Member 0 is the low half and member 1 the high half. For unsigned 0x80000000 times 4 the
    // product is 0x200000000, so the low half is 0 and the result is 2.
    SpvInstruction* high = ExtractMember(context, memberType, product, 1);
    co_return OperationResult{type, high};
}

OperationTask GenerateMultiplyHighS32(CodeGenContext& context, AstOperation& op) {
    return GenerateMultiplyHigh(context, op, AggregateType::S32, &Module::SMulExtended);
}
OperationTask GenerateMultiplyHighU32(CodeGenContext& context, AstOperation& op) {
    return GenerateMultiplyHigh(context, op, AggregateType::U32, &Module::UMulExtended);
}

// A task that yields a bare value instead of an OperationResult, awaited by the two pack
// generators. It does not check the number of sources, so its callers have to. Source 0 becomes
// component 0, which the pack instructions put into the low bits.
GeneratorTask<SpvInstruction*> MakeVector2(CodeGenContext& context, AstOperation& op, AggregateType type) {
    SpvInstruction* x = co_await Source(context, op, type, 0);
    SpvInstruction* y = co_await Source(context, op, type, 1);
    SpvInstruction* vectorType = context.GetType(AggregateType::Vector2 | type);
    SpvInstruction* constituents[] = {x, y};
    co_return context.CompositeConstruct(vectorType, constituents);
}

// Reinterprets two 32-bit words as one double, the low word first: the sources 0 and 0x3FF00000
// give 1.0.
OperationTask GeneratePackDouble2x32(CodeGenContext& context, AstOperation& op) {
    RequireSources(op, 2);
    SpvInstruction* vector = co_await MakeVector2(context, op, AggregateType::U32);
    SpvInstruction* doubleType = context.GetType(AggregateType::FP64);
    SpvInstruction* result = context.GlslPackDouble2x32(doubleType, vector);
    co_return OperationResult{AggregateType::FP64, result};
}

// Converts each float to 16 bits and puts the first into the low half: 1.0 and -2.0 become 0x3C00
// and 0xC000, so the result is 0xC0003C00.
OperationTask GeneratePackHalf2x16(CodeGenContext& context, AstOperation& op) {
    RequireSources(op, 2);
    SpvInstruction* vector = co_await MakeVector2(context, op, AggregateType::FP32);
    SpvInstruction* uintType = context.TypeU32();
    SpvInstruction* result = context.GlslPackHalf2x16(uintType, vector);
    co_return OperationResult{AggregateType::U32, result};
}

// Unpacks a value into a two-component vector and returns one component, so the result is a scalar
// of type to. Reading both halves takes two operations that differ in their Index.
OperationTask GenerateUnpack(CodeGenContext& context, AstOperation& op, AggregateType from, AggregateType to,
                             Unary unpack) {
    RequireSources(op, 1);
    SpvInstruction* value = co_await Source(context, op, from, 0);
    SpvInstruction* vectorType = context.GetType(AggregateType::Vector2 | to);
    SpvInstruction* vector = (context.*unpack)(vectorType, value);
    SpvInstruction* elementType = context.GetType(to);
    // Index 0 takes the low half and index 1 the high half: for the double 1.0 these are 0 and
    // 0x3FF00000.
    SpvInstruction* result = ExtractMember(context, elementType, vector, op.Index);
    co_return OperationResult{to, result};
}

OperationTask GenerateUnpackDouble2x32(CodeGenContext& context, AstOperation& op) {
    return GenerateUnpack(context, op, AggregateType::FP64, AggregateType::U32, &Module::GlslUnpackDouble2x32);
}
OperationTask GenerateUnpackHalf2x16(CodeGenContext& context, AstOperation& op) {
    return GenerateUnpack(context, op, AggregateType::U32, AggregateType::FP32, &Module::GlslUnpackHalf2x16);
}

// The element type is not known until the vector has been read, so the source is awaited with its
// own type instead of a requested one.
OperationTask GenerateVectorExtract(CodeGenContext& context, AstOperation& op) {
    RequireSources(op, 2);
    OperationResult source = co_await SourceWithType(context, op, 0);
    AggregateType vectorKind = source.Type;
    SpvInstruction* vector = source.Value;
    // Clearing the element count leaves the scalar type, so a four-component FP32 vector gives
    // FP32.
    AggregateType elementKind = vectorKind & ~AggregateType::ElementCountMask;
    SpvInstruction* elementType = context.GetType(elementKind);
    const AstOperand* index = StructuredIr::AsOperand(op.GetSource(1));
    if (index != nullptr && index->Kind == OperandType::Constant) {
        // A constant index goes into the instruction as a literal, so the index operand is not
        // generated as a value.
        SpvInstruction* result = ExtractMember(context, elementType, vector, index->Value);
        co_return OperationResult{elementKind, result};
    }
    SpvInstruction* dynamicIndex = co_await Source(context, op, AggregateType::S32, 1);
    SpvInstruction* result = context.VectorExtractDynamic(elementType, vector, dynamicIndex);
    co_return OperationResult{elementKind, result};
}

// ---- Generators: control flow ----

StructuredIr::AstBlock* InnermostLoop(CodeGenContext& context, const AstOperation& op) {
    for (StructuredIr::AstBlock* block = context.ActiveBlock; block != nullptr; block = block->Parent()) {
        if (block->BlockType == StructuredIr::AstBlockType::DoWhile) return block;
    }
    throw InvalidOperationException(InstructionText(op.Instruction) + " outside of a loop.");
}

// Leaves the loop by branching to a label that belongs to the loop's parent block. That label is
// chosen by the parent's current EnterCount, so it depends on how far the parent has been
// generated.
OperationTask GenerateLoopBreak(CodeGenContext& context, AstOperation& op) {
    StructuredIr::AstBlock* loop = InnermostLoop(context, op);
    CodeGenContext::BlockState& parentState = context.GetBlockStateLazy(loop->Parent());
    SpvInstruction* merge = parentState.GetLabel(context, parentState.EnterCount);
    context.Branch(merge);
    co_return OperationResult{};
}

// Branches to the second label stored for the loop. The entry has to be in LoopContinueLabels
// before the loop body is generated; otherwise the lookup throws.
OperationTask GenerateLoopContinue(CodeGenContext& context, AstOperation& op) {
    StructuredIr::AstBlock* loop = InnermostLoop(context, op);
    auto found = context.LoopContinueLabels.find(loop);
    if (found == context.LoopContinueLabels.end()) throw KeyNotFoundException();
    context.Branch(found->second.second);
    co_return OperationResult{};
}

// Source 0 holds the index of the callee in the function table, and the remaining sources are its
// arguments. The SPIR-V function must already exist in that table, because the call refers to its
// instruction.
OperationTask GenerateCall(CodeGenContext& context, AstOperation& op) {
    RequireSources(op, 1);
    const AstOperand* callee = StructuredIr::AsOperand(op.GetSource(0));
    if (callee == nullptr) throw InvalidCastException();
    const CodeGenContext::FunctionEntry& entry = context.FunctionTable.At(callee->Value);
    std::vector<SpvInstruction*> arguments;
    for (int i = 1; i < op.SourcesCount(); i++) {
        // An argument has to be an operand: a nested operation throws InvalidCastException, as
        // there is no variable to pass for it. What is passed on is the result of LocalVariable,
        // with no load emitted here.
        const AstOperand* argument = StructuredIr::AsOperand(op.GetSource(i));
        if (argument == nullptr) throw InvalidCastException();
        arguments.push_back(context.LocalVariable(argument));
    }
    // The result type comes from the callee, not from the operation, whose flags are not looked
    // at.
    AggregateType returnType = entry.Function->ReturnType;
    SpvInstruction* spvReturnType = context.GetType(returnType);
    SpvInstruction* result = context.FunctionCall(spvReturnType, entry.SpvFunction, arguments);
    co_return OperationResult{returnType, result};
}

// Emits the instruction that ends the function and records in ReturnEmitted that one was
// generated. The value, if there is one, is read in the return type of the active function,
// because SPIR-V requires the two to match.
OperationTask GenerateReturn(CodeGenContext& context, AstOperation& op) {
    context.ReturnEmitted = true;
    // Without an active function the code is treated as returning nothing.
    AggregateType returnType = context.ActiveFunction != nullptr ? context.ActiveFunction->ReturnType
                                                                 : AggregateType::Void;
    if (op.SourcesCount() > 0) {
        SpvInstruction* value = co_await Source(context, op, returnType, 0);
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
    co_return OperationResult{};
}

// OpKill ends the current SPIR-V block, just as a branch or return does, so later instructions
// need a new label first.
OperationTask GenerateDiscard(CodeGenContext& context, AstOperation&) {
    context.Kill();
    co_return OperationResult{};
}
OperationTask GenerateEmitVertex(CodeGenContext& context, AstOperation&) {
    context.EmitVertex();
    co_return OperationResult{};
}
OperationTask GenerateEndPrimitive(CodeGenContext& context, AstOperation&) {
    context.EndPrimitive();
    co_return OperationResult{};
}
// If the host lacks fragment shader interlock, nothing is emitted. GenerateFSIEnd tests the same
// setting, so the begin and end instructions are emitted or left out together.
OperationTask GenerateFSIBegin(CodeGenContext& context, AstOperation&) {
    if (context.Parameters->HostCapabilities.SupportsFragmentShaderInterlock) context.BeginInvocationInterlockEXT();
    co_return OperationResult{};
}
OperationTask GenerateFSIEnd(CodeGenContext& context, AstOperation&) {
    if (context.Parameters->HostCapabilities.SupportsFragmentShaderInterlock) context.EndInvocationInterlockEXT();
    co_return OperationResult{};
}
// A comment has no counterpart in the module; the entry exists so that Dispatch does not treat it
// as missing.
OperationTask GenerateComment(CodeGenContext&, AstOperation&) {
    co_return OperationResult{};
}

// Load and store share the code that finds the pointer and differ only in the flag passed here.
OperationTask GenerateLoad(CodeGenContext& context, AstOperation& op) {
    return Instructions::GenerateLoadOrStore(context, op, false);
}
OperationTask GenerateStore(CodeGenContext& context, AstOperation& op) {
    return Instructions::GenerateLoadOrStore(context, op, true);
}

// Maps instruction numbers to generators. To support a further instruction, write a generator and
// add it here; without an entry, Dispatch falls back to GenerateMissing, which throws.
struct DispatchTable {
    // The braces set each slot to null, which is how Dispatch recognises an instruction that has
    // no generator.
    std::array<Generator, static_cast<size_t>(Instruction::Count)> Slots{};

    DispatchTable() {
        // The index is not checked, so entries must use bare instructions below Count. A value
        // with a float flag would not match the masked number that Dispatch looks up.
        auto set = [this](Instruction instruction, Generator generator) {
            Slots[static_cast<size_t>(instruction)] = generator;
        };
        set(Instruction::Absolute, GenerateAbsolute);
        set(Instruction::Add, GenerateAdd);
        set(Instruction::AtomicAdd, AtomicGenerators::GenerateAtomicAdd);
        set(Instruction::AtomicAnd, AtomicGenerators::GenerateAtomicAnd);
        set(Instruction::AtomicCompareAndSwap, AtomicGenerators::GenerateAtomicCompareAndSwap);
        set(Instruction::AtomicMinS32, AtomicGenerators::GenerateAtomicMinS32);
        set(Instruction::AtomicMinU32, AtomicGenerators::GenerateAtomicMinU32);
        set(Instruction::AtomicMaxS32, AtomicGenerators::GenerateAtomicMaxS32);
        set(Instruction::AtomicMaxU32, AtomicGenerators::GenerateAtomicMaxU32);
        set(Instruction::AtomicOr, AtomicGenerators::GenerateAtomicOr);
        set(Instruction::AtomicSwap, AtomicGenerators::GenerateAtomicSwap);
        set(Instruction::AtomicXor, AtomicGenerators::GenerateAtomicXor);
        set(Instruction::Ballot, SubgroupGenerators::GenerateBallot);
        set(Instruction::Barrier, AtomicGenerators::GenerateBarrier);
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
        set(Instruction::GroupMemoryBarrier, AtomicGenerators::GenerateGroupMemoryBarrier);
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
        set(Instruction::MemoryBarrier, AtomicGenerators::GenerateMemoryBarrier);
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
        set(Instruction::Shuffle, SubgroupGenerators::GenerateShuffle);
        set(Instruction::ShuffleDown, SubgroupGenerators::GenerateShuffleDown);
        set(Instruction::ShuffleUp, SubgroupGenerators::GenerateShuffleUp);
        set(Instruction::ShuffleXor, SubgroupGenerators::GenerateShuffleXor);
        set(Instruction::Sine, GenerateSine);
        set(Instruction::SquareRoot, GenerateSquareRoot);
        set(Instruction::Store, GenerateStore);
        set(Instruction::Subtract, GenerateSubtract);
        set(Instruction::SwizzleAdd, SubgroupGenerators::GenerateSwizzleAdd);
        set(Instruction::TextureSample, TextureInstructions::GenerateTextureSample);
        set(Instruction::TextureQuerySamples, TextureInstructions::GenerateTextureQuerySamples);
        set(Instruction::TextureQuerySize, TextureInstructions::GenerateTextureQuerySize);
        set(Instruction::Truncate, GenerateTruncate);
        set(Instruction::UnpackDouble2x32, GenerateUnpackDouble2x32);
        set(Instruction::UnpackHalf2x16, GenerateUnpackHalf2x16);
        set(Instruction::VectorExtract, GenerateVectorExtract);
        set(Instruction::VoteAll, SubgroupGenerators::GenerateVoteAll);
        set(Instruction::VoteAllEqual, SubgroupGenerators::GenerateVoteAllEqual);
        set(Instruction::VoteAny, SubgroupGenerators::GenerateVoteAny);
    }
};

// The table is built on the first call; C++ guarantees that this happens once even with several
// threads. Later calls share the same constant object.
const DispatchTable& Table() {
    static const DispatchTable table;
    return table;
}

// Names the instruction without its float flags, so the FP32 and FP64 variants report the same
// name.
OperationTask GenerateMissing(CodeGenContext&, AstOperation& op) {
    throw NotImplementedException(InstructionText(IntermediateRepresentation::BaseInstruction(op.Instruction)));
    // Never reached; it makes this a generator that fails when it runs, as the others do.
    co_return OperationResult{};
}

OperationTask Dispatch(CodeGenContext& context, AstOperation& operation) {
    // Removes the float flags, so that one table entry serves the integer, FP32 and FP64 forms.
    // The generator still receives the whole operation and reads the flags itself through FormOf.
    size_t slot = static_cast<size_t>(static_cast<int>(operation.Instruction) & static_cast<int>(Instruction::Mask));
    const DispatchTable& table = Table();
    // The masked number can still be Count or more, so the bounds test has to come before the slot
    // is read.
    if (slot >= table.Slots.size() || table.Slots[slot] == nullptr) return GenerateMissing(context, operation);
    // The returned task refers to the context and the operation without owning them, so both must
    // live until it has finished.
    return table.Slots[slot](context, operation);
}

// ---- Storage ----

bool IsConstant(IAstNode* node, int32_t& value) {
    // AsOperand gives null for a nested operation, which therefore counts as not constant, even if
    // it would always compute the same value. On false, the output argument is left unchanged.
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

// For sources that select a declaration, such as a binding, field or location. They are needed
// while translating, to look up variables and types, so a value computed by the shader cannot
// serve. The name in which appears only in the error message.
int32_t ConstantSource(const AstOperation& op, int index, const char* which) {
    if (op.SourcesCount() <= index) throw ArgumentOutOfRangeException();
    int32_t value = 0;
    if (!IsConstant(op.GetSource(index), value)) NotConstant(op, which);
    return value;
}

// Tells whether a built-in is a member of the per-vertex block instead of a variable of its own.
// GetStoragePointer then looks up the block and adds a member index to the access chain.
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
    // Run drives the whole tree below this operation to its end before it returns. An exception
    // thrown in a nested generator comes out of this call.
    return GeneratorStack::Run(Dispatch(context, operation));
}

// Finds the variable an operation accesses and emits an access chain down to a single scalar. The
// leading sources name the variable, the next ones are indexes, and the trailing ones are values
// to be written. firstIndex and valueCount mark the two borders, and the index sources between
// them become the chain. The returned AccessType is the scalar type to load or store with.
GeneratorTask<StoragePointer> Instructions::GetStoragePointer(CodeGenContext& context, AstOperation& op) {
    AggregateType accessType = AggregateType::Invalid;
    const StructuredIr::ShaderProperties& properties = *context.Parameters->Properties;
    const Translation::ShaderDefinitions& definitions = *context.Parameters->Definitions;
    SpvInstruction* base = nullptr;
    Spec::StorageClass storageClass = Spec::StorageClass::Private;
    // One leading source is the least that names a variable; the input and output cases raise this
    // when more sources are used up by the lookup.
    int firstIndex = 1;
    bool perVertexMember = false;
    IoVariable member = IoVariable::Invalid;

    switch (op.StorageKind) {
    case StorageKind::ConstantBuffer:
    case StorageKind::StorageBuffer: {
        int32_t binding = ConstantSource(op, 0, "First");
        // The field index is used twice: here to find the type of the field, and again as the
        // first link of the chain. That is why firstIndex stays 1 and not 2 for buffers.
        int32_t fieldIndex = ConstantSource(op, 1, "Second");
        bool storage = op.StorageKind == StorageKind::StorageBuffer;
        const StructuredIr::BufferDefinition& buffer =
            storage ? properties.StorageBuffers.At(binding) : properties.ConstantBuffers.At(binding);
        const std::vector<StructuredIr::StructureField>& fields = buffer.Type.Fields;
        // The field number comes from the operation and operator[] does not check it, so it is
        // tested before the access.
        if (fieldIndex < 0 || static_cast<size_t>(fieldIndex) >= fields.size()) throw ArgumentOutOfRangeException();
        // Only the scalar type is kept. The field may be an array or a vector, but the chain has
        // to end at one element.
        accessType = fields[static_cast<size_t>(fieldIndex)].Type & AggregateType::ElementTypeMask;
        base = storage ? context.SbufVariables.At(binding) : context.CbufVariables.At(binding);
        // Both kinds of buffer use the Uniform class. It must equal the class of the declared
        // variable, or the pointer type built below would not fit its base.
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
        // Shared memory is visible to the whole workgroup, local memory to one invocation only.
        storageClass = shared ? Spec::StorageClass::Workgroup : Spec::StorageClass::Private;
        break;
    }
    case StorageKind::Input:
    case StorageKind::InputPerPatch:
    case StorageKind::Output:
    case StorageKind::OutputPerPatch: {
        // The first source carries the number of an IoVariable as a constant.
        IoVariable ioVariable = static_cast<IoVariable>(ConstantSource(op, 0, "First"));
        bool isOutput = op.StorageKind == StorageKind::Output || op.StorageKind == StorageKind::OutputPerPatch;
        bool isPerPatch =
            op.StorageKind == StorageKind::InputPerPatch || op.StorageKind == StorageKind::OutputPerPatch;
        int location = 0;
        int component = 0;
        // Variables that exist once per location take the location from source 1, which moves the
        // first index to source 2. For others the location stays 0 and source 1 is already an
        // index or a value.
        if (definitions.HasPerLocationInputOrOutput(ioVariable, isOutput)) {
            location = ConstantSource(op, 1, "Second");
            firstIndex = 2;
            int32_t componentValue = 0;
            if (op.SourcesCount() > 2 && IsConstant(op.GetSource(2), componentValue) &&
                ioVariable == IoVariable::UserDefined && definitions.HasTransformFeedbackOutputs(isOutput) &&
                definitions.GetTransformFeedbackOutputComponents(location, componentValue) == 1) {
                // With transform feedback, a user-defined output that is captured as a single
                // component has a variable of its own. The component then becomes part of the
                // lookup key and is no longer an index. For a store with the sources UserDefined,
                // location 3, component 2 and a value, firstIndex becomes 3 and the index count is
                // 4 - 1 - 3 = 0.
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
        // The declared type may be a vector or an array, whereas the access is to one scalar of
        // it.
        accessType = accessType & AggregateType::ElementTypeMask;
        IoVariable lookup = ioVariable;
        if (InPerVertexBlock(ioVariable, definitions.Stage)) {
            perVertexMember = true;
            member = ioVariable;
            // The members of the per-vertex block share one variable, recorded under Position, so
            // PointSize and ClipDistance have to be looked up by that key. The real member is kept
            // for the member index.
            lookup = IoVariable::Position;
        }
        // The key has to match the one used at declaration in every part: storage kind, variable,
        // location and component.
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

    // The number of trailing sources that are operands of the access and not indexes: two for
    // compare-and-swap, one for a store or another atomic, none for a load.
    int valueCount = 0;
    Instruction baseInstruction = IntermediateRepresentation::BaseInstruction(op.Instruction);
    // Tested before the general atomic case, which would otherwise count one value and take the
    // other for an index.
    if (baseInstruction == Instruction::AtomicCompareAndSwap) {
        valueCount = 2;
    } else if (baseInstruction == Instruction::Store ||
               IntermediateRepresentation::InstructionExtensions::IsAtomic(op.Instruction)) {
        valueCount = 1;
    }
    // For a compare-and-swap with the sources binding, field, index and two values this is 5 - 2 -
    // 1 = 2, so the chain is field, index. A load with the sources binding, field and index also
    // gives 3 - 0 - 1 = 2. A negative count means that sources are missing.
    int indexCount = op.SourcesCount() - valueCount - firstIndex;
    if (indexCount < 0) throw ArgumentOutOfRangeException();

    SpvInstruction* elementType = context.GetType(accessType);
    SpvInstruction* pointerType = context.TypePointer(storageClass, elementType);

    // Declared before the chains so that it is destroyed after them, since their vectors take
    // memory from its resource. It lives across the awaits below and is therefore part of the
    // coroutine frame.
    StackScratch<128> scratch;
    // The base is the whole block here, so an access chain is needed even without any index
    // source, to reach the member.
    if (perVertexMember) {
        std::pmr::vector<SpvInstruction*> chain(scratch.Resource());
        SpvInstruction* intType = context.TypeS32();
        LiteralInteger* memberLiteral = LiteralInteger::FromInt32(IoMap::GetPerVertexStructFieldIndex(member));
        SpvInstruction* memberIndex = context.Constant(intType, memberLiteral);
        int next = firstIndex;
        // Where the block is an array with one element per vertex, the vertex index has to come
        // before the member index. The sources Position, vertex and component thus become the
        // chain vertex, member, component; without the array, Position and component become
        // member, component.
        if (IoMap::IsPerVertexArrayBuiltIn(op.StorageKind, definitions.Stage)) {
            if (indexCount < 1) throw ArgumentOutOfRangeException();
            SpvInstruction* vertex = co_await Source(context, op, AggregateType::S32, next);
            chain.push_back(vertex);
            next++;
        }
        chain.push_back(memberIndex);
        // The end is counted from the original firstIndex, so the vertex index taken above is not
        // read twice and the value of a store stays out of the chain.
        for (; next < firstIndex + indexCount; next++) {
            SpvInstruction* index = co_await Source(context, op, AggregateType::S32, next);
            chain.push_back(index);
        }
        SpvInstruction* pointer = context.AccessChain(pointerType, base, chain);
        co_return StoragePointer{pointer, accessType};
    }

    // Without indexes the variable itself is the scalar to access, so its own pointer is returned
    // and no chain is emitted.
    if (indexCount == 0) co_return StoragePointer{base, accessType};
    std::pmr::vector<SpvInstruction*> chain(scratch.Resource());
    // The indexes are awaited one after the other in source order. An index may be a whole nested
    // operation, whose instructions must precede the access chain that uses it.
    for (int i = firstIndex; i < firstIndex + indexCount; i++) {
        SpvInstruction* index = co_await Source(context, op, AggregateType::S32, i);
        chain.push_back(index);
    }
    SpvInstruction* pointer = context.AccessChain(pointerType, base, chain);
    co_return StoragePointer{pointer, accessType};
}

// The pointer is resolved first, so the instructions of the indexes come before those of the
// stored value.
OperationTask Instructions::GenerateLoadOrStore(CodeGenContext& context, AstOperation& op, bool isStore) {
    StoragePointer access = co_await GetStoragePointer(context, op);
    SpvInstruction* pointer = access.Pointer;
    AggregateType accessType = access.AccessType;
    if (isStore) {
        // The value is the last source, the one GetStoragePointer keeps out of the indexes by
        // counting one value for a store. It is converted to the scalar type of the target,
        // because a SPIR-V store needs matching types.
        SpvInstruction* value = co_await Source(context, op, accessType, op.SourcesCount() - 1);
        context.Store(pointer, value);
        co_return OperationResult{};
    }
    SpvInstruction* type = context.GetType(accessType);
    SpvInstruction* value = context.Load(type, pointer);
    // The result has the type of the storage, whatever float flags the load carries; the reader
    // converts it if it wants another.
    co_return OperationResult{accessType, value};
}

// Source lives in the unnamed namespace and cannot be named elsewhere, so this member offers the
// same read as a task. The awaiter moves into a frame of its own, one more than a direct use of
// Source needs.
GeneratorTask<SpvInstruction*> Instructions::GetSource(CodeGenContext& context, AstOperation& operation,
                                                      AggregateType type, int index) {
    co_return co_await Source(context, operation, type, index);
}

// Emits a load directly and is not a coroutine, since it has no AST sources to await. The variable
// must be declared as an ordinary input with location and component 0; members of the per-vertex
// block are not resolved here.
SpvInstruction* Instructions::GetScalarInput(CodeGenContext& context, IoVariable ioVariable) {
    AggregateType type = IoMap::GetSpirvBuiltIn(ioVariable).Type;
    SpvInstruction* variable =
        context.InputVariables.At(StructuredIr::IoDefinition(StorageKind::Input, ioVariable, 0, 0));
    // The load uses the scalar element type with the variable itself as pointer and no access
    // chain, so the built-in has to be a scalar.
    SpvInstruction* spvType = context.GetType(type & AggregateType::ElementTypeMask);
    return context.Load(spvType, variable);
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
