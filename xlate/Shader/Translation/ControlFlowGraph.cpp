/*
 * Builds a function's control-flow graph in two stages. Create walks the operations once, opening
 * blocks at labels and after branches and linking them as it goes, then prunes unreachable blocks,
 * puts a fresh entry in front if the first block has predecessors, and renumbers. The constructor
 * then walks the finished graph to get the post order. Block Index doubles as an array position in
 * both stages, so it must match the list in use at each point.
 */
#include "Shader/Translation/ControlFlowGraph.h"

#include <unordered_map>
#include <utility>

#include "Common/Failures.h"

namespace Kestrov::Graphics::Shader::Translation {

using namespace IntermediateRepresentation;

namespace {

// These are the instructions that carry a target label and end a block in Create. The conditional
// two also fall through, which is why EndsWithUnconditionalInst tests a different set.
bool IsBranch(Instruction inst) {
    return inst == Instruction::Branch || inst == Instruction::BranchIfFalse || inst == Instruction::BranchIfTrue;
}

// Both MarkLabel and the branches keep their label in destination 0. The text in what only names
// the instruction in the error message.
Operand* LabelOf(const Operation* operation, const char* what) {
    Operand* label = operation->DestsCount() != 0 ? operation->GetDest(0) : nullptr;
    if (label == nullptr || label->Type != OperandType::Label) {
        throw InvalidOperationException(std::string(what) + " without a label operand.");
    }
    return label;
}

// A block may be created by a branch before its label is reached; marked tells whether the
// MarkLabel has been seen yet.
struct LabelEntry {
    BasicBlock* block;
    bool marked;
};

// Keeps only the blocks that the entry reaches (unreachable cycles included in the drop), in
// list order, and cuts the edges of the dropped ones so no kept block lists them as predecessors.
std::vector<BasicBlock*> KeepReachable(const std::vector<BasicBlock*>& blocks) {
    // Indexed by block Index, which requires blocks[i]->Index == i on entry. Create ensures this
    // by numbering each block with the list size just before adding it.
    std::vector<char> reached(blocks.size(), 0);
    std::vector<BasicBlock*> stack{blocks[0]};
    reached[0] = 1;
    while (!stack.empty()) {
        BasicBlock* block = stack.back();
        stack.pop_back();
        for (BasicBlock* succ : {block->Next(), block->Branch()}) {
            if (succ != nullptr && !reached[static_cast<std::size_t>(succ->Index)]) {
                // Marked when pushed rather than when popped, so a block enters the stack once and
                // loops end.
                reached[static_cast<std::size_t>(succ->Index)] = 1;
                stack.push_back(succ);
            }
        }
    }
    std::vector<BasicBlock*> kept;
    kept.reserve(blocks.size());
    for (BasicBlock* block : blocks) {
        if (reached[static_cast<std::size_t>(block->Index)]) {
            kept.push_back(block);
        } else {
            // Create tests the first block's predecessors afterwards; an edge left from a dropped
            // block would make it add an entry block without need.
            block->SetNext(nullptr);
            block->SetBranch(nullptr);
            // The dropped operations stop reading and defining locals, so no use or definition
            // link leads out of the function.
            for (INode* node : block->Operations) {
                Operation* operation = node->AsOperation();
                for (int i = 0; i < operation->SourcesCount(); i++) operation->SetSource(i, nullptr);
                for (int i = 0; i < operation->DestsCount(); i++) operation->SetDest(i, nullptr);
            }
        }
    }
    return kept;
}

} // namespace

// Decides whether control can fall through to the following block. Null and nodes that are not
// operations give false, so such an ending still gets a fall-through link.
bool ControlFlowGraph::EndsWithUnconditionalInst(const INode* node) {
    const Operation* operation = node != nullptr ? node->AsOperation() : nullptr;
    if (operation == nullptr) return false;
    Instruction inst = operation->Inst;
    return inst == Instruction::Branch || inst == Instruction::Discard || inst == Instruction::Return;
}

ControlFlowGraph ControlFlowGraph::Create(Arena& arena, std::span<Operation* const> operations) {
    // Keyed by operand address: a branch and its MarkLabel match only if they share the same
    // Operand object.
    std::unordered_map<const Operand*, LabelEntry> labels;
    std::vector<BasicBlock*> blocks;
    BasicBlock* current = nullptr;
    bool needsNewBlock = true;

    // Links the previous block by fall-through, then makes the given one current. After
    // BranchIfTrue or BranchIfFalse the previous block thus gets both a Next and a Branch.
    auto nextBlock = [&](BasicBlock* block) {
        if (current != nullptr && !EndsWithUnconditionalInst(current->GetLastOp())) current->SetNext(block);
        current = block;
    };
    auto newNextBlock = [&]() {
        BasicBlock* block = arena.New<BasicBlock>(static_cast<int>(blocks.size()));
        blocks.push_back(block);
        nextBlock(block);
    };

    for (Operation* operation : operations) {
        if (operation->Inst == Instruction::MarkLabel) {
            Operand* label = LabelOf(operation, "MarkLabel");
            auto it = labels.find(label);
            if (it != labels.end()) {
                if (it->second.marked) throw InvalidOperationException("A label is marked twice.");
                it->second.marked = true;
                BasicBlock* block = it->second.block;
                // The block was made by an earlier forward branch without a position; it is
                // numbered now, so list order follows the labels' places in the code.
                block->Index = static_cast<int>(blocks.size());
                blocks.push_back(block);
                nextBlock(block);
            } else {
                newNextBlock();
                labels.emplace(label, LabelEntry{current, true});
            }
        } else {
            // For BranchIfFalse L, A, MarkLabel L, Return, block 0 holds the branch, A opens block
            // 1 and L becomes block 2. Block 0 then leads to 1 by Next and to 2 by Branch, and
            // block 1 falls through to 2.
            if (needsNewBlock) newNextBlock();
            current->Operations.AddLast(operation);
        }

        // Also runs after a MarkLabel, where it gives false, so the next operation joins the block
        // that the label just opened.
        needsNewBlock = IsBranch(operation->Inst);
        if (needsNewBlock) {
            Operand* label = LabelOf(operation, "Branch");
            auto it = labels.find(label);
            if (it == labels.end()) it = labels.emplace(label, LabelEntry{arena.New<BasicBlock>(), false}).first;
            current->SetBranch(it->second.block);
        }
    }

    if (blocks.empty()) throw IndexOutOfRangeException("The operation list of a function yields no block.");
    // Has to precede KeepReachable: the block of an unmarked label is not in the list, so its
    // Index would not be a position there.
    for (const auto& [label, entry] : labels) {
        if (!entry.marked) throw InvalidOperationException("A branch targets a label that is never marked.");
    }

    std::vector<BasicBlock*> kept = KeepReachable(blocks);
    // Registers carried round a loop back to the first block need a block in front of that loop
    // where their incoming values are defined, so the entry is never a branch target.
    if (!kept[0]->Predecessors().empty()) {
        BasicBlock* entry = arena.New<BasicBlock>();
        entry->SetNext(kept[0]);
        kept.insert(kept.begin(), entry);
    }
    // Pruning leaves gaps and the added entry has no position yet: kept indices 0, 2, 3 become 0,
    // 1, 2, or 1, 2, 3 behind a new entry. The constructor indexes its arrays by these numbers.
    for (std::size_t i = 0; i < kept.size(); i++) kept[i]->Index = static_cast<int>(i);
    // The graph holds only pointers to blocks in the arena, so the arena must outlive it.
    return ControlFlowGraph(std::move(kept));
}

// Depth-first walk with an explicit stack, so a long chain of blocks cannot exhaust the call
// stack.
ControlFlowGraph::ControlFlowGraph(std::vector<BasicBlock*> blocks) : Blocks(std::move(blocks)) {
    if (Blocks.empty()) throw IndexOutOfRangeException("A control-flow graph needs at least one block.");
    PostOrderMap.assign(Blocks.size(), 0);
    PostOrderBlocks.reserve(Blocks.size());
    std::vector<char> visited(Blocks.size(), 0);
    std::vector<BasicBlock*> stack;
    visited[static_cast<std::size_t>(Blocks[0]->Index)] = 1;
    stack.push_back(Blocks[0]);
    while (!stack.empty()) {
        BasicBlock* block = stack.back();
        stack.pop_back();
        BasicBlock* next = block->Next();
        BasicBlock* branch = block->Branch();
        if (next != nullptr && !visited[static_cast<std::size_t>(next->Index)]) {
            visited[static_cast<std::size_t>(next->Index)] = 1;
            // Pushed back beneath its successor, so the block comes up again once everything
            // reached through that successor is numbered.
            stack.push_back(block);
            stack.push_back(next);
        } else if (branch != nullptr && !visited[static_cast<std::size_t>(branch->Index)]) {
            visited[static_cast<std::size_t>(branch->Index)] = 1;
            stack.push_back(block);
            stack.push_back(branch);
        } else {
            // Reached only when no successor is left to visit. If block 0 leads to 1 and 2, and 1
            // leads to 2, the order is 2, 1, 0 and PostOrderMap is {2, 1, 0}.
            PostOrderMap[static_cast<std::size_t>(block->Index)] = static_cast<int>(PostOrderBlocks.size());
            PostOrderBlocks.push_back(block);
        }
    }
}

} // namespace Kestrov::Graphics::Shader::Translation
