/*
 * Checks the arithmetic that decides how many frames playout keeps buffered: when the target
 * rises, when it falls again, and how far the fill lies from its baseline. Each policy is driven
 * by hand: onStarted seeds it with the first fill, later calls report fills, underruns and quiet
 * reads, and the target is read back. Targets move in blocks of 960 frames, between a floor of
 * 1920 and the cap. Adaptive, ratchet and fixed modes share one interface but react to different
 * calls, so several tests set them side by side.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "playout/target_depth_policy.h"

namespace rudodivo {
namespace {

// The middle argument stays 1920 while the target varies, so a test can begin above the level
// where stepping down ends.
TargetDepthPolicy adaptiveDepthPolicy(int target = 1920, int cap = 28800)
{
    return TargetDepthPolicy(DepthPolicy::adaptive(cap), 1920, target);
}

struct StartCase {
    const char* name;
    DepthPolicy policy;
    int64_t fill;
    int expectedTarget;
};

void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

class TargetDepthStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(TargetDepthStart, AdoptsTheFillInWholeBlocksUpToTheCap)
{
    const StartCase c = GetParam();
    TargetDepthPolicy policy(c.policy, 1920, 1920);
    // One frame short of 1920 must not start playback, whichever mode the case uses.
    EXPECT_FALSE(policy.readyToStart(1919));
    ASSERT_TRUE(policy.readyToStart(c.fill));
    policy.onStarted(c.fill);
    // 4000 frames hold four whole blocks of 960, hence 3840; 40000 is cut to the cap of 28800; the
    // fixed mode keeps 1920 whatever the fill.
    EXPECT_EQ(policy.targetFrames(), c.expectedTarget);
    // The leaky minimum takes the raw fill, 4000 rather than the rounded 3840, while the baseline
    // starts at one block in all the cases.
    EXPECT_EQ(policy.leakyMinFill(), static_cast<double>(c.fill));
    EXPECT_EQ(policy.troughBaseline(), 960.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TargetDepthStart,
                         ::testing::Values(StartCase{"adaptive_at_target", DepthPolicy::adaptive(28800), 1920, 1920},
                                           StartCase{"adaptive_rounds_down", DepthPolicy::adaptive(28800), 4000, 3840},
                                           StartCase{"adaptive_capped", DepthPolicy::adaptive(28800), 40000, 28800},
                                           StartCase{"ratchet_rounds_down", DepthPolicy::ratchet(28800), 4000, 3840},
                                           StartCase{"fixed_stays", DepthPolicy::fixed(), 4000, 1920}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TargetDepthPolicy, RaisesOnPressureAndOnUnderrunWhileFramesArrive)
{
    auto policy = adaptiveDepthPolicy(1920, 4000);
    policy.onUnderrun(9);  // the sender went quiet
    EXPECT_EQ(policy.targetFrames(), 1920);
    policy.onReadWithoutUnderrun();
    // An argument of 9 left the target alone; 8 adds a block, doubles the calm needed from 1500 to
    // 3000 reads and sets the calm count back to zero.
    policy.onUnderrun(8);
    EXPECT_EQ(policy.targetFrames(), 2880);
    EXPECT_EQ(policy.readsSinceStarvation(), 0);
    EXPECT_EQ(policy.calmRequiredReads(), 3000);
    policy.onDeadlinePressure();
    EXPECT_EQ(policy.targetFrames(), 3840);
    // Another block on 3840 would make 4800, so the cap of 4000 wins. The calm needed still
    // doubles from 6000 to 12000 on this call and stays there on the next.
    policy.onDeadlinePressure();
    policy.onDeadlinePressure();
    EXPECT_EQ(policy.targetFrames(), 4000);        // capped
    EXPECT_EQ(policy.calmRequiredReads(), 12000);  // doubled up to 4 minutes

    TargetDepthPolicy fixed(DepthPolicy::fixed(), 1920, 1920);
    fixed.onDeadlinePressure();
    fixed.onUnderrun(0);
    fixed.onContinuousUnderrun();
    EXPECT_EQ(fixed.targetFrames(), 1920);

    TargetDepthPolicy ratchet(DepthPolicy::ratchet(28800), 1920, 1920);
    ratchet.onUnderrun(0);  // the spliced read's underrun rule is adaptiveDepthPolicy only
    EXPECT_EQ(ratchet.targetFrames(), 1920);
    // These two calls do move a ratchet, by two blocks together: 1920 + 2 * 960.
    ratchet.onContinuousUnderrun();
    ratchet.onDeadlinePressure();
    EXPECT_EQ(ratchet.targetFrames(), 3840);
}

TEST(TargetDepthPolicy, LowTroughRaisesAfter250ReadsWhenTheFillCameNear)
{
    auto policy = adaptiveDepthPolicy();
    policy.onStarted(1920);
    policy.adaptiveErrorBlocks(0);  // leaky minimum now 0: a low trough
    // A raise needs a low leaky minimum for 250 reads and a fill within a block of the target
    // somewhere among them. Read 100 supplies that fill, 960 = 1920 - 960, yet 249 reads are still
    // too few.
    for (int read = 1; read < 250; ++read) {
        policy.trackLowTrough(read == 100 ? 960 : 0);
        ASSERT_EQ(policy.targetFrames(), 1920) << read;
    }
    policy.trackLowTrough(0);
    EXPECT_EQ(policy.targetFrames(), 2880);
    EXPECT_EQ(policy.calmRequiredReads(), 1500);  // this rise leaves the calm alone
    // The next 250 reads never fill within a block of 2880: no raise.
    for (int read = 0; read < 250; ++read)
        policy.trackLowTrough(1919);
    // Within a block of 2880 begins at 1920, so 1919 misses by a single frame.
    EXPECT_EQ(policy.targetFrames(), 2880);
    // A deep trough restarts the count.
    auto deep = adaptiveDepthPolicy();
    deep.onStarted(1920);
    for (int read = 0; read < 300; ++read)
        deep.trackLowTrough(1920);
    EXPECT_EQ(deep.targetFrames(), 1920);
}

TEST(TargetDepthPolicy, CalmStepsDownToTheFloor)
{
    auto policy = adaptiveDepthPolicy(3840);
    policy.onStarted(3840);
    // The read is counted first and the step judged after it, so 1499 pairs change nothing and the
    // 1500th lowers the target.
    for (int read = 1; read < 1500; ++read) {
        policy.onReadWithoutUnderrun();
        policy.stepDownAfterCalm();
    }
    EXPECT_EQ(policy.targetFrames(), 3840);
    policy.onReadWithoutUnderrun();
    policy.stepDownAfterCalm();
    EXPECT_EQ(policy.targetFrames(), 2880);
    EXPECT_EQ(policy.readsSinceStarvation(), 1250);  // 250 reads credited back
    // 1250 + 250 reaches 1500 again, so a second step follows after 250 calm reads instead of a
    // full 1500.
    for (int read = 0; read < 250; ++read) {
        policy.onReadWithoutUnderrun();
        policy.stepDownAfterCalm();
    }
    EXPECT_EQ(policy.targetFrames(), 1920);
    for (int read = 0; read < 1000; ++read) {
        policy.onReadWithoutUnderrun();
        policy.stepDownAfterCalm();
    }
    EXPECT_EQ(policy.targetFrames(), 1920);  // never below the floor

    // A shallow trough (two blocks or less) never steps down.
    auto shallow = adaptiveDepthPolicy(3840);
    // Starting on a fill below the target does not lower it: 3840 stands, with the leaky minimum
    // at exactly two blocks.
    shallow.onStarted(1920);
    for (int read = 0; read < 3000; ++read) {
        shallow.onReadWithoutUnderrun();
        shallow.stepDownAfterCalm();
    }
    EXPECT_EQ(shallow.targetFrames(), 3840);
}

TEST(TargetDepthPolicy, ReachingTheFloorHalvesTheCalmNeeded)
{
    auto policy = adaptiveDepthPolicy(2880);
    policy.onStarted(2880);
    policy.onDeadlinePressure();  // 3840, calm 3000
    policy.onDeadlinePressure();  // 4800, calm 6000
    int reads = 0;
    // From 4800 the floor is three blocks down. The read limit ends the loop should the target
    // never get there.
    while (policy.targetFrames() > 1920 && reads < 100000) {
        policy.onReadWithoutUnderrun();
        policy.stepDownAfterCalm();
        ++reads;
    }
    EXPECT_EQ(policy.calmRequiredReads(), 3000);
}

TEST(TargetDepthPolicy, DepthErrorInBlocks)
{
    // A trough a block above its baseline is left to the target's own steps.
    auto deep = adaptiveDepthPolicy();
    deep.onStarted(1920);  // leaky 1920, baseline 960
    EXPECT_EQ(deep.adaptiveErrorBlocks(1920), 0.0);
    // A call moves the baseline by 0.067 percent of its gap to the leaky minimum, here 1920 - 960.
    EXPECT_DOUBLE_EQ(deep.troughBaseline(), 960 + 960 * 0.00067);

    // The leaky minimum rises 4 frames a read: 1004 against 960.
    auto small = adaptiveDepthPolicy();
    small.onStarted(1000);
    EXPECT_DOUBLE_EQ(small.adaptiveErrorBlocks(1100), 44.0 / 960);
    EXPECT_EQ(small.leakyMinFill(), 1004);

    // Under one block the deficit counts: (300 - 960) / 960.
    auto low = adaptiveDepthPolicy();
    low.onStarted(500);
    EXPECT_DOUBLE_EQ(low.adaptiveErrorBlocks(300), -0.6875);

    TargetDepthPolicy fixed(DepthPolicy::fixed(), 1920, 1920);
    // The fixed error is (2400 - 960) / 960, measured from a block below the target; from the
    // target itself it would be 0.5.
    EXPECT_DOUBLE_EQ(fixed.fixedErrorBlocks(2400), 1.5);
}

TEST(TargetDepthPolicy, OverflowAndExcess)
{
    auto policy = adaptiveDepthPolicy();
    // 1920 + 960 + 2880 = 5760, and reaching the limit already counts as overflowing.
    EXPECT_TRUE(policy.overflowing(5760));  // 2880 beyond target plus a block
    EXPECT_FALSE(policy.overflowing(5759));
    EXPECT_EQ(policy.excessOverTarget(2000), 80);
    EXPECT_FALSE(TargetDepthPolicy(DepthPolicy::fixed(), 1920, 1920).overflowing(100000));

    policy.onStarted(1920);  // baseline 960
    // Removed frames come off the baseline one for one, 960 - 100, and it stops at zero instead of
    // going negative.
    policy.noteFramesRemoved(100);
    EXPECT_EQ(policy.troughBaseline(), 860);
    policy.noteFramesRemoved(5000);
    EXPECT_EQ(policy.troughBaseline(), 0);
}

TEST(TargetDepthPolicy, ContinuousRateFollowsTheTrough)
{
    TargetDepthPolicy ratchet(DepthPolicy::ratchet(28800), 1920, 1920);
    ratchet.onStarted(1920);
    // The rate is 1 plus 2e-06 for each frame the leaky minimum lies above the baseline of 960. A
    // minimum of 1920 gives 1.00192 and one of 100 gives 0.99828, so a deep buffer is drained
    // faster and a thin one slower.
    EXPECT_DOUBLE_EQ(ratchet.continuousReadRate(), 1 + 960 * 2e-06);
    ratchet.followContinuousFill(100);
    EXPECT_EQ(ratchet.leakyMinFill(), 100);
    EXPECT_DOUBLE_EQ(ratchet.continuousReadRate(), 1 - 860 * 2e-06);
    TargetDepthPolicy deep(DepthPolicy::ratchet(28800), 1920, 1920);
    deep.onStarted(40000);
    EXPECT_DOUBLE_EQ(deep.continuousReadRate(), 1.005);  // limited to half a percent
}

}  // namespace
}  // namespace rudodivo
