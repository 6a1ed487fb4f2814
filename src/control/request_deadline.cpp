/*
 * Cancelling leaves the job in the queue: it still comes due, finds the shared flag set and skips
 * the action, whose captures stay alive until the queue drops the job.
 */
#include "control/request_deadline.h"

#include <utility>

namespace rudodivo {

std::shared_ptr<RequestDeadline> RequestDeadline::schedule(Executor& queue, std::chrono::nanoseconds delay,
                                                           std::function<void()> action)
{
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    queue.asyncAfter(delay, [cancelled, action = std::move(action)] {
        if (!cancelled->load(std::memory_order_acquire)) {
            action();
        }
    });
    return std::shared_ptr<RequestDeadline>(new RequestDeadline(std::move(cancelled)));
}

}  // namespace rudodivo
