// Runs real threads on the real clock: the bounds are generous, and the exact
// counts are only demanded where the thread got real-time scheduling.

#include "audio/tick_thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "platform/monotonic_clock.h"
#include "platform/realtime_promotion.h"
#include "support/eventually.h"
#include "support/run_command.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t threadMillisecond = 1'000'000;
constexpr uint64_t threadTickPeriod = 20 * threadMillisecond;

// Start times of the ticks, recorded without allocating on the tick thread.
class TickLog {
public:
    // At the 20 ms period this lasts about 20 seconds (1024 * 20 ms). Later ticks are dropped and
    // count() stays at 1024, so a test must not wait for more.
    static constexpr size_t capacity = 1024;

    // Calls must not overlap: the index is read relaxed because no other thread may be changing
    // it. The release store follows the write of the slot and pairs with the acquire load in
    // count(), so whoever sees a count of n can read slots 0 to n - 1.
    void record()
    {
        const size_t index = count_.load(std::memory_order_relaxed);
        if (index < capacity) {
            starts_[index] = monotonicNanoseconds();
            count_.store(index + 1, std::memory_order_release);
        }
    }
    size_t count() const { return count_.load(std::memory_order_acquire); }
    // Valid for index < count().
    uint64_t start(size_t index) const { return starts_[index]; }

    bool waitForCount(size_t wanted, std::chrono::milliseconds limit) const
    {
        // At least, not exactly: several ticks may be recorded between two looks at the count.
        return testing::eventually([&] { return count() >= wanted; }, limit);
    }

private:
    std::array<uint64_t, capacity> starts_{};
    std::atomic<size_t> count_{0};
};

// Tries it on a thread of its own, since pid 0 means the calling thread and the test's own thread
// must keep its policy. The join comes before the read, so a plain bool is enough.
bool systemGrantsSchedFifo()
{
    bool granted = false;
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = 1;
        granted = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return granted;
}

bool runsRealtime(pid_t tid)
{
    // Linux reports the reset-on-fork flag within the policy, so it is masked out before the
    // comparison. A failed call gives -1, which does not match either: a thread that is gone
    // counts as not real-time.
    return (sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO;
}

// The identifier is 0 until the thread is up. The wait is bounded, so the result can still be 0
// and a caller that depends on it has to check.
pid_t waitForThreadID(const TickThread& thread)
{
    testing::eventually([&] { return thread.osThreadID() != 0; }, std::chrono::seconds(1));
    return thread.osThreadID();
}

struct ShareCase {
    double given;
    double used;
};

void PrintTo(const ShareCase& c, std::ostream* os)
{
    *os << "given " << c.given;
}

class TickThreadShareTest : public ::testing::TestWithParam<ShareCase> {};

TEST_P(TickThreadShareTest, ComputationShareIsClamped)
{
    // Never started: the share is already settled when the constructor returns.
    const TickThread thread(threadTickPeriod, GetParam().given, [] {});
    EXPECT_DOUBLE_EQ(thread.computationShare(), GetParam().used);
}

INSTANTIATE_TEST_SUITE_P(Shares, TickThreadShareTest,
                         ::testing::Values(ShareCase{0.01, 0.05}, ShareCase{1.5, 0.9}, ShareCase{0.5, 0.5},
                                           ShareCase{0.05, 0.05}, ShareCase{0.9, 0.9}));

TEST(RealtimeRequestTest, EngineTickAsksForHalfThePeriod)
{
    const RealtimeRequest request = RealtimeRequest::forPeriod(threadTickPeriod, 0.5);
    EXPECT_EQ(request, (RealtimeRequest{20 * threadMillisecond, 10 * threadMillisecond, 10 * threadMillisecond}));
    // The computation time follows the share: 20 ms * 0.25 is 5 ms.
    EXPECT_EQ(RealtimeRequest::forPeriod(threadTickPeriod, 0.25).computationNanos, 5 * threadMillisecond);
    // Half of 3 ns is not a whole number; the constraint is rounded down to 1.
    EXPECT_EQ(RealtimeRequest::forPeriod(3, 0.5).constraintNanos, 1u);
}

TEST(RealtimeRequestTest, OnlyTheExactWordOffSwitchesItOff)
{
    EXPECT_TRUE(realtimeSwitchedOff("off"));
    for (const char* value : {"OFF", "Off", "0", "", "off ", "false", "no"}) {
        EXPECT_FALSE(realtimeSwitchedOff(value)) << '"' << value << '"';
    }
    // getenv gives a null pointer for an unset variable, which must leave real-time scheduling on.
    EXPECT_FALSE(realtimeSwitchedOff(nullptr));
}

TEST(TickThreadTest, StopOfANeverStartedThreadReturnsAtOnce)
{
    const uint64_t before = monotonicNanoseconds();
    {
        TickThread thread(threadTickPeriod, 0.5, [] {});
        thread.stop();
        thread.stop();
        EXPECT_EQ(thread.osThreadID(), 0);
    }
    // Read after the inner scope, so the bound covers the destructor as well as both stops.
    EXPECT_LT(monotonicNanoseconds() - before, 50 * threadMillisecond);
}

TEST(TickThreadTest, RunsAboutFiftyTicksPerSecondOnAbsoluteDeadlines)
{
    TickLog log;
    TickThread thread(threadTickPeriod, 0.5, [&] { log.record(); });
    const uint64_t started = monotonicNanoseconds();
    thread.start();
    std::this_thread::sleep_for(2s);
    // Fixed from the start time, not from when the sleep returned, so ticks that run while the
    // test thread oversleeps or stops the thread are left out of the count.
    const uint64_t window = started + 2000 * threadMillisecond;
    thread.stop();

    size_t inWindow = 0;
    for (size_t i = 0; i < log.count(); ++i) {
        inWindow += log.start(i) < window ? 1 : 0;
    }
    // Every period in the window either ran a tick or was counted as missed
    // (a loaded or sanitized machine may not wake the thread in time).
    EXPECT_GE(inWindow + thread.missedDeadlines(), 90u);
    // The first deadline lies 20 ms after the start, so two seconds hold no more than 100 of them.
    EXPECT_LE(inWindow, 100u);
    // The checks below index the first and the last tick, and count() - 1 would wrap round on an
    // empty log.
    ASSERT_GE(log.count(), 2u);
    // The first tick comes one period after the start; the last one lies on
    // the grid laid from the first (sleeping to absolute deadlines, the
    // ticks' own running time does not accumulate).
    EXPECT_GE(log.start(0) - started, threadTickPeriod - threadMillisecond);
    // A missed deadline restarts the period from the late tick and so shifts the grid; the
    // distance from the first tick says something only when none was missed.
    if (thread.missedDeadlines() == 0) {
        const uint64_t last = log.count() - 1;
        // Signed, because the last tick can lie before its place on the grid: if the first woke 3
        // ms late and the last on time, the result is -3 ms.
        const int64_t offGrid =
            static_cast<int64_t>(log.start(last) - log.start(0)) - static_cast<int64_t>(last * threadTickPeriod);
        EXPECT_LT(std::abs(offGrid), static_cast<int64_t>(10 * threadMillisecond));
    }
}

TEST(TickThreadTest, StopTakesEffectAtTheNextBoundary)
{
    TickLog log;
    TickThread thread(threadTickPeriod, 0.5, [&] { log.record(); });
    thread.start();
    ASSERT_TRUE(log.waitForCount(3, 2s));
    const uint64_t before = monotonicNanoseconds();
    thread.stop();
    // The thread may have to sleep out the rest of a 20 ms period first; the remainder is
    // allowance for a loaded machine.
    EXPECT_LT(monotonicNanoseconds() - before, 200 * threadMillisecond);
    // Taken once stop() has returned; the sleep that follows spans five periods, in which a thread
    // still ticking would show.
    const size_t afterStop = log.count();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log.count(), afterStop);
    EXPECT_EQ(thread.osThreadID(), 0);
}

struct LongTickCase {
    std::chrono::milliseconds duration;
    uint64_t missed;
};

void PrintTo(const LongTickCase& c, std::ostream* os)
{
    *os << "long tick " << c.duration.count() << " ms";
}

class TickThreadLongTickTest : public ::testing::TestWithParam<LongTickCase> {};

TEST_P(TickThreadLongTickTest, CountsMissedDeadlinesAndSkipsThem)
{
    const LongTickCase c = GetParam();
    // Counted from 0, so this is the fourth tick; the ones before it let the thread settle.
    constexpr size_t longTick = 3;
    TickLog log;
    std::atomic<uint64_t> missedBeforeLong{0};
    std::atomic<uint64_t> missedByLong{0};
    std::atomic<uint64_t> longEnd{0};
    std::atomic<uint64_t> latenessAfterLong{0};
    // The tick needs the thread object, which is itself built from the tick. The pointer is filled
    // in before start(), so the running tick finds it set.
    TickThread* self = nullptr;
    TickThread thread(threadTickPeriod, 0.5, [&] {
        // Read before record() raises the count, so it is the index of this very tick.
        const size_t index = log.count();
        log.record();
        if (index == longTick) {
            // Deadlines missed during the first ticks are subtracted later, so only those from
            // here on are charged to the long tick.
            missedBeforeLong.store(self->missedDeadlines());
            // A window of its own for the wake-up after the long tick.
            self->takeLongestWakeLatenessNanos();
            std::this_thread::sleep_for(c.duration);
            longEnd.store(monotonicNanoseconds());
        }
        // The deadlines the long tick ran over are counted once the late
        // tick after it has run; taken here, at the next one, ticks that a
        // loaded machine delays later on do not count as the long tick's.
        if (index == longTick + 2) {
            missedByLong.store(self->missedDeadlines());
            latenessAfterLong.store(self->takeLongestWakeLatenessNanos());
        }
    });
    self = &thread;
    thread.start();
    const pid_t tid = waitForThreadID(thread);
    // Eleven ticks, indexes 0 to 10: the checks below read up to longTick + 7, and by then the
    // tick at longTick + 2 has stored its figures.
    ASSERT_TRUE(log.waitForCount(longTick + 8, 3s));
    // Asked before stop(), while the thread still exists to be asked about.
    const bool realtime = runsRealtime(tid);
    thread.stop();

    const uint64_t added = missedByLong.load() - missedBeforeLong.load();
    if (realtime) {
        EXPECT_EQ(added, c.missed);
    } else {
        // At normal priority the thread can also wake late by itself and miss further deadlines,
        // so only the lower bound holds.
        EXPECT_GE(added, c.missed);
    }
    // The late tick runs at once, the next one a period after it, and there
    // is no burst of catch-up ticks.
    const uint64_t late = log.start(longTick + 1);
    EXPECT_LT(late - longEnd.load(), 10 * threadMillisecond);
    const uint64_t next = log.start(longTick + 2) - late;
    EXPECT_GT(next, 12 * threadMillisecond);
    EXPECT_LT(next, 35 * threadMillisecond);
    // Six periods, nominally 120 ms, lie between these two ticks. Making up for the skipped
    // deadlines in a burst would shorten the distance; 75 ms leaves room for jitter.
    EXPECT_GT(log.start(longTick + 7) - late, 5 * 15 * threadMillisecond);
    // The next deadline came one period after the long tick's own, so the
    // thread woke at least the rest of the long tick past it.
    EXPECT_GE(latenessAfterLong.load(),
              static_cast<uint64_t>(c.duration.count()) * threadMillisecond - threadTickPeriod)
        << "the late wake-up is not in the window";
}

// A 45 ms tick runs over the deadlines 20 and 40 ms after its start. The late tick serves one of
// them, which leaves one missed; 65 ms also runs over the deadline at 60 and leaves two.
INSTANTIATE_TEST_SUITE_P(LongTicks, TickThreadLongTickTest,
                         ::testing::Values(LongTickCase{45ms, 1}, LongTickCase{65ms, 2}));

TEST(TickThreadTest, StopGivesUpWaitingAfterOneSecond)
{
    std::atomic<bool> inTick{false};
    std::atomic<bool> release{false};
    // Held by pointer so that the test can destroy the object while its tick is still running.
    auto blocker = std::make_unique<TickThread>(threadTickPeriod, 0.5, [&] {
        inTick.store(true);
        while (!release.load()) {
            std::this_thread::sleep_for(5ms);
        }
        inTick.store(false);
    });
    blocker->start();
    // The stop has to meet a tick in progress; between ticks it would return early and the lower
    // bound would fail.
    while (!inTick.load()) {
        std::this_thread::sleep_for(1ms);
    }
    const uint64_t before = monotonicNanoseconds();
    blocker->stop();
    const uint64_t waited = monotonicNanoseconds() - before;
    EXPECT_GE(waited, 950 * threadMillisecond);
    EXPECT_LT(waited, 1800 * threadMillisecond);
    // The object may go while its thread still finishes the tick.
    blocker.reset();
    // Set only after the object is gone, which shows that the destructor did not wait for the tick
    // to end.
    release.store(true);
    // The tick refers to `inTick` and `release` on this stack frame, so the test must not return
    // before the tick's last store.
    while (inTick.load()) {
        std::this_thread::sleep_for(1ms);
    }
}

TEST(TickThreadTest, RestartsAndNeverRunsTheTickOnTwoThreads)
{
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    TickLog log;
    TickThread thread(5 * threadMillisecond, 0.5, [&] {
        // fetch_add returns the value before the addition: anything but 0 means another thread is
        // inside the tick.
        if (running.fetch_add(1) != 0) {
            overlaps.fetch_add(1);
        }
        log.record();
        // Stretches the tick, so that two threads ticking side by side would be likely to meet.
        std::this_thread::sleep_for(1ms);
        running.fetch_sub(1);
    });
    thread.start();
    ASSERT_TRUE(log.waitForCount(3, 2s));
    // Taken before the second start(), after which the object reports the new thread.
    const pid_t first = waitForThreadID(thread);
    thread.start();  // replaces the running thread
    ASSERT_TRUE(log.waitForCount(10, 2s));
    const pid_t second = waitForThreadID(thread);
    thread.stop();
    EXPECT_NE(first, second);
    EXPECT_EQ(overlaps.load(), 0);

    // The log runs on across restarts, so three more than before proves that the restarted thread
    // ticks.
    const size_t before = log.count();
    thread.start();
    EXPECT_TRUE(log.waitForCount(before + 3, 2s));
    thread.stop();
}

TEST(TickThreadTest, ARestartAfterAGivenUpStopHoldsOffUntilTheOldTickReturns)
{
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> ticks{0};
    std::atomic<bool> inFirstTick{false};
    std::atomic<bool> releaseFirstTick{false};
    TickThread thread(5 * threadMillisecond, 0.5, [&] {
        if (running.fetch_add(1) != 0) {
            overlaps.fetch_add(1);
        }
        // Counts the ticks of both threads together, so just the very first one blocks and the new
        // thread's ticks run through.
        if (ticks.fetch_add(1) == 0) {
            inFirstTick.store(true);
            while (!releaseFirstTick.load()) {
                std::this_thread::sleep_for(1ms);
            }
        }
        running.fetch_sub(1);
    });
    thread.start();
    while (!inFirstTick.load()) {
        std::this_thread::sleep_for(1ms);
    }
    thread.stop();  // gives up after a second: the first tick is still running
    const uint64_t missedBefore = thread.missedDeadlines();
    thread.start();
    // The new thread's periods pass without a tick while the old one runs.
    for (int attempt = 0; attempt < 2000 && thread.missedDeadlines() == missedBefore; ++attempt) {
        std::this_thread::sleep_for(1ms);
    }
    // The new thread is alive and counts the periods it has to let pass, yet the tick count below
    // is still 1: it did not enter the tick beside the old thread.
    EXPECT_GT(thread.missedDeadlines(), missedBefore);
    EXPECT_EQ(ticks.load(), 1);
    releaseFirstTick.store(true);
    // Then it ticks on its own.
    for (int attempt = 0; attempt < 2000 && ticks.load() < 4; ++attempt) {
        std::this_thread::sleep_for(1ms);
    }
    thread.stop();
    // The blocked first tick and at least three from the new thread.
    EXPECT_GE(ticks.load(), 4);
    EXPECT_EQ(overlaps.load(), 0);
}

struct PolicyCase {
    const char* environment;  // KORVEL_TICK_RT, nullptr when unset
    bool realtime;
};

void PrintTo(const PolicyCase& c, std::ostream* os)
{
    *os << "KORVEL_TICK_RT " << (c.environment != nullptr ? c.environment : "unset");
}

class TickThreadPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(TickThreadPolicyTest, ChrtShowsThePolicy)
{
    // Asked for the switched-off case too; where promotion is refused, normal priority would prove
    // nothing about the switch.
    if (!systemGrantsSchedFifo()) {
        GTEST_SKIP() << "this system refuses SCHED_FIFO to the test (no CAP_SYS_NICE and no RLIMIT_RTPRIO)";
    }
    const PolicyCase c = GetParam();
    // The value goes through the same function as a real setting but is passed in directly, so the
    // process environment stays untouched.
    const RealtimeChoice choice =
        realtimeSwitchedOff(c.environment) ? RealtimeChoice::switchedOff : RealtimeChoice::promote;
    TickThread thread(
        threadTickPeriod, 0.5, [] {}, choice);
    thread.start();
    const pid_t tid = waitForThreadID(thread);
    // To the scheduler calls 0 means the caller, so chrt would report on itself instead of the
    // tick thread.
    ASSERT_NE(tid, 0);
    std::this_thread::sleep_for(30ms);  // past the promotion
    // Run while the thread is alive. Standard error is folded in, so the skip message below can
    // show why chrt failed.
    const std::string chrt = testing::runCommand("chrt -p " + std::to_string(tid) + " 2>&1").out;
    thread.stop();
    if (chrt.find("policy") == std::string::npos) {
        GTEST_SKIP() << "chrt is not available: " << chrt;
    }
    if (c.realtime) {
        EXPECT_NE(chrt.find("SCHED_FIFO"), std::string::npos) << chrt;
        EXPECT_NE(chrt.find("priority: " + std::to_string(tickRealtimePriority)), std::string::npos) << chrt;
    } else {
        EXPECT_NE(chrt.find("SCHED_OTHER"), std::string::npos) << chrt;
    }
}

INSTANTIATE_TEST_SUITE_P(Environment, TickThreadPolicyTest,
                         ::testing::Values(PolicyCase{nullptr, true}, PolicyCase{"off", false}, PolicyCase{"OFF", true},
                                           PolicyCase{"0", true}));

TEST(TickThreadTest, SwitchedOffSaysSoOnce)
{
    std::mutex mutex;
    std::vector<std::string> lines;
    setLogSinkForTesting([&](const LogRecord& record) {
        // Log lines can come from the tick thread as well as from the test's own.
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(record.message);
    });
    {
        TickLog log;
        TickThread thread(
            threadTickPeriod, 0.5, [&] { log.record(); }, RealtimeChoice::switchedOff);
        thread.start();
        // Several ticks, so a message repeated on each of them would show up as extra lines.
        ASSERT_TRUE(log.waitForCount(3, 2s));
        thread.stop();
    }
    setLogSinkForTesting(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("rudodivo.mix.tick runs at normal priority"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace rudodivo
