/*
 * Counts reads per node in a vector of entries and adds a hash index once more than IndexThreshold
 * nodes are live. Removal leaves a hole so that other positions, which the index stores, stay
 * valid; Compact closes the holes and then rebuilds or drops the index.
 */
#include "Shader/IntermediateRepresentation/UseSet.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

UseSet::~UseSet() {
    if (index_ != nullptr) get_allocator().delete_object(index_);
}

const UseSet& UseSet::None() {
    static const UseSet none;
    return none;
}

int UseSet::Find(const INode* node) const {
    // Holes carry a null node, so the linear scan would take one for a match.
    if (node == nullptr) return -1;
    if (index_ != nullptr) {
        auto it = index_->find(node);
        return it == index_->end() ? -1 : static_cast<int>(it->second);
    }
    for (std::size_t i = 0; i < entries_.size(); i++) {
        if (entries_[i].node == node) return static_cast<int>(i);
    }
    return -1;
}

void UseSet::Add(INode* node) {
    int i = Find(node);
    if (i >= 0) {
        entries_[static_cast<std::size_t>(i)].count++;
        return;
    }
    if (entries_.capacity() == 0) entries_.reserve(2);
    entries_.push_back(Entry{node, 1});
    live_++;
    if (index_) {
        index_->emplace(node, entries_.size() - 1);
    } else if (live_ > IndexThreshold) {
        // The ninth live node gets here; Compact builds the index, already including the new
        // entry.
        Compact();
    }
}

void UseSet::Remove(INode* node) {
    int i = Find(node);
    if (i < 0) return;
    Entry& entry = entries_[static_cast<std::size_t>(i)];
    if (--entry.count != 0) return;
    // A node that reads again later gets a new entry at the end, not its old place.
    entry.node = nullptr;
    live_--;
    if (index_) index_->erase(node);
    // Holes are dropped once they outnumber the live entries, so a set that grows and shrinks
    // stays proportional to its size.
    if (entries_.size() > 16 && entries_.size() > 2 * static_cast<std::size_t>(live_)) Compact();
}

void UseSet::Compact() {
    std::size_t out = 0;
    for (std::size_t i = 0; i < entries_.size(); i++) {
        if (entries_[i].node != nullptr) entries_[out++] = entries_[i];
    }
    entries_.resize(out);
    // Compaction has shifted positions, so an index that stays is refilled from scratch. Shrinking
    // from 17 entries, the first compaction comes at 8 live nodes (17 > 16), and the index is
    // deleted.
    if (live_ > IndexThreshold) {
        if (index_ == nullptr) index_ = get_allocator().new_object<Index>();
        index_->clear();
        for (std::size_t i = 0; i < entries_.size(); i++) index_->emplace(entries_[i].node, i);
    } else if (index_ != nullptr) {
        get_allocator().delete_object(index_);
        index_ = nullptr;
    }
}

uint32_t UseSet::ReadCount(const INode* node) const {
    int i = Find(node);
    return i < 0 ? 0 : entries_[static_cast<std::size_t>(i)].count;
}

std::pmr::vector<INode*> UseSet::ToVector(std::pmr::memory_resource* memory) const {
    std::pmr::vector<INode*> result(memory);
    result.reserve(static_cast<std::size_t>(live_));
    for (INode* node : *this) result.push_back(node);
    return result;
}

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
