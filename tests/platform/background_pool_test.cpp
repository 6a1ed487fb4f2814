/*
 * Exercises a thread pool with real threads: jobs run off the calling thread, two can be in
 * progress together, destruction drains the queue, and delayed jobs wait out their delay. Jobs
 * report through a mutex-guarded count in Done or an atomic, and the test checks the results after
 * waiting for the reports or for the pool's end.
 */
#include "platform/background_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/monotonic_clock.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

// Ten seconds, a limit that turns a hang into a failure. A passing wait ends as soon as its
// condition holds.
constexpr uint64_t generousWaitNs = 10'000'000'000ull;

// Counts finished jobs and lets the test wait for a number of them.
struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    void add()
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++count;
        changed.notify_all();
    }
    bool waitFor(int wanted)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::nanoseconds(generousWaitNs), [&] { return count >= wanted; });
    }
};

TEST(BackgroundPool, SharedPoolRunsJobsOffTheCallingThread)
{
    BackgroundPool& pool = BackgroundPool::shared();
    EXPECT_EQ(&pool, &BackgroundPool::shared());
    EXPECT_GE(pool.threadCount(), 2u);
    Done done;
    std::atomic<int> onPool{0};
    constexpr int jobCount = 200;
    for (int i = 0; i < jobCount; ++i) {
        pool.async([&] {
            if (BackgroundPool::shared().isCurrent()) {
                ++onPool;
            }
            // Reported after the onPool increment, so once 200 reports are in, the increments are
            // visible too.
            done.add();
        });
    }
    ASSERT_TRUE(done.waitFor(jobCount));
    EXPECT_EQ(onPool, jobCount);
    EXPECT_FALSE(pool.isCurrent());
}

TEST(BackgroundPool, RunsJobsConcurrently)
{
    BackgroundPool pool("rudodivo.test.pool", 2);
    // Each job waits for the other: only two threads at once can finish them.
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    Done done;
    for (int i = 0; i < 2; ++i) {
        pool.async([&] {
            std::unique_lock<std::mutex> lock(mutex);
            ++arrived;
            changed.notify_all();
            // The wait releases the mutex, which lets the second job in to raise arrived to 2.
            // With a single thread the first job would time out without reporting, and the count
            // would stay below 2.
            if (changed.wait_for(lock, std::chrono::nanoseconds(generousWaitNs), [&] { return arrived == 2; })) {
                done.add();
            }
        });
    }
    EXPECT_TRUE(done.waitFor(2));
}

TEST(BackgroundPool, DestructorRunsQueuedJobsFirst)
{
    std::atomic<int> ran{0};
    {
        // The inner scope destroys the pool before the count is read, so jobs still queued at that
        // point must run during destruction.
        BackgroundPool pool("rudodivo.test.pool", 3);
        for (int i = 0; i < 500; ++i) {
            pool.async([&] { ++ran; });
        }
    }
    EXPECT_EQ(ran, 500);
}

TEST(BackgroundPool, AsyncAfterWaitsForItsDelay)
{
    BackgroundPool pool("rudodivo.test.pool", 2);
    Done done;
    std::atomic<uint64_t> elapsed{0};
    // Taken before posting, so the span covers the whole delay. Only a lower bound is checked, as
    // a busy machine may run the job late.
    const uint64_t posted = monotonicNanoseconds();
    pool.asyncAfter(15ms, [&] {
        elapsed = monotonicNanoseconds() - posted;
        done.add();
    });
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_GE(elapsed, 15'000'000u);
}

}  // namespace
}  // namespace rudodivo
