#pragma once

// A mutual exclusion lock that can measure its own holds: how many there were
// and the longest, in wall time and in the holding thread's CPU time. Tests
// turn it on to show that no operation keeps others waiting for long; the
// CPU time leaves out the time a holder spent preempted, so it stays
// meaningful on a loaded machine.
//
// Off (the default) it is a plain lock plus one branch per lock and unlock.
// On, every lock and unlock also reads two clocks. Holds are recorded by the
// unlocking thread while it still holds the lock, so holds() sees them all.

#include <chrono>
#include <cstdint>

#include "platform/lock.h"
#include "platform/thread_annotations.h"

namespace rudodivo {

class CAPABILITY("mutex") MeteredLock {
public:
    struct Holds {
        uint64_t count = 0;
        std::chrono::nanoseconds longestWall{0};
        std::chrono::nanoseconds longestCpu{0};
    };

    explicit MeteredLock(bool metered = false) : metered_(metered) {}
    MeteredLock(const MeteredLock&) = delete;
    MeteredLock& operator=(const MeteredLock&) = delete;

    // The three below hold inner_ for the holder of this lock, from lock()
    // to unlock(): the analysis, which sees one function at a time, cannot
    // follow a hold handed from one to the other, and does not look inside.
    void lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS
    {
        inner_.lock();
        started();
    }

    bool try_lock() TRY_ACQUIRE(true) NO_THREAD_SAFETY_ANALYSIS
    {
        if (!inner_.try_lock()) {
            return false;
        }
        started();
        return true;
    }

    void unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS
    {
        if (metered_) {
            record();
        }
        inner_.unlock();
    }

    // Tells the analysis that the calling thread holds this lock where it
    // cannot see so: in a callback that runs under it. Checks nothing.
    void assertHeld() const ASSERT_CAPABILITY(this) {}

    // The holds so far (all zero when not metered); takes the lock without
    // counting that hold. Not to be called with the lock held.
    Holds holds();

    // Forgets the holds so far (same locking as holds()).
    void resetHolds();

private:
    void started() REQUIRES(inner_)
    {
        if (metered_) {
            stamp();
        }
    }
    void stamp() REQUIRES(inner_);
    void record() REQUIRES(inner_);

    Lock inner_;
    const bool metered_;
    int64_t wallAtLock_ GUARDED_BY(inner_) = 0;  // nanoseconds
    int64_t cpuAtLock_ GUARDED_BY(inner_) = 0;   // nanoseconds of the holder's CPU time
    Holds holds_ GUARDED_BY(inner_);
};

}  // namespace rudodivo
