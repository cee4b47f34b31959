/*
 * Renders IR as text, either whole blocks with their edges or a plain run of operations. Both
 * entry points create one Printer and feed it nodes in order; it numbers local variables and
 * labels when they first appear. PrintIr also numbers the blocks beforehand, so that edges and
 * phis can name blocks printed later. The numbers hold within one call only: the same operand may
 * get another number in the next.
 */
#include "Shader/IntermediateRepresentation/IrPrinter.h"

#include <fmt/format.h>

#include <unordered_map>

#include "Shader/IntermediateRepresentation/CommentNode.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"
#include "Shader/IntermediateRepresentation/TextureOperation.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

namespace {

// Its methods Operand and Operation hide the types of the same names inside the class, which is
// why the types are written with their namespace.
class Printer {
public:
    std::string Operand(const IntermediateRepresentation::Operand* operand) {
        if (operand == nullptr) return "_";
        switch (operand->Type) {
        case OperandType::Argument: return fmt::format("a{}", operand->Value);
        case OperandType::Constant:
            // Small values are printed in decimal, others as 32-bit hexadecimal: -1 stays \"-1\",
            // 4096 becomes 0x1000 and -2048 becomes 0xfffff800.
            if (operand->Value >= -1024 && operand->Value <= 1024) return fmt::format("{}", operand->Value);
            return fmt::format("0x{:x}", static_cast<uint32_t>(operand->Value));
        case OperandType::ConstantBuffer:
            return fmt::format("cb{}[{}]", operand->GetCbufSlot(), operand->GetCbufOffset());
        // Labels and locals are counted in separate maps, so L0 and %0 can both occur.
        case OperandType::Label: return fmt::format("L{}", Number(labels_, operand));
        case OperandType::LocalVariable: return fmt::format("%{}", Number(locals_, operand));
        case OperandType::Register: {
            Decoders::Register reg = operand->GetRegister();
            switch (reg.Type) {
            case Decoders::RegisterType::Gpr: return fmt::format("R{}", reg.Index);
            case Decoders::RegisterType::Predicate: return fmt::format("P{}", reg.Index);
            case Decoders::RegisterType::Flag: return fmt::format("CC{}", reg.Index);
            default: return fmt::format("reg({:#x})", static_cast<uint32_t>(operand->Value));
            }
        }
        case OperandType::Undefined: return "undef";
        default: return fmt::format("operand({}, {})", static_cast<int>(operand->Type), operand->Value);
        }
    }

    // With a new Printer, a phi may read \"%0 = phi [b0: %1], [b1: 7]\": the destination is
    // numbered before the sources. A source block that is not in blockNumbers is shown as \"b?\".
    std::string Node(const INode* node, const std::unordered_map<const BasicBlock*, int>& blockNumbers) {
        if (const PhiNode* phi = node->AsPhi()) {
            std::string text = Operand(phi->Dest()) + " = phi";
            for (int i = 0; i < phi->SourcesCount(); i++) {
                auto it = blockNumbers.find(phi->GetBlock(i));
                std::string block = it != blockNumbers.end() ? fmt::format("b{}", it->second) : "b?";
                text += fmt::format("{} [{}: {}]", i == 0 ? "" : ",", block, Operand(phi->GetSource(i)));
            }
            return text;
        }
        return Operation(*node->AsOperation());
    }

    std::string Operation(const IntermediateRepresentation::Operation& operation) {
        // Comment is a pmr string, a different type from std::string, so it has to be converted
        // before it can be joined.
        if (const CommentNode* comment = operation.AsComment()) return "// " + std::string(comment->Comment);
        Instruction inst = operation.Inst;
        bool labelInst = inst == Instruction::MarkLabel || inst == Instruction::Branch ||
                         inst == Instruction::BranchIfTrue || inst == Instruction::BranchIfFalse;
        std::string text;
        std::string args;
        auto addArg = [&](const IntermediateRepresentation::Operand* operand) {
            args += (args.empty() ? "" : ", ") + Operand(operand);
        };
        // No \" = \" is written for these, so a conditional branch reads \"BranchIfTrue L0, %0\"
        // rather than as an assignment to the label.
        if (labelInst) {
            // The label is the destination of these; it reads best in front of the sources.
            for (int i = 0; i < operation.DestsCount(); i++) addArg(operation.GetDest(i));
        } else if (operation.DestsCount() != 0) {
            for (int i = 0; i < operation.DestsCount(); i++) {
                text += (i == 0 ? "" : ", ") + Operand(operation.GetDest(i));
            }
            text += " = ";
        }
        text += InstructionText(operation);
        for (int i = 0; i < operation.SourcesCount(); i++) addArg(operation.GetSource(i));
        if (!args.empty()) text += " " + args;
        return text;
    }

private:
    // Operands are told apart by address, so two objects with equal contents get different
    // numbers. The map's size before the insertion is the next free number, which gives 0, 1, 2 in
    // order of first appearance.
    static int Number(std::unordered_map<const IntermediateRepresentation::Operand*, int>& map,
                      const IntermediateRepresentation::Operand* operand) {
        auto it = map.find(operand);
        if (it != map.end()) return it->second;
        int n = static_cast<int>(map.size());
        map.emplace(operand, n);
        return n;
    }

    static std::string InstructionText(const IntermediateRepresentation::Operation& operation) {
        const char* name = InstructionName(operation.Inst);
        std::string text = name != nullptr ? name : fmt::format("inst{}", static_cast<int>(BaseInstruction(operation.Inst)));
        // Everything above the low 16 bits. A value with both float flags equals neither of them
        // and is printed as \".flags0x30000\", so unusual combinations stay visible.
        int flags = static_cast<int>(operation.Inst) & ~static_cast<int>(Instruction::Mask);
        if (flags == static_cast<int>(Instruction::FP32)) {
            text += ".FP32";
        } else if (flags == static_cast<int>(Instruction::FP64)) {
            text += ".FP64";
        } else if (flags != 0) {
            text += fmt::format(".flags{:#x}", static_cast<uint32_t>(flags));
        }
        if (operation.StorageKind != StorageKind::None) {
            const char* kind = StorageKindName(operation.StorageKind);
            text += kind != nullptr ? fmt::format(".{}", kind) : fmt::format(".kind{}", static_cast<int>(operation.StorageKind));
        }
        // Index 0 is left out, so an instruction without brackets has index 0.
        if (operation.Index != 0) text += fmt::format("[{}]", operation.Index);
        if (const TextureOperation* texture = operation.AsTexture()) {
            // The doubled brace is fmt's escape for one literal brace. The matching closing brace
            // is added after the optional sampler part.
            text += fmt::format(" {{{}, {}, flags {:#x}, set {}, binding {}", ToString(texture->Type),
                                ToString(texture->Format), static_cast<uint32_t>(texture->Flags), texture->Set,
                                texture->Binding);
            // The sampler is shown as soon as either number differs from -1, and then both are
            // printed, even if one is still -1.
            if (texture->SamplerSet != -1 || texture->SamplerBinding != -1) {
                text += fmt::format(", sampler {} {}", texture->SamplerSet, texture->SamplerBinding);
            }
            text += "}";
        }
        if (operation.ForcePrecise) text += " precise";
        return text;
    }

    std::unordered_map<const IntermediateRepresentation::Operand*, int> locals_;
    std::unordered_map<const IntermediateRepresentation::Operand*, int> labels_;
};

// Keeps the order and the duplicates of the list, so a predecessor that reaches a block through
// both of its slots is shown twice. Blocks without a number appear as \"?\".
std::string BlockList(const std::vector<BasicBlock*>& blocks, const std::unordered_map<const BasicBlock*, int>& numbers) {
    std::string text;
    for (const BasicBlock* block : blocks) {
        auto it = numbers.find(block);
        text += (text.empty() ? "" : ", ") + (it != numbers.end() ? std::to_string(it->second) : std::string("?"));
    }
    return text;
}

} // namespace

// The pointers in blocks must not be null. A heading may read \"block 0 -> next 1, branch 2
// (preds: 3)\"; the arrow and the predecessor part are dropped when there is nothing to show.
std::string PrintIr(std::span<BasicBlock* const> blocks) {
    Printer printer;
    std::unordered_map<const BasicBlock*, int> numbers;
    // Numbers are positions in the span, not the blocks' Index, so a partial list or one with
    // stale indices prints consistently. If a block occurs twice, emplace keeps its first
    // position.
    for (std::size_t i = 0; i < blocks.size(); i++) numbers.emplace(blocks[i], static_cast<int>(i));
    auto number = [&](const BasicBlock* block) {
        auto it = numbers.find(block);
        return it != numbers.end() ? std::to_string(it->second) : std::string("?");
    };
    std::string text;
    for (std::size_t i = 0; i < blocks.size(); i++) {
        const BasicBlock* block = blocks[i];
        text += fmt::format("block {}", i);
        if (block->Next() != nullptr || block->Branch() != nullptr) {
            text += " ->";
            if (block->Next() != nullptr) text += " next " + number(block->Next());
            if (block->Branch() != nullptr) {
                // The comma belongs to the branch part, so a block with only a branch target reads
                // \"-> branch 2\".
                text += std::string(block->Next() != nullptr ? "," : "") + " branch " + number(block->Branch());
            }
        }
        if (!block->Predecessors().empty()) text += " (preds: " + BlockList(block->Predecessors(), numbers) + ")";
        text += "\n";
        for (const INode* node : block->Operations) text += "  " + printer.Node(node, numbers) + "\n";
    }
    return text;
}

// One Printer serves the whole run, so a local keeps its number from one line to the next. The
// operations need not belong to a block, but the pointers must not be null.
std::string PrintOperations(std::span<Operation* const> operations) {
    Printer printer;
    std::string text;
    for (const Operation* operation : operations) text += printer.Operation(*operation) + "\n";
    return text;
}

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
