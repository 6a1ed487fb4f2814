#include "platform/lock.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/eventually.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// The priority the kernel schedules a thread of this process at now, as
// /proc shows it: 20 + nice for a normal thread, -1 - its priority for a
// real-time one (one lent by a waiter included). Also its state letter.
struct Scheduled {
    char state = '?';
    int priority = 0;
};

Scheduled scheduled(pid_t tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto afterName = text.rfind(')');
    if (afterName == std::string::npos)
        return {};
    std::istringstream fields(text.substr(afterName + 2));
    Scheduled found;
    fields >> found.state;
    std::string skipped;
    // The state is field 3; the priority, field 18.
    for (int field = 4; field < 18; ++field)
        fields >> skipped;
    fields >> found.priority;
    return found;
}

constexpr int waiterRealtimePriority = 10;

struct LendingCase {
    const char* name;
    Lock::Waiters waiters;
    // The holder's priority while the waiter sleeps; none: its own, which
    // depends on the nice value the test runs at.
    std::optional<int> lentPriority;
};

TEST(LockPriorityLending, ARealTimeWaiterRaisesOnlyALendingLocksHolder)
{
    const LendingCase cases[] = {
        {"lending lock", Lock::Waiters::lendPriority, -11},
        {"queueing lock", Lock::Waiters::queue, std::nullopt},
    };
    for (const LendingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Lock lock(c.waiters);
        if (c.waiters == Lock::Waiters::lendPriority && !lock.lendsPriority())
            GTEST_SKIP() << "this system has no priority-lending mutexes";
        std::atomic<pid_t> holderTid{0};
        std::atomic<pid_t> waiterTid{0};
        std::atomic<bool> release{false};
        std::atomic<int> waiterRealtime{-1};
        std::thread holder([&] {
            std::lock_guard guard(lock);
            holderTid = gettid();
            while (!release)
                std::this_thread::sleep_for(1ms);
        });
        ASSERT_TRUE(eventually([&] { return holderTid != 0; }));
        const int ownPriority = scheduled(holderTid).priority;
        const int expected = c.lentPriority.value_or(ownPriority);
        std::thread waiter([&] {
            sched_param param{};
            param.sched_priority = waiterRealtimePriority;
            waiterRealtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0 ? 1 : 0;
            waiterTid = gettid();
            if (waiterRealtime == 1)
                lock.withLock([] {});
        });
        ASSERT_TRUE(eventually([&] { return waiterTid != 0; }));
        if (waiterRealtime == 0) {
            release = true;
            holder.join();
            waiter.join();
            GTEST_SKIP() << "no real-time scheduling for this process";
        }
        // Once the waiter sleeps on the lock, the holder runs at the priority
        // it was lent, or at its own.
        EXPECT_TRUE(eventually([&] { return scheduled(waiterTid).state == 'S'; }));
        EXPECT_TRUE(eventually([&] { return scheduled(holderTid).priority == expected; }));
        EXPECT_EQ(scheduled(holderTid).priority, expected);
        release = true;
        waiter.join();
        holder.join();
    }
}

TEST(LockPriorityLending, ALendingLockExcludesAndTriesLikeAnyOther)
{
    Lock lock(Lock::Waiters::lendPriority);
    long counter = 0;
    std::thread other([&] {
        for (int i = 0; i < 20000; ++i)
            lock.withLock([&] { ++counter; });
    });
    for (int i = 0; i < 20000; ++i)
        lock.withLock([&] { ++counter; });
    other.join();
    EXPECT_EQ(counter, 40000);
    std::scoped_lock held(lock);
    bool acquiredElsewhere = true;
    std::thread([&] { acquiredElsewhere = lock.try_lock(); }).join();
    EXPECT_FALSE(acquiredElsewhere);
}

}  // namespace
}  // namespace rudodivo
