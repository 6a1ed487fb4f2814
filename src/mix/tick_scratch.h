#pragma once

// Reusable storage of the mix tick: a table from 64-bit keys to values that
// forgets everything in O(1) at the start of a tick, and a pool of 960-sample
// frames handed out during a tick and taken back all at once. Both keep their
// storage from tick to tick; they allocate only when a tick needs more than
// any tick before it.

#include <cstddef>
#include <cstdint>
#include <memory>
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
            frames_.push_back(std::make_unique<float[]>(mixkernels::frameSamples));
        }
        return frames_[used_++].get();
    }

    void reserve(std::size_t count)
    {
        while (frames_.size() < count) {
            frames_.push_back(std::make_unique<float[]>(mixkernels::frameSamples));
        }
    }

    void reset() { used_ = 0; }
    std::size_t inUse() const { return used_; }

private:
    std::vector<std::unique_ptr<float[]>> frames_;
    std::size_t used_ = 0;
};

}  // namespace rudodivo::mixscratch
