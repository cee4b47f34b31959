/*
 * Turns expression nodes into GLSL text. An operand is formatted directly, while an operation goes
 * through the expression cache of the context, so that one used in several places is generated
 * once and then referenced. On a cache miss, MakeTexts walks the tree below the operation and
 * finishes the sources before their users. GenerateOperation then picks the call, operator or
 * special form from the instruction's table row. A failure is stored with its entry and raised
 * when that text is asked for.
 */
#include "Shader/CodeGen/Glsl/InstGen.h"

#include <vector>

#include "Common/Failures.h"
#include "Shader/CodeGen/Glsl/InstGenHelper.h"
#include "Shader/CodeGen/Glsl/InstGenMemory.h"
#include "Shader/CodeGen/Glsl/NumberFormatter.h"
#include "Shader/CodeGen/Glsl/SmallGenerators.h"
#include "Shader/StructuredIr/InstructionInfo.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::StorageKind;
using StructuredIr::AstOperand;
using StructuredIr::AstOperation;
using StructuredIr::IAstNode;
using StructuredIr::InstructionInfo;
using Translation::AggregateType;

namespace {

// Makes the texts of root and of every operation below it that has none yet, deepest first.
void MakeTexts(CodeGenContext& context, AstOperation* root) {
    ExpressionCache& cache = context.Expressions();
    // An explicit stack stands in for recursion, so a very deep expression can't exhaust the call
    // stack. NextSource is the index of the source to look at when the frame is on top again.
    struct Frame {
        AstOperation* Operation;
        int NextSource;
    };
    std::vector<Frame> stack;
    // The entry is added before its sources are visited. An operation that reaches itself is then
    // found in the cache and not pushed again, so the loop ends, and its unfinished entry makes
    // the later lookup throw.
    cache.Add(root);
    stack.push_back(Frame{root, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.NextSource < top.Operation->SourcesCount()) {
            // NextSource advances before the push below, because push_back may move the frames and
            // leave top dangling. For the same reason top isn't used after the push.
            IAstNode* source = top.Operation->GetSource(top.NextSource++);
            AstOperation* operation = StructuredIr::AsOperation(source);
            // Operands need no frame, and an operation with an entry is finished or already on the
            // stack. For a * b + c, the sum is pushed, then the product; the product is generated
            // first, then the sum.
            if (operation != nullptr && cache.Find(operation) == nullptr) {
                cache.Add(operation);
                stack.push_back(Frame{operation, 0});
            }
            continue;
        }
        // Copied out of the frame, since pop_back ends the life of what top refers to.
        AstOperation* operation = top.Operation;
        stack.pop_back();
        ExpressionCache::Entry* entry = cache.Find(operation);
        try {
            std::optional<Text> text = InstGen::GenerateOperation(context, *operation);
            if (text) entry->Node = cache.Keep(std::move(*text));
        } catch (...) {
            // The exception is kept, not thrown, so the walk goes on and the entry still becomes
            // Done. A user that asks for this text gets the exception again, and its own entry
            // then records it too.
            entry->Failure = std::current_exception();
        }
        entry->Done = true;
    }
}

[[noreturn]] void UnexpectedInstruction(const InstInfo& row) {
    throw InvalidOperationException("Unexpected instruction type \"" + InstTypeName(row.Kind) + "\".");
}

Text GenerateCall(CodeGenContext& context, AstOperation& operation, const InstInfo& row) {
    int arity = ArityOf(row.Kind);
    Text arguments;
    // For buffer and shared memory the first argument is the memory location itself, built by the
    // load path with the store flag off. Atomics on other storage kinds take the plain branch.
    if (HasBits(row.Kind, InstType::Atomic) &&
        (operation.StorageKind == StorageKind::StorageBuffer || operation.StorageKind == StorageKind::SharedMemory)) {
        arguments = InstGenMemory::GenerateLoadOrStore(context, operation, false);
        Instruction base = IntermediateRepresentation::BaseInstruction(operation.Instruction);
        // Signedness changes the result of min and max: the bits 0xFFFFFFFF are -1 as S32 but the
        // largest value as U32. The other atomics here work on U32.
        AggregateType valueType = base == Instruction::AtomicMinS32 || base == Instruction::AtomicMaxS32
                                      ? AggregateType::S32
                                      : AggregateType::U32;
        // The location takes the place of two of the counted arguments, so the last arity - 2
        // sources are the values. With 5 sources and arity 3 the loop starts at 4 and passes just
        // that one; with arity 4 it passes sources 3 and 4.
        for (int i = operation.SourcesCount() - arity + 2; i < operation.SourcesCount(); i++) {
            arguments += ", ";
            arguments += InstGenHelper::GetCastExpression(context, operation.GetSource(i), valueType);
        }
    } else {
        for (int i = 0; i < arity; i++) {
            if (i != 0) arguments += ", ";
            AggregateType type = InstructionInfo::GetSrcVarType(operation.Instruction, i);
            arguments += InstGenHelper::GetCastExpression(context, operation.GetSource(i), type);
        }
    }
    return Text(row.Symbol) + "(" + std::move(arguments) + ")";
}

Text GenerateOperator(CodeGenContext& context, AstOperation& operation, const InstInfo& row) {
    Instruction base = IntermediateRepresentation::BaseInstruction(operation.Instruction);
    // A return value is cast to the type the current function declares, which the per-instruction
    // type lookup can't know. A return without a source goes on to the general operator path.
    if (base == Instruction::Return && operation.SourcesCount() >= 1) {
        if (context.CurrentFunction == nullptr) throw NullReferenceException();
        return "return " +
               InstGenHelper::GetCastExpression(context, operation.GetSource(0), context.CurrentFunction->ReturnType);
    }
    int arity = ArityOf(row.Kind);
    if (arity > 3) UnexpectedInstruction(row);
    std::vector<Text> operands;
    for (int i = 0; i < arity; i++) {
        IAstNode* source = operation.GetSource(i);
        AggregateType type = InstructionInfo::GetSrcVarType(operation.Instruction, i);
        Text text = InstGenHelper::GetCastExpression(context, source, type);
        // The side matters because binary operators group from the left: (a - b) - c can drop its
        // parentheses, a - (b - c) can't. For one or three operands no side is reported.
        bool isLhs = i == 0 && arity == 2;
        if (InstGenHelper::NeedsParenthesis(source, operation.Instruction, row, isLhs)) {
            text = "(" + std::move(text) + ")";
        }
        operands.push_back(std::move(text));
    }
    switch (arity) {
    case 0: return Text(row.Symbol);
    case 1: return Text(row.Symbol) + operands[0];
    case 2: return std::move(operands[0]) + " " + Text(row.Symbol) + " " + operands[1];
    default:
        // For three operands the symbol holds two separate characters, one for each gap: "?:"
        // gives "a ? b : c".
        return std::move(operands[0]) + " " + Text(row.Symbol.substr(0, 1)) + " " + operands[1] + " " +
               Text(row.Symbol.substr(1, 1)) + " " + operands[2];
    }
}

std::optional<Text> GenerateSpecial(CodeGenContext& context, AstOperation& operation, const InstInfo& row) {
    // A table row marked Special needs a case here, or generation fails. Load and Store share one
    // generator and differ only in the store flag, as the three image instructions share theirs.
    switch (IntermediateRepresentation::BaseInstruction(operation.Instruction)) {
    case Instruction::Ballot: return InstGenBallot::Ballot(context, operation);
    case Instruction::Call: return InstGenCall::Call(context, operation);
    case Instruction::FSIBegin: return InstGenFSI::FSIBegin(context);
    case Instruction::FSIEnd: return InstGenFSI::FSIEnd(context);
    case Instruction::ImageLoad:
    case Instruction::ImageStore:
    case Instruction::ImageAtomic: return InstGenMemory::ImageLoadOrStore(context, operation);
    case Instruction::Load: return InstGenMemory::GenerateLoadOrStore(context, operation, false);
    case Instruction::Store: return InstGenMemory::GenerateLoadOrStore(context, operation, true);
    case Instruction::Lod: return InstGenMemory::Lod(context, operation);
    case Instruction::TextureSample: return InstGenMemory::TextureSample(context, operation);
    case Instruction::TextureQuerySamples: return InstGenMemory::TextureQuerySamples(context, operation);
    case Instruction::TextureQuerySize: return InstGenMemory::TextureQuerySize(context, operation);
    case Instruction::Negate: return InstGen::Negate(context, operation, row);
    case Instruction::PackDouble2x32: return InstGenPacking::PackDouble2x32(context, operation);
    case Instruction::PackHalf2x16: return InstGenPacking::PackHalf2x16(context, operation);
    case Instruction::UnpackDouble2x32: return InstGenPacking::UnpackDouble2x32(context, operation);
    case Instruction::UnpackHalf2x16: return InstGenPacking::UnpackHalf2x16(context, operation);
    case Instruction::Shuffle: return InstGenShuffle::Shuffle(context, operation);
    case Instruction::VectorExtract: return InstGenVector::VectorExtract(context, operation);
    default: UnexpectedInstruction(row);
    }
}

} // namespace

// The order of the tests matters: Call and Op are bits that may be combined with others such as
// Atomic, and Call wins if both are set, whereas Special must match the whole kind.
std::optional<Text> InstGen::GenerateOperation(CodeGenContext& context, AstOperation& operation) {
    const InstInfo& row = InstGenHelper::LookupInfo(operation.Instruction);
    if (HasBits(row.Kind, InstType::Call)) return GenerateCall(context, operation, row);
    if (HasBits(row.Kind, InstType::Op)) return GenerateOperator(context, operation, row);
    if (row.Kind == InstType::Special) return GenerateSpecial(context, operation, row);
    UnexpectedInstruction(row);
}

std::optional<Text> InstGen::GetExpressionTextOrNone(CodeGenContext& context, IAstNode* node) {
    AstOperation* operation = StructuredIr::AsOperation(node);
    if (operation == nullptr) {
        const AstOperand* operand = StructuredIr::AsOperand(node);
        if (operand == nullptr) throw ArgumentException("Invalid node type \"" + NodeClassName(node) + "\".");
        return Text(context.OperandManager.GetExpression(context, operand));
    }
    ExpressionCache& cache = context.Expressions();
    ExpressionCache::Entry* entry = cache.Find(operation);
    // After MakeTexts the entry exists even when generation failed, so the lookup can't come back
    // empty.
    if (entry == nullptr) {
        MakeTexts(context, operation);
        entry = cache.Find(operation);
    }
    // Only an expression that contains itself asks for a text still being made.
    if (!entry->Done) throw InvalidOperationException("An expression uses its own result.");
    if (entry->Failure) std::rethrow_exception(entry->Failure);
    // A finished entry without node or failure means the operation produces no text, which is
    // different from an empty text.
    if (entry->Node == nullptr) return std::nullopt;
    // Shares the cached node instead of copying its characters, so use the result while the cache
    // still holds that node.
    return Text::Reference(entry->Node);
}

// For callers that need some text: an operation without any gives an empty Text here, so use
// GetExpressionTextOrNone where the difference counts.
Text InstGen::GetExpressionText(CodeGenContext& context, IAstNode* node) {
    std::optional<Text> text = GetExpressionTextOrNone(context, node);
    return text ? std::move(*text) : Text();
}

// Opens a scope of its own and flattens the text to a plain string before that scope closes, so
// the result doesn't depend on the cache.
std::optional<std::string> InstGen::GetExpression(CodeGenContext& context, IAstNode* node) {
    ExpressionScope scope(context);
    std::optional<Text> text = GetExpressionTextOrNone(context, node);
    if (!text) return std::nullopt;
    return text->ToString();
}

// Negation is written as a subtraction from a zero of the source type, with the FP64 zero spelled
// out here rather than formatted.
Text InstGen::Negate(CodeGenContext& context, AstOperation& operation, const InstInfo&) {
    AggregateType type = InstructionInfo::GetSrcVarType(operation.Instruction, 0);
    IAstNode* source = operation.GetSource(0);
    Text operand = InstGenHelper::GetCastExpression(context, source, type);
    std::string zero;
    if (type == AggregateType::FP64) {
        zero = "0.0";
    } else {
        NumberFormatter::TryFormat(0, type, zero);
    }
    const InstInfo& subtract = InstGenHelper::LookupInfo(Instruction::Subtract);
    // The operand ends up to the right of a minus, so it is judged by the Subtract row as a
    // right-hand side: negating a - b must give "0 - (a - b)", as "0 - a - b" is another value.
    if (InstGenHelper::NeedsParenthesis(source, operation.Instruction, subtract, false)) {
        operand = "(" + std::move(operand) + ")";
    }
    return zero + " - " + operand;
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
