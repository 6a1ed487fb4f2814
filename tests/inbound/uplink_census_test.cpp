// The per-user uplink census and its report line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inbound/uplink_census.h"

namespace rudodivo {
namespace {

// Audio arrives in 12 windows of 5 s, which makes 60 s. Concealment is 3 times 80 ms, so 240 ms
// over 60 s gives 4.0 ms per audio second.
TEST(UplinkCensus, ReportsOnEverySixtiethWindowAndStartsAgain)
{
    UplinkCensus census;
    for (int window = 1; window <= 60; ++window) {
        census.record("op7", window <= 12 ? 250 : 0, window <= 3 ? 80 : 0);
        const std::vector<std::string> lines = census.finishWindow(60);
        if (window < 60) {
            EXPECT_TRUE(lines.empty()) << window;
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{"uplink op7 census: audio in 12/60 windows (60 s), concealment "
                                                      "in 3, 240 ms total = 4.0 ms per audio second"});
        }
    }
    EXPECT_EQ(census.windowsSinceReport(), 0);
    // Only the first of these two windows has audio, hence 1/2 and 5 s. The 240 ms reported
    // earlier must not show up again.
    census.record("op7", 10, 0);
    EXPECT_TRUE(census.finishWindow(2).empty());
    EXPECT_EQ(census.finishWindow(2),
              std::vector<std::string>{"uplink op7 census: audio in 1/2 windows (5 s), concealment in 0, 0 ms "
                                       "total = 0.0 ms per audio second"});
}

TEST(UplinkCensus, AUserWithoutArrivedAudioGetsNoLineAndUsersComeInNameOrder)
{
    UplinkCensus census;
    census.record("zed", 0, 500);  // concealment without audio is not counted
    census.record("bea", 3, 7);
    census.record("al", 250, 0);
    // A window with any arrived audio counts as its full 5 s, even for bea's three frames: 7 ms /
    // 5 s = 1.4. Names were recorded in reverse order to show that the report sorts them.
    EXPECT_EQ(
        census.finishWindow(1),
        (std::vector<std::string>{
            "uplink al census: audio in 1/1 windows (5 s), concealment in 0, 0 ms total = 0.0 ms per audio second",
            "uplink bea census: audio in 1/1 windows (5 s), concealment in 1, 7 ms total = 1.4 ms per audio "
            "second"}));
    // The report cleared the users as well, so a window without records gives no lines.
    EXPECT_TRUE(census.finishWindow(1).empty());
}

}  // namespace
}  // namespace rudodivo
