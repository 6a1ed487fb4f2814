#pragma once

// The hand-off between the tick thread and the encode thread: a queue of at
// most `depth` batches, taken oldest first. A batch that arrives while
// `depth` wait replaces the oldest of them, which is counted in
// droppedStaleTicks: that tick is lost for every listener. So the encode
// thread is never behind by more than `depth` ticks besides the one it
// encodes, and a batch that waited behind a slow one (a stall of a few
// milliseconds on a busy core) is still encoded, in order, once that one is
// done. A batch found late (see take) while a newer one waits is dropped
// and counted too, so the encode thread does not stay behind once the
// stall is over. Listeners' sequences are taken when a batch is encoded, so
// a lost tick leaves no hole in them.
//
// Batches move by swap, so the batch objects (the tick's, the slots' and the
// encode thread's) keep their storage and a steady hand-off allocates
// nothing. `Batch` needs empty() and swap.
//
// Threads: publish() from the tick thread, take() and stop() from any
// thread; the tick never waits longer than the few statements under the
// queue's lock.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace rudodivo {

template <class Batch>
class EncodeHandoff final {
public:
    // Batches that may wait at once (at least one).
    explicit EncodeHandoff(size_t depth = 1) : slots_(std::max<size_t>(depth, 1)), ticks_(slots_.size(), 0) {}

    // Hands `batch` over and gives back in it an older batch's storage to
    // refill. An empty batch publishes nothing and leaves the waiting ones
    // in place.
    void publish(Batch& batch, uint64_t tick)
    {
        if (batch.empty())
            return;
        {
            std::lock_guard guard(mutex_);
            if (waiting_ == slots_.size()) {
                // The oldest goes; its slot becomes the newest.
                ++droppedStaleTicks_;
                std::swap(slots_[oldest_], batch);
                ticks_[oldest_] = tick;
                oldest_ = next(oldest_);
            } else {
                const size_t slot = (oldest_ + waiting_) % slots_.size();
                std::swap(slots_[slot], batch);
                ticks_[slot] = tick;
                ++waiting_;
            }
        }
        ready_.notify_one();
    }

    // Waits for a batch and swaps the oldest waiting into `into`; false once
    // stop() was called (batches waiting then are dropped).
    bool take(Batch& into, uint64_t& tick)
    {
        return take(into, tick, [](const Batch&) { return false; });
    }

    // As take(), but first drops, and counts in droppedStaleTicks, each
    // oldest batch `late` calls late while a newer one waits behind it: the
    // queue absorbs a stall, but the encode thread then catches up instead
    // of staying behind for good. The newest waiting is always taken.
    template <class Late>
    bool take(Batch& into, uint64_t& tick, const Late& late)
    {
        std::unique_lock guard(mutex_);
        ready_.wait(guard, [&] { return waiting_ > 0 || stopped_; });
        if (stopped_)
            return false;
        while (waiting_ > 1 && late(std::as_const(slots_[oldest_]))) {
            ++droppedStaleTicks_;
            oldest_ = next(oldest_);
            --waiting_;
        }
        std::swap(slots_[oldest_], into);
        tick = ticks_[oldest_];
        oldest_ = next(oldest_);
        --waiting_;
        return true;
    }

    void stop()
    {
        {
            std::lock_guard guard(mutex_);
            stopped_ = true;
        }
        ready_.notify_all();
    }

    int64_t droppedStaleTicks() const
    {
        std::lock_guard guard(mutex_);
        return droppedStaleTicks_;
    }

private:
    size_t next(size_t slot) const { return (slot + 1) % slots_.size(); }

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Batch> slots_;
    std::vector<uint64_t> ticks_;
    size_t oldest_ = 0;
    size_t waiting_ = 0;
    bool stopped_ = false;
    int64_t droppedStaleTicks_ = 0;
};

}  // namespace rudodivo
