#pragma once
// The nodes that read one local variable, in the order in which they first started reading it.
// A node that reads the local through several sources is counted once per read, so replacing
// one of two reads keeps the node in the set until the last read is gone.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory_resource>
#include <unordered_map>
#include <vector>

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

class INode;

class UseSet {
public:
    using allocator_type = std::pmr::polymorphic_allocator<std::byte>;

    explicit UseSet(const allocator_type& allocator = allocator_type()) : entries_(allocator) {}
    UseSet(const UseSet&) = delete;
    UseSet& operator=(const UseSet&) = delete;
    ~UseSet();

    allocator_type get_allocator() const { return entries_.get_allocator(); }
    // The empty set of the operands that are no local variables.
    static const UseSet& None();

    // Adds one read by node.
    void Add(INode* node);
    // Removes one read by node; does nothing when node does not read the local.
    void Remove(INode* node);

    bool Contains(const INode* node) const { return Find(node) >= 0; }
    // Number of reads by node (0 when it reads none).
    uint32_t ReadCount(const INode* node) const;
    // Number of distinct reading nodes.
    int Count() const { return live_; }
    bool Empty() const { return live_ == 0; }
    // The reading nodes in insertion order. Take this copy before changing the sources of the
    // nodes being visited: changing uses while iterating the set itself is not allowed. The copy
    // draws from memory (a StackScratch in the visiting function keeps it off the heap).
    std::pmr::vector<INode*> ToVector(std::pmr::memory_resource* memory = std::pmr::get_default_resource()) const;

    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = INode*;
        using difference_type = std::ptrdiff_t;
        using pointer = INode* const*;
        using reference = INode*;

        Iterator() = default;
        Iterator(const UseSet* set, std::size_t position) : set_(set), position_(position) { Skip(); }
        INode* operator*() const { return set_->entries_[position_].node; }
        Iterator& operator++() {
            position_++;
            Skip();
            return *this;
        }
        Iterator operator++(int) {
            Iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const Iterator& other) const { return position_ == other.position_; }

    private:
        void Skip() {
            while (position_ < set_->entries_.size() && set_->entries_[position_].node == nullptr) position_++;
        }
        const UseSet* set_ = nullptr;
        std::size_t position_ = 0;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, entries_.size()); }

private:
    struct Entry {
        INode* node;
        uint32_t count;
    };
    // Small sets are searched linearly; larger ones keep an index from node to entry.
    static constexpr int IndexThreshold = 8;

    int Find(const INode* node) const;
    void Compact();

    using Index = std::pmr::unordered_map<const INode*, std::size_t>;

    std::pmr::vector<Entry> entries_; // removed entries stay as holes (node null) until compaction
    int live_ = 0;
    Index* index_ = nullptr; // made with the entries' allocator

};

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
