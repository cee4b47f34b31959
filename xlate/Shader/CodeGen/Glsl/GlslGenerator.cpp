/*
 * Writes one structured program as the text of a GLSL shader: header first, then prototypes and
 * bodies of functions 1 and up, and last function 0 as main. The output gathers in one
 * CodeGenContext, which also carries the current function that the instruction generators read.
 * For each function the locals are declared before the block tree is walked. During the walk,
 * callbacks on entering and leaving a block write its keywords and braces, while the loop over the
 * nodes turns operations, assignments and comments into lines, with expression texts taken from
 * InstGen.
 */
#include "Shader/CodeGen/Glsl/GlslGenerator.h"

#include "Common/Failures.h"
#include "Shader/CodeGen/Glsl/Declarations.h"
#include "Shader/CodeGen/Glsl/InstGen.h"
#include "Shader/CodeGen/Glsl/NumberFormatter.h"
#include "Shader/CodeGen/Glsl/TypeConversion.h"
#include "Shader/StructuredIr/AstBlockVisitor.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::OperandType;
using StructuredIr::AstBlock;
using StructuredIr::AstBlockType;
using StructuredIr::AstBlockVisitor;
using StructuredIr::IAstNode;
using Translation::AggregateType;

namespace {

// The condition of an if, else-if or do-while block as a bool.
Text ConditionText(CodeGenContext& context, const AstBlock& block) {
    IAstNode* condition = block.Condition();
    AggregateType type = OperandManager::GetNodeDestType(context, condition);
    const StructuredIr::AstOperand* operand = StructuredIr::AsOperand(condition);
    // A constant condition is written straight as a bool literal. When the formatter can't do
    // that, the constant takes the general path below and is reinterpreted from its own type.
    if (operand != nullptr && operand->Kind == OperandType::Constant) {
        std::string literal;
        if (NumberFormatter::TryFormat(operand->Value, AggregateType::Bool, literal)) return Text(std::move(literal));
    }
    Text expression = InstGen::GetExpressionText(context, condition);
    return TypeConversion::ReinterpretCast(std::move(expression), condition, type, AggregateType::Bool);
}

} // namespace

std::string GlslGenerator::Generate(const StructuredIr::StructuredProgramInfo& info,
                                    const CodeGenParameters& parameters) {
    CodeGenContext context(info, parameters);
    Declarations::Declare(context, info);
    if (!info.Functions.empty()) {
        // GLSL wants a function declared before it is called, so the prototypes let the bodies
        // call each other in any order. With three functions, 1 and 2 get a prototype and then a
        // body, and 0 is written only as main.
        for (std::size_t i = 1; i < info.Functions.size(); i++) {
            context.AppendLine(GetFunctionSignature(context, *info.Functions[i]) + ";");
        }
        context.AppendLine();
        for (std::size_t i = 1; i < info.Functions.size(); i++) {
            PrintFunction(context, *info.Functions[i]);
            context.AppendLine();
        }
    }
    // The name does two jobs: it is the entry point GLSL requires, and PrintFunction compares
    // against it to tell PrintBlock that barriers at the top level may stay.
    const std::string mainName = "main";
    PrintFunction(context, *context.GetFunction(0), &mainName);
    return context.GetCode();
}

std::string GlslGenerator::GetFunctionSignature(CodeGenContext& context,
                                                const StructuredIr::StructuredFunction& function,
                                                const std::string* funcName) {
    std::string parameters;
    std::size_t inCount = function.InArgumentTypes.size();
    for (std::size_t i = 0; i < inCount; i++) {
        if (!parameters.empty()) parameters += ", ";
        parameters += Declarations::GetVarTypeName(context, function.InArgumentTypes[i], true) + " " +
                      OperandManager::GetArgumentName(static_cast<int>(i));
    }
    // Out arguments continue the numbering of the in arguments: with two in and one out, the out
    // argument gets the name for index 2. Code that refers to arguments by index relies on this
    // order.
    for (std::size_t j = 0; j < function.OutArgumentTypes.size(); j++) {
        if (!parameters.empty()) parameters += ", ";
        parameters += "out " + Declarations::GetVarTypeName(context, function.OutArgumentTypes[j], true) + " " +
                      OperandManager::GetArgumentName(static_cast<int>(inCount + j));
    }
    return Declarations::GetVarTypeName(context, function.ReturnType, true) + " " +
           (funcName != nullptr ? *funcName : function.Name) + "(" + parameters + ")";
}

void GlslGenerator::PrintFunction(CodeGenContext& context, StructuredIr::StructuredFunction& function,
                                  const std::string* funcName) {
    // Must be set before the body is printed, since a return with a value is cast to the
    // ReturnType of the current function.
    context.CurrentFunction = &function;
    context.AppendLine(GetFunctionSignature(context, function, funcName));
    context.EnterScope();
    // Locals get their names here, so this has to come before PrintBlock, whose expressions use
    // them.
    Declarations::DeclareLocals(context, function);
    PrintBlock(context, function.MainBlock, funcName != nullptr && *funcName == "main");
    context.LeaveScope("");
}

void GlslGenerator::PrintBlock(CodeGenContext& context, AstBlock* block, bool isMainFunction) {
    AstBlockVisitor visitor(block);
    // The braces of the function itself come from PrintFunction, so only nested blocks are
    // expected here. Any type other than the four below throws, which includes Main.
    visitor.OnBlockEntered([&context](AstBlockVisitor&, const AstBlockVisitor::BlockVisitationEventArgs& args) {
        AstBlock* entered = args.Block;
        // Expression texts may refer to nodes kept by the expression cache, so the line is put
        // together while this scope is still open.
        ExpressionScope scope(context);
        switch (entered->BlockType) {
        case AstBlockType::DoWhile: context.AppendLine("do"); break;
        case AstBlockType::If: context.AppendLine("if (" + ConditionText(context, *entered) + ")"); break;
        case AstBlockType::Else: context.AppendLine("else"); break;
        case AstBlockType::ElseIf:
            context.AppendLine("else if (" + ConditionText(context, *entered) + ")");
            break;
        default:
            throw InvalidOperationException(std::string("Found unexpected block type \"") +
                                            StructuredIr::AstBlockTypeName(entered->BlockType) + "\".");
        }
        context.EnterScope();
    });
    visitor.OnBlockLeft([&context](AstBlockVisitor&, const AstBlockVisitor::BlockVisitationEventArgs& args) {
        AstBlock* left = args.Block;
        context.LeaveScope("");
        // GLSL puts the condition of a do-while after the closing brace, so it is written on
        // leaving the block. It can still name what the body assigned, because locals are declared
        // at the top of the function and not inside the loop.
        if (left->BlockType == AstBlockType::DoWhile) {
            ExpressionScope scope(context);
            context.AppendLine("while (" + ConditionText(context, *left) + ");");
        }
    });

    bool divergentBarriersAllowed = context.HostCapabilities.SupportsDivergentBarriers;
    // Set by the first return met in any block and not cleared again: after "if (x) { return; }"
    // some invocations may be gone, so a later barrier in main counts as divergent even at the top
    // level.
    bool mayHaveReturned = false;
    for (IAstNode* node : visitor.Visit()) {
        ExpressionScope scope(context);
        if (StructuredIr::AstOperation* operation = StructuredIr::AsOperation(node)) {
            if (!divergentBarriersAllowed) {
                Instruction base = IntermediateRepresentation::BaseInstruction(operation->Instruction);
                if (base == Instruction::Barrier) {
                    // Without host support for divergent barriers, a barrier is kept only where
                    // every invocation surely arrives: directly in the main block of main, before
                    // any return. Elsewhere, helper functions included, it is left out of the
                    // output.
                    bool atTopOfMain = visitor.CurrentBlock->BlockType == AstBlockType::Main && !mayHaveReturned &&
                                       isMainFunction;
                    if (!atTopOfMain) continue;
                } else if (base == Instruction::Return) {
                    mayHaveReturned = true;
                }
            }
            // An operation may have no text at all, and then no line is written, not even a lone
            // semicolon.
            std::optional<Text> expression = InstGen::GetExpressionTextOrNone(context, operation);
            if (expression) context.AppendLine(std::move(*expression) + ";");
        } else if (StructuredIr::AstAssignment* assignment = StructuredIr::AsAssignment(node)) {
            AggregateType destinationType = OperandManager::GetNodeDestType(context, assignment->Destination);
            AggregateType sourceType = OperandManager::GetNodeDestType(context, assignment->Source());
            Text destination = InstGen::GetExpressionText(context, assignment->Destination);
            // The destination decides the type: the value is reinterpreted from the type of the
            // source node to that of the destination, as GLSL won't implicitly convert, say, uint
            // to int.
            Text source =
                TypeConversion::ReinterpretCast(context, assignment->Source(), sourceType, destinationType);
            context.AppendLine(std::move(destination) + " = " + source + ";");
        } else if (StructuredIr::AstComment* comment = StructuredIr::AsComment(node)) {
            context.AppendLine("// " + std::string(comment->Text));
        } else {
            // Failing here keeps a new node type from being dropped silently from the shader.
            throw InvalidOperationException("Found unexpected node type \"" + NodeClassName(node) + "\".");
        }
    }
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
