#pragma once

// Whether each inbound session waits on a missing frame, one byte per live
// session, packed together: the 10 ms maintenance pass reads the flags of a
// thousand sessions from a few contiguous lines instead of one line from
// each session object, scattered and mostly out of the cache.
//
// A FlushWaitFlag holds one byte of the process's board for its whole life
// and gives it back when destroyed; the byte's address never changes. The
// session's lane writes its flag (only when it changes, so lanes sharing a
// line seldom write it); any thread reads it.
//
// Threads: any. Taking and giving back a byte take the board's lock; reading
// and writing a flag take none.

#include <atomic>
#include <cstdint>

namespace rudodivo {

class FlushWaitFlag {
public:
    // A cleared flag in a byte of its own.
    FlushWaitFlag();
    ~FlushWaitFlag();
    FlushWaitFlag(const FlushWaitFlag&) = delete;
    FlushWaitFlag& operator=(const FlushWaitFlag&) = delete;

    bool isSet() const { return cell_->load(std::memory_order_relaxed) != 0; }
    void set(bool waits)
    {
        const std::uint8_t value = waits ? 1 : 0;
        if (cell_->load(std::memory_order_relaxed) != value) {
            cell_->store(value, std::memory_order_relaxed);
        }
    }
    // The byte itself, for a reader that walks many flags.
    const std::atomic<std::uint8_t>* cell() const { return cell_; }

private:
    std::atomic<std::uint8_t>* cell_;
};

}  // namespace rudodivo
