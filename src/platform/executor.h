#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace rudodivo {

// Something that runs submitted work later: a serial queue, the shared
// background pool, the application's main thread or a test's manual executor.
class Executor {
public:
    virtual ~Executor() = default;

    // Queues work to run as soon as possible.
    virtual void async(std::function<void()> work) = 0;

    // Queues work to run once `delay` has passed on this executor's clock
    // (a zero or negative delay behaves like async).
    virtual void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) = 0;

    // The executor's own clock: monotonic nanoseconds for real executors,
    // virtual time for a ManualExecutor.
    virtual uint64_t nowNanoseconds() const = 0;

    // True when called from work running on this executor.
    virtual bool isCurrent() const = 0;
};

// The executor naming the application's main thread.
class MainExecutor : public Executor {};

}  // namespace rudodivo
