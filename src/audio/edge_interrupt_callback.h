#pragma once

// The owner's onEdgeInterrupted of an audio edge: set from any thread,
// called on the edge's watch thread (a copy is taken under the lock, so the
// callback runs without it and may restart the edge's owner elsewhere).

#include <functional>
#include <mutex>

#include "platform/lock.h"

namespace rudodivo {

class EdgeInterruptCallback final {
public:
    void set(std::function<void()> callback)
    {
        std::lock_guard<Lock> guard(lock_);
        callback_ = std::move(callback);
    }

    void operator()()
    {
        std::function<void()> callback;
        {
            std::lock_guard<Lock> guard(lock_);
            callback = callback_;
        }
        if (callback) {
            callback();
        }
    }

private:
    Lock lock_;
    std::function<void()> callback_;
};

}  // namespace rudodivo
