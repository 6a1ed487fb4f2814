#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/executor.h"

namespace rudodivo {

// One piece of work queued on an executor after a delay that its owner can
// call off: the owner's delayed start, retry or debounce. The handle is a
// value; copies share the one task.
//
// Threads: made, cancelled and destroyed on the executor that runs the work
// (the main thread for the server model); the work then never starts once
// cancel() has returned. Destroying the handle does not cancel the task.
class CancellableTask {
public:
    CancellableTask() = default;

    // Queues `work` on `executor` to run once `delay` has passed on the
    // executor's clock. The executor must outlive the delay.
    static CancellableTask after(Executor& executor, std::chrono::nanoseconds delay, std::function<void()> work);

    // A handle with nothing queued: the cancellation flag of work done in
    // several steps, which checks it between them.
    static CancellableTask unscheduled();

    // Keeps the work from starting; nothing when it ran or was never set.
    void cancel();
    // Whether cancel() was called on this task.
    bool isCancelled() const;
    // Whether a task was set (a default handle is empty).
    bool isSet() const { return state_ != nullptr; }

    // Tasks compare by identity.
    friend bool operator==(const CancellableTask& a, const CancellableTask& b) { return a.state_ == b.state_; }

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace rudodivo
