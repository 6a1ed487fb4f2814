#pragma once

// The one hand-off slot between the tick thread and the encode thread. The
// tick publishes each tick's batch; the encode thread takes the newest. A
// batch still waiting when the next one arrives is replaced and counted in
// droppedStaleTicks: that tick is lost for every listener, so the encoder
// never falls behind by more than one tick.
//
// Batches move by swap, so the three batch objects (the tick's, the slot's
// and the encode thread's) keep their storage and a steady hand-off
// allocates nothing. `Batch` needs empty() and swap.
//
// Threads: publish() from the tick thread, take() and stop() from any
// thread; the tick never waits longer than the few statements under the
// slot's lock.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace rudodivo {

template <class Batch>
class EncodeHandoff final {
public:
    // Hands `batch` over and gives back in it an older batch's storage to
    // refill. An empty batch publishes nothing and leaves a waiting one in
    // place.
    void publish(Batch& batch, uint64_t tick)
    {
        if (batch.empty())
            return;
        {
            std::lock_guard guard(mutex_);
            if (pending_)
                ++droppedStaleTicks_;
            std::swap(slot_, batch);
            tick_ = tick;
            pending_ = true;
        }
        ready_.notify_one();
    }

    // Waits for a batch and swaps it into `into`; false once stop() was
    // called (a batch waiting then is dropped).
    bool take(Batch& into, uint64_t& tick)
    {
        std::unique_lock guard(mutex_);
        ready_.wait(guard, [&] { return pending_ || stopped_; });
        if (stopped_)
            return false;
        std::swap(slot_, into);
        tick = tick_;
        pending_ = false;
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
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    Batch slot_{};
    uint64_t tick_ = 0;
    bool pending_ = false;
    bool stopped_ = false;
    int64_t droppedStaleTicks_ = 0;
};

}  // namespace rudodivo
