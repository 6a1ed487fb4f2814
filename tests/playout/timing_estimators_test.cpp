/*
 * Checks the estimators that turn packet timings into jitter and delay figures, along with the
 * prebuffer state and the clock. Apart from the clock test, time is passed in as plain numbers, so
 * decay, window expiry and bursts are reproduced exactly without sleeping. The usual pattern is to
 * construct with settings, feed observations in time order, then read an estimate or a public
 * field. Many expectations look straight at internal fields such as weights, bucket minima and
 * sample counts, so a change of representation shows up here even when the estimates stay the
 * same.
 */
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "playout/forget_factor_jitter_estimator.h"
#include "playout/jitter_prebuffer_state.h"
#include "playout/native_clock.h"
#include "playout/p_square_quantile_estimator.h"
#include "playout/relative_arrival_delay_tracker.h"
#include "playout/relative_delay_peak_tracker.h"

namespace rudodivo {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(NativeClock, IsMonotonicSeconds)
{
    const double a = NativeClock::nowSeconds();
    const double b = NativeClock::nowSeconds();
    EXPECT_GT(a, 0);
    // Two readings in a row may be equal, so only going backwards is a failure.
    EXPECT_GE(b, a);
}

TEST(ForgetFactorJitterEstimator, BucketsAndQuantileEdge)
{
    // The arguments are the covered range, the bucket width, the quantile and the forgetting time
    // constant, in seconds but for the quantile: 0.2 / 0.005 makes 40 buckets.
    ForgetFactorJitterEstimator estimator(0.2, 0.005, 0.95, 2);
    EXPECT_EQ(estimator.bucketCount, 40);
    EXPECT_EQ(estimator.estimate(), 0);
    estimator.observe(0.012, 1.0);
    // The estimate is the upper edge of the bucket that holds the quantile: 0.012 falls between
    // 0.010 and 0.015.
    EXPECT_DOUBLE_EQ(estimator.estimate(), 0.015);
}

TEST(ForgetFactorJitterEstimator, SettingsAreClamped)
{
    ForgetFactorJitterEstimator estimator(0.2, 0.0001, 0.3, 0.01);
    EXPECT_EQ(estimator.quantile, 0.5);
    EXPECT_EQ(estimator.bucketSeconds, 0.0005);
    EXPECT_EQ(estimator.forgetTimeConstant, 0.1);
    EXPECT_EQ(ForgetFactorJitterEstimator(0.2, 0.005, 1.5, 2).quantile, 0.999);
    // A range of zero still leaves one bucket, so an observation has somewhere to go.
    EXPECT_EQ(ForgetFactorJitterEstimator(0, 0.005, 0.9, 2).bucketCount, 1);
}

TEST(ForgetFactorJitterEstimator, SameInstantAddsNoWeightAndOutOfRangeIsClamped)
{
    ForgetFactorJitterEstimator estimator(0.2, 0.005, 0.95, 2);
    estimator.observe(0.012, 5.0);
    // No time has passed since the first sample, so this one gets no weight and 0.150 cannot move
    // the estimate.
    estimator.observe(0.150, 5.0);
    EXPECT_DOUBLE_EQ(estimator.totalWeight, 1.0);
    EXPECT_DOUBLE_EQ(estimator.estimate(), 0.015);

    estimator.reset();
    // After a reset the first sample carries the full weight of 1, even at time 0. A value beyond
    // the range lands in the last bucket, whose upper edge is 0.2, and a negative one in the
    // first.
    estimator.observe(3.0, 0);
    EXPECT_EQ(estimator.weights.back(), 1.0);
    EXPECT_DOUBLE_EQ(estimator.estimate(), 0.2);
    estimator.reset();
    estimator.observe(-1.0, 0);
    EXPECT_EQ(estimator.weights.front(), 1.0);
    EXPECT_FALSE(estimator.lastObservationSeconds.has_value() && estimator.totalWeight != 1.0);
}

TEST(ForgetFactorJitterEstimator, OldSamplesFadeOut)
{
    ForgetFactorJitterEstimator estimator(0.2, 0.005, 0.95, 2);
    estimator.observe(0.150, 0);
    for (int i = 1; i <= 400; ++i)
        estimator.observe(0.002, i * 0.02);  // 8 s of small jitter
    // 8 s is four time constants. For the 0.95 quantile to fall in the first bucket, the old 0.150
    // sample must have shrunk below 5 percent of the total weight.
    EXPECT_DOUBLE_EQ(estimator.estimate(), 0.005);
}

TEST(PSquareQuantileEstimator, BuffersFirstValues)
{
    PSquareQuantileEstimator estimator(0.5);
    EXPECT_EQ(estimator.estimate(), 0);
    estimator.observe(5);
    estimator.observe(1);
    estimator.observe(4);
    // Until five values are in, the estimate comes from the sorted buffer: 1, 4, 5 has the median
    // 4. The fifth value sets up the markers.
    EXPECT_EQ(estimator.estimate(), 4);
    estimator.observe(2);
    estimator.observe(3);
    EXPECT_TRUE(estimator.initialized);
    EXPECT_EQ(estimator.estimate(), 3);
    EXPECT_EQ(estimator.sampleCount, 5);
}

TEST(PSquareQuantileEstimator, CountsPastThirtyTwoBits)
{
    // A tracker fed once per packet passes 2^31 observations within months;
    // the count must carry on instead of wrapping negative.
    PSquareQuantileEstimator estimator(0.5);
    // Five values end the buffering stage, so the later observation takes the normal update path.
    for (int i = 0; i < 5; ++i)
        estimator.observe(i);
    // The count is set directly because feeding two billion values would take too long.
    estimator.sampleCount = 2'147'483'647;
    estimator.observe(2);
    EXPECT_EQ(estimator.sampleCount, 2'147'483'648);
}

TEST(PSquareQuantileEstimator, QuantileClampedAndResetKeepsIt)
{
    EXPECT_EQ(PSquareQuantileEstimator(1.5).targetQuantile, 0.999);
    EXPECT_EQ(PSquareQuantileEstimator(0).targetQuantile, 0.001);
    PSquareQuantileEstimator estimator(0.9);
    for (int i = 0; i < 20; ++i)
        estimator.observe(i);
    estimator.reset();
    EXPECT_FALSE(estimator.initialized);
    EXPECT_EQ(estimator.sampleCount, 0);
    // The second marker's wanted position starts at 1 + 2p, or 2.8 for 0.9. Finding it after the
    // reset shows that the quantile was kept and the positions were rebuilt from it.
    EXPECT_EQ(estimator.desiredPositions[1], 1 + 2 * 0.9);
    EXPECT_EQ(estimator.estimate(), 0);
}

TEST(PSquareQuantileEstimator, ConvergesOnUniformStream)
{
    // The fixed seed makes the run repeatable. On a uniform stream over 0 to 1 the p-quantile is p
    // itself, which gives the expected value.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uniform(0, 1);
    for (const double p : {0.5, 0.9, 0.99}) {
        PSquareQuantileEstimator estimator(p);
        for (int i = 0; i < 20000; ++i)
            estimator.observe(uniform(rng));
        EXPECT_NEAR(estimator.estimate(), p, 0.02) << p;
    }
}

TEST(RelativeArrivalDelayTracker, DelayAboveWindowMinimum)
{
    // One-second buckets, four of them. Transit is the first argument minus the second, and the
    // result is its excess over the smallest transit in the window, so a constant offset between
    // the two clocks cancels out.
    RelativeArrivalDelayTracker tracker(1, 4);
    EXPECT_EQ(tracker.observe(100.0, 10.0), 0);              // transit 90
    EXPECT_NEAR(tracker.observe(100.5, 10.47), 0.03, 1e-9);  // transit 90.03
    EXPECT_EQ(tracker.observe(100.9, 10.95), 0);             // transit 89.95, a new minimum
    // Next bucket: the closed bucket's minimum still counts.
    EXPECT_NEAR(tracker.observe(101.2, 11.22), 0.03, 1e-9);
}

TEST(RelativeArrivalDelayTracker, LongPauseClearsWindow)
{
    RelativeArrivalDelayTracker tracker(1, 4);
    tracker.observe(0.0, 0.0);
    tracker.observe(0.5, 0.6);  // transit -0.1
    tracker.observe(10.2, 10.0);
    ASSERT_EQ(tracker.bucketMinima.size(), 4u);
    EXPECT_NEAR(tracker.bucketMinima[0], -0.1, 1e-12);
    // A bucket without arrivals holds infinity, which cannot win when the minimum is taken.
    EXPECT_EQ(tracker.bucketMinima[1], inf);
    EXPECT_EQ(tracker.bucketMinima[3], inf);
    EXPECT_NEAR(tracker.closedBucketsMin, -0.1, 1e-12);
    ASSERT_TRUE(tracker.currentBucketStart.has_value());
    // The current bucket opens at 10.0, a whole number of one-second buckets after the first, and
    // not at the arrival time 10.2.
    EXPECT_EQ(*tracker.currentBucketStart, 10.0);
    EXPECT_NEAR(tracker.currentBucketMin, 0.2, 1e-12);
    // Clamped settings.
    RelativeArrivalDelayTracker small(0.01, 1);
    EXPECT_EQ(small.bucketSeconds, 0.1);
    EXPECT_EQ(small.bucketCount, 2);
}

TEST(RelativeArrivalDelayTracker, OldMinimumLeavesWindow)
{
    RelativeArrivalDelayTracker tracker(1, 2);
    tracker.observe(0.0, 0.5);                       // transit -0.5, low minimum
    // Transit is 0 here, half a second above the -0.5 kept from the bucket before.
    EXPECT_NEAR(tracker.observe(1, 1), 0.5, 1e-12);  // still in the window
    for (int t = 2; t <= 4; ++t)
        tracker.observe(t, t);                          // transit 0
    EXPECT_NEAR(tracker.observe(4.5, 4.4), 0.1, 1e-9);  // -0.5 has left the window
    tracker.reset();
    EXPECT_FALSE(tracker.currentBucketStart.has_value());
    EXPECT_EQ(tracker.closedBucketsMin, inf);
}

TEST(RelativeDelayPeakTracker, DecaysWithHalfLife)
{
    RelativeDelayPeakTracker tracker(1, 2, 0, 3, 2);
    tracker.observe(0.2, 1.0, 10);
    tracker.observe(0.05, 1.0, 11);
    // One half-life of 1 s brings the peak from 0.2 down to 0.1, which still exceeds the new 0.05.
    EXPECT_NEAR(tracker.peakSeconds, 0.1, 1e-12);
}

TEST(RelativeDelayPeakTracker, ReportsOnlyDuringSpikeBursts)
{
    RelativeDelayPeakTracker tracker(10, 2, 0.01, 3, 2);
    tracker.observe(0.1, 0.02, 0.0);
    EXPECT_EQ(tracker.contributionSeconds, 0);
    tracker.observe(0.1, 0.02, 0.5);
    EXPECT_EQ(tracker.contributionSeconds, 0);
    // The third spike within 2 s completes the burst; the first two alone report nothing.
    tracker.observe(0.1, 0.02, 1.0);
    EXPECT_GT(tracker.contributionSeconds, 0.09);
    tracker.observe(0.001, 0.02, 1.9);  // no spike; oldest of last three is 1.9 s old
    EXPECT_GT(tracker.contributionSeconds, 0);
    // The oldest of the three spikes is now 2.1 s old, past the 2 s window, so the contribution
    // drops to zero at once instead of decaying.
    tracker.observe(0.001, 0.02, 2.1);
    EXPECT_EQ(tracker.contributionSeconds, 0);
    tracker.reset();
    EXPECT_EQ(tracker.peakSeconds, 0);
    EXPECT_FALSE(tracker.spikeRingFilled);
}

TEST(JitterPrebufferState, FillsPlaysAndRefills)
{
    JitterPrebufferState state(60);
    state.noteArrival(2, 40);
    EXPECT_TRUE(state.preBufferActive);
    // Reaching the configured 60 ms ends the filling; 40 ms was not enough. The first-packet flag
    // then stays up until a block is consumed.
    state.noteArrival(3, 60);
    EXPECT_FALSE(state.preBufferActive);
    EXPECT_TRUE(state.firstPacketAfterFill);
    state.consumePlayableBlock();
    EXPECT_FALSE(state.firstPacketAfterFill);
    EXPECT_EQ(state.jitterDepth, 2);
    state.noteUnderrun();
    EXPECT_TRUE(state.preBufferActive);
    EXPECT_EQ(state.underruns, 1);
    EXPECT_EQ(JitterPrebufferState(-5).audioBufferMs, 0);
}

TEST(JitterPrebufferState, JsonRoundTripAndStrictKeys)
{
    JitterPrebufferState state(40);
    state.noteLateFragment();
    state.noteDroppedFragment();
    state.noteDroppedFragment();
    const nlohmann::json json = state;
    EXPECT_EQ(json.size(), 8u);
    EXPECT_EQ(json.at("droppedFragments"), 2);
    // Equality after the round trip covers the counters and flags together, so a field missing
    // from either conversion can show up here.
    EXPECT_EQ(json.get<JitterPrebufferState>(), state);

    nlohmann::json missing = json;
    missing.erase("overruns");
    EXPECT_THROW(missing.get<JitterPrebufferState>(), nlohmann::json::exception);
    nlohmann::json mistyped = json;
    // The library does not convert a number to a boolean, so 1 in place of true is rejected.
    mistyped["preBufferActive"] = 1;
    EXPECT_THROW(mistyped.get<JitterPrebufferState>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace rudodivo
