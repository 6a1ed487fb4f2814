// Writer and reader of one SenderPlayout on two threads, in simulated time.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "../../tools/playout-sim/playout_scenario.h"

namespace rudodivo {
namespace {

using playoutsim::ScenarioConfig;

struct OutputCheck {
    int64_t concealedBlocks = 0;
    int64_t concealedAfterStart = 0;
    float worstStep = 0;  // largest sample-to-sample step outside concealment
    // The consumed sender position only moves back when the stream is
    // re-anchored after the reader ran past the end of the data (concealing),
    // and then by less than the two blocks it can have run ahead.
    bool drainedMonotonic = true;
    bool drainedBackOnlyAfterDryRun = true;
    int64_t lastDrained = INT64_MIN;
    int64_t lastConcealedTick = -100;
    float previousSample = 0;
    bool previousBlockConcealed = true;
};

// A 440 Hz tone at 0.5 steps by at most 0.029 per sample; a splice or a period
// cut at matching zero crossings at most doubles that.
constexpr float maxStep = 0.07f;
constexpr int64_t startupTicks = 10;

OutputCheck runScenario(const ScenarioConfig& config, SenderPlayout& playout, playoutsim::WriterStats* stats,
                        playoutsim::Schedule schedule = playoutsim::Schedule::lockstep)
{
    OutputCheck check;
    *stats = playoutsim::runTwoThreadSimulation(
        playout, config, config.frames + 20,
        [&](int64_t tick, std::span<const float> block, int concealed, int64_t drained) {
            if (concealed > 0)
                check.lastConcealedTick = tick;
            if (drained < check.lastDrained) {
                check.drainedMonotonic = false;
                if (tick - check.lastConcealedTick > 3 || check.lastDrained - drained > 2 * 960 + 8) {
                    check.drainedBackOnlyAfterDryRun = false;
                }
            }
            check.lastDrained = drained;
            if (concealed > 0) {
                check.concealedBlocks += 1;
                if (tick >= startupTicks && tick < config.frames - 10)
                    check.concealedAfterStart += concealed;
            } else if (!check.previousBlockConcealed) {
                float prev = check.previousSample;
                for (float v : block) {
                    check.worstStep = std::max(check.worstStep, std::fabs(v - prev));
                    prev = v;
                }
            }
            check.previousBlockConcealed = concealed > 0;
            check.previousSample = block.back();
        },
        schedule);
    return check;
}

TEST(SenderPlayoutStress, JitterLossAndReorderingOnTwoThreads)
{
    ScenarioConfig config;
    SenderPlayout playout(1920, SenderPlayout::ClockRecovery::depthOnly, SenderPlayout::DepthPolicy::adaptive(28800),
                          std::nullopt);
    playoutsim::WriterStats stats;
    const OutputCheck check = runScenario(config, playout, &stats);
    const auto d = playout.diagnostics();

    EXPECT_GT(stats.concealmentFrames, 50);  // about 3 % lost plus late frames
    EXPECT_GT(stats.lateUpgrades, 0);
    EXPECT_EQ(check.concealedAfterStart, 0) << "the playout ran dry while the sender was active";
    EXPECT_LT(check.worstStep, maxStep);
    EXPECT_TRUE(check.drainedMonotonic);
    EXPECT_GT(d.mergedUpgrades + d.blockedWrites, 0);
    EXPECT_LE(d.targetFrames, 28800);
    EXPECT_LT(std::fabs(d.appliedRatioPpm), 400.0 + 1e-6);
}

TEST(SenderPlayoutStress, FeedforwardClockWithHeavyJitter)
{
    ScenarioConfig config;
    config.seed = 7;
    config.senderClockPpm = -800;
    config.meanJitterSeconds = 0.025;
    config.spikeProbability = 0.03;
    config.lossProbability = 0.08;
    SenderPlayout playout(1920, SenderPlayout::ClockRecovery::dllFeedforward, SenderPlayout::DepthPolicy::fixed(),
                          std::nullopt);
    playoutsim::WriterStats stats;
    const OutputCheck check = runScenario(config, playout, &stats);
    EXPECT_LT(check.worstStep, maxStep);
    EXPECT_TRUE(check.drainedBackOnlyAfterDryRun);
    EXPECT_GT(check.concealedBlocks, 2);  // a fixed 40 ms depth cannot hide these spikes
    EXPECT_LT(playout.diagnostics().dllDriftPpm, 0);
}

// The same scenarios with the writer's tick running during the read. Whether a
// frame lands just before or just after a read moves the adaptive target, so
// how much is concealed depends on the interleaving; what must hold for every
// interleaving is checked here.
TEST(SenderPlayoutStress, OverlappingWriterAndReaderKeepTheOutputClean)
{
    ScenarioConfig jittery;
    ScenarioConfig feedforward;
    feedforward.seed = 7;
    feedforward.senderClockPpm = -800;
    feedforward.meanJitterSeconds = 0.025;
    feedforward.spikeProbability = 0.03;
    feedforward.lossProbability = 0.08;
    struct Case {
        const char* name;
        ScenarioConfig config;
        SenderPlayout::ClockRecovery recovery;
        SenderPlayout::DepthPolicy depth;
        bool ratioWithinDepthTrim;  // the depth-only trim stays within ±400 ppm
    };
    const Case cases[] = {
        {"adaptive depth", jittery, SenderPlayout::ClockRecovery::depthOnly,
         SenderPlayout::DepthPolicy::adaptive(28800), true},
        {"feed-forward clock", feedforward, SenderPlayout::ClockRecovery::dllFeedforward,
         SenderPlayout::DepthPolicy::fixed(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SenderPlayout playout(1920, c.recovery, c.depth, std::nullopt);
        playoutsim::WriterStats stats;
        const OutputCheck check = runScenario(c.config, playout, &stats, playoutsim::Schedule::overlapping);
        const auto d = playout.diagnostics();
        EXPECT_LT(check.worstStep, maxStep);
        EXPECT_TRUE(check.drainedBackOnlyAfterDryRun);
        EXPECT_LE(d.targetFrames, 28800);
        if (c.ratioWithinDepthTrim) {
            EXPECT_LT(std::fabs(d.appliedRatioPpm), 400.0 + 1e-6);
        }
    }
}

}  // namespace
}  // namespace rudodivo
