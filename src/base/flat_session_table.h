#pragma once

// A table from session identifiers to values in one flat array, open
// addressing with linear probing: a look-up reads one or two neighbouring
// slots of an array that stays in the cache, where a node map walks to a
// node of its own for every session. Session identifiers are handed out in
// sequence: their home slots are spread by a multiplicative hash, because
// identifiers that differ by a multiple of the slot count (an old session
// and one that logged in some thousands of logins later) would otherwise
// share a home, and those of two such blocks would pile up in one long run
// that every look-up of the later block walks.
//
// Erasing moves later slots of the same run back (closeProbeRun), so a
// steady table never fills with tombstones; values may move whenever the
// table changes: hold no pointer across an insertion or erasure. The array
// doubles when half full and never shrinks, so a steady set of sessions
// allocates nothing.
//
// Thread: one owner; no locking.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/linear_probing.h"

namespace rudodivo {

template <class Value>
class FlatSessionTable final {
public:
    // Room for 32 sessions before the first growth.
    static constexpr size_t initialSlots = 64;

    // `slots` is rounded up to a power of two, at least 2.
    explicit FlatSessionTable(size_t slots = initialSlots) : slots_(std::bit_ceil(std::max<size_t>(slots, 2))) {}

    size_t size() const { return count_; }
    size_t slotCount() const { return slots_.size(); }

    Value* find(uint64_t id)
    {
        const size_t i = indexOf(id);
        return slots_[i].used ? &slots_[i].value : nullptr;
    }
    const Value* find(uint64_t id) const
    {
        const size_t i = indexOf(id);
        return slots_[i].used ? &slots_[i].value : nullptr;
    }

    // The session's value, a default one inserted when it had none.
    Value& operator[](uint64_t id)
    {
        size_t i = indexOf(id);
        if (slots_[i].used)
            return slots_[i].value;
        if ((count_ + 1) * 2 > slots_.size()) {
            grow();
            i = indexOf(id);
        }
        slots_[i].id = id;
        slots_[i].used = true;
        ++count_;
        return slots_[i].value;
    }

    // False when the session had no value.
    bool erase(uint64_t id)
    {
        const size_t i = indexOf(id);
        if (!slots_[i].used)
            return false;
        eraseAt(i);
        return true;
    }

    // Erases every session for which keep(id, value) is false.
    template <class Keep>
    void retainIf(Keep keep)
    {
        doomed_.clear();
        forEach([&](uint64_t id, Value& value) {
            if (!keep(id, std::as_const(value)))
                doomed_.push_back(id);
        });
        for (const uint64_t id : doomed_)
            erase(id);
    }

    // f(id, value) for every session, in no particular order.
    template <class F>
    void forEach(F f)
    {
        for (Slot& slot : slots_) {
            if (slot.used)
                f(slot.id, slot.value);
        }
    }
    template <class F>
    void forEach(F f) const
    {
        for (const Slot& slot : slots_) {
            if (slot.used)
                f(slot.id, slot.value);
        }
    }

private:
    struct Slot {
        uint64_t id = 0;
        bool used = false;
        Value value{};
    };

    // Fibonacci hashing: the top bits of the product (every bit of the
    // identifier reaches them) index the power-of-two array, and identifiers
    // in sequence land far apart.
    static constexpr uint64_t spreadingFactor = 0x9E3779B97F4A7C15ull;
    size_t home(uint64_t id) const
    {
        const int shift = 64 - std::countr_zero(slots_.size());
        return static_cast<size_t>((id * spreadingFactor) >> shift);
    }

    // The session's slot, or the free slot that ends its run.
    size_t indexOf(uint64_t id) const
    {
        const size_t mask = slots_.size() - 1;
        size_t i = home(id);
        while (slots_[i].used && slots_[i].id != id)
            i = (i + 1) & mask;
        return i;
    }

    void eraseAt(size_t hole)
    {
        hole = closeProbeRun(
            hole, slots_.size() - 1, [&](size_t i) { return !slots_[i].used; },
            [&](size_t i) { return home(slots_[i].id); },
            [&](size_t from, size_t to) { slots_[to] = std::move(slots_[from]); });
        slots_[hole] = Slot{};
        --count_;
    }

    void grow()
    {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (Slot& slot : old) {
            if (!slot.used)
                continue;
            Slot& into = slots_[indexOf(slot.id)];
            into = std::move(slot);
        }
    }

    std::vector<Slot> slots_;
    size_t count_ = 0;
    std::vector<uint64_t> doomed_;  // retainIf's scratch
};

}  // namespace rudodivo
