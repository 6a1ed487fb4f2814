#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <unordered_map>
#include <utility>

namespace rudodivo::link {

// A table of at most `capacity` keys, each with a value, that knows which
// key was touched longest ago: for the transport's tables whose keys come
// from what peers send (stream IDs, source indexes, throttle keys), so that
// no peer can grow them without bound. The owner decides whether a new key
// may push out the least recent one (put) and counts what it refused; the
// table counts the keys it forgot. Once full it allocates nothing more: a
// new key reuses the nodes of the key it replaces.
//
// Not thread-safe: the owner guards it.
template <class Key, class Value, class Hash = std::hash<Key>>
class RecentKeyTable {
public:
    struct Entry {
        Key key;
        Value value;
    };

    explicit RecentKeyTable(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) { index_.reserve(capacity_); }

    RecentKeyTable(const RecentKeyTable&) = delete;
    RecentKeyTable& operator=(const RecentKeyTable&) = delete;

    // The key's value, made the most recent; null when the key is absent.
    Value* touch(const Key& key)
    {
        const auto found = index_.find(key);
        if (found == index_.end()) {
            return nullptr;
        }
        order_.splice(order_.end(), order_, found->second);
        return &found->second->value;
    }

    // The least recently touched entry; null when empty.
    const Entry* leastRecent() const { return order_.empty() ? nullptr : &order_.front(); }
    bool full() const { return order_.size() >= capacity_; }

    // Stores a key that is absent, as the most recent; when the table is
    // full, the least recent key is forgotten (and counted) to make room.
    Value& put(const Key& key, Value value)
    {
        if (!full()) {
            order_.push_back(Entry{key, std::move(value)});
            index_.emplace(key, std::prev(order_.end()));
            return order_.back().value;
        }
        const auto reused = order_.begin();
        auto node = index_.extract(reused->key);
        reused->key = key;
        reused->value = std::move(value);
        order_.splice(order_.end(), order_, reused);
        node.key() = key;
        index_.insert(std::move(node));
        ++forgotten_;
        return reused->value;
    }

    bool erase(const Key& key)
    {
        const auto found = index_.find(key);
        if (found == index_.end()) {
            return false;
        }
        order_.erase(found->second);
        index_.erase(found);
        return true;
    }

    // Forgets every key; the count of forgotten keys stays.
    void clear()
    {
        order_.clear();
        index_.clear();
    }

    size_t size() const { return order_.size(); }
    size_t capacity() const { return capacity_; }
    // Keys pushed out by put() so far.
    uint64_t forgottenCount() const { return forgotten_; }

private:
    const size_t capacity_;
    std::list<Entry> order_;  // least recent first
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> index_;
    uint64_t forgotten_ = 0;
};

}  // namespace rudodivo::link
