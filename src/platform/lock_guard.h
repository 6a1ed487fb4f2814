#pragma once

// Scoped holders of a lock that clang's thread-safety analysis follows
// (std::lock_guard and std::unique_lock of the standard library we build
// with carry no annotations, so the analysis would not know the lock held).
// For any lock type that is a CAPABILITY: Lock, MeteredLock, Mutex.
//
// Threads: a holder belongs to the thread that made it, like the lock.

#include <mutex>

#include "platform/thread_annotations.h"

namespace rudodivo {

// Holds the lock from construction to destruction.
template <class L>
class SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(L& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    // Takes over a lock the caller already holds.
    LockGuard(L& lock, std::adopt_lock_t) REQUIRES(lock) : lock_(lock) {}
    ~LockGuard() RELEASE() { lock_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    L& lock_;
};

// Holds the lock from construction, may let go of it and take it again,
// and lets go at destruction if held then.
template <class L>
class SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(L& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~UniqueLock() RELEASE()
    {
        if (owns_)
            lock_.unlock();
    }
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() ACQUIRE()
    {
        lock_.lock();
        owns_ = true;
    }
    void unlock() RELEASE()
    {
        lock_.unlock();
        owns_ = false;
    }
    // The lock held, for a condition variable that waits on it.
    L& mutex() const { return lock_; }

private:
    L& lock_;
    bool owns_ = true;
};

}  // namespace rudodivo
