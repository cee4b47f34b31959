#pragma once
// A map that enumerates its entries in insertion order; replacing a value keeps its place. Entries
// never move once added, so references to them stay valid while the map lives.
#include <cstddef>
#include <deque>
#include <map>
#include <utility>
#include "Common/Failures.h"

namespace Kestrov {

template <typename K, typename V>
class OrderedMap {
public:
    using Entry = std::pair<const K, V>;

    // Adds or replaces.
    V& Set(const K& key, V value) {
        auto found = index_.find(key);
        if (found != index_.end()) {
            entries_[found->second].second = std::move(value);
            return entries_[found->second].second;
        }
        index_.emplace(key, entries_.size());
        entries_.emplace_back(key, std::move(value));
        return entries_.back().second;
    }

    // Adds; a key that is present fails.
    V& Add(const K& key, V value) {
        if (index_.count(key) != 0) {
            throw ArgumentException("An item with the same key has already been added.");
        }
        return Set(key, std::move(value));
    }

    bool ContainsKey(const K& key) const { return index_.count(key) != 0; }

    V* TryGet(const K& key) {
        auto found = index_.find(key);
        return found == index_.end() ? nullptr : &entries_[found->second].second;
    }
    const V* TryGet(const K& key) const {
        auto found = index_.find(key);
        return found == index_.end() ? nullptr : &entries_[found->second].second;
    }

    V& At(const K& key) {
        V* value = TryGet(key);
        if (value == nullptr) throw KeyNotFoundException();
        return *value;
    }
    const V& At(const K& key) const {
        const V* value = TryGet(key);
        if (value == nullptr) throw KeyNotFoundException();
        return *value;
    }

    std::size_t Count() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }

    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::deque<Entry> entries_;
    std::map<K, std::size_t> index_;
};

} // namespace Kestrov
