#include "Shader/Translation/Ssa.h"

#include <array>
#include <cstdint>
#include <deque>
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
        : arena_(arena), blocks_(blocks), phiMarks_(blocks.size()) {}

    void Run() {
        std::deque<BasicBlock*> queue;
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
                defs_.try_emplace(DefKey(block, key), localDefs_.Get(key));
                queue.push_back(block);
                while (!queue.empty()) {
                    BasicBlock* from = queue.front();
                    queue.pop_front();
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

    static uint64_t DefKey(const BasicBlock* block, int key) {
        return static_cast<uint64_t>(block->Index) * Ssa::RegisterKeys + static_cast<uint64_t>(key);
    }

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
    Operand* Def(const BasicBlock* block, int key) const {
        auto it = defs_.find(DefKey(block, key));
        return it == defs_.end() ? nullptr : it->second;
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
    // marked blocks gain definitions (their phis). So the answer is memoised for every block
    // that a walk passes, and later walks stop at the first memoised block.
    BasicBlock* FindDefiningBlock(BasicBlock* start, int key) {
        walked_.clear();
        BasicBlock* found = nullptr;
        BasicBlock* block = start;
        while (true) {
            if (block == nullptr) throw InvalidOperationException("A block without an immediate dominator reached the renaming.");
            auto memo = memo_.find(DefKey(block, key));
            if (memo != memo_.end()) {
                found = memo->second;
                break;
            }
            walked_.push_back(block);
            if (Def(block, key) != nullptr || HasPhiMark(block, key)) {
                found = block;
                break;
            }
            if (block->ImmediateDominator == block) break;
            block = block->ImmediateDominator;
        }
        for (BasicBlock* visited : walked_) memo_.emplace(DefKey(visited, key), found);
        return found;
    }

    Operand* InsertPhi(BasicBlock* block, int key) {
        Operand* local = OperandHelper::LocalVariable(arena_);
        PhiNode* phi = arena_.New<PhiNode>(local);
        AddPhi(block, phi);
        defs_.try_emplace(DefKey(block, key), local);
        // Copy: a lookup below may add phis to this very block, but never predecessors.
        std::vector<BasicBlock*> preds = block->Predecessors();
        for (BasicBlock* pred : preds) {
            Definition def = FindDefinition(pred, key);
            phi->AddSource(def.block, def.operand);
        }
        return local;
    }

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
    std::unordered_map<uint64_t, Operand*> defs_;
    std::unordered_map<uint64_t, BasicBlock*> memo_;
    std::vector<BasicBlock*> walked_;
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
