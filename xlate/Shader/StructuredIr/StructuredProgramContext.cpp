/*
 * Tracks where in the tree the next statement goes while the blocks of a function are visited in
 * index order. Open if and do-while blocks form a stack, each with the index of the block at which
 * it ends; EnterBlock pops those that end and opens loops, and LookForIfStatements opens ifs. A
 * branch that fits neither form becomes a goto with a boolean flag, shared by all jumps to the
 * same target. Operands and temporaries are created here too, and the locals among them are
 * registered with the current function.
 */
#include "Shader/StructuredIr/StructuredProgramContext.h"

#include <algorithm>

#include "Common/Failures.h"
#include "Shader/StructuredIr/AstHelper.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

namespace IR = IntermediateRepresentation;
using IR::Instruction;
using IR::IoVariable;
using IR::OperandType;
using IR::StorageKind;
using Translation::AggregateType;

StructuredProgramContext::StructuredProgramContext(Arena& arena, const Translation::AttributeUsage& attributeUsage,
                                                   const Translation::ShaderDefinitions& definitions,
                                                   IConstantBufferBindings& resourceManager, bool debugMode)
    : NodeArena(arena), LocalOperands(arena.Resource()), Definitions(definitions), ResourceManager(resourceManager),
      DebugMode(debugMode) {
    // With geometry passthrough these inputs are declared up front, whether or not a function
    // loads them. Each set bit is a location: a mask of 0b101 declares user defined inputs 0 and
    // 2.
    if (definitions.GeometryPassthrough) {
        uint32_t passthrough = static_cast<uint32_t>(attributeUsage.PassthroughAttributes);
        for (int bit = 0; bit < 32; bit++) {
            if ((passthrough >> bit) & 1u) Info.IoDefinitions.Add(IoDefinition(StorageKind::Input, IoVariable::UserDefined, bit, 0));
        }
        Info.IoDefinitions.Add(IoDefinition(StorageKind::Input, IoVariable::Position, 0, 0));
        Info.IoDefinitions.Add(IoDefinition(StorageKind::Input, IoVariable::PointSize, 0, 0));
        Info.IoDefinitions.Add(IoDefinition(StorageKind::Input, IoVariable::ClipDistance, 0, 0));
    }
}

void StructuredProgramContext::EnterFunction(int blocksCount, std::string name, AggregateType returnType,
                                             std::vector<AggregateType> inArguments,
                                             std::vector<AggregateType> outArguments) {
    // Nothing here may outlive a function. A local left in LocalOperands, for instance, would be
    // found again and never be added to the new function's Locals.
    LoopTails.clear();
    EnclosingBlocks.clear();
    LocalOperands.clear();
    GotoLabels.clear();
    Gotos.clear();
    VarTypeFromUses.clear();
    CurrentBlock = NodeArena.New<AstBlock>(AstBlockType::Main);
    CurrentEndIndex = blocksCount;
    LoopEndIndex = blocksCount;
    CurrentFunction = NodeArena.New<StructuredFunction>(CurrentBlock, std::move(name), returnType,
                                                        std::move(inArguments), std::move(outArguments));
}

void StructuredProgramContext::LeaveFunction() { Info.Functions.push_back(CurrentFunction); }

void StructuredProgramContext::EnterBlock(IR::BasicBlock* block) {
    // A loop, because several constructs can end at the same block. The end index is exclusive: a
    // block with end index 5 last contains block 4.
    while (CurrentEndIndex == block->Index) {
        if (EnclosingBlocks.empty()) throw InvalidOperationException("Stack empty.");
        EnclosingBlock enclosing = EnclosingBlocks.back();
        EnclosingBlocks.pop_back();
        CurrentBlock = enclosing.Block;
        CurrentEndIndex = enclosing.EndIndex;
        LoopEndIndex = enclosing.LoopEndIndex;
    }
    // Earlier jumps to this block have already created its flag. The reset goes in before a loop
    // is opened, so that it stays outside that loop.
    auto label = GotoLabels.find(block->Index);
    if (label != GotoLabels.end()) AddGotoTempReset(block, label->second);
    LookForDoWhileStatements(block);
}

static IR::Operation* LastOperation(IR::BasicBlock* block) {
    IR::INode* last = block->GetLastOp();
    IR::Operation* operation = last ? last->AsOperation() : nullptr;
    if (operation == nullptr) throw InvalidCastException("A loop tail does not end in an operation.");
    return operation;
}

void StructuredProgramContext::LookForDoWhileStatements(IR::BasicBlock* block) {
    std::vector<IR::BasicBlock*> predecessors = block->Predecessors();
    // Highest index first, so the farthest back edge forms the loop and the scan can stop at the
    // first predecessor that lies before the block.
    std::stable_sort(predecessors.begin(), predecessors.end(),
                     [](const IR::BasicBlock* a, const IR::BasicBlock* b) { return a->Index > b->Index; });
    bool doWhileOpened = false;
    for (IR::BasicBlock* predecessor : predecessors) {
        if (predecessor->Index < block->Index) break;
        // Only one loop is opened per block, and it must end inside the enclosing construct. Any
        // other back edge is left to become a goto, for which the flag is prepared here.
        if (predecessor->Index >= CurrentEndIndex || doWhileOpened) {
            AstAssignment* label = GetGotoTempAsg(block->Index);
            AddGotoTempReset(block, label);
            break;
        }
        IAstNode* condition = GetBranchCond(AstBlockType::DoWhile, LastOperation(predecessor));
        // The tail belongs to the body: a back edge from block 5 gives end index 6. Remembering
        // the tail keeps LookForIfStatements from turning its branch into a goto as well.
        NewBlock(AstBlockType::DoWhile, condition, predecessor->Index + 1);
        LoopTails.insert(predecessor);
        doWhileOpened = true;
    }
}

void StructuredProgramContext::LookForIfStatements(IR::BasicBlock* block, IR::Operation* branch) {
    if (block->Branch() == nullptr) return;
    int target = block->Branch()->Index;
    int index = block->Index;
    // A forward branch skips the blocks up to its target, and these become the if body. The target
    // may equal the current end, but not the end of the loop: in a loop ending at 6, a branch to 6
    // leaves it, whereas an if body would still reach the loop condition.
    if (target > index && (target < CurrentEndIndex || (target == CurrentEndIndex && target < LoopEndIndex))) {
        IAstNode* condition = GetBranchCond(AstBlockType::If, branch);
        NewBlock(AstBlockType::If, condition, target);
        return;
    }
    if (LoopTails.count(block) != 0) return;
    AstAssignment* label = GetGotoTempAsg(target);
    IAstNode* condition = GetBranchCond(AstBlockType::DoWhile, branch);
    // The flag takes the condition under which the jump is taken, just ahead of the jump. The last
    // field of the record marks a jump backward or to its own block.
    AddNode(NodeArena.New<AstAssignment>(label->Destination, condition));
    auto* jump = NodeArena.New<AstOperation>(branch->Inst, StorageKind::None, false, AstOperation::Sources(), 0);
    AddNode(jump);
    Gotos.push_back(GotoStatement{jump, label, target <= index});
}

AstAssignment* StructuredProgramContext::GetGotoTempAsg(int blockIndex) {
    auto found = GotoLabels.find(blockIndex);
    if (found != GotoLabels.end()) return found->second;
    AstOperand* flag = NewTemp(AggregateType::Bool);
    auto* falseValue = NodeArena.New<AstOperand>(OperandType::Constant, 0);
    auto* label = NodeArena.New<AstAssignment>(flag, falseValue);
    GotoLabels.emplace(blockIndex, label);
    return label;
}

void StructuredProgramContext::AddGotoTempReset(IR::BasicBlock* block, AstAssignment* label) {
    // The label has a parent once it is placed, so a second call for the same block adds nothing.
    if (label->Parent() != nullptr) return;
    AddNode(label);
    if (block->Index != 0) {
        auto* falseValue = NodeArena.New<AstOperand>(OperandType::Constant, 0);
        auto* reset = NodeArena.New<AstAssignment>(label->Destination, falseValue);
        // The flag also starts as false, since the path to the label may never pass a jump that
        // assigns it. In block 0 the label itself does this.
        CurrentFunction->MainBlock->AddFirst(reset);
    }
}

void StructuredProgramContext::NewBlock(AstBlockType type, IAstNode* condition, int endIndex) {
    auto* block = NodeArena.New<AstBlock>(type, condition);
    // Added while the parent is still current; after the switch below the block would be added to
    // itself. An if leaves LoopEndIndex at the end of the loop around it.
    AddNode(block);
    EnclosingBlocks.push_back(EnclosingBlock{CurrentBlock, CurrentEndIndex, LoopEndIndex});
    CurrentBlock = block;
    CurrentEndIndex = endIndex;
    if (type == AstBlockType::DoWhile) LoopEndIndex = endIndex;
}

IAstNode* StructuredProgramContext::GetBranchCond(AstBlockType type, IR::Operation* branch) {
    if (branch->Inst == Instruction::Branch) {
        // A do-while condition is true when the branch is taken, an if condition when it is not.
        // An unconditional branch is therefore -1 (true) for a loop and 0 (false) for an if, and
        // the inversion below follows the same rule.
        return NodeArena.New<AstOperand>(OperandType::Constant, type == AstBlockType::If ? 0 : -1);
    }
    if (branch->Inst != Instruction::BranchIfTrue && branch->Inst != Instruction::BranchIfFalse) {
        throw InvalidOperationException("Unexpected branch instruction \"" + std::to_string(static_cast<int>(branch->Inst)) +
                                        "\".");
    }
    IAstNode* condition = GetOperand(branch->GetSource(0));
    Instruction inverted = type == AstBlockType::If ? Instruction::BranchIfTrue : Instruction::BranchIfFalse;
    if (branch->Inst == inverted) return AstHelper::InverseCond(NodeArena, condition);
    return condition;
}

AstOperand* StructuredProgramContext::NewTemp(AggregateType type) {
    auto* temp = NodeArena.New<AstOperand>(OperandType::LocalVariable, 0);
    temp->VarType = type;
    CurrentFunction->Locals.Add(temp);
    return temp;
}

AstOperand* StructuredProgramContext::GetOperand(IR::Operand* operand) {
    if (operand == nullptr) return nullptr;
    if (operand->Type != OperandType::LocalVariable) return NodeArena.New<AstOperand>(*operand);
    // Each IR local maps to one node per function, so a type set at its assignment is seen at
    // every use. Other operands get a new node each time.
    auto found = LocalOperands.find(operand);
    if (found != LocalOperands.end()) return found->second;
    auto* local = NodeArena.New<AstOperand>(*operand);
    LocalOperands.emplace(operand, local);
    CurrentFunction->Locals.Add(local);
    return local;
}

IAstNode* StructuredProgramContext::GetOperandOrCbLoad(IR::Operand* operand) {
    if (operand == nullptr || operand->Type != OperandType::ConstantBuffer) return GetOperand(operand);
    // The operand packs the slot into the top 5 bits and the word offset into the lower 27. For
    // 0x10000006 the slot is 2 and the word 6, which is loaded as element 1, component 2 of the
    // buffer's vectors of four.
    uint32_t value = static_cast<uint32_t>(operand->Value);
    int slot = static_cast<int>((value >> 27) & 0x1F);
    int word = static_cast<int>(value & 0x7FFFFFF);
    int binding = ResourceManager.GetConstantBufferBinding(slot);
    ResourceManager.AddUsedConstantBufferBinding(binding);
    IAstNode* sources[] = {
        NodeArena.New<AstOperand>(OperandType::Constant, binding),
        NodeArena.New<AstOperand>(OperandType::Constant, 0),
        NodeArena.New<AstOperand>(OperandType::Constant, word >> 2),
        NodeArena.New<AstOperand>(OperandType::Constant, word & 3),
    };
    return NodeArena.New<AstOperation>(Instruction::Load, StorageKind::ConstantBuffer, false,
                                       AstOperation::Sources(sources), 4);
}

} // namespace Kestrov::Graphics::Shader::StructuredIr
