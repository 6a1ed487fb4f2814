#pragma once

// Cancels a running port reachability check from another thread: the check
// wakes from its wait at once and returns `cancelled`. A cancellation made
// before the check starts makes it return at once too. One cancellation
// serves one run at a time.
//
// Threads: cancel() from any thread; the check attaches and detaches its
// waker on its own thread. Shared between the caller and the run.

#include <functional>
#include <mutex>

namespace rudodivo {

class PortCheckCancellation final {
public:
    void cancel();
    bool isCancelled() const;

    // For the running check: `wake` interrupts its wait; called under this
    // object's lock, so it never runs after detach() returned.
    void attach(std::function<void()> wake);
    void detach();

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;      // (mutex_)
    std::function<void()> wake_;  // (mutex_)
};

}  // namespace rudodivo
