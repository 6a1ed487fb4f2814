#pragma once

// The largest figure noted since the last look: for the longest wait or the
// longest run of some stage over a diagnostic window. Noting is lock-free
// and allocates nothing, so a real-time thread may note on every pass.
//
// Threads: note() from any thread; take() from one reader at a time, which
// starts the next window. A figure noted while take() runs lands in one
// window or the next, never in none.

#include <atomic>
#include <cstdint>

namespace rudodivo {

class WindowMaximum final {
public:
    void note(uint64_t value)
    {
        uint64_t seen = largest_.load(std::memory_order_relaxed);
        while (value > seen && !largest_.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
        }
    }

    // The window's largest figure (0 when none was noted); the next window
    // starts empty.
    uint64_t take() { return largest_.exchange(0, std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> largest_{0};
};

}  // namespace rudodivo
