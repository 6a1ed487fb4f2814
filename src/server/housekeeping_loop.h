#pragma once

// The housekeeping thread as mechanism only: it calls `pass` with the pass
// number (1, 2, ...) once per period until stop(). What a pass does is its
// owner's (the media server's, after HousekeepingSchedule).
//
// The pause between passes is a wait on a condition variable until a
// deadline of the monotonic clock, so stop() ends it at once instead of
// after the rest of the period.
//
// Threads: start(), stop() and the destructor on the owner's thread; `pass`
// runs on the housekeeping thread with no lock of this object held. The
// thread keeps its own share of the flags and of `pass`, so a thread that
// stop() gave up on finishes without touching the object.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/named_thread.h"

namespace rudodivo {

class HousekeepingLoop {
public:
    using Pass = std::function<void(uint64_t pass)>;

    HousekeepingLoop() = default;
    ~HousekeepingLoop() { stop(defaultStopWait); }
    HousekeepingLoop(const HousekeepingLoop&) = delete;
    HousekeepingLoop& operator=(const HousekeepingLoop&) = delete;

    // The wait stop() gives a pass that is still running.
    static constexpr std::chrono::seconds defaultStopWait{2};

    // Starts the thread `label`; the first pass comes one period later.
    // Once per object.
    void start(std::string label, ThreadQoS qos, std::chrono::nanoseconds period, Pass pass);

    // Asks the loop to stop and waits up to `stopWait` for it (a pass that
    // is running finishes first); past that it gives up and the thread
    // finishes on its own. True when the thread has finished. Harmless
    // when never started or already stopped.
    bool stop(std::chrono::nanoseconds stopWait = defaultStopWait);

private:
    struct Flags {
        std::mutex mutex;
        std::condition_variable wake;
        bool stopped = false;   // (mutex)
        bool finished = false;  // (mutex)
    };

    static void run(Flags& flags, std::chrono::nanoseconds period, const Pass& pass);

    std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
    NamedThread thread_;
};

}  // namespace rudodivo
