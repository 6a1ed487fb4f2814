/*
 * Pins how packet size turns into send timing and which session changes disturb a running
 * transmitter. Tables feed latencies and frame counts to the cadence, ramp and backlog policies,
 * including boundary, zero, negative and NaN input. The runtime cases derive a previous and a next
 * session list from one baseline, alter a field or two, and compare the resulting ID sets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/pcm_transmit_session_config.h"
#include "link_client/korvel_transmit_backlog_policy.h"
#include "link_client/korvel_transmit_cadence_policy.h"
#include "link_client/korvel_transmit_cadence_ramp_policy.h"
#include "link_client/korvel_transmit_runtime_policy.h"

namespace rudodivo::link {
namespace {

using Bucket = KorvelTransmitSendBucketName;
const double cadenceNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TransmitCadencePolicyTest, BucketsTicksAndRatesAtTheEdges)
{
    using namespace KorvelTransmitCadencePolicy;
    struct Case {
        double latencyMs;
        Bucket bucket;
        double intervalMs;
        int64_t blocksPerTick;
        int64_t packetsPerSecond;
    };
    // The packet rate is 1000 / latency, rounded to nearest: 2.51 ms gives 398.4, so 398, and 2.52
    // ms gives 396.8, so 397. Blocks fill one timer interval: 5 / 2.52 = 1.98 makes 2, while 20 /
    // 30 still makes 1. Zero and negative latencies act as 0.001 ms: 2.5 / 0.001 = 2500 blocks.
    for (const Case& c : std::vector<Case>{
             {1.0, Bucket::send2_5, 2.5, 3, 1000},
             {2.5, Bucket::send2_5, 2.5, 1, 400},
             {2.51, Bucket::send2_5, 2.5, 1, 398},
             {2.52, Bucket::send5, 5, 2, 397},
             {5, Bucket::send5, 5, 1, 200},
             {10, Bucket::send10, 10, 1, 100},
             {10.01, Bucket::send20, 20, 2, 100},
             {30, Bucket::send20, 20, 1, 33},
             {0, Bucket::send2_5, 2.5, 2500, 1000000},
             {-4, Bucket::send2_5, 2.5, 2500, 1000000},
         }) {
        EXPECT_EQ(sendBucket(c.latencyMs), c.bucket) << c.latencyMs;
        EXPECT_EQ(timerIntervalMs(c.latencyMs), c.intervalMs) << c.latencyMs;
        EXPECT_EQ(blocksPerTimerTick(c.latencyMs), c.blocksPerTick) << c.latencyMs;
        EXPECT_EQ(expectedPacketsPerSecond(c.latencyMs), c.packetsPerSecond) << c.latencyMs;
    }
    // NaN compares false with any limit; it has to end in the slowest bucket with one block.
    EXPECT_EQ(sendBucket(cadenceNaN), Bucket::send20);
    EXPECT_EQ(blocksPerTimerTick(cadenceNaN), 1);
}

TEST(TransmitCadencePolicyTest, LatencyFromFramesClampsCounts)
{
    using namespace KorvelTransmitCadencePolicy;
    EXPECT_EQ(packetLatencyMs(48, 48000), 1.0);
    EXPECT_EQ(sendBucket(48, 48000), Bucket::send2_5);
    EXPECT_EQ(packetLatencyMs(960, 48000), 20.0);
    EXPECT_EQ(sendBucket(960, 48000), Bucket::send20);
    // Both counts are raised to at least 1, so nothing divides by zero: 1 frame / 1 Hz = 1000 ms.
    EXPECT_EQ(packetLatencyMs(0, 0), 1000.0);
    EXPECT_EQ(rawValue(Bucket::send2_5), "send2_5");
    EXPECT_EQ(transmitSendBucketFromRawValue("send10"), Bucket::send10);
    EXPECT_EQ(transmitSendBucketFromRawValue("send2.5"), std::nullopt);
}

TEST(OpusPacketCadencePolicyTest, PacketsPerChannel)
{
    // Packets per channel times channels: 8 * 1000 / 2.5 = 3200. A negative channel count acts as
    // zero.
    EXPECT_EQ(KorvelOpusPacketCadencePolicy::expectedPacketsPerSecond(8, 2.5), 3200);
    EXPECT_EQ(KorvelOpusPacketCadencePolicy::expectedPacketsPerSecond(-1, 2.5), 0);
    EXPECT_EQ(KorvelOpusPacketCadencePolicy::expectedPacketsPerSecond(2, 20), 100);
}

TEST(TransmitCadenceRampPolicyTest, ClimbsOneRungAtATimeAndFallsAtOnce)
{
    using namespace KorvelTransmitCadenceRampPolicy;
    struct Case {
        double current;
        double target;
        double next;
        std::optional<double> firstStep;
    };
    // The rungs are 2.5, 5, 10 and 20 ms. A climb goes to the first rung above the current value,
    // capped at the target: 5 -> 7 ends at 7 because rung 10 lies beyond it. The first step is
    // empty when the next value already is the target.
    for (const Case& c : std::vector<Case>{
             {2.5, 20, 5, 5},
             {5, 20, 10, 10},
             {10, 20, 20, std::nullopt},
             {20, 2.5, 2.5, std::nullopt},
             {5, 7, 7, std::nullopt},
             {1, 2.5, 2.5, std::nullopt},
             {1, 10, 2.5, 2.5},
             {10, 10, 10, std::nullopt},
         }) {
        EXPECT_EQ(nextLatencyMs(c.current, c.target), c.next) << c.current << " -> " << c.target;
        EXPECT_EQ(rampFirstStep(c.current, c.target), c.firstStep) << c.current << " -> " << c.target;
        EXPECT_EQ(requiresRamp(c.current, c.target), c.firstStep.has_value()) << c.current << " -> " << c.target;
    }
    // NaN is unequal to itself, so EXPECT_EQ could not check this result.
    EXPECT_TRUE(std::isnan(nextLatencyMs(cadenceNaN, cadenceNaN)));
    EXPECT_EQ(nextLatencyMs(cadenceNaN, 5), 5);
}

TEST(TransmitBacklogPolicyTest, LimitsQueuedBlocksFromTheWorkedExample)
{
    using namespace KorvelTransmitBacklogPolicy;
    // The budget is the larger of one interval (2.5 ms * 48000 Hz = 120 frames) and one packet,
    // with a floor of 1.
    EXPECT_EQ(frameBudget(48, 48000, 2.5), 120);
    EXPECT_EQ(frameBudget(960, 48000, 2.5), 960);
    EXPECT_EQ(frameBudget(0, 0, 0), 1);
    EXPECT_EQ(queuedBlockLimit(48, 48000, 2.5, 2, std::nullopt), 5);
    EXPECT_EQ(queuedBlockLimit(48, 48000, 2.5, 2, 512), 3);
    EXPECT_EQ(queuedBlockLimit(48, 48000, 2.5, -3, 512), 1);
    // 7 queued against the limit of 5 leaves 2 stale; 4 queued gives 0, not -1.
    EXPECT_EQ(staleBlockCount(7, 48, 48000, 2.5, 2, std::nullopt), 2);
    EXPECT_EQ(staleBlockCount(4, 48, 48000, 2.5, 2, std::nullopt), 0);
}

PCMTransmitSessionConfig session(const std::string& id)
{
    PCMTransmitSessionConfig config;
    config.sessionID = id;
    config.streamID = 100;
    config.endpointKey = "10.0.0.2:5004";
    config.codec = Codec::opus;
    config.packetFrameCount = 120;
    config.sampleRate = 48000;
    config.opusEnabled = true;
    config.opusBitratePerChannel = 128000;
    return config;
}

using IDs = std::set<std::string>;

TEST(TransmitRuntimePolicyTest, SortsChangedSessionsIntoResetRebuildAndKeep)
{
    using namespace KorvelTransmitRuntimePolicy;
    auto bitrate = session("bitrate");
    auto destination = session("destination");
    auto gone = session("gone");
    auto shape = session("shape");
    auto same = session("same");
    // The list holds copies, so the edits below leave the previous state untouched.
    const std::vector<PCMTransmitSessionConfig> previous = {bitrate, destination, gone, shape, same};
    bitrate.opusBitratePerChannel = 96000;
    destination.destinationStreamID = 7;
    shape.packetFrameCount = 240;
    const std::vector<PCMTransmitSessionConfig> next = {bitrate, destination, shape, same, session("new")};

    // The added session is in none of the three sets, as it has no earlier state to reset, rebuild
    // or preserve.
    EXPECT_EQ(backlogResetSessionIDs(previous, next), (IDs{"bitrate", "destination", "gone", "shape"}));
    EXPECT_EQ(encoderRebuildSessionIDs(previous, next), (IDs{"gone", "shape"}));
    // A changed destination loses its numbering; a changed bitrate or packet size keeps it.
    EXPECT_EQ(sequencePreservingSessionIDs(previous, next), (IDs{"bitrate", "shape", "same"}));
    EXPECT_TRUE(shouldResetBacklog(previous, next));
    EXPECT_FALSE(shouldResetBacklog(next, next));
    EXPECT_EQ(backlogResetSessionIDs({}, {}), IDs{});
    EXPECT_EQ(sequencePreservingSessionIDs({}, {}), IDs{});
    EXPECT_FALSE(shouldResetBacklog({}, {}));
}

TEST(TransmitRuntimePolicyTest, OnlySendMapChangesKeepEverything)
{
    using namespace KorvelTransmitRuntimePolicy;
    auto before = session("a");
    auto after = before;
    after.sendMap = {1, 2};
    after.activeTransmitChannels = {0, 1};
    EXPECT_EQ(backlogResetSessionIDs({before}, {after}), IDs{});
    EXPECT_EQ(sequencePreservingSessionIDs({before}, {after}), IDs{"a"});
}

TEST(TransmitRuntimePolicyTest, BitrateMattersOnlyWithOpusActive)
{
    using KorvelTransmitRuntimePolicy::bitrateChangeAffectsRuntime;
    EXPECT_TRUE(bitrateChangeAffectsRuntime(128000, 96000, {Codec::pcm16, Codec::opus}));
    EXPECT_FALSE(bitrateChangeAffectsRuntime(128000, 96000, {Codec::pcm16}));
    EXPECT_FALSE(bitrateChangeAffectsRuntime(128000, 128000, {Codec::opus}));
}

}  // namespace
}  // namespace rudodivo::link
