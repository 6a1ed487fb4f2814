/*
 * Runs a callback once per period on its own thread, which sleeps to absolute deadlines. start()
 * makes a fresh Run and passes it, with the lasting Shared, to body(); that loops until stop()
 * sets the Run's flag, then reports its exit through the Run's condition variable. Both blocks are
 * held by shared pointer, so a thread that stop() had to detach still finds them alive.
 */
#include "audio/tick_thread.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "audio/tick_schedule.h"
#include "platform/monotonic_clock.h"
#include "platform/realtime_promotion.h"

namespace rudodivo {

namespace {

constexpr uint64_t nanosPerSecond = 1'000'000'000ull;
// After the thread has said it exited, only its last few instructions remain.
constexpr std::chrono::milliseconds joinAfterExitLimit{100};

void sleepUntil(uint64_t deadlineNanos)
{
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(deadlineNanos / nanosPerSecond);
    deadline.tv_nsec = static_cast<long>(deadlineNanos % nanosPerSecond);
    // The deadline is absolute, so a sleep interrupted by a signal resumes with the same value;
    // any other result ends the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace

double TickThread::clampedComputationShare(double share)
{
    return std::clamp(share, minComputationShare, maxComputationShare);
}

TickThread::TickThread(uint64_t periodNanos, double computationShare, std::function<void()> tick,
                       RealtimeChoice realtime)
    : shared_(std::make_shared<Shared>())
{
    // TickSchedule::advance divides by the period, so 0 must not reach it.
    shared_->periodNanos = std::max<uint64_t>(periodNanos, 1);
    shared_->computationShare = clampedComputationShare(computationShare);
    shared_->tick = std::move(tick);
    shared_->realtime = realtime;
}

TickThread::~TickThread()
{
    stop();
}

void TickThread::start()
{
    if (run_) {
        stop();
    }
    run_ = std::make_shared<Run>();
    thread_ = NamedThread(
        std::string(threadLabel), [shared = shared_, run = run_] { body(shared, run); }, ThreadQoS::userInteractive);
}

void TickThread::stop()
{
    if (!run_) {
        return;
    }
    run_->stopped.store(true, std::memory_order_release);
    bool exited = false;
    {
        std::unique_lock<std::mutex> lock(run_->exitMutex);
        // Testing hasExited under the mutex catches an exit that came before this wait, and a
        // spurious wake-up merely begins another one.
        while (!run_->hasExited) {
            if (run_->exitSignal.wait_for(lock, stopWaitLimit) == std::cv_status::timeout) {
                break;
            }
        }
        exited = run_->hasExited;
    }
    if (!exited || !thread_.joinFor(joinAfterExitLimit)) {
        thread_.detach();
    }
    thread_ = NamedThread();
    run_.reset();
}

bool TickThread::tickAlone(Shared& shared)
{
    // Acquire/release: the next tick, on whatever thread, sees all of this one.
    if (shared.ticking.exchange(true, std::memory_order_acquire)) {
        return false;
    }
    shared.tick();
    shared.ticking.store(false, std::memory_order_release);
    return true;
}

// Reads run_ without a lock, so it must not overlap start() or stop().
pid_t TickThread::osThreadID() const
{
    return run_ ? run_->osThreadID.load(std::memory_order_acquire) : 0;
}

void TickThread::body(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Run>& run)
{
    run->osThreadID.store(static_cast<pid_t>(syscall(SYS_gettid)), std::memory_order_release);
    promoteCurrentThreadToRealtime(RealtimeRequest::forPeriod(shared->periodNanos, shared->computationShare),
                                   threadLabel, shared->realtime);

    TickSchedule schedule(monotonicNanoseconds(), shared->periodNanos);
    // The flag is read only here, so a stop() that arrives during the sleep is still followed by
    // one more attempt at the tick.
    while (!run->stopped.load(std::memory_order_acquire)) {
        const uint64_t deadline = schedule.nextDeadline();
        sleepUntil(deadline);
        const uint64_t woke = monotonicNanoseconds();
        shared->longestWakeLateness.note(woke > deadline ? woke - deadline : 0);
        // With a period of 10 and a deadline of 100, waking at 125 returns (125 - 110) / 10 + 1 =
        // 2 and sets the next deadline to 135.
        uint64_t missed = schedule.advance(woke);
        if (!tickAlone(*shared)) {
            ++missed;
        }
        if (missed > 0) {
            shared->missedDeadlines.fetch_add(missed, std::memory_order_relaxed);
        }
    }

    std::lock_guard<std::mutex> lock(run->exitMutex);
    run->hasExited = true;
    run->exitSignal.notify_all();
}

}  // namespace rudodivo
