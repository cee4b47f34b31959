/*
 * Keeps distinct items in a vector, which fixes their order, and once that vector outgrows
 * LinearLimit also in a hash set, which then answers lookups. The hash set is either empty or
 * holds every item, so Contains can rely on whichever of the two it consults.
 */
#pragma once
// A set that iterates in insertion order, for results that reach the output.
#include <unordered_set>
#include <vector>

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

template <typename T>
class OrderedSet {
public:
    // Returns false when item was already present.
    bool Add(const T& item) {
        if (Contains(item)) return false;
        items_.push_back(item);
        // The ninth distinct item passes the limit of 8 and copies all nine into index_; from the
        // tenth on only the new item is inserted.
        if (index_.empty() && items_.size() > LinearLimit) {
            index_.insert(items_.begin(), items_.end());
        } else if (!index_.empty()) {
            index_.insert(item);
        }
        return true;
    }
    bool Contains(const T& item) const {
        if (!index_.empty()) return index_.count(item) != 0;
        for (const T& x : items_)
            if (x == item) return true;
        return false;
    }
    void Clear() {
        items_.clear();
        index_.clear();
    }
    int Count() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }
    const T& operator[](int i) const { return items_[static_cast<std::size_t>(i)]; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    const std::vector<T>& Items() const { return items_; }

private:
    static constexpr std::size_t LinearLimit = 8;
    std::vector<T> items_;
    std::unordered_set<T> index_;
};

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
