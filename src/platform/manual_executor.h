#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/executor.h"

namespace rudodivo {

// A main executor for tests, driven by hand on a virtual clock. Work posted
// from any thread waits until the test calls runUntilIdle() or advance();
// then it runs on the calling thread in due-time order (FIFO among equal
// times). Not re-entrant: calling runUntilIdle()/advance() from a job does
// nothing and returns 0.
class ManualExecutor final : public MainExecutor {
public:
    // With a clock of its own, starting at zero.
    ManualExecutor();
    // With a clock shared with the code under test (must outlive this).
    explicit ManualExecutor(ManualClock& clock);

    ManualExecutor(const ManualExecutor&) = delete;
    ManualExecutor& operator=(const ManualExecutor&) = delete;

    void async(std::function<void()> work) override;
    void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) override;
    uint64_t nowNanoseconds() const override { return clock_->nowNanoseconds(); }
    // True on the thread that made the executor, and on a thread that is
    // inside runUntilIdle()/advance().
    bool isCurrent() const override;

    // Runs every job due at the current virtual time, including those that
    // running jobs post for now. Returns how many jobs ran.
    std::size_t runUntilIdle();

    // Moves the virtual clock forward by `by`, stopping at each due time on
    // the way to run the jobs due then (the clock reads that due time while
    // they run). Returns how many jobs ran.
    std::size_t advance(std::chrono::nanoseconds by);

    // Jobs not yet run, delayed ones included.
    std::size_t pendingCount() const;

    ManualClock& clock() { return *clock_; }

private:
    using DueKey = std::pair<uint64_t, uint64_t>;  // due time, submission order

    std::size_t runDueUpTo(uint64_t limit, bool moveClockToLimit);
    void enqueue(uint64_t due, std::function<void()> work);

    std::unique_ptr<ManualClock> ownClock_;
    ManualClock* clock_;
    const std::thread::id ownerThread_;
    mutable std::mutex mutex_;
    std::map<DueKey, std::function<void()>> jobs_;
    uint64_t nextSequence_ = 0;
    std::thread::id runningThread_;
};

}  // namespace rudodivo
