#pragma once

#include <pthread.h>

#include <mutex>
#include <utility>

namespace rudodivo {

// A small, non-recursive mutual exclusion lock for short critical sections.
// Meets the Lockable requirements, so std::lock_guard, std::unique_lock and
// std::scoped_lock work with it.
//
// A lock that a real-time thread takes should lend its priority: while such a
// thread waits, the holder runs at the waiter's priority until it lets go.
// Otherwise a holder of low priority, on a core full of busier threads, may
// not run for tens of milliseconds while the real-time thread waits on it.
class Lock {
public:
    enum class Waiters {
        queue,         // waiters queue; the holder keeps its own priority
        lendPriority,  // a waiter of higher priority raises the holder's
    };

    Lock() = default;
    explicit Lock(Waiters waiters);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void lock();
    void unlock() { pthread_mutex_unlock(&mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }

    // Whether waiters lend the holder their priority (the system may refuse
    // it, and the lock then queues its waiters).
    bool lendsPriority() const { return lendsPriority_; }

    // Runs f with the lock held and returns what f returns.
    template <class F>
    decltype(auto) withLock(F&& f)
    {
        std::lock_guard<Lock> guard(*this);
        return std::forward<F>(f)();
    }

private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    bool lendsPriority_ = false;
};

}  // namespace rudodivo
