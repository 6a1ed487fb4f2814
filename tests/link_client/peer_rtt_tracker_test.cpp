/*
 * Feeds round-trip samples, in seconds, to a tracker that keeps a smoothed time, a jitter and a
 * sample count for each peer key. A sample passes two gates before it changes anything: it must be
 * a valid time, and it must not look like an outlier unless it is the third in a row. Expected
 * values are worked out from the default weights, 0.125 for the time and 0.25 for the jitter.
 * Every test builds its own tracker, so no history carries over.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "link_client/peer_rtt_tracker.h"

namespace rudodivo::link {
namespace {

const std::string peer = "10.0.0.2:5004";

TEST(PeerRTTTrackerTest, FirstSampleSetsTimeAndHalfAsJitter)
{
    PeerRTTTracker tracker;
    tracker.record(peer, 0.05);
    EXPECT_DOUBLE_EQ(*tracker.currentRTT(peer), 0.05);
    EXPECT_DOUBLE_EQ(*tracker.currentJitter(peer), 0.025);
    EXPECT_EQ(tracker.sampleCount(peer), 1);
    // Asking about an unknown key gives no value and a count of 0, not an error.
    EXPECT_EQ(tracker.currentRTT("[::1]:1"), std::nullopt);
    EXPECT_EQ(tracker.sampleCount("[::1]:1"), 0);
}

TEST(PeerRTTTrackerTest, TheThirdOutlierInARowIsTaken)
{
    PeerRTTTracker tracker;
    tracker.record(peer, 0.05);
    tracker.record(peer, 0.25);
    tracker.record(peer, 0.25);
    EXPECT_EQ(tracker.sampleCount(peer), 1);
    EXPECT_DOUBLE_EQ(*tracker.currentRTT(peer), 0.05);
    // The first two outliers leave time and count untouched; the third is blended in as one
    // ordinary sample, so the count goes from 1 to 2, not 4. The jitter uses the distance to the
    // old time, 0.25 - 0.05 = 0.2, not to the newly smoothed 0.075.
    tracker.record(peer, 0.25);
    EXPECT_EQ(tracker.sampleCount(peer), 2);
    EXPECT_DOUBLE_EQ(*tracker.currentRTT(peer), 0.075);       // 0.25 × 0.125 + 0.05 × 0.875
    EXPECT_DOUBLE_EQ(*tracker.currentJitter(peer), 0.06875);  // 0.2 × 0.25 + 0.025 × 0.75
}

TEST(PeerRTTTrackerTest, AnOrdinarySampleBreaksTheRun)
{
    PeerRTTTracker tracker;
    tracker.record(peer, 0.05);
    // The first 0.25 starts a run, 0.06 is accepted and ends it, and the last two only reach a run
    // of two, one short of acceptance.
    for (double sample : {0.25, 0.06, 0.25, 0.25})
        tracker.record(peer, sample);
    EXPECT_EQ(tracker.sampleCount(peer), 2);  // only 0.06 was taken
    EXPECT_DOUBLE_EQ(*tracker.currentRTT(peer), 0.06 * 0.125 + 0.05 * 0.875);
}

TEST(PeerRTTTrackerTest, TheOutlierFloorKeepsSmallTimesCalm)
{
    PeerRTTTracker tracker;
    tracker.record(peer, 0.005);
    // Six times the smoothed time, yet accepted: with very short times a ratio alone would reject
    // normal variation.
    tracker.record(peer, 0.03);  // below the 40 ms floor: taken
    EXPECT_EQ(tracker.sampleCount(peer), 2);
    PeerRTTTracker other;
    other.record(peer, 0.005);
    other.record(peer, 0.041);  // above it: an outlier
    EXPECT_EQ(other.sampleCount(peer), 1);
}

TEST(PeerRTTTrackerTest, InvalidSamplesChangeNothing)
{
    PeerRTTTracker tracker;
    // NaN needs its own case because every ordered comparison with it is false, so a check for
    // "too small or too large" alone would let it in. The upper limit of 10 seconds is itself
    // valid, as the later sample shows.
    for (double bad : {-0.001, 10.5, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        tracker.record(peer, bad);
    EXPECT_EQ(tracker.sampleCount(peer), 0);
    tracker.record(peer, 10.0);
    EXPECT_EQ(tracker.sampleCount(peer), 1);
    EXPECT_DOUBLE_EQ(*tracker.currentRTT(peer), 10.0);
}

TEST(PeerRTTTrackerTest, WeightsOutside0To1AreRefused)
{
    // The first weight may not be 0, with which new samples would never move the time, while 1 is
    // allowed for both.
    EXPECT_THROW(PeerRTTTracker(0, 0.25), std::invalid_argument);
    EXPECT_THROW(PeerRTTTracker(0.125, 1.5), std::invalid_argument);
    EXPECT_THROW(PeerRTTTracker(std::numeric_limits<double>::quiet_NaN(), 0.25), std::invalid_argument);
    EXPECT_NO_THROW(PeerRTTTracker(1, 1));
}

TEST(PeerRTTTrackerTest, ResetForgetsOneKeyAndRemoveAllEvery)
{
    PeerRTTTracker tracker;
    tracker.record("a:1", 0.01);
    tracker.record("b:1", 0.02);
    EXPECT_EQ(tracker.snapshot(), (std::map<std::string, double>{{"a:1", 0.01}, {"b:1", 0.02}}));
    tracker.reset("a:1");
    EXPECT_EQ(tracker.currentMetrics("a:1").rtt, std::nullopt);
    // Half of the first sample, 0.02. Halving a double is exact here, so plain equality works.
    EXPECT_EQ(tracker.currentMetrics("b:1").jitter, 0.01);
    tracker.removeAll();
    EXPECT_TRUE(tracker.snapshot().empty());
}

TEST(PeerRTTTrackerTest, ThreadsMayRecordAndReadAtOnce)
{
    PeerRTTTracker tracker;
    std::thread writer([&] {
        // A constant sample is never an outlier, so every one must be counted; a lost update would
        // show in the total after the join.
        for (int i = 0; i < 10000; ++i)
            tracker.record(peer, 0.02);
    });
    for (int i = 0; i < 10000; ++i)
        (void)tracker.currentMetrics(peer);
    writer.join();
    EXPECT_EQ(tracker.sampleCount(peer), 10000);
}

}  // namespace
}  // namespace rudodivo::link
