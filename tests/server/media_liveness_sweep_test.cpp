#include "server/media_liveness_sweep.h"

#include <gtest/gtest.h>

#include <vector>

namespace rudodivo {
namespace media_liveness_sweep_test_cases {

using Change = MediaLivenessSweep::Change;
using Silences = std::vector<MediaLivenessSweep::UserSilence>;

TEST(MediaLivenessSweep, TheFirstSweepReportsOnlyTheSilentUsers)
{
    MediaLivenessSweep sweep;
    EXPECT_EQ(sweep.sweep(Silences{{"anna", 0.4}, {"bert", 3.2}, {"dina", 3.0}}),
              (std::vector<Change>{{"bert", false}}));
    // Reported once: the next sweep that finds the same says nothing.
    EXPECT_EQ(sweep.sweep(Silences{{"anna", 1.4}, {"bert", 4.2}, {"dina", 2.0}}), std::vector<Change>{});
}

TEST(MediaLivenessSweep, AUserGoingQuietAndComingBackIsReportedEachTime)
{
    MediaLivenessSweep sweep;
    EXPECT_TRUE(sweep.sweep(Silences{{"anna", 0.0}}).empty());
    EXPECT_TRUE(sweep.sweep(Silences{{"anna", 2.9}}).empty());
    EXPECT_EQ(sweep.sweep(Silences{{"anna", 3.01}}), (std::vector<Change>{{"anna", false}}));
    EXPECT_TRUE(sweep.sweep(Silences{{"anna", 4.0}}).empty());
    EXPECT_EQ(sweep.sweep(Silences{{"anna", 0.2}}), (std::vector<Change>{{"anna", true}}));
}

TEST(MediaLivenessSweep, AUserWithoutASessionFallsOutUnreportedAndCountsAsNewAfterwards)
{
    MediaLivenessSweep sweep;
    EXPECT_TRUE(sweep.sweep(Silences{{"anna", 0.0}, {"bert", 0.0}}).empty());
    EXPECT_TRUE(sweep.sweep(Silences{{"bert", 0.0}}).empty());
    EXPECT_EQ(sweep.lastAlive(), (std::map<std::string, bool>{{"bert", true}}));
    // anna is back, silent: a first sweep for her again.
    EXPECT_EQ(sweep.sweep(Silences{{"anna", 5.0}, {"bert", 0.0}}), (std::vector<Change>{{"anna", false}}));
}

TEST(MediaLivenessSweep, AUserWithTwoSessionsIsAliveWhenEitherIsAndReportedOnce)
{
    MediaLivenessSweep sweep;
    EXPECT_TRUE(sweep.sweep(Silences{{"anna", 0.5}, {"anna", 9.0}}).empty());
    EXPECT_EQ(sweep.sweep(Silences{{"anna", 4.0}, {"anna", 9.0}}), (std::vector<Change>{{"anna", false}}));
    EXPECT_EQ(sweep.sweep(Silences{{"anna", 9.0}, {"anna", 0.1}}), (std::vector<Change>{{"anna", true}}));
}

}  // namespace media_liveness_sweep_test_cases
}  // namespace rudodivo
