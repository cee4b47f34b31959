#include "Shader/Translation/Ssa.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Common/Failures.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"

namespace Kestrov::Graphics::Shader::Translation {

using namespace IntermediateRepresentation;
using Decoders::Register;
using Decoders::RegisterType;

int Ssa::GetKeyFromRegister(Register reg) {
    int key;
    if (reg.Type == RegisterType::Gpr) {
        key = reg.Index;
    } else if (reg.Type == RegisterType::Predicate) {
        key = 255 + reg.Index;
    } else {
        key = 262 + reg.Index;
    }
    if (reg.Index < 0 || key < 0 || key >= RegisterKeys) {
        throw IndexOutOfRangeException("Register " + std::to_string(reg.Index) + " of type " +
                                       std::to_string(static_cast<int>(reg.Type)) + " has no register key.");
    }
    return key;
}

Register Ssa::GetRegisterFromKey(int key) {
    if (key < 255) return Register(key, RegisterType::Gpr);
    if (key < 262) return Register(key - 255, RegisterType::Predicate);
    return Register(key - 262, RegisterType::Flag);
}

namespace {

// The last write of each register in the block being walked, cleared through its list of used
// keys so clearing costs only what was filled.
class LocalDefMap {
public:
    Operand* Get(int key) const { return map_[static_cast<std::size_t>(key)]; }
    void Add(int key, Operand* operand) {
        Operand*& slot = map_[static_cast<std::size_t>(key)];
        if (slot == nullptr) used_[static_cast<std::size_t>(count_++)] = key;
        slot = operand;
    }
    int Count() const { return count_; }
    int UsedKey(int i) const { return used_[static_cast<std::size_t>(i)]; }
    void Clear() {
        for (int i = 0; i < count_; i++) map_[static_cast<std::size_t>(used_[static_cast<std::size_t>(i)])] = nullptr;
        count_ = 0;
    }

private:
    std::array<Operand*, Ssa::RegisterKeys> map_{};
    std::array<int, Ssa::RegisterKeys> used_{};
    int count_ = 0;
};

class Renamer {
public:
    Renamer(Arena& arena, std::span<BasicBlock* const> blocks)
        : arena_(arena), blocks_(blocks), phiMarks_(blocks.size()), defBits_(blocks.size()),
          memoBits_(blocks.size()) {
        // The dominator walks read this compact copy of the tree rather than the blocks.
        idom_.reserve(blocks.size());
        for (BasicBlock* block : blocks) {
            if (block->ImmediateDominator == nullptr) {
                throw InvalidOperationException("A block without an immediate dominator reached the renaming.");
            }
            idom_.push_back(block->ImmediateDominator->Index);
        }
        defs_.reserve(blocks.size() * 2);
        memo_.reserve(blocks.size() * 2);
    }

    void Run() {
        // The queue of the iterated-frontier walk: a vector read from a moving head.
        std::vector<BasicBlock*> queue;
        for (BasicBlock* block : blocks_) {
            for (INode* node : block->Operations) {
                Operation* operation = node->AsOperation();
                if (operation == nullptr) continue;
                for (int i = 0; i < operation->SourcesCount(); i++) {
                    Operand* source = operation->GetSource(i);
                    if (source != nullptr && source->Type == OperandType::Register) {
                        Operand* local = localDefs_.Get(Ssa::GetKeyFromRegister(source->GetRegister()));
                        if (local != nullptr) operation->SetSource(i, local);
                    }
                }
                for (int i = 0; i < operation->DestsCount(); i++) {
                    Operand* dest = operation->GetDest(i);
                    if (dest != nullptr && dest->Type == OperandType::Register) {
                        Operand* local = OperandHelper::LocalVariable(arena_);
                        localDefs_.Add(Ssa::GetKeyFromRegister(dest->GetRegister()), local);
                        operation->SetDest(i, local);
                    }
                }
            }
            for (int i = 0; i < localDefs_.Count(); i++) {
                int key = localDefs_.UsedKey(i);
                AddDef(block, key, localDefs_.Get(key));
                queue.clear();
                queue.push_back(block);
                for (std::size_t head = 0; head < queue.size(); head++) {
                    BasicBlock* from = queue[head];
                    for (BasicBlock* frontier : from->DominanceFrontiers) {
                        if (AddPhiMark(frontier, key)) queue.push_back(frontier);
                    }
                }
            }
            localDefs_.Clear();
        }

        for (std::size_t b = 0; b < blocks_.size(); b++) {
            BasicBlock* block = blocks_[b];
            for (INode* node : block->Operations) {
                Operation* operation = node->AsOperation();
                if (operation == nullptr) continue;
                for (int i = 0; i < operation->SourcesCount(); i++) {
                    Operand* source = operation->GetSource(i);
                    if (source == nullptr || source->Type != OperandType::Register) continue;
                    int key = Ssa::GetKeyFromRegister(source->GetRegister());
                    Operand* value = localDefs_.Get(key);
                    if (value == nullptr) {
                        value = FindDefinitionForCurr(block, key);
                        localDefs_.Add(key, value);
                    }
                    operation->SetSource(i, value);
                }
            }
            localDefs_.Clear();
        }
    }

private:
    using PhiMarks = std::array<uint64_t, 5>;

    using KeyBits = std::vector<PhiMarks>;
    static bool TestBit(const KeyBits& bits, int block, int key) {
        return (bits[static_cast<std::size_t>(block)][static_cast<std::size_t>(key / 64)] >> (key % 64)) & 1;
    }
    static void SetBit(KeyBits& bits, int block, int key) {
        bits[static_cast<std::size_t>(block)][static_cast<std::size_t>(key / 64)] |= uint64_t{1} << (key % 64);
    }

    static uint64_t DefKey(int block, int key) {
        return static_cast<uint64_t>(block) * Ssa::RegisterKeys + static_cast<uint64_t>(key);
    }
    static uint64_t DefKey(const BasicBlock* block, int key) { return DefKey(block->Index, key); }

    bool AddPhiMark(const BasicBlock* block, int key) {
        uint64_t& word = phiMarks_[static_cast<std::size_t>(block->Index)][static_cast<std::size_t>(key / 64)];
        uint64_t bit = uint64_t{1} << (key % 64);
        if (word & bit) return false;
        word |= bit;
        return true;
    }
    bool HasPhiMark(const BasicBlock* block, int key) const {
        uint64_t word = phiMarks_[static_cast<std::size_t>(block->Index)][static_cast<std::size_t>(key / 64)];
        return (word >> (key % 64)) & 1;
    }
    bool HasDefOrPhiMark(int block, int key) const {
        auto b = static_cast<std::size_t>(block);
        auto w = static_cast<std::size_t>(key / 64);
        return ((phiMarks_[b][w] | defBits_[b][w]) >> (key % 64)) & 1;
    }
    // Adds the definition that leaves block unless the block has one already.
    void AddDef(const BasicBlock* block, int key, Operand* operand) {
        uint64_t& word = defBits_[static_cast<std::size_t>(block->Index)][static_cast<std::size_t>(key / 64)];
        uint64_t bit = uint64_t{1} << (key % 64);
        if (word & bit) return;
        word |= bit;
        defs_.emplace(DefKey(block, key), operand);
    }
    Operand* Def(const BasicBlock* block, int key) const {
        auto b = static_cast<std::size_t>(block->Index);
        if (!((defBits_[b][static_cast<std::size_t>(key / 64)] >> (key % 64)) & 1)) return nullptr;
        return defs_.find(DefKey(block, key))->second;
    }

    // The value of the register on entry to current.
    Operand* FindDefinitionForCurr(BasicBlock* current, int key) {
        // Only the mark is asked, not the map: a phi made here earlier by a lookup from another
        // block gives way to a second one with the same sources.
        if (HasPhiMark(current, key)) return InsertPhi(current, key);
        if (current->ImmediateDominator == current) return OperandHelper::Undefined(arena_);
        return FindDefinition(current->ImmediateDominator, key).operand;
    }

    struct Definition {
        BasicBlock* block;
        Operand* operand;
    };

    // The value of the register on exit from start: the nearest of start and its dominators that
    // writes it or is marked for a phi of it.
    Definition FindDefinition(BasicBlock* start, int key) {
        BasicBlock* found = FindDefiningBlock(start, key);
        if (found == nullptr) return Definition{start, OperandHelper::Undefined(arena_)};
        Operand* def = Def(found, key);
        if (def != nullptr) return Definition{found, def};
        return Definition{found, InsertPhi(found, key)};
    }

    // Which block of the dominator chain answers a lookup never changes while renaming: only
    // marked blocks gain definitions (their phis). So the answer is memoised for the walk's start
    // and for every MemoStride-th block that it passes, and a later walk over the same chain
    // stops within MemoStride steps at a memoised block (a bit per block and register says
    // where to look, so unmemoised steps cost no map lookup).
    static constexpr int MemoStride = 8;

    BasicBlock* FindDefiningBlock(BasicBlock* start, int key) {
        walked_.clear();
        BasicBlock* found = nullptr;
        int block = start->Index;
        for (int step = 0;; step++) {
            if (HasDefOrPhiMark(block, key)) {
                found = blocks_[static_cast<std::size_t>(block)];
                break;
            }
            if (TestBit(memoBits_, block, key)) {
                found = memo_.find(DefKey(block, key))->second;
                break;
            }
            if (step % MemoStride == 0) walked_.push_back(block);
            int idom = idom_[static_cast<std::size_t>(block)];
            if (idom == block) break;
            block = idom;
        }
        for (int visited : walked_) {
            SetBit(memoBits_, visited, key);
            memo_.emplace(DefKey(visited, key), found);
        }
        return found;
    }

    // Makes a phi of the register at the head of block and resolves its sources, one per
    // predecessor in order. A source that is itself a phi still to be made gets that phi made
    // and resolved first, as a recursive lookup would, but on an explicit stack: chains of such
    // phis can be as long as the program, and the phi's local is known before its sources, so a
    // loop back to the block finds it instead of recursing without end.
    Operand* InsertPhi(BasicBlock* block, int key) {
        std::size_t base = frames_.size();
        Operand* local = StartPhi(block, key);
        while (frames_.size() > base) {
            PhiFrame& frame = frames_.back();
            const std::vector<BasicBlock*>& preds = frame.block->Predecessors();
            if (frame.nextPred == preds.size()) {
                frames_.pop_back();
                if (frames_.size() > base) {
                    PhiFrame& parent = frames_.back();
                    parent.phi->AddSource(parent.pendingBlock, parent.pendingOperand);
                }
                continue;
            }
            BasicBlock* pred = preds[frame.nextPred++];
            BasicBlock* found = FindDefiningBlock(pred, key);
            if (found == nullptr) {
                frame.phi->AddSource(pred, OperandHelper::Undefined(arena_));
                continue;
            }
            Operand* def = Def(found, key);
            if (def != nullptr) {
                frame.phi->AddSource(found, def);
                continue;
            }
            frame.pendingBlock = found;
            Operand* inner = StartPhi(found, key); // pushes: frame is no longer a safe reference
            frames_[frames_.size() - 2].pendingOperand = inner;
        }
        return local;
    }

    Operand* StartPhi(BasicBlock* block, int key) {
        Operand* local = OperandHelper::LocalVariable(arena_);
        PhiNode* phi = arena_.New<PhiNode>(local);
        AddPhi(block, phi);
        AddDef(block, key, local);
        frames_.push_back(PhiFrame{phi, block, 0, nullptr, nullptr});
        return local;
    }

    struct PhiFrame {
        PhiNode* phi;
        BasicBlock* block;
        std::size_t nextPred;
        // The source waiting for the phi above this frame to be resolved.
        BasicBlock* pendingBlock;
        Operand* pendingOperand;
    };

    static void AddPhi(BasicBlock* block, PhiNode* phi) {
        INode* node = block->Operations.First();
        if (node == nullptr || !node->IsPhi()) {
            block->Operations.AddFirst(phi);
            return;
        }
        while (node->NextNode() != nullptr && node->NextNode()->IsPhi()) node = node->NextNode();
        block->Operations.AddAfter(node, phi);
    }

    Arena& arena_;
    std::span<BasicBlock* const> blocks_;
    std::vector<PhiMarks> phiMarks_;
    std::vector<PhiMarks> defBits_;  // which registers have a definition in defs_, per block
    std::vector<PhiMarks> memoBits_; // which registers have an answer in memo_, per block
    std::unordered_map<uint64_t, Operand*> defs_;
    std::unordered_map<uint64_t, BasicBlock*> memo_;
    std::vector<int> walked_;
    std::vector<PhiFrame> frames_;
    std::vector<int> idom_;
    LocalDefMap localDefs_;
};

} // namespace

void Ssa::Rename(Arena& arena, std::span<BasicBlock* const> blocks) {
    for (std::size_t i = 0; i < blocks.size(); i++) {
        if (blocks[i]->Index != static_cast<int>(i)) {
            throw InvalidOperationException("Block indices must equal their positions before renaming.");
        }
    }
    Renamer renamer(arena, blocks);
    renamer.Run();
}

} // namespace Kestrov::Graphics::Shader::Translation
