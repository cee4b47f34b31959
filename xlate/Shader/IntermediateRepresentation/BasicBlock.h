#pragma once
// A basic block: its nodes (phis first, the control-flow operation last), at most two successors
// (fall-through Next and branch target Branch) and the predecessors that those slots imply.
#include <vector>

#include "Shader/IntermediateRepresentation/INode.h"
#include "Shader/IntermediateRepresentation/Instruction.h"
#include "Shader/IntermediateRepresentation/OrderedSet.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

class BasicBlock {
public:
    BasicBlock() : Operations(this) {}
    explicit BasicBlock(int index) : Index(index), Operations(this) {}
    BasicBlock(const BasicBlock&) = delete;
    BasicBlock& operator=(const BasicBlock&) = delete;

    int Index = 0;
    NodeList Operations;
    OrderedSet<BasicBlock*> DominanceFrontiers;
    BasicBlock* ImmediateDominator = nullptr;

    BasicBlock* Next() const { return next_; }
    BasicBlock* Branch() const { return branch_; }
    void SetNext(BasicBlock* block) { next_ = AddSuccessor(next_, block); }
    void SetBranch(BasicBlock* block) { branch_ = AddSuccessor(branch_, block); }
    const std::vector<BasicBlock*>& Predecessors() const { return predecessors_; }

    // The last node, or null for an empty block.
    INode* GetLastOp() const { return Operations.Last(); }
    // Appends node, but before a final branch, discard or return.
    INode* Append(INode* node);
    // Moves this block's predecessor entry from oldBlock to newBlock; returns newBlock.
    BasicBlock* AddSuccessor(BasicBlock* oldBlock, BasicBlock* newBlock);

    static bool IsControlFlowInst(Instruction inst) {
        return inst == Instruction::Branch || inst == Instruction::BranchIfFalse ||
               inst == Instruction::BranchIfTrue || inst == Instruction::Discard || inst == Instruction::Return;
    }

private:
    BasicBlock* next_ = nullptr;
    BasicBlock* branch_ = nullptr;
    std::vector<BasicBlock*> predecessors_;
};

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
