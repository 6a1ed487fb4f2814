#include "platform/work_queue.h"

#include <exception>
#include <string>
#include <vector>

#include "platform/log.h"

namespace rudodivo {

namespace {

// The queue whose runWorker() the calling thread is inside, if any.
thread_local const WorkQueue* tCurrentWorkQueue = nullptr;

class CurrentWorkQueueScope {
public:
    explicit CurrentWorkQueueScope(const WorkQueue* queue) : previous_(tCurrentWorkQueue) { tCurrentWorkQueue = queue; }
    ~CurrentWorkQueueScope() { tCurrentWorkQueue = previous_; }
    CurrentWorkQueueScope(const CurrentWorkQueueScope&) = delete;
    CurrentWorkQueueScope& operator=(const CurrentWorkQueueScope&) = delete;

private:
    const WorkQueue* previous_;
};

}  // namespace

bool WorkQueue::post(Job job)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (closed_) {
            return false;
        }
        pushReadyLocked(std::move(job));
        // Notified under the lock: once it is released, the job may already
        // have run and ended the last owner of this queue.
        wake_.notify_one();
    }
    return true;
}

bool WorkQueue::postAfter(std::chrono::nanoseconds delay, Job job)
{
    if (delay.count() <= 0) {
        return post(std::move(job));
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (closed_) {
            return false;
        }
        const uint64_t due = clock_.nowNanoseconds() + static_cast<uint64_t>(delay.count());
        delayed_.emplace(DueKey{due, nextSequence_++}, std::move(job));
        // Every worker recomputes its wait: the new job may be the earliest.
        wake_.notify_all();
    }
    return true;
}

void WorkQueue::promoteDueLocked(uint64_t now)
{
    while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
        pushReadyLocked(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
    }
}

void WorkQueue::pushReadyLocked(Job job)
{
    // The jobs already taken go once they are at least half the vector, so
    // a queue that never empties moves each job at most once more.
    if (readyHead_ > 0 && readyHead_ * 2 >= ready_.size()) {
        ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(readyHead_));
        readyHead_ = 0;
    }
    ready_.push_back(std::move(job));
}

WorkQueue::Job WorkQueue::popReadyLocked()
{
    Job job = std::move(ready_[readyHead_]);
    ++readyHead_;
    if (readyHead_ == ready_.size()) {
        if (ready_.capacity() > keptJobRoom) {
            ready_ = std::vector<Job>();  // a burst's backlog: its room goes back
        } else {
            ready_.clear();  // only moved-from jobs: keeps the storage
        }
        readyHead_ = 0;
    }
    return job;
}

void WorkQueue::runJob(Job& job) const
{
    try {
        job();
    } catch (const std::exception& error) {
        logLine(LogLevel::fault, "platform", "job on " + label_ + " threw: " + error.what());
    } catch (...) {
        logLine(LogLevel::fault, "platform", "job on " + label_ + " threw a non-standard exception");
    }
}

void WorkQueue::runWorker()
{
    const CurrentWorkQueueScope scope(this);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!closed_) {
            promoteDueLocked(clock_.nowNanoseconds());
        }
        if (readyHead_ < ready_.size()) {
            Job job = popReadyLocked();
            lock.unlock();
            runJob(job);
            job = nullptr;  // captured state goes before the next job starts
            lock.lock();
            continue;
        }
        if (closed_) {
            return;
        }
        if (delayed_.empty()) {
            wake_.wait(lock);
        } else {
            const uint64_t due = delayed_.begin()->first.first;
            const uint64_t now = clock_.nowNanoseconds();
            if (due > now) {
                wake_.wait_for(lock, std::chrono::nanoseconds(due - now));
            }
        }
    }
}

void WorkQueue::close()
{
    std::map<DueKey, Job> dropped;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        closed_ = true;
        dropped.swap(delayed_);
    }
    wake_.notify_all();
    // `dropped` is destroyed here, outside the lock.
}

bool WorkQueue::isClosed() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return closed_;
}

bool WorkQueue::isCurrentWorker() const
{
    return tCurrentWorkQueue == this;
}

std::size_t WorkQueue::jobRoom() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return ready_.capacity();
}

std::size_t WorkQueue::pendingCount() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return ready_.size() - readyHead_ + delayed_.size();
}

}  // namespace rudodivo
