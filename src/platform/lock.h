#pragma once

#include <pthread.h>

#include <mutex>
#include <utility>

#include "platform/thread_annotations.h"

namespace rudodivo {

// A lock's place in the one order in which its owner's locks are taken: a
// thread takes a ranked lock only while every ranked lock it holds has a
// lower `order` (1 to 31; 0 is no rank). Builds with assertions (NDEBUG not
// set) check it at every lock(), before waiting, and abort naming both
// locks; a try_lock, which cannot deadlock, is not checked but counts as
// held.
struct LockRank {
    int order = 0;
    const char* name = "";
};

// A small, non-recursive mutual exclusion lock for short critical sections.
// Meets the Lockable requirements, so std::lock_guard, std::unique_lock and
// std::scoped_lock work with it; but only LockGuard and UniqueLock
// (platform/lock_guard.h) tell clang's analysis that the lock is held, so
// the code that reads members GUARDED_BY a lock holds it through them.
//
// A lock that a real-time thread takes should lend its priority: while such a
// thread waits, the holder runs at the waiter's priority until it lets go.
// Otherwise a holder of low priority, on a core full of busier threads, may
// not run for tens of milliseconds while the real-time thread waits on it.
class CAPABILITY("mutex") Lock {
public:
    enum class Waiters {
        queue,         // waiters queue; the holder keeps its own priority
        lendPriority,  // a waiter of higher priority raises the holder's
    };

    Lock() = default;
    explicit Lock(Waiters waiters, LockRank rank = {});
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void lock() ACQUIRE();
    void unlock() RELEASE()
    {
#ifndef NDEBUG
        if (rank_.order != 0)
            noteReleased();
#endif
        pthread_mutex_unlock(&mutex_);
    }
    bool try_lock() TRY_ACQUIRE(true)
    {
        const bool taken = pthread_mutex_trylock(&mutex_) == 0;
#ifndef NDEBUG
        if (taken && rank_.order != 0)
            noteTaken();
#endif
        return taken;
    }

    // Tells the analysis that the calling thread holds this lock where it
    // cannot see so: in a callback that runs under it. Checks nothing.
    void assertHeld() const ASSERT_CAPABILITY(this) {}

    // Whether waiters lend the holder their priority (the system may refuse
    // it, and the lock then queues its waiters).
    bool lendsPriority() const
    {
        return lendsPriority_;
    }

    // Runs f with the lock held and returns what f returns. The analysis
    // cannot tell that f runs under this lock: a body that touches members
    // GUARDED_BY it holds a LockGuard instead.
    template <class F>
    decltype(auto) withLock(F&& f)
    {
        std::lock_guard<Lock> guard(*this);
        return std::forward<F>(f)();
    }

private:
    // The calling thread's ranked locks held (builds with assertions).
    void checkOrder() const;
    void noteTaken() const;
    void noteReleased() const;

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    bool lendsPriority_ = false;
    LockRank rank_;
};

}  // namespace rudodivo
