/*
 * Builds the GLSL text of single operations by casting their sources to the needed types and
 * wrapping them in a call, a swizzle or an index. The target type comes from the instruction table
 * where it is fixed, and otherwise from the callee, the vector itself or the generator. Host
 * capability flags pick between extension spellings for the ballot and the interlock section, and
 * can leave the latter without any text. The operation's Index selects one component of a result
 * that has several.
 */
#include "Shader/CodeGen/Glsl/SmallGenerators.h"

#include "Common/Failures.h"
#include "Shader/CodeGen/Glsl/InstGenHelper.h"
#include "Shader/StructuredIr/InstructionInfo.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

using IntermediateRepresentation::OperandType;
using StructuredIr::AstOperand;
using StructuredIr::AstOperation;
using StructuredIr::InstructionInfo;
using Translation::AggregateType;

namespace {

// Source index in the type the instruction table gives for it.
Text TableSource(CodeGenContext& context, AstOperation& operation, int index) {
    StructuredIr::IAstNode* source = operation.GetSource(index);
    AggregateType type = InstructionInfo::GetSrcVarType(operation.Instruction, index);
    return InstGenHelper::GetCastExpression(context, source, type);
}

Text Source(CodeGenContext& context, AstOperation& operation, int index, AggregateType type) {
    return InstGenHelper::GetCastExpression(context, operation.GetSource(index), type);
}

} // namespace

// A ballot is a bit mask of lanes, and Index picks one 32-bit word of it: lane 37 is bit 5 of word
// 1, so "y".
Text InstGenBallot::Ballot(CodeGenContext& context, AstOperation& operation) {
    Text predicate = TableSource(context, operation, 0);
    if (operation.Index < 0 || operation.Index >= 4) throw ArgumentOutOfRangeException();
    std::string component(1, "xyzw"[operation.Index]);
    if (context.HostCapabilities.SupportsShaderBallot) {
        // ballotARB returns a 64-bit integer that has to be unpacked before a component can be
        // taken, while subgroupBallot returns a uvec4 directly.
        return "unpackUint2x32(ballotARB(" + std::move(predicate) + "))." + component;
    }
    return "subgroupBallot(" + std::move(predicate) + ")." + component;
}

Text InstGenCall::Call(CodeGenContext& context, AstOperation& operation) {
    const AstOperand* calleeOperand = StructuredIr::AsOperand(operation.GetSource(0));
    if (calleeOperand == nullptr) throw InvalidCastException();
    StructuredIr::StructuredFunction* callee = context.GetFunction(calleeOperand->Value);
    Text arguments;
    for (int i = 1; i < operation.SourcesCount(); i++) {
        if (i != 1) arguments += ", ";
        // Source 0 is the callee, so source i feeds parameter i - 1: a call with three sources
        // prints two arguments. Each is cast to the declared parameter type.
        arguments += Source(context, operation, i, callee->GetArgumentType(i - 1));
    }
    return callee->Name + "(" + std::move(arguments) + ")";
}

// Interlock is preferred over ordering when the host has both. FSIEnd tests the same flag, which
// keeps the begin and end calls from the same extension.
std::optional<Text> InstGenFSI::FSIBegin(CodeGenContext& context) {
    if (context.HostCapabilities.SupportsFragmentShaderInterlock) return Text("beginInvocationInterlockARB()");
    if (context.HostCapabilities.SupportsFragmentShaderOrdering) return Text("beginFragmentShaderOrderingINTEL()");
    return std::nullopt;
}

std::optional<Text> InstGenFSI::FSIEnd(CodeGenContext& context) {
    if (context.HostCapabilities.SupportsFragmentShaderInterlock) return Text("endInvocationInterlockARB()");
    // The Intel ordering extension has only a begin call, so there is nothing to print at the end
    // of the section.
    return std::nullopt;
}

Text InstGenPacking::PackDouble2x32(CodeGenContext& context, AstOperation& operation) {
    // Separate statements fix the order in which the two sources are generated; C++ leaves it open
    // within a single expression.
    Text low = TableSource(context, operation, 0);
    Text high = TableSource(context, operation, 1);
    // packDouble2x32 takes the x component as the low 32 bits, so the low word has to come first.
    return "packDouble2x32(uvec2(" + std::move(low) + ", " + high + "))";
}

Text InstGenPacking::PackHalf2x16(CodeGenContext& context, AstOperation& operation) {
    Text low = TableSource(context, operation, 0);
    Text high = TableSource(context, operation, 1);
    // Here x becomes the low 16 bits of the result.
    return "packHalf2x16(vec2(" + std::move(low) + ", " + high + "))";
}

// Both unpack generators use this to choose a half: index 0 is the low one, matching the order in
// which the pack generators write them.
std::string InstGenPacking::GetMask(int index) {
    if (index < 0 || index > 1) throw ArgumentOutOfRangeException();
    return index == 0 ? ".x" : ".y";
}

Text InstGenPacking::UnpackDouble2x32(CodeGenContext& context, AstOperation& operation) {
    Text value = TableSource(context, operation, 0);
    return "unpackDouble2x32(" + std::move(value) + ")" + GetMask(operation.Index);
}

Text InstGenPacking::UnpackHalf2x16(CodeGenContext& context, AstOperation& operation) {
    Text value = TableSource(context, operation, 0);
    return "unpackHalf2x16(" + std::move(value) + ")" + GetMask(operation.Index);
}

Text InstGenShuffle::Shuffle(CodeGenContext& context, AstOperation& operation) {
    // The types are fixed here and not taken from the table: the value travels as a float and the
    // lane index as a uint.
    Text value = Source(context, operation, 0, AggregateType::FP32);
    Text index = Source(context, operation, 1, AggregateType::U32);
    // Each invocation reads a lane of its own: readInvocationARB, the shader-ballot way to read a
    // lane, takes only a lane that is the same in every invocation, so a shuffle is always
    // subgroupShuffle.
    return "subgroupShuffle(" + std::move(value) + ", " + index + ")";
}

Text InstGenVector::VectorExtract(CodeGenContext& context, AstOperation& operation) {
    StructuredIr::IAstNode* vectorNode = operation.GetSource(0);
    // The cast target is the type the vector already has, so the vector keeps its element type and
    // size and only the selected component leaves it.
    AggregateType vectorType = OperandManager::GetNodeDestType(context, vectorNode);
    Text vector = InstGenHelper::GetCastExpression(context, vectorNode, vectorType);
    StructuredIr::IAstNode* indexNode = operation.GetSource(1);
    const AstOperand* constant = StructuredIr::AsOperand(indexNode);
    if (constant != nullptr && constant->Kind == OperandType::Constant) {
        // As unsigned, -1 becomes 4294967295, so the single comparison below rejects negative
        // indices too.
        auto value = static_cast<uint32_t>(constant->Value);
        if (value >= 4) throw ArgumentOutOfRangeException();
        return std::move(vector) + "." + std::string(1, "xyzw"[value]);
    }
    // An index known only at run time can't be a swizzle letter, so it goes in brackets. A
    // constant 2 would have given ".z" above.
    return std::move(vector) + "[" + TableSource(context, operation, 1) + "]";
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
