#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/executor.h"
#include "platform/serial_queue.h"

namespace rudodivo {

// A main executor with a thread of its own, for tools and tests that have no
// GUI event loop.
class ThreadMainExecutor final : public MainExecutor {
public:
    explicit ThreadMainExecutor(std::string label = "rudodivo.main")
        : queue_(std::move(label), ThreadQoS::userInteractive)
    {
    }

    void async(std::function<void()> work) override { queue_.async(std::move(work)); }
    void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) override
    {
        queue_.asyncAfter(delay, std::move(work));
    }
    uint64_t nowNanoseconds() const override { return queue_.nowNanoseconds(); }
    bool isCurrent() const override { return queue_.isCurrent(); }

    // Runs f on the main thread and waits for its result (inline when
    // already there).
    template <class F>
    decltype(auto) sync(F&& f)
    {
        return queue_.sync(std::forward<F>(f));
    }

    // As SerialQueue::stop.
    bool stop(std::chrono::nanoseconds timeout) { return queue_.stop(timeout); }

    const std::string& label() const { return queue_.label(); }

private:
    SerialQueue queue_;
};

}  // namespace rudodivo
