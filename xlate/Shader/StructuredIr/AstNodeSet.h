#pragma once
// A set of pointers compared by identity that enumerates in insertion order. Removal leaves a hole
// that is squeezed out once holes make up half of the storage, so Add, Remove and Contains stay
// cheap for the few large sets (a flag read by many conditions) without hashing the small ones.
// Its storage comes from its allocator (the job arena's, for the nodes made there).
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <unordered_map>
#include <vector>

namespace Kestrov::Graphics::Shader::StructuredIr {

template <typename T>
class InsertionOrderedSet {
public:
    using allocator_type = std::pmr::polymorphic_allocator<std::byte>;

    explicit InsertionOrderedSet(const allocator_type& allocator = allocator_type()) : items_(allocator) {}
    InsertionOrderedSet(const InsertionOrderedSet&) = delete;
    InsertionOrderedSet& operator=(const InsertionOrderedSet&) = delete;
    ~InsertionOrderedSet() { DropIndex(); }

    // Returns false when item was already present.
    bool Add(T* item) {
        if (Find(item) >= 0) return false;
        if (index_) index_->emplace(item, items_.size());
        items_.push_back(item);
        live_++;
        if (!index_ && live_ > IndexThreshold) BuildIndex();
        return true;
    }

    // Returns false when item was not present.
    bool Remove(const T* item) {
        std::ptrdiff_t at = Find(item);
        if (at < 0) return false;
        items_[static_cast<std::size_t>(at)] = nullptr;
        if (index_) index_->erase(item);
        live_--;
        if (items_.size() > 16 && static_cast<std::size_t>(live_) * 2 < items_.size()) Compact();
        return true;
    }

    bool Contains(const T* item) const { return Find(item) >= 0; }
    int Count() const { return live_; }
    bool Empty() const { return live_ == 0; }

    // The first item in insertion order, or null when empty.
    T* First() const {
        for (T* item : items_)
            if (item != nullptr) return item;
        return nullptr;
    }

    // A copy in insertion order, for walks that change the set.
    std::vector<T*> ToVector() const {
        std::vector<T*> result;
        result.reserve(static_cast<std::size_t>(live_));
        for (T* item : items_)
            if (item != nullptr) result.push_back(item);
        return result;
    }

    class Iterator {
    public:
        Iterator(const std::pmr::vector<T*>* items, std::size_t position) : items_(items), position_(position) { Skip(); }
        T* operator*() const { return (*items_)[position_]; }
        Iterator& operator++() {
            position_++;
            Skip();
            return *this;
        }
        bool operator==(const Iterator& other) const { return position_ == other.position_; }

    private:
        void Skip() {
            while (position_ < items_->size() && (*items_)[position_] == nullptr) position_++;
        }
        const std::pmr::vector<T*>* items_;
        std::size_t position_;
    };
    // Plain iteration: the set must not change while it runs.
    Iterator begin() const { return Iterator(&items_, 0); }
    Iterator end() const { return Iterator(&items_, items_.size()); }

private:
    static constexpr int IndexThreshold = 8;

    std::ptrdiff_t Find(const T* item) const {
        if (item == nullptr) return -1;
        if (index_) {
            auto found = index_->find(item);
            return found == index_->end() ? -1 : static_cast<std::ptrdiff_t>(found->second);
        }
        for (std::size_t i = 0; i < items_.size(); i++)
            if (items_[i] == item) return static_cast<std::ptrdiff_t>(i);
        return -1;
    }

    using Index = std::pmr::unordered_map<const T*, std::size_t>;

    void BuildIndex() {
        DropIndex();
        index_ = allocator_type(items_.get_allocator()).template new_object<Index>();
        for (std::size_t i = 0; i < items_.size(); i++)
            if (items_[i] != nullptr) index_->emplace(items_[i], i);
    }

    void Compact() {
        std::size_t out = 0;
        for (T* item : items_)
            if (item != nullptr) items_[out++] = item;
        items_.resize(out);
        if (index_) BuildIndex();
    }

    void DropIndex() {
        if (index_ != nullptr) allocator_type(items_.get_allocator()).delete_object(index_);
        index_ = nullptr;
    }

    std::pmr::vector<T*> items_;
    int live_ = 0;
    Index* index_ = nullptr; // made with the items' allocator
};

} // namespace Kestrov::Graphics::Shader::StructuredIr
