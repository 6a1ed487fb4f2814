#pragma once

// Objects by 64-bit identifier, for a look-up made per datagram: one flat
// array of (identifier, pointer) pairs, four to a cache line, probed
// linearly. With a thousand entries the whole index is a few tens of
// kilobytes, so a look-up usually reads one line that is already cached,
// where a node hash table reads a bucket and a node, each a likely miss.
//
// The array keeps at least twice the entries' number of slots and grows by
// doubling (allocating, in insertOrAssign()); erasing moves the rest of the
// run back, so no tombstones build up. Identifier 0 marks an empty slot, so
// its entry is kept apart.
//
// Not thread-safe; the pointers are the owner's, which keeps them valid.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/linear_probing.h"

namespace rudodivo {

template <class T>
class IdPointerIndex {
public:
    // Slots of a new index: room for half as many entries without growing.
    static constexpr std::size_t initialSlots = 2048;

    explicit IdPointerIndex(std::size_t slots = initialSlots)
        : slots_(std::bit_ceil(std::max<std::size_t>(slots, 2))), mask_(slots_.size() - 1)
    {
    }

    // The pointer kept for `id`, or null.
    T* find(uint64_t id) const
    {
        if (id == 0) {
            return zero_;
        }
        for (std::size_t i = home(id);; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.id == id) {
                return slot.value;
            }
            if (slot.id == 0) {
                return nullptr;
            }
        }
    }

    // Keeps `value` (not null) for `id`, replacing what was kept.
    void insertOrAssign(uint64_t id, T* value)
    {
        if (id == 0) {
            size_ += zero_ == nullptr ? 1 : 0;
            zero_ = value;
            return;
        }
        if (Slot* known = slotOf(id)) {
            known->value = value;
            return;
        }
        if ((size_ + 1) * 2 > slots_.size()) {
            grow();
        }
        place(id, value);
        ++size_;
    }

    // True when `id` was there.
    bool erase(uint64_t id)
    {
        if (id == 0) {
            const bool was = zero_ != nullptr;
            size_ -= was ? 1 : 0;
            zero_ = nullptr;
            return was;
        }
        Slot* found = slotOf(id);
        if (found == nullptr) {
            return false;
        }
        const std::size_t hole = closeProbeRun(
            static_cast<std::size_t>(found - slots_.data()), mask_, [&](std::size_t i) { return slots_[i].id == 0; },
            [&](std::size_t i) { return home(slots_[i].id); },
            [&](std::size_t from, std::size_t to) { slots_[to] = slots_[from]; });
        slots_[hole] = Slot{};
        --size_;
        return true;
    }

    std::size_t size() const { return size_; }
    std::size_t slotCount() const { return slots_.size(); }

private:
    struct Slot {
        uint64_t id = 0;
        T* value = nullptr;
    };

    // Identifiers may be sequential or random: the product's high bits,
    // folded down, spread both.
    std::size_t home(uint64_t id) const
    {
        const uint64_t h = id * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h ^ (h >> 32)) & mask_;
    }

    Slot* slotOf(uint64_t id)
    {
        for (std::size_t i = home(id);; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.id == id) {
                return &slot;
            }
            if (slot.id == 0) {
                return nullptr;
            }
        }
    }

    void place(uint64_t id, T* value)
    {
        std::size_t i = home(id);
        while (slots_[i].id != 0) {
            i = (i + 1) & mask_;
        }
        slots_[i] = Slot{id, value};
    }

    void grow()
    {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.id != 0) {
                place(slot.id, slot.value);
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_;
    std::size_t size_ = 0;
    T* zero_ = nullptr;
};

}  // namespace rudodivo
