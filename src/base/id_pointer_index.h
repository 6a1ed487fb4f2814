#pragma once

// Objects by 64-bit identifier, for a look-up made per datagram: a flat
// session table of pointers. With a thousand entries the whole index is a
// few tens of kilobytes, so a look-up usually reads one line that is already
// cached, where a node hash table reads a bucket and a node, each a likely
// miss.
//
// Not thread-safe; the pointers are the owner's, which keeps them valid.

#include <cstddef>
#include <cstdint>

#include "base/flat_session_table.h"

namespace rudodivo {

template <class T>
class IdPointerIndex {
public:
    // Slots of a new index: room for half as many entries without growing.
    static constexpr std::size_t initialSlots = 2048;

    explicit IdPointerIndex(std::size_t slots = initialSlots) : table_(slots) {}

    // The pointer kept for `id`, or null.
    T* find(uint64_t id) const
    {
        T* const* kept = table_.find(id);
        return kept != nullptr ? *kept : nullptr;
    }

    // Keeps `value` (not null) for `id`, replacing what was kept.
    void insertOrAssign(uint64_t id, T* value) { table_[id] = value; }

    // True when `id` was there.
    bool erase(uint64_t id) { return table_.erase(id); }

    std::size_t size() const { return table_.size(); }
    std::size_t slotCount() const { return table_.slotCount(); }

private:
    FlatSessionTable<T*> table_;
};

}  // namespace rudodivo
