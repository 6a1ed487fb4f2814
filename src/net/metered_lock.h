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

namespace rudodivo {

class MeteredLock {
public:
    struct Holds {
        uint64_t count = 0;
        std::chrono::nanoseconds longestWall{0};
        std::chrono::nanoseconds longestCpu{0};
    };

    explicit MeteredLock(bool metered = false) : metered_(metered) {}
    MeteredLock(const MeteredLock&) = delete;
    MeteredLock& operator=(const MeteredLock&) = delete;

    void lock()
    {
        inner_.lock();
        started();
    }

    bool try_lock()
    {
        if (!inner_.try_lock()) {
            return false;
        }
        started();
        return true;
    }

    void unlock()
    {
        if (metered_) {
            record();
        }
        inner_.unlock();
    }

    // The holds so far (all zero when not metered); takes the lock without
    // counting that hold. Not to be called with the lock held.
    Holds holds();

    // Forgets the holds so far (same locking as holds()).
    void resetHolds();

private:
    void started()
    {
        if (metered_) {
            stamp();
        }
    }
    void stamp();
    void record();

    Lock inner_;
    const bool metered_;
    int64_t wallAtLock_ = 0;  // (inner_) nanoseconds
    int64_t cpuAtLock_ = 0;   // (inner_) nanoseconds of the holder's CPU time
    Holds holds_;             // (inner_)
};

}  // namespace rudodivo
