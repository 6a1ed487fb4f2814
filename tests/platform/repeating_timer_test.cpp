/*
 * Checks when a RepeatingTimer fires and when it must stay quiet. The fixture's tests use a
 * ManualExecutor whose clock moves only when told to, so tick times can be compared to the
 * nanosecond. The last two tests use a real SerialQueue, where cancel() has to cope with a handler
 * running on another thread, and they check order and counts instead of exact times.
 */
#include "platform/repeating_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/manual_executor.h"
#include "platform/monotonic_clock.h"
#include "platform/serial_queue.h"
#include "support/eventually.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

class RepeatingTimerTest : public ::testing::Test {
protected:
    // Starts the clock at startTime and not at zero, so a tick time wrongly counted from zero
    // would stand out.
    RepeatingTimerTest() { executor.clock().set(uint64_t{1'000'000'000}); }

    // The handler records the executor's time at each tick. It captures the fixture, which
    // outlives the timers because they are locals of the test bodies.
    std::unique_ptr<RepeatingTimer> makeTimer(std::chrono::nanoseconds interval)
    {
        return std::make_unique<RepeatingTimer>(executor, interval,
                                                [this] { fireTimes.push_back(executor.nowNanoseconds()); });
    }

    static constexpr uint64_t startTime = 1'000'000'000;
    ManualExecutor executor;
    std::vector<uint64_t> fireTimes;
};

TEST_F(RepeatingTimerTest, FiresExactlyAtEachIntervalAndNotBefore)
{
    auto timer = makeTimer(20ms);
    timer->start();
    executor.runUntilIdle();
    EXPECT_TRUE(fireTimes.empty());

    // One nanosecond short of the interval must give nothing; the single nanosecond after it gives
    // the tick.
    executor.advance(20ms - 1ns);
    EXPECT_TRUE(fireTimes.empty());
    executor.advance(1ns);
    EXPECT_EQ(fireTimes, (std::vector<uint64_t>{startTime + 20'000'000}));

    // One jump over three intervals still yields three ticks, each seeing its own due time and not
    // the end of the jump.
    executor.advance(60ms);
    EXPECT_EQ(fireTimes, (std::vector<uint64_t>{startTime + 20'000'000, startTime + 40'000'000, startTime + 60'000'000,
                                                startTime + 80'000'000}));
}

TEST_F(RepeatingTimerTest, CancelStopsFurtherTicks)
{
    auto timer = makeTimer(10ms);
    timer->start();
    executor.advance(25ms);
    // 25 ms covers the ticks at 10 and 20 ms; the one due at 30 must not come.
    ASSERT_EQ(fireTimes.size(), 2u);
    timer->cancel();
    EXPECT_FALSE(timer->isRunning());
    executor.advance(100ms);
    EXPECT_EQ(fireTimes.size(), 2u);
}

TEST_F(RepeatingTimerTest, CancelFromItsOwnHandler)
{
    int fired = 0;
    // Declared before it is filled, so that the handler can name the timer it belongs to. cancel()
    // runs inside the handler here, so waiting for that handler to end would hang.
    std::unique_ptr<RepeatingTimer> timer;
    timer = std::make_unique<RepeatingTimer>(executor, 10ms, [&] {
        if (++fired == 3) {
            timer->cancel();
        }
    });
    timer->start();
    executor.advance(100ms);
    // 100 ms has room for ten ticks, so stopping at three is the work of cancel().
    EXPECT_EQ(fired, 3);
}

TEST_F(RepeatingTimerTest, DestroyingTheTimerStopsQueuedTicks)
{
    auto timer = makeTimer(10ms);
    timer->start();
    timer.reset();
    EXPECT_EQ(executor.pendingCount(), 1u);  // the queued tick outlives the timer
    executor.advance(50ms);
    EXPECT_TRUE(fireTimes.empty());
}

TEST_F(RepeatingTimerTest, RestartCountsFromTheRestart)
{
    auto timer = makeTimer(10ms);
    timer->start();
    executor.advance(15ms);
    // The tick pending for +20 ms from the first start must not fire; the new grid runs from +15
    // and gives +25, +35 and +45.
    timer->start();  // at +15 ms
    executor.advance(30ms);
    EXPECT_EQ(fireTimes, (std::vector<uint64_t>{startTime + 10'000'000, startTime + 25'000'000, startTime + 35'000'000,
                                                startTime + 45'000'000}));
}

TEST_F(RepeatingTimerTest, LateExecutorSkipsMissedTicksAndStaysOnTheGrid)
{
    auto timer = makeTimer(10ms);
    timer->start();
    executor.clock().advance(35ms);  // time passes without the executor running
    executor.runUntilIdle();
    // The ticks due at +10, +20 and +30 collapse into a single late one at +35. The next comes at
    // +40, on the original grid, not at +45, an interval after the late one.
    EXPECT_EQ(fireTimes, (std::vector<uint64_t>{startTime + 35'000'000}));
    executor.advance(5ms - 1ns);
    EXPECT_EQ(fireTimes.size(), 1u);
    executor.advance(1ns);
    EXPECT_EQ(fireTimes.back(), startTime + 40'000'000);
}

// On a real queue, cancel() returns only after a running handler has ended.
TEST(RepeatingTimerOnQueue, CancelWaitsForARunningHandler)
{
    SerialQueue queue("rudodivo.test.timer");
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<int> ticks{0};
    RepeatingTimer timer(queue, 1ms, [&] {
        ++ticks;
        started = true;
        // Keeps the handler busy for 20 ms, so cancel() is very likely to arrive while it runs;
        // `finished` then tells whether cancel() waited.
        const uint64_t until = monotonicNanoseconds() + 20'000'000;
        while (monotonicNanoseconds() < until) {
        }
        finished = true;
    });
    timer.start();
    while (!started) {
        std::this_thread::yield();
    }
    timer.cancel();
    EXPECT_TRUE(finished);
    // Taken after cancel() has returned; a tick that slipped through would raise the count while
    // the queue drains.
    const int ticksAtCancel = ticks;
    queue.sync([] {});
    queue.asyncAfter(5ms, [] {});
    queue.stop(10s);
    EXPECT_EQ(ticks, ticksAtCancel);
}

TEST(RepeatingTimerOnQueue, KeepsTickingOnARealQueue)
{
    SerialQueue queue("rudodivo.test.timer");
    std::atomic<int> ticks{0};
    RepeatingTimer timer(queue, 1ms, [&] { ++ticks; });
    timer.start();
    // Only a minimum count is awaited, since the real tick times depend on the scheduler.
    const bool fiveTicks = testing::eventually([&] { return ticks >= 5; });
    timer.cancel();
    EXPECT_TRUE(fiveTicks);
}

}  // namespace
}  // namespace rudodivo
