#pragma once

// Reusable storage of the mix tick: a table from 64-bit keys to values that
// forgets everything in O(1) at the start of a tick, and a pool of 960-sample
// frames handed out during a tick and taken back all at once. Both keep their
// storage from tick to tick; they allocate only when a tick needs more than
// any tick before it. A frame may be handed on by exchanging its storage
// for another of the same size, which the pool then uses instead.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mix/mix_kernels.h"

namespace rudodivo::mixscratch {

template <class Value>
class KeyTable {
public:
    KeyTable() { resize(64); }

    // Makes room for `entries` keys without growing during a tick.
    void reserve(std::size_t entries)
    {
        std::size_t wanted = 64;
        while (wanted < entries * 2 + 16) {
            wanted *= 2;
        }
        if (wanted > slots_.size()) {
            resize(wanted);
        }
    }

    void clear()
    {
        ++generation_;
        count_ = 0;
        if (generation_ == 0) {
            for (Slot& slot : slots_) {
                slot.generation = 0;
            }
            generation_ = 1;
        }
    }

    const Value* find(std::uint64_t key) const
    {
        std::size_t i = index(key);
        while (slots_[i].generation == generation_) {
            if (slots_[i].key == key) {
                return &slots_[i].value;
            }
            i = (i + 1) & mask_;
        }
        return nullptr;
    }

    void insert(std::uint64_t key, const Value& value)
    {
        if ((count_ + 1) * 2 > slots_.size()) {
            grow();
        }
        std::size_t i = index(key);
        while (slots_[i].generation == generation_) {
            if (slots_[i].key == key) {
                slots_[i].value = value;
                return;
            }
            i = (i + 1) & mask_;
        }
        slots_[i] = Slot{key, generation_, value};
        ++count_;
    }

    std::size_t size() const { return count_; }

private:
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t generation = 0;
        Value value{};
    };

    std::size_t index(std::uint64_t key) const
    {
        return static_cast<std::size_t>((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ULL >> 17) & mask_;
    }

    void resize(std::size_t size)
    {
        slots_.assign(size, Slot{});
        mask_ = size - 1;
        generation_ = 1;
        count_ = 0;
    }

    void grow()
    {
        std::vector<Slot> old;
        old.swap(slots_);
        const std::uint32_t oldGeneration = generation_;
        resize(old.size() * 2);
        for (const Slot& slot : old) {
            if (slot.generation == oldGeneration) {
                insert(slot.key, slot.value);
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::uint32_t generation_ = 1;
    std::size_t count_ = 0;
};

class FramePool {
public:
    float* take()
    {
        if (used_ == frames_.size()) {
            frames_.emplace_back(mixkernels::frameSamples);
        }
        return frames_[used_++].data();
    }

    void reserve(std::size_t count)
    {
        while (frames_.size() < count) {
            frames_.emplace_back(mixkernels::frameSamples);
        }
    }

    // Swaps the storage of the frame handed out as take()'s `index`-th of
    // this tick, which must still hold `frame`, with `other`, which must
    // hold exactly one frame; `frame` then lives on in `other`'s owner and
    // the pool refills `other`'s old storage from the next tick on. False,
    // and nothing swapped, when either does not hold.
    bool exchange(std::size_t index, const float* frame, std::vector<float>& other)
    {
        if (index >= used_ || frames_[index].data() != frame || other.size() != mixkernels::frameSamples) {
            return false;
        }
        frames_[index].swap(other);
        return true;
    }

    void reset() { used_ = 0; }
    std::size_t inUse() const { return used_; }

private:
    // Each exactly one frame long, whichever storage it has come to hold.
    std::vector<std::vector<float>> frames_;
    std::size_t used_ = 0;
};

}  // namespace rudodivo::mixscratch
