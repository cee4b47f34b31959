#pragma once
// One basic block of decoded machine code, with the push instructions it holds and the pushes
// that its BRK, CONT or SYNC may return to.
#include <cstdint>
#include <utility>
#include <vector>

#include "Common/Failures.h"
#include "Shader/Instructions/InstOp.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {
class Operand;
}

namespace Kestrov::Graphics::Shader::Decoders {

class Block;

// One SSY, PBK or PCNT instruction and, per block whose BRK, CONT or SYNC consumes it, the IR
// local that will hold the push-op id at run time (in the order in which consumers were added).
struct PushOpInfo {
    explicit PushOpInfo(const InstOp& op) : Op(op) {}

    InstOp Op;
    std::vector<std::pair<Block*, IntermediateRepresentation::Operand*>> Consumers;

    IntermediateRepresentation::Operand* FindConsumer(const Block* block) const;
    // Removes the block's entry and returns its local (null when the block is not a consumer).
    IntermediateRepresentation::Operand* RemoveConsumer(const Block* block);
};

struct SyncTarget {
    Decoders::PushOpInfo* PushOpInfo = nullptr;
    int PushOpId = 0; // entries the consuming block held when this one was added
};

// The sync targets of one block, keyed by push address, in the order in which they were added.
// A block has few, so a flat list is searched.
class SyncTargetMap {
public:
    using Entry = std::pair<std::uint64_t, SyncTarget>;

    std::size_t Count() const { return entries_.size(); }
    bool ContainsKey(std::uint64_t pushAddress) const { return TryGet(pushAddress) != nullptr; }

    const SyncTarget* TryGet(std::uint64_t pushAddress) const {
        for (const Entry& entry : entries_) {
            if (entry.first == pushAddress) return &entry.second;
        }
        return nullptr;
    }
    const SyncTarget& At(std::uint64_t pushAddress) const {
        const SyncTarget* target = TryGet(pushAddress);
        if (target == nullptr) throw KeyNotFoundException();
        return *target;
    }
    // Adds a new key; a present key fails (ArgumentException).
    void Add(std::uint64_t pushAddress, const SyncTarget& target) {
        if (ContainsKey(pushAddress)) throw ArgumentException("An item with the same key has already been added.");
        entries_.emplace_back(pushAddress, target);
    }
    void Clear() { entries_.clear(); }

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};

class Block {
public:
    explicit Block(std::uint64_t address) : Address(address) {}
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    std::uint64_t Address;
    std::uint64_t EndAddress = 0; // the block covers [Address, EndAddress)

    std::vector<Block*> Predecessors;
    // Fall-through block first (when there is one), then a BRA target, BRX table targets in table
    // order, and the push targets that a BRK, CONT or SYNC consumes.
    std::vector<Block*> Successors;

    std::vector<InstOp> Ops; // ascending addresses; scheduling words are never here
    std::vector<PushOpInfo*> PushOps;
    SyncTargetMap SyncTargets; // keyed by the push instruction's address

    // Index of the op at address, or of the last op examined when there is none (0 when empty).
    static int BinarySearch(const std::vector<InstOp>& ops, std::uint64_t address);

    // Cuts this block in two at rightBlock's address; rightBlock is new and empty and its address
    // lies inside this block. Fails (ArgumentException) when this block holds no op, or when no
    // op lies at or after that address, unless the address is the scheduling word that ends the
    // block (the right block then holds no op and keeps the outgoing edges).
    void Split(Block* rightBlock);

    // The last op, or an all-zero Invalid op for a block without ops.
    InstOp GetLastOp() const;

    // Whether control can fall through to the next block.
    bool HasNext() const;
};

} // namespace Kestrov::Graphics::Shader::Decoders
