/*
 * Pins down what the server's measuring code reports: the counts and times gathered by
 * BenchTelemetry, the one-line text made from a filled set of figures, and the histogram of tick
 * times. A clock set by hand supplies the present, and holds and keepalive passes are given as a
 * start time that is subtracted from it, so the expected figures can be worked out exactly. The
 * text cuts times to whole milliseconds and does not round them. Egress, hold and keepalive
 * figures grow only while telemetry is switched on.
 */
#include "server/bench_telemetry.h"

#include <gtest/gtest.h>

#include "server/bench_mix_stats.h"
#include "server/tick_duration_histogram.h"

namespace rudodivo {
namespace {

struct WorkCase {
    uint64_t micros;
    size_t bucket;
};

class BenchWorkBucketTest : public ::testing::TestWithParam<WorkCase> {};

TEST_P(BenchWorkBucketTest, WorkLandsInItsBucket)
{
    ManualClock clock;
    BenchTelemetry telemetry(clock);
    telemetry.recordWork(GetParam().micros);
    // Comparing the whole array also shows that no other bucket was touched.
    BenchTelemetry::WorkHistogram expected{};
    expected[GetParam().bucket] = 1;
    EXPECT_EQ(telemetry.workHistogram(), expected);
    EXPECT_EQ(telemetry.workMax(), GetParam().micros);
}

// The values lie around the bucket edges: 4999 microseconds belong to bucket 0 and 5000 to bucket
// 1, so an edge counts towards the bucket above it. The last bucket has no upper end and takes 100
// ms and 5 s alike.
INSTANTIATE_TEST_SUITE_P(Buckets, BenchWorkBucketTest,
                         ::testing::Values(WorkCase{0, 0}, WorkCase{4'999, 0}, WorkCase{5'000, 1}, WorkCase{19'999, 3},
                                           WorkCase{20'000, 4}, WorkCase{99'999, 6}, WorkCase{100'000, 7},
                                           WorkCase{5'000'000, 7}));

TEST(BenchTelemetryTest, EgressCountsOnlyWithTelemetryOnAndAPositiveCount)
{
    ManualClock clock(1'000'000'000);
    BenchTelemetry telemetry(clock);
    telemetry.countEgress("audio", 5);
    EXPECT_EQ(telemetry.egressTotal("audio"), 0);
    telemetry.setInstrumented(true);
    telemetry.countEgress("audio", 0);
    telemetry.countEgress("audio", -3);
    EXPECT_EQ(telemetry.egressTotal("audio"), 0);
    // The total becomes 5, not 10: what was counted while telemetry was off is not made up for
    // later.
    telemetry.countEgress("audio", 5);
    EXPECT_EQ(telemetry.egressTotal("audio"), 5);
}

TEST(BenchTelemetryTest, EgressSummaryShowsRatesSinceTheLastSummaryAndAllTimeShares)
{
    ManualClock clock(1'000'000'000);
    BenchTelemetry telemetry(clock, true);
    telemetry.countEgress("parity", 100);
    telemetry.countEgress("audio", 300);
    // No time has passed on the clock, and both rates read 0/s; the shares are 300 and 100 of 400.
    EXPECT_EQ(telemetry.egressSummary(), "audio 0/s (75%) parity 0/s (25%)");
    telemetry.countEgress("audio", 500);
    clock.advance(2'000'000'000);
    // The 500 new ones over 2 s make 250/s, while the shares use all 900: 800/900 is 88.9 percent
    // and 100/900 is 11.1. Both are cut, so the shares need not add up to 100.
    EXPECT_EQ(telemetry.egressSummary(), "audio 250/s (88%) parity 0/s (11%)");
}

TEST(BenchTelemetryTest, HoldSummaryWritesTheFourLargestLabels)
{
    ManualClock clock(10'000'000'000);
    BenchTelemetry telemetry(clock, true);
    telemetry.noteHold("inbound", 10'000'000'000 - 3'000'000);
    telemetry.noteHold("perform", 10'000'000'000 - 1'000'000);
    telemetry.noteHold("tick-mix", 10'000'000'000 - 5'000'000);
    telemetry.noteHold("tick-seal", 10'000'000'000 - 2'000'000);
    telemetry.noteHold("tick-seal", 10'000'000'000 - 2'500'000);
    telemetry.noteHold("extra", 10'000'000'000 - 500'000);
    // Labels rank by their total: tick-seal has 2 + 2.5 = 4.5 ms and comes before inbound with 3,
    // although its longest single hold is shorter. With 0.5 ms, extra is fifth and drops out.
    EXPECT_EQ(telemetry.holdSummary(), "tick-mix 5ms/max 5ms tick-seal 4ms/max 2ms inbound 3ms/max 3ms "
                                       "perform 1ms/max 1ms");
}

TEST(BenchTelemetryTest, HoldsAreIgnoredWithTelemetryOff)
{
    ManualClock clock(10'000'000'000);
    BenchTelemetry telemetry(clock);
    // A start of 0 would be a hold of 10 s if it were counted, far too long to vanish in the cut
    // to milliseconds.
    telemetry.noteHold("inbound", 0);
    EXPECT_EQ(telemetry.holdSummary(), "");
}

TEST(BenchTelemetryTest, KeepalivePassesAddUpOnlyWithTelemetryOn)
{
    ManualClock clock(10'000'000'000);
    BenchTelemetry telemetry(clock);
    telemetry.noteKeepalivePass(10'000'000'000 - 4'000'000);
    EXPECT_EQ(telemetry.keepaliveMicros(), 0u);
    telemetry.setInstrumented(true);
    telemetry.noteKeepalivePass(10'000'000'000 - 1'500'000);
    telemetry.noteKeepalivePass(10'000'000'000 - 2'250'999);
    // A start after now (another clock's reading) adds nothing.
    telemetry.noteKeepalivePass(10'000'000'000 + 1'000);
    // 1500 and 2250 microseconds, with the odd 999 ns cut off. The 4 ms pass from before telemetry
    // was switched on is not in the sum.
    EXPECT_EQ(telemetry.keepaliveMicros(), 3'750u);
}

TEST(BenchMixStatsTest, DropsTextReadsEveryFigureInOrder)
{
    BenchMixFigures f;
    f.clusterMismatches = 2;
    f.flowCount = 12;
    f.anonymousFlowCount = 1;
    f.refusals = "backlog 0";
    f.socketCount = 40;
    f.openFileLimit = 1024;
    f.downlinkSent = 900;
    f.downlinkLost = 3;
    // 2500 and 1999 microseconds come out as 2 and 1 ms, which tells cutting from rounding.
    f.lockWaitMicros = 2'500;
    f.lockWaitMax = 1'999;
    f.egressSummary = "audio 50/s (100%)";
    f.droppedStaleTicks = 4;
    f.inboundPackets = 77;
    f.inboundWaitMicros = 1'000;
    f.inboundWorkMicros = 3'999;
    f.laneCount = 4;
    f.lanePeak = 9;
    f.laneDropped = 1;
    f.laneStale = 2;
    f.holdSummary = "inbound 1ms/max 0ms";
    f.audioFramesIn = 500;
    f.rateDropsLogin = 1;
    f.rateDropsQuarantine = 2;
    f.rateDropsMedia = 3;
    f.rateLimitDrops = 6;
    f.cryptoDropsPreSession = 7;
    f.ticks = 250;
    // The seven stage times from here run from 11 to 17 ms, all different, so two swapped fields
    // would show in the text.
    f.encodeMicros = 11'000;
    f.sealMicros = 12'000;
    f.writeMicros = 13'000;
    f.aeadMicros = 14'000;
    f.fecMicros = 15'000;
    f.mixMicros = 16'000;
    f.clusterMicros = 17'000;
    f.distinctMixes = 2'000;
    f.mixMembers = 25'000;
    f.tickWorkMicros = 18'000;
    f.tickPeriodMicros = 5'000'000;
    f.missedDeadlines = 1;
    f.workMax = 4'000;
    f.mixMax = 3'000;
    f.clusterMax = 2'000;
    f.sealMax = 1'000;
    f.keepaliveMicros = 8'999;
    // Two applications share 6000 microseconds of work and 2000 of waiting, so the averages are 3
    // and 1 ms; the maxima are not divided.
    f.routingApplies = 2;
    f.routingApplyMicros = 6'000;
    f.routingApplyMax = 5'000;
    f.routingWaitMicros = 2'000;
    f.routingWaitMax = 1'500;
    f.workHistogram = {120, 3, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(benchDropsText(f),
              "clusterMismatch 2 \u00b7 flows 12 (anon 1) REFUSED[backlog 0] sockets 40/1024"
              " \u00b7 downlink sent 900 lost 3 \u00b7 tickLockWait 2ms max 1ms"
              " \u00b7 EGRESS[audio 50/s (100%)] \u00b7 staleTicksDropped 4"
              " \u00b7 inbound 77pkt wait 1ms work 3ms lanes[4 peak 9 dropped 1 stale 2]"
              " \u00b7 HELD[inbound 1ms/max 0ms] \u00b7 audioIn 500 rate[login 1 quarantine 2 media 3]"
              " \u00b7 rate 6 cryptoPre 7"
              " \u00b7 ticks 250 enc 11ms seal 12ms write 13ms aead 14ms fec 15ms mix 16ms clust 17ms"
              " \u00b7 distinctMixes 2000 members 25000"
              " \u00b7 work 18ms period 5000ms missed 1"
              " \u00b7 MAX work 4 mix 3 clust 2 seal 1 ms"
              " \u00b7 keepalive 8ms"
              " \u00b7 routingApply 2x avg 3ms max 5ms wait avg 1ms max 1ms"
              " \u00b7 hist[<5,<10,<15,<20,<30,<50,<100,100+] [120, 3, 0, 0, 0, 0, 0, 0]");
}

// With no applications there is nothing to divide by, and the averages have to read 0.
TEST(BenchMixStatsTest, NoRoutingApplicationsAverageZeroAndNoRefusalPiece)
{
    const std::string text = benchDropsText(BenchMixFigures{});
    EXPECT_NE(text.find("routingApply 0x avg 0ms max 0ms wait avg 0ms max 0ms"), std::string::npos);
    EXPECT_EQ(text.find("REFUSED"), std::string::npos);
    EXPECT_EQ(benchLine(3, "x"), "BENCH 3 sessions \u00b7 x");
}

TEST(TickDurationHistogramTest, BucketsAndPercentiles)
{
    TickDurationHistogram histogram;
    histogram.note(27'000'000);
    histogram.note(19'900'000);
    // Only the 27 ms tick is over budget. The other one, at 19.9 ms, is filed under its whole
    // milliseconds, in bucket 19.
    EXPECT_EQ(histogram.overBudget(), 1);
    EXPECT_EQ(histogram.bucket(19), 1);
    EXPECT_EQ(histogram.maxNanos(), 27'000'000u);

    // Without this reset, the two long ticks would be the top two of twelve samples and pull the
    // 95th percentile out of the 3 ms bucket.
    histogram.reset();
    for (int i = 0; i < 5; ++i) {
        histogram.note(1'500'000);
        histogram.note(3'200'000);
    }
    EXPECT_EQ(histogram.percentileMS(0.5), 1);
    EXPECT_EQ(histogram.percentileMS(0.95), 3);
    EXPECT_EQ(histogram.percentileMS(0.99), 3);

    histogram.reset();
    histogram.note(7'000'000);
    EXPECT_EQ(histogram.percentileMS(0.5), 0);
    EXPECT_EQ(histogram.percentileMS(0.99), 0);
}

}  // namespace
}  // namespace rudodivo
