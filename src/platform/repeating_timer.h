#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/executor.h"

namespace rudodivo {

// Calls a handler on an executor every `interval`, at start + interval,
// start + 2·interval, … measured on the executor's clock (on a ManualExecutor
// exactly when the virtual clock reaches those times). When the executor runs
// late, missed ticks are skipped rather than fired in a burst.
//
// After cancel() (or the destructor) returns, no further handler starts; a
// handler already running on another thread is waited for, so the handler
// may safely use its owner. Do not cancel while holding a lock the handler
// takes. The executor must outlive the timer.
class RepeatingTimer {
public:
    RepeatingTimer(Executor& executor, std::chrono::nanoseconds interval, std::function<void()> handler);
    ~RepeatingTimer();

    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    // Starts (or restarts, counting from now) the ticks.
    void start();
    void cancel();
    bool isRunning() const;

    std::chrono::nanoseconds interval() const { return interval_; }

    // Shared with the ticks queued on the executor (defined in the .cpp).
    struct State;

private:
    Executor& executor_;
    const std::chrono::nanoseconds interval_;
    std::shared_ptr<State> state_;
};

}  // namespace rudodivo
