#pragma once

// The real-time thread that wakes once per period and runs the engine's tick.
//
// Wake-ups are absolute deadlines on the monotonic clock, so the period does
// not drift with the tick's own running time. A thread that falls one or more
// whole periods behind counts them in missedDeadlines(), runs one late tick at
// once and is re-anchored to it: lost ticks are never run in a burst.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/named_thread.h"
#include "platform/realtime_promotion.h"
#include "platform/window_maximum.h"

namespace rudodivo {

class TickThread final {
public:
    static constexpr std::string_view threadLabel = "rudodivo.mix.tick";
    // The share of each period the thread asks to compute is kept between
    // these bounds.
    static constexpr double minComputationShare = 0.05;
    static constexpr double maxComputationShare = 0.9;
    // stop() gives up on one wait for the thread's exit after this long.
    static constexpr std::chrono::seconds stopWaitLimit{1};

    // No thread yet. A period of 0 is taken as 1 ns.
    // `realtime` is the deployment's choice (KORVEL_TICK_RT).
    TickThread(uint64_t periodNanos, double computationShare, std::function<void()> tick,
               RealtimeChoice realtime = RealtimeChoice::promote);
    // Stops the thread (see stop()).
    ~TickThread();

    TickThread(const TickThread&) = delete;
    TickThread& operator=(const TickThread&) = delete;

    // Starts a thread named "rudodivo.mix.tick"; its first tick runs one
    // period later. A thread that is still running is stopped first. When that
    // stop gave up while the old thread was still inside its tick (see stop()),
    // the new thread skips its periods until that tick has returned, counting
    // them in missedDeadlines(): the tick never runs on two threads at once,
    // and the new thread never blocks.
    void start();

    // Asks the thread to leave at its next period boundary and waits for it,
    // each wait ending at most stopWaitLimit after it began; returns with
    // the thread possibly still finishing its last tick. Returns at once when
    // no thread runs.
    void stop();

    // Whole periods the thread fell behind, over all runs. Any thread may read.
    uint64_t missedDeadlines() const { return shared_->missedDeadlines.load(std::memory_order_relaxed); }

    // How late the thread woke past its deadline at most, in nanoseconds,
    // since the last call (which starts the next window); 0 before a wake-up.
    // A real-time thread wakes late when the machine does not run it: other
    // real-time work, the hypervisor, or a tick that ran into the next period.
    uint64_t takeLongestWakeLatenessNanos() { return shared_->longestWakeLateness.take(); }

    uint64_t periodNanos() const { return shared_->periodNanos; }
    double computationShare() const { return shared_->computationShare; }

    // The kernel thread id of the running thread once it has begun (for
    // diagnostics: chrt, /proc); 0 when no thread runs.
    pid_t osThreadID() const;

    static double clampedComputationShare(double share);

private:
    // What one run of the thread reads: its own stop and exit flags, so a
    // thread that outlives stop() never picks up a later start().
    struct Run {
        std::atomic<bool> stopped{false};
        std::mutex exitMutex;
        std::condition_variable exitSignal;
        bool hasExited = false;
        std::atomic<pid_t> osThreadID{0};
    };
    // Shared with every running thread, so the thread may outlive the object.
    struct Shared {
        uint64_t periodNanos = 0;
        double computationShare = 0;
        RealtimeChoice realtime = RealtimeChoice::promote;
        std::function<void()> tick;
        std::atomic<uint64_t> missedDeadlines{0};
        WindowMaximum longestWakeLateness;
        // Held by whichever thread is inside tick(); a thread that finds it
        // taken skips that period.
        std::atomic<bool> ticking{false};
    };

    // Runs one tick unless another thread is still inside one. False: skipped.
    static bool tickAlone(Shared& shared);

    static void body(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Run>& run);

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Run> run_;
    NamedThread thread_;
};

}  // namespace rudodivo
