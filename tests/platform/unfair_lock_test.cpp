#include "platform/lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace rudodivo {
namespace {

TEST(Lock, ExcludesConcurrentWriters)
{
    Lock lock;
    long counter = 0;
    constexpr int threadCount = 4;
    constexpr int increments = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < increments; ++i) {
                if (i % 2 == 0) {
                    std::lock_guard<Lock> guard(lock);
                    ++counter;
                } else {
                    lock.withLock([&] { ++counter; });
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, static_cast<long>(threadCount) * increments);
}

TEST(Lock, WithLockReturnsTheResultAndTryLockSeesTheHolder)
{
    Lock lock;
    EXPECT_EQ(lock.withLock([] { return 42; }), 42);
    std::scoped_lock held(lock);
    bool acquiredElsewhere = true;
    std::thread([&] {
        const bool taken = lock.try_lock();
        acquiredElsewhere = taken;
        if (taken) {
            lock.unlock();
        }
    }).join();
    EXPECT_FALSE(acquiredElsewhere);
}

#ifndef NDEBUG
// Takes the lock a second time while holding it: on purpose, for the death
// test below, which the analysis would refuse to build.
void takeTwice(Lock& lock) NO_THREAD_SAFETY_ANALYSIS
{
    std::lock_guard once(lock);
    lock.lock();
}

// Ranked locks taken in their order, released in any order, and a try_lock
// out of order pass; a lock taken while one of its order or a later one is
// held stops the process, naming both.
TEST(LockOrderDeathTest, ALockTakenAfterALaterOneAbortsNamingBoth)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Lock first(Lock::Waiters::queue, LockRank{1, "firstLock"});
    Lock second(Lock::Waiters::queue, LockRank{2, "secondLock"});
    {
        std::unique_lock outer(first);
        std::unique_lock inner(second);
        outer.unlock();  // released out of order
        const bool retaken = first.try_lock();
        if (retaken) {
            first.unlock();
        }
        ASSERT_TRUE(retaken);
    }
    EXPECT_DEATH(
        {
            std::lock_guard later(second);
            std::lock_guard earlier(first);
        },
        "lock order broken: firstLock \\(order 1\\) taken while holding secondLock \\(order 2\\)");
    EXPECT_DEATH(takeTwice(first), "firstLock \\(order 1\\) taken while holding firstLock \\(order 1\\)");
    // After all that the thread holds nothing: both in order again.
    std::scoped_lock both(first, second);
}
#endif

}  // namespace
}  // namespace rudodivo
