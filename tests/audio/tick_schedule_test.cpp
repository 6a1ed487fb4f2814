#include "audio/tick_schedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace rudodivo {
namespace {

constexpr uint64_t millisecond = 1'000'000;
constexpr uint64_t tickPeriod = 20 * millisecond;

// Drives a schedule the way the tick thread does: sleep to the deadline (the
// wake-up comes `wakeLatency` late), advance, then run a tick that lasts as
// long as `durations` says. Returns the start time of each tick.
struct Driven {
    std::vector<uint64_t> tickStarts;
    uint64_t missed = 0;
};

Driven drive(const std::vector<uint64_t>& durations, uint64_t wakeLatency = 0)
{
    Driven driven;
    uint64_t now = 0;
    TickSchedule schedule(now, tickPeriod);
    for (const uint64_t duration : durations) {
        now = std::max(now, schedule.nextDeadline()) + wakeLatency;
        driven.missed += schedule.advance(now);
        driven.tickStarts.push_back(now);
        now += duration;
    }
    return driven;
}

TEST(TickScheduleTest, OnTimeTicksFollowThePeriodWithoutDrift)
{
    const Driven driven = drive(std::vector<uint64_t>(100, 7 * millisecond), 50'000);
    EXPECT_EQ(driven.missed, 0u);
    // Absolute deadlines: the wake-up latency never accumulates.
    EXPECT_EQ(driven.tickStarts.front(), tickPeriod + 50'000);
    EXPECT_EQ(driven.tickStarts.back(), 100 * tickPeriod + 50'000);
}

struct OverrunCase {
    uint64_t longTick;
    uint64_t missed;
};

void PrintTo(const OverrunCase& c, std::ostream* os)
{
    *os << "long tick " << c.longTick / millisecond << " ms";
}

class TickScheduleOverrunTest : public ::testing::TestWithParam<OverrunCase> {};

TEST_P(TickScheduleOverrunTest, ALongTickIsFollowedByOneLateTickThenTheRestartedPeriod)
{
    const OverrunCase c = GetParam();
    // Ticks at 20, 40, then the long one at 60.
    std::vector<uint64_t> durations{millisecond, millisecond, c.longTick, millisecond, millisecond, millisecond};
    const Driven driven = drive(durations);
    EXPECT_EQ(driven.missed, c.missed);
    const uint64_t longEnd = 60 * millisecond + c.longTick;
    EXPECT_EQ(driven.tickStarts[3], longEnd);                   // at once after the long tick
    EXPECT_EQ(driven.tickStarts[4], longEnd + tickPeriod);      // then one period later
    EXPECT_EQ(driven.tickStarts[5], longEnd + 2 * tickPeriod);  // no catch-up burst
}

INSTANTIATE_TEST_SUITE_P(LongTicks, TickScheduleOverrunTest,
                         ::testing::Values(OverrunCase{45 * millisecond, 1}, OverrunCase{65 * millisecond, 2},
                                           OverrunCase{40 * millisecond, 1}, OverrunCase{1000 * millisecond, 49}));

TEST(TickScheduleTest, ATickShorterThanTwoPeriodsCatchesUpWithoutMissing)
{
    // The tick at 60 ends at 90, past the deadline of 80 but before 100: the
    // late tick runs at once, nothing is counted and 100 stays the next.
    std::vector<uint64_t> durations{millisecond, millisecond, 30 * millisecond, millisecond, millisecond};
    const Driven driven = drive(durations);
    EXPECT_EQ(driven.missed, 0u);
    EXPECT_EQ(driven.tickStarts[3], 90 * millisecond);
    EXPECT_EQ(driven.tickStarts[4], 100 * millisecond);
}

}  // namespace
}  // namespace rudodivo
