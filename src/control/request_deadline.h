#pragma once

// The time a connection has to deliver its whole request. The deadline's one
// action (closing the connection) is scheduled on the control queue when the
// connection is served; the reader cancels it when reading ends. Releasing
// the deadline object does not cancel it.
//
// Threads: schedule and cancel on the queue the action runs on, so that the
// action and the reader's steps never overlap.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/executor.h"

namespace rudodivo {

class RequestDeadline final {
public:
    // Runs `action` on `queue` once `delay` has passed on the queue's clock,
    // unless cancelled first.
    static std::shared_ptr<RequestDeadline> schedule(Executor& queue, std::chrono::nanoseconds delay,
                                                     std::function<void()> action);

    // The action will not run. Harmless after it ran.
    void cancel() { cancelled_->store(true, std::memory_order_release); }

    bool isCancelled() const { return cancelled_->load(std::memory_order_acquire); }

private:
    explicit RequestDeadline(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}

    // Shared with the scheduled job, which outlives this object.
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace rudodivo
