#include "platform/serial_queue.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "platform/clock.h"
#include "platform/work_queue.h"

namespace rudodivo {

SerialQueue::SerialQueue(std::string label, ThreadQoS qos)
    : label_(std::move(label)), queue_(std::make_shared<WorkQueue>(label_, SystemClock::shared()))
{
    thread_ = NamedThread(
        label_, [queue = queue_] { queue->runWorker(); }, qos);
}

SerialQueue::~SerialQueue()
{
    stop(destructorStopTimeout);
}

void SerialQueue::async(std::function<void()> work)
{
    queue_->post(std::move(work));
}

void SerialQueue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work)
{
    queue_->postAfter(delay, std::move(work));
}

uint64_t SerialQueue::nowNanoseconds() const
{
    return queue_->nowNanoseconds();
}

bool SerialQueue::isCurrent() const
{
    return queue_->isCurrentWorker();
}

std::size_t SerialQueue::pendingCount() const
{
    return queue_->pendingCount();
}

bool SerialQueue::stop(std::chrono::nanoseconds timeout)
{
    queue_->close();
    if (isCurrent()) {
        // The thread ends by itself once the running job returns.
        return false;
    }
    return thread_.joinFor(timeout);
}

namespace {

// Where a caller of sync() waits for its job.
struct SyncCompletion {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr error;
};

}  // namespace

void SerialQueue::runSync(const std::function<void()>& work)
{
    if (isCurrent()) {
        work();
        return;
    }
    SyncCompletion completion;
    const bool queued = queue_->post([&work, &completion] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> guard(completion.mutex);
        completion.error = std::move(error);  // the caller holds the only reference
        completion.finished = true;
        completion.done.notify_one();
    });
    if (!queued) {
        // Stopped: no job of this queue runs any more unless one is still
        // draining, so the caller's own thread is the only place left.
        work();
        return;
    }
    std::unique_lock<std::mutex> lock(completion.mutex);
    completion.done.wait(lock, [&completion] { return completion.finished; });
    if (completion.error) {
        std::rethrow_exception(completion.error);
    }
}

}  // namespace rudodivo
