#pragma once

// The server model's main executor on Qt's event loop: work posted from any
// thread runs on the thread of the QCoreApplication, delays on precise Qt
// timers (rounded up to whole milliseconds, so work never runs before it is
// due), the clock is the monotonic clock.
//
// Threads: async() and asyncAfter() from any thread; the application object
// must exist before the first call and outlive every queued job.

#include "platform/executor.h"

namespace rudodivo::ui {

class QtMainExecutor final : public MainExecutor {
public:
    void async(std::function<void()> work) override;
    void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) override;
    uint64_t nowNanoseconds() const override;
    bool isCurrent() const override;
};

}  // namespace rudodivo::ui
