/*
 * Keeps ops, edges, pushes and consumer records consistent when a block is cut in two. Split does
 * the main work: the tail and all outgoing edges go to the right block, and the left one keeps the
 * head with a single edge to the right. A push's consumer list and the consuming block's sync
 * targets describe the same relation from both ends, so they change together.
 */
#include "Shader/Decoders/Block.h"

#include <algorithm>

#include "Common/Failures.h"
#include "Shader/Decoders/Decoder.h"

namespace Kestrov::Graphics::Shader::Decoders {

using IntermediateRepresentation::Operand;

Operand* PushOpInfo::FindConsumer(const Block* block) const {
    for (const auto& [consumer, local] : Consumers) {
        if (consumer == block) return local;
    }
    return nullptr;
}

Operand* PushOpInfo::RemoveConsumer(const Block* block) {
    for (auto it = Consumers.begin(); it != Consumers.end(); ++it) {
        if (it->first == block) {
            Operand* local = it->second;
            Consumers.erase(it);
            return local;
        }
    }
    return nullptr;
}

int Block::BinarySearch(const std::vector<InstOp>& ops, std::uint64_t address) {
    int low = 0;
    int high = static_cast<int>(ops.size()) - 1;
    int middle = 0;
    while (low <= high) {
        middle = low + ((high - low) >> 1);
        std::uint64_t middleAddress = ops[static_cast<std::size_t>(middle)].Address;
        if (middleAddress == address) return middle;
        if (address < middleAddress) {
            high = middle - 1;
        } else {
            low = middle + 1;
        }
    }
    // On a miss this is a neighbour of the address on either side, so the caller must still
    // compare. With ops at 0x08, 0x10 and 0x18, a search for 0x20 examines 0x10, then 0x18, and
    // gives 2.
    return middle;
}

void Block::Split(Block* rightBlock) {
    if (Ops.empty()) {
        throw ArgumentException("Can't split a block that holds no instruction.");
    }
    std::size_t splitIndex = static_cast<std::size_t>(BinarySearch(Ops, rightBlock->Address));
    // Steps to the first op at or after the cut. In that example 2 becomes 3, past the end, which
    // passes below only if EndAddress is 0x28.
    if (Ops[splitIndex].Address < rightBlock->Address) splitIndex++;
    if (splitIndex >= Ops.size()) {
        // Only the scheduling word that a block skipped before its limit may be cut off without an
        // op: a branch to it must give the same blocks as if it had been found first.
        bool onlySchedulingWord = (rightBlock->Address & 0x1F) == 0 && rightBlock->Address < EndAddress &&
                                  EndAddress - rightBlock->Address == 8;
        if (!onlySchedulingWord) {
            throw ArgumentException("Can't split at right block address.");
        }
    }

    // Read before this block's own end is moved down to the cut.
    rightBlock->EndAddress = EndAddress;
    rightBlock->Successors.insert(rightBlock->Successors.end(), Successors.begin(), Successors.end());
    // The moved edges now leave the right block; their targets must say so.
    for (Block* successor : Successors) {
        std::replace(successor->Predecessors.begin(), successor->Predecessors.end(), this, rightBlock);
    }
    rightBlock->Predecessors.push_back(this);

    EndAddress = rightBlock->Address;
    Successors.clear();
    Successors.push_back(rightBlock);

    auto firstMoved = Ops.begin() + static_cast<std::ptrdiff_t>(splitIndex);
    rightBlock->Ops.insert(rightBlock->Ops.end(), firstMoved, Ops.end());
    Ops.erase(firstMoved, Ops.end());

    // The consuming instruction ends the block and so moves right; its push must name the right
    // block while keeping the same local.
    for (const auto& [pushAddress, syncTarget] : SyncTargets) {
        Operand* local = syncTarget.PushOpInfo->RemoveConsumer(this);
        syncTarget.PushOpInfo->Consumers.emplace_back(rightBlock, local);
    }
    // The right block is new, so it holds no sync target yet.
    for (const auto& [pushAddress, syncTarget] : SyncTargets) {
        rightBlock->SyncTargets.Add(pushAddress, syncTarget);
    }
    SyncTargets.Clear();

    // Moves everything from the first match on, which relies on PushOps being in ascending address
    // order.
    auto firstPush = std::find_if(PushOps.begin(), PushOps.end(), [rightBlock](const PushOpInfo* info) {
        return info->Op.Address >= rightBlock->Address;
    });
    rightBlock->PushOps.insert(rightBlock->PushOps.end(), firstPush, PushOps.end());
    PushOps.erase(firstPush, PushOps.end());
}

InstOp Block::GetLastOp() const {
    return Ops.empty() ? InstOp{} : Ops.back();
}

// A block without ops gives false.
bool Block::HasNext() const {
    return !Ops.empty() && !Decoder::IsUnconditionalBranch(Ops.back());
}

} // namespace Kestrov::Graphics::Shader::Decoders
