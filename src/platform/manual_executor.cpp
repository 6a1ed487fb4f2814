/*
 * Queues callbacks from any thread in a map ordered by due time and runs them on the thread that
 * drives the virtual clock. async() and asyncAfter() hand enqueue() an absolute due time;
 * runUntilIdle() and advance() both go through runDueUpTo(), which takes one job at a time under
 * the mutex and calls it with the mutex released, so jobs can post more work.
 */
#include "platform/manual_executor.h"

#include <algorithm>

namespace rudodivo {

ManualExecutor::ManualExecutor()
    : ownClock_(std::make_unique<ManualClock>()), clock_(ownClock_.get()), ownerThread_(std::this_thread::get_id())
{
}

ManualExecutor::ManualExecutor(ManualClock& clock) : clock_(&clock), ownerThread_(std::this_thread::get_id()) {}

void ManualExecutor::enqueue(uint64_t due, std::function<void()> work)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // The sequence number keeps keys unique, so emplace never drops a job with an equal due time.
    jobs_.emplace(DueKey{due, nextSequence_++}, std::move(work));
}

void ManualExecutor::async(std::function<void()> work)
{
    enqueue(clock_->nowNanoseconds(), std::move(work));
}

void ManualExecutor::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work)
{
    const uint64_t now = clock_->nowNanoseconds();
    // A negative delay would wrap to a huge unsigned value, so it counts as now.
    const uint64_t due = delay.count() > 0 ? now + static_cast<uint64_t>(delay.count()) : now;
    enqueue(due, std::move(work));
}

bool ManualExecutor::isCurrent() const
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(mutex_);
    return self == ownerThread_ || self == runningThread_;
}

std::size_t ManualExecutor::pendingCount() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return jobs_.size();
}

std::size_t ManualExecutor::runDueUpTo(uint64_t limit, bool moveClockToLimit)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (runningThread_ != std::thread::id()) {
            return 0;  // called from a job: the outer run carries on
        }
        runningThread_ = std::this_thread::get_id();
    }
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // The queue is read afresh each turn. With the clock at 100, advance(50) runs a job
            // due at 120; if that posts one 20 later it runs at 140, while one 40 later waits.
            if (jobs_.empty() || jobs_.begin()->first.first > limit) {
                if (moveClockToLimit && clock_->nowNanoseconds() < limit) {
                    clock_->set(limit);
                }
                runningThread_ = std::thread::id();
                break;
            }
            const uint64_t due = jobs_.begin()->first.first;
            job = std::move(jobs_.begin()->second);
            jobs_.erase(jobs_.begin());
            // An overdue job runs at the present time; the clock is not set back.
            if (due > clock_->nowNanoseconds()) {
                clock_->set(due);
            }
        }
        try {
            job();
        } catch (...) {
            std::lock_guard<std::mutex> guard(mutex_);
            // Without this reset every later run would return 0. The job that threw is already off
            // the queue.
            runningThread_ = std::thread::id();
            throw;
        }
        ++ran;
    }
    return ran;
}

std::size_t ManualExecutor::runUntilIdle()
{
    return runDueUpTo(clock_->nowNanoseconds(), false);
}

std::size_t ManualExecutor::advance(std::chrono::nanoseconds by)
{
    const uint64_t start = clock_->nowNanoseconds();
    const uint64_t target = by.count() > 0 ? start + static_cast<uint64_t>(by.count()) : start;
    return runDueUpTo(target, true);
}

}  // namespace rudodivo
