#pragma once

// The deadline bookkeeping of a periodic thread that sleeps to absolute
// deadlines: where the next wake-up lies, and how many whole periods were
// lost when a wake-up came too late. A late thread is re-anchored to "now"
// instead of running the lost periods back to back.

#include <cstdint>

namespace rudodivo {

class TickSchedule final {
public:
    // First deadline one period after `startNanos`.
    TickSchedule(uint64_t startNanos, uint64_t periodNanos)
        : periodNanos_(periodNanos), nextNanos_(startNanos + periodNanos)
    {
    }

    // The deadline the thread sleeps to next.
    uint64_t nextDeadline() const { return nextNanos_; }
    uint64_t periodNanos() const { return periodNanos_; }

    // Called after the sleep to nextDeadline() has returned, with the time
    // read just after it. Moves the deadline one period on; when `nowNanos`
    // has already reached that deadline the thread is at least one whole
    // period behind: the lost periods are returned and the schedule restarts
    // one period after `nowNanos`. Returns 0 when on time.
    uint64_t advance(uint64_t nowNanos)
    {
        nextNanos_ += periodNanos_;
        if (nowNanos < nextNanos_) {
            return 0;
        }
        const uint64_t missed = (nowNanos - nextNanos_) / periodNanos_ + 1;
        nextNanos_ = nowNanos + periodNanos_;
        return missed;
    }

private:
    uint64_t periodNanos_;
    uint64_t nextNanos_;
};

}  // namespace rudodivo
