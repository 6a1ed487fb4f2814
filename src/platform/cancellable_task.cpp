/*
 * Runs delayed work behind a cancellation flag that the handle copies and the queued closure own
 * together, so the flag lives until the last of them is gone.
 */
#include "platform/cancellable_task.h"

#include <atomic>
#include <utility>

namespace rudodivo {

struct CancellableTask::State {
    std::atomic<bool> cancelled{false};
};

CancellableTask CancellableTask::after(Executor& executor, std::chrono::nanoseconds delay, std::function<void()> work)
{
    CancellableTask task;
    task.state_ = std::make_shared<State>();
    executor.asyncAfter(delay, [state = task.state_, work = std::move(work)] {
        // Read once, just before the work starts: cancelling does not take the closure off the
        // executor, nor stop work already under way.
        if (!state->cancelled.load(std::memory_order_acquire)) {
            work();
        }
    });
    return task;
}

CancellableTask CancellableTask::unscheduled()
{
    CancellableTask task;
    task.state_ = std::make_shared<State>();
    return task;
}

void CancellableTask::cancel()
{
    if (state_) {
        state_->cancelled.store(true, std::memory_order_release);
    }
}

bool CancellableTask::isCancelled() const
{
    return state_ && state_->cancelled.load(std::memory_order_acquire);
}

}  // namespace rudodivo
