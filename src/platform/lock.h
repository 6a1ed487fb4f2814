#pragma once

#include <mutex>
#include <utility>

namespace rudodivo {

// A small, non-recursive mutual exclusion lock for short critical sections.
// Meets the Lockable requirements, so std::lock_guard, std::unique_lock and
// std::scoped_lock work with it.
class Lock {
public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

    // Runs f with the lock held and returns what f returns.
    template <class F>
    decltype(auto) withLock(F&& f)
    {
        std::lock_guard<Lock> guard(*this);
        return std::forward<F>(f)();
    }

private:
    std::mutex mutex_;
};

}  // namespace rudodivo
