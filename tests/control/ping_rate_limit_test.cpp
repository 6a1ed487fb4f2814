// The per-host ping rate: twenty a second with bursts of forty, on a wall
// clock that may be set back.

#include <gtest/gtest.h>

#include <chrono>

#include "control/ping_rate_limit.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using TimePoint = PingRateLimit::TimePoint;

const TimePoint start = TimePoint{} + 1'000'000h;

int admittedOf(PingRateLimit& limit, const char* host, TimePoint at, int tries)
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

}  // namespace
}  // namespace rudodivo
