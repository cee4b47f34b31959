/*
 * Turns a structured program into indented text by walking its tree depth first and appending to
 * one string. Function writes the header line and hands the main block to Block, which recurses
 * into nested blocks and passes conditions, assignments and bare nodes to Expression; Expression
 * recurses through an operation's sources and ends at Operand. The numbers given to locals are
 * kept beside the text, so they depend on the order in which nodes are visited, and a change to
 * that order renames locals in the output.
 */
#include "common/AstPrinter.h"

#include <fmt/format.h>

#include <unordered_map>

namespace Kestrov::TestKit {

using namespace Graphics::Shader::IntermediateRepresentation;
using namespace Graphics::Shader::StructuredIr;
using Graphics::Shader::Translation::AggregateType;

namespace {

// Serves one function: the text and the numbering of locals both build up in the object, so a
// second call to Function on it would return the first function's text again in front of its own.
class Printer {
public:
    std::string Function(const StructuredFunction& function) {
        std::string args;
        for (std::size_t i = 0; i < function.InArgumentTypes.size(); i++) {
            args += fmt::format("{}in {}", i == 0 ? "" : ", ", Graphics::Shader::Translation::ToString(function.InArgumentTypes[i]));
        }
        for (std::size_t i = 0; i < function.OutArgumentTypes.size(); i++) {
            // The separator looks at the text so far and not at i, because in arguments may stand
            // before the first out argument.
            args += fmt::format("{}out {}", args.empty() ? "" : ", ",
                                Graphics::Shader::Translation::ToString(function.OutArgumentTypes[i]));
        }
        text_ += fmt::format("function {} ({}) -> {}\n", function.Name, args,
                             Graphics::Shader::Translation::ToString(function.ReturnType));
        Block(*function.MainBlock, 1);
        return text_;
    }

private:
    void Block(const AstBlock& block, int depth) {
        std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
        for (IAstNode* node : block) {
            if (AstBlock* child = AsBlock(node)) {
                switch (child->BlockType) {
                case AstBlockType::If: text_ += indent + "if " + Expression(child->Condition()) + " {\n"; break;
                case AstBlockType::Else: text_ += indent + "else {\n"; break;
                case AstBlockType::DoWhile: text_ += indent + "do {\n"; break;
                default: text_ += indent + AstBlockTypeName(child->BlockType) + " {\n"; break;
                }
                Block(*child, depth + 1);
                // A loop's condition is printed after its body has been walked, so locals that
                // first occur in the body take lower numbers than those that first occur in the
                // condition. An if condition is numbered before its body.
                if (child->BlockType == AstBlockType::DoWhile) {
                    text_ += indent + "} while " + Expression(child->Condition()) + "\n";
                } else {
                    text_ += indent + "}\n";
                }
            } else if (AstAssignment* assignment = AsAssignment(node)) {
                text_ += indent + Expression(assignment->Destination) + " = " + Expression(assignment->Source()) + "\n";
            } else if (AstComment* comment = AsComment(node)) {
                text_ += indent + "// " + std::string(comment->Text) + "\n";
            } else {
                text_ += indent + Expression(node) + "\n";
            }
        }
    }

    std::string Expression(IAstNode* node) {
        if (node == nullptr) return "null";
        if (AstOperand* operand = AsOperand(node)) return Operand(*operand);
        AstOperation* operation = AsOperation(node);
        if (operation == nullptr) return "?";
        const char* name = InstructionName(operation->Instruction);
        std::string text = name ? name : fmt::format("inst{}", static_cast<int>(operation->Instruction));
        if ((operation->Instruction & Instruction::FP32) != static_cast<Instruction>(0)) text += ".FP32";
        if ((operation->Instruction & Instruction::FP64) != static_cast<Instruction>(0)) text += ".FP64";
        if (operation->StorageKind != StorageKind::None) {
            const char* kind = StorageKindName(operation->StorageKind);
            text += "." + (kind ? std::string(kind) : fmt::format("{}", static_cast<int>(operation->StorageKind)));
        }
        if (operation->Index != 0) text += fmt::format("[{}]", operation->Index);
        if (AstTextureOperation* texture = AsTextureOperation(operation)) {
            text += fmt::format("{{{}, {}}}", texture->Set, texture->Binding);
        }
        text += "(";
        for (int i = 0; i < operation->SourcesCount(); i++) {
            if (i != 0) text += ", ";
            text += Expression(operation->GetSource(i));
        }
        return text + ")";
    }

    std::string Operand(const AstOperand& operand) {
        switch (operand.Kind) {
        case OperandType::LocalVariable: {
            // The size is taken before the insertion, so the first local gets 0 and the next 1; a
            // local already in the map keeps its number, as emplace then inserts nothing. The key
            // is the operand's address, so two operand objects are two locals even with equal
            // contents.
            auto [it, added] = names_.emplace(&operand, static_cast<int>(names_.size()));
            return fmt::format("%{}", it->second);
        }
        case OperandType::Constant:
            if (operand.Value >= -1024 && operand.Value <= 1024) return fmt::format("{}", operand.Value);
            // The cast shows a negative value as its 32-bit pattern: -1025 prints as 0xfffffbff,
            // and 1025 as 0x401.
            return fmt::format("0x{:x}", static_cast<uint32_t>(operand.Value));
        case OperandType::Argument: return fmt::format("a{}", operand.Value);
        case OperandType::Undefined: return "undef";
        default: {
            const char* kind = OperandTypeName(operand.Kind);
            return fmt::format("{}:{}", kind ? kind : "?", operand.Value);
        }
        }
    }

    std::string text_;
    std::unordered_map<const AstOperand*, int> names_;
};

} // namespace

std::string PrintAst(const StructuredFunction& function) { return Printer().Function(function); }

std::string PrintAst(const StructuredProgramInfo& program) {
    std::string text;
    // The overload makes a new Printer for each function, so locals count from %0 again.
    for (const StructuredFunction* function : program.Functions) text += PrintAst(*function);
    return text;
}

} // namespace Kestrov::TestKit
