// The per-host ping rate: twenty a second with bursts of forty, on a wall
// clock that may be set back.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "control/ping_rate_limit.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using TimePoint = PingRateLimit::TimePoint;

const TimePoint start = TimePoint{} + 1'000'000h;

int admittedOf(PingRateLimit& limit, const std::string& host, TimePoint at, int tries)
{
    int admitted = 0;
    for (int i = 0; i < tries; ++i)
        admitted += limit.admits(host, at) ? 1 : 0;
    return admitted;
}

TEST(PingRateLimit, AHostGetsItsBurstThenTwentyASecondAndOthersTheirOwn)
{
    PingRateLimit limit;
    EXPECT_EQ(admittedOf(limit, "10.0.0.1", start, 100), 40);
    EXPECT_EQ(admittedOf(limit, "10.0.0.2", start, 100), 40);
    EXPECT_EQ(admittedOf(limit, "10.0.0.1", start + 500ms, 100), 10);
    EXPECT_EQ(admittedOf(limit, "10.0.0.1", start + 500ms + 999us, 100), 0) << "a part of a millisecond adds nothing";
    EXPECT_EQ(admittedOf(limit, "10.0.0.1", start + 501ms, 100), 0) << "0.02 of a ping";
    EXPECT_EQ(admittedOf(limit, "10.0.0.1", start + 550ms, 100), 1);
}

TEST(PingRateLimit, AClockSetBackRefillsFromWhereItNowIs)
{
    struct Step {
        std::chrono::milliseconds back;
        std::chrono::milliseconds thenForward;
        int admitted;
    };
    for (const Step& step : {Step{1h, 1s, 20}, Step{1h, 0ms, 0}, Step{5s, 500ms, 10}, Step{5s, 3s, 40}}) {
        PingRateLimit limit;
        ASSERT_EQ(admittedOf(limit, "10.0.0.1", start, 100), 40);
        const TimePoint setBack = start - step.back;
        EXPECT_EQ(admittedOf(limit, "10.0.0.1", setBack, 100), 0) << "the step itself adds nothing";
        EXPECT_EQ(admittedOf(limit, "10.0.0.1", setBack + step.thenForward, 100), step.admitted)
            << step.back.count() << " ms back, then " << step.thenForward.count() << " ms";
    }
}

// The `i`th of a flood's hosts, each from an address of its own.
std::string freshHost(int i)
{
    return "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
}

TEST(PingRateLimit, AFloodOfFreshHostsNeverGrowsTheTablePastItsCapNorFreesAHostHeldAtItsRate)
{
    struct Case {
        int tries;                       // the watched host's pings at the start
        std::chrono::milliseconds then;  // until a flood of hosts pinging once each
        int freshHosts;
        int admittedAfter;  // of the watched host's next 100 pings
        std::size_t hosts;  // kept after the flood
    };
    const Case cases[] = {
        // Held at its rate, or with part of its burst spent: the flood's
        // hosts, each a ping short of full, are forgotten first.
        {100, 0ms, 5000, 0, 1024},
        {100, 500ms, 5000, 10, 1024},
        {20, 0ms, 5000, 20, 1024},
        {39, 0ms, 5000, 1, 1024},
        // Full again: forgotten or not, it has its whole burst.
        {100, 2s, 5000, 40, 1024},
        // Below the cap every host stays.
        {100, 0ms, 1000, 0, 1001},
        {100, 0ms, 1023, 0, 1024},
    };
    for (const Case& c : cases) {
        PingRateLimit limit;
        admittedOf(limit, "192.0.2.7", start, c.tries);
        int floodAdmitted = 0;
        for (int i = 0; i < c.freshHosts; ++i)
            floodAdmitted += admittedOf(limit, freshHost(i), start + c.then, 1);
        EXPECT_EQ(floodAdmitted, c.freshHosts) << "a new host always gets in";
        EXPECT_EQ(limit.hostCount(), c.hosts) << c.tries << " tries, " << c.freshHosts << " fresh hosts";
        EXPECT_EQ(admittedOf(limit, "192.0.2.7", start + c.then, 100), c.admittedAfter)
            << c.tries << " tries, then " << c.then.count() << " ms, " << c.freshHosts << " fresh hosts";
    }
}

TEST(PingRateLimit, AmongHostsAllHeldANewcomerTakesThePlaceOfTheOneClosestToFull)
{
    PingRateLimit limit;
    for (int i = 0; i < 1023; ++i)
        ASSERT_EQ(admittedOf(limit, freshHost(i), start, 41), 40);
    ASSERT_EQ(admittedOf(limit, "192.0.2.7", start, 39), 39);

    EXPECT_EQ(admittedOf(limit, "198.51.100.1", start, 100), 40);
    EXPECT_EQ(limit.hostCount(), 1024u);
    EXPECT_EQ(admittedOf(limit, freshHost(0), start, 1), 0);
    EXPECT_EQ(admittedOf(limit, freshHost(1022), start, 1), 0);
    EXPECT_EQ(admittedOf(limit, "198.51.100.1", start, 1), 0);
    EXPECT_EQ(admittedOf(limit, "192.0.2.7", start, 100), 40) << "forgotten: its burst again";
    EXPECT_EQ(limit.hostCount(), 1024u);
}

}  // namespace
}  // namespace rudodivo
