#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace rudodivo {

// The job list behind SerialQueue and BackgroundPool: immediate jobs in FIFO
// order plus delayed jobs by due time, served by one or more worker threads
// that call runWorker(). Owned through a shared_ptr by its executor and by each
// worker, so a worker that outlives its executor still finds it alive.
class WorkQueue {
public:
    WorkQueue(std::string label, const Clock& clock) : label_(std::move(label)), clock_(clock) {}
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    const std::string& label() const { return label_; }
    uint64_t nowNanoseconds() const { return clock_.nowNanoseconds(); }

    // Queues a job. False (job dropped) once the queue is closed.
    bool post(std::function<void()> job);
    bool postAfter(std::chrono::nanoseconds delay, std::function<void()> job);

    // Runs jobs on the calling thread until the queue is closed and its
    // immediate jobs are done.
    void runWorker();

    // Stops taking jobs. Workers finish the immediate jobs already queued and
    // return; delayed jobs that are not yet due are dropped.
    void close();

    bool isClosed() const;

    // True on a thread currently inside runWorker() of this queue.
    bool isCurrentWorker() const;

    // Immediate plus delayed jobs not yet taken by a worker.
    std::size_t pendingCount() const;

    // Immediate jobs the queue has room for without allocating. Room past
    // `keptJobRoom` (a backlog of a burst) goes back once the queue empties.
    std::size_t jobRoom() const;
    static constexpr std::size_t keptJobRoom = 1024;

private:
    using Job = std::function<void()>;
    using DueKey = std::pair<uint64_t, uint64_t>;  // due time, submission order

    void promoteDueLocked(uint64_t now);
    void pushReadyLocked(Job job);
    Job popReadyLocked();
    void runJob(Job& job) const;

    const std::string label_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Immediate jobs, in order from readyHead_ on. A vector that keeps its
    // storage (up to keptJobRoom) rather than a deque: a queue that keeps
    // emptying and filling again (a lane woken per batch) then allocates
    // nothing per job.
    std::vector<Job> ready_;
    std::size_t readyHead_ = 0;
    std::map<DueKey, Job> delayed_;
    uint64_t nextSequence_ = 0;
    bool closed_ = false;
};

}  // namespace rudodivo
