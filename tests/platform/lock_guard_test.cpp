#include "platform/lock_guard.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/lock.h"

namespace rudodivo {
namespace {

// Whether another thread finds the lock taken.
bool takenForOthers(Lock& lock)
{
    bool taken = false;
    std::thread([&] {
        const bool free = lock.try_lock();
        if (free)
            lock.unlock();
        taken = !free;
    }).join();
    return taken;
}

TEST(LockGuard, HoldsTheLockForItsScope)
{
    Lock lock;
    {
        LockGuard guard(lock);
        EXPECT_TRUE(takenForOthers(lock));
    }
    EXPECT_FALSE(takenForOthers(lock));
}

TEST(LockGuard, AdoptsALockAlreadyTakenAndLetsItGo)
{
    Lock lock;
    lock.lock();
    {
        LockGuard guard(lock, std::adopt_lock);
        EXPECT_TRUE(takenForOthers(lock));
    }
    EXPECT_FALSE(takenForOthers(lock));
}

TEST(UniqueLock, LetsGoAndTakesTheLockAgain)
{
    Lock lock;
    {
        UniqueLock held(lock);
        EXPECT_TRUE(takenForOthers(lock));
        held.unlock();
        EXPECT_FALSE(takenForOthers(lock));
        held.lock();
        EXPECT_TRUE(takenForOthers(lock));
    }
    EXPECT_FALSE(takenForOthers(lock));
}

// Lets go through a holder, takes the lock again without it and ends the
// holder. The analysis would take the holder's end for the letting go.
void retakeWithoutTheHolder(Lock& lock) ACQUIRE(lock) NO_THREAD_SAFETY_ANALYSIS
{
    UniqueLock held(lock);
    held.unlock();
    lock.lock();
}

// A holder that let go before its end does not let go of the hold of
// whoever took the lock after it.
TEST(UniqueLock, EndingAfterLettingGoLeavesTheNextHolderItsHold)
{
    Lock lock;
    retakeWithoutTheHolder(lock);
    EXPECT_TRUE(takenForOthers(lock));
    lock.unlock();
}

}  // namespace
}  // namespace rudodivo
