/*
 * Plays successive five-second windows into an UplinkReport and compares the returned lines word
 * for word. The counters passed in are running totals, and the report remembers the earlier ones
 * between finishWindow calls, so the calls of a test must stay in order on one report. Sessions,
 * fill, target and trim are printed from the current window instead of as increases. Census lines
 * come on top of these, at the sixtieth call.
 */
#include "server/uplink_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace rudodivo {
namespace {

using User = UplinkReport::User;
using Playout = UplinkReport::Playout;
using Lines = std::vector<std::string>;

TEST(UplinkReportTest, AUserWhoConcealedInTheWindowGetsALineOfTheWindowsIncreases)
{
    UplinkReport report;
    const Playout playout{.lateDroppedFrames = 2, .fillSamples = 960, .targetSamples = 1920, .appliedRatioPpm = 3};
    // The first window: arrivals but nothing concealed, so no line.
    EXPECT_EQ(report.finishWindow({{"anna", User{0, 240, 1, 0, 1, playout}}}, 1), Lines{});
    const Playout later{.lateDroppedFrames = 7, .fillSamples = 1920, .targetSamples = 2880, .appliedRatioPpm = -12.7};
    // 1920 more concealed samples at 48 per ms make 40 ms, and a fill of 1920 is two frames of
    // 960. Roams go from 1 to 4, hence 3. The trim of -12.7 is cut toward zero, not rounded to
    // -13.
    EXPECT_EQ(report.finishWindow({{"anna", User{1920, 480, 4, 1, 2, later}}}, 4),
              Lines{"uplink anna: concealed 40 ms, arrived 240/250 (dup 3), sessions 2, decodeFail 1, lateDropped 7, "
                    "fill 2f target 3f trim -12 ppm, roams 3 in 5s"});
    // The late count advances only with a line: the next one counts from 7.
    const Playout third{.lateDroppedFrames = 9, .fillSamples = 1920, .targetSamples = 1920, .appliedRatioPpm = 0.5};
    // 47 samples are under a millisecond and print as 0 ms, but the increase still earns a line.
    EXPECT_EQ(report.finishWindow({{"anna", User{1920 + 47, 730, 4, 1, 1, third}}}, 4),
              Lines{"uplink anna: concealed 0 ms, arrived 250/250 (dup 0), sessions 1, decodeFail 0, lateDropped 2, "
                    "fill 2f target 2f trim 0 ppm, roams 0 in 5s"});
}

TEST(UplinkReportTest, NoLineWithoutConcealmentArrivalsOrAPlayoutAndAnUnreadableTrimIsZero)
{
    UplinkReport report;
    // Converting NaN to an integer is undefined in C++, so the report has to catch it before
    // printing.
    const Playout odd{.appliedRatioPpm = std::numeric_limits<double>::quiet_NaN()};
    // bert concealed nothing, cleo sent nothing (her playout waits), dina
    // has no playout.
    EXPECT_EQ(report.finishWindow({{"bert", User{0, 250, 0, 0, 1, odd}},
                                   {"cleo", User{240'000, 0, 0, 0, 1, odd}},
                                   {"dina", User{960, 250, 0, 0, 1, {}}},
                                   {"emil", User{960, 250, 0, 0, 1, odd}}},
                                  0),
              Lines{"uplink emil: concealed 20 ms, arrived 250/250 (dup 0), sessions 1, decodeFail 0, lateDropped 0, "
                    "fill 0f target 0f trim 0 ppm, roams 0 in 5s"});
}

TEST(UplinkReportTest, EverySixtiethWindowEndsWithTheCensusLines)
{
    UplinkReport report;
    Lines last;
    for (int window = 1; window <= 60; ++window) {
        // anna sends in every window and conceals 1 ms in the even ones;
        // bert sends in the first ten only.
        const int64_t concealed = 48 * (window / 2);
        // From window 11 on bert's total stays at 2500, which counts as no arrivals.
        last = report.finishWindow({{"anna", User{concealed, 250 * window, 0, 0, 1, {}}},
                                    {"bert", User{0, 250 * std::min(window, 10), 0, 0, 1, {}}}},
                                   0);
        // Without a playout even anna's concealing windows give no line.
        if (window < 60) {
            EXPECT_EQ(last, Lines{}) << "window " << window;
        }
    }
    // anna's 30 increases of 48 samples are 30 ms, over 300 s of audio 0.1 ms per second.
    EXPECT_EQ(last, (Lines{"uplink anna census: audio in 60/60 windows (300 s), concealment in 30, 30 ms total = 0.1 "
                           "ms per audio second",
                           "uplink bert census: audio in 10/60 windows (50 s), concealment in 0, 0 ms total = 0.0 ms "
                           "per audio second"}));
}

}  // namespace
}  // namespace rudodivo
