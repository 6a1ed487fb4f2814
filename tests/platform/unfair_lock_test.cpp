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
        acquiredElsewhere = lock.try_lock();
        if (acquiredElsewhere) {
            lock.unlock();
        }
    }).join();
    EXPECT_FALSE(acquiredElsewhere);
}

}  // namespace
}  // namespace rudodivo
