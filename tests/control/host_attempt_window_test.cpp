#include "control/host_attempt_window.h"

#include <gtest/gtest.h>

#include <string>

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using TimePoint = HostAttemptWindow::TimePoint;

// 2026-12-14 12:00:00 UTC.
const TimePoint windowNoon = TimePoint(1'797'249'600s);

TEST(HostAttemptWindowTest, TenAttemptsWithinTenSecondsThenRefusalsUntilTheOldestLeaves)
{
    HostAttemptWindow window;
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(window.exceeded("10.0.0.1", windowNoon + i * 100ms)) << i;
    }
    EXPECT_TRUE(window.exceeded("10.0.0.1", windowNoon + 1s));
    EXPECT_FALSE(window.exceeded("10.0.0.2", windowNoon + 1s));  // another host
    // Refusals are not recorded: the oldest attempt (at windowNoon) leaves the
    // window at windowNoon + 10 s exactly, and one attempt fits again.
    EXPECT_TRUE(window.exceeded("10.0.0.1", windowNoon + 9999ms));
    EXPECT_FALSE(window.exceeded("10.0.0.1", windowNoon + 10s));
    EXPECT_TRUE(window.exceeded("10.0.0.1", windowNoon + 10s + 50ms));
    EXPECT_FALSE(window.exceeded("10.0.0.1", windowNoon + 10s + 100ms));
}

TEST(HostAttemptWindowTest, PastTheHostCapacityIdleHostsAreDropped)
{
    HostAttemptWindow window;
    for (int i = 0; i < 1024; ++i) {
        (void)window.exceeded("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), windowNoon);
    }
    EXPECT_EQ(window.hostCount(), 1024u);
    // The 1025th host 10 s later: every earlier host is idle and goes.
    EXPECT_FALSE(window.exceeded("192.0.2.1", windowNoon + 10s));
    EXPECT_EQ(window.hostCount(), 1u);
}

TEST(HostAttemptWindowTest, AClockSetBackKeepsAttemptsRecent)
{
    HostAttemptWindow window;
    for (int i = 0; i < 10; ++i) {
        (void)window.exceeded("10.0.0.1", windowNoon);
    }
    EXPECT_TRUE(window.exceeded("10.0.0.1", windowNoon - 1h));
}

}  // namespace
}  // namespace rudodivo
