/*
 * Checks how rate deviation builds up as a debt in samples and how moving a ring's reader pays it
 * off: positive debt moves the reader ahead, negative debt moves it back or holds it. planBlock
 * chooses a whole-period operation, applyPeriodOperation carries it out and credits the frames
 * moved, and singleSampleThreshold gives the level under which advance may skip or repeat one
 * frame. The tests drive these steps separately with hand-made plans. Within a test the ring's
 * read position carries over from one step to the next, so the order of the assertions matters.
 */
#include <cmath>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "playout/debt_splicer.h"
#include "support/playout_ring.h"

namespace rudodivo {
namespace {

using Ring = testing::PlayoutRing;
constexpr double pi = 3.14159265358979323846;
using Operation = DebtSplicer::Operation;
using Plan = DebtSplicer::Plan;

// Period 100, rising crossings between frames 10 and 11, 110 and 111, ...
std::vector<float> sine(int count)
{
    std::vector<float> v(static_cast<size_t>(count));
    // The half-frame shift keeps zero from landing on a sample: frame 10 is just below zero and
    // frame 11 just above, which is why the plans below expect offset 11.
    for (int n = 0; n < count; ++n)
        v[static_cast<size_t>(n)] = static_cast<float>(0.5 * std::sin(2 * pi * (n - 10.5) / 100));
    return v;
}

// A splicer owing `debt` samples: a block at ratio 1 + debt / 960.
DebtSplicer owing(double debt)
{
    DebtSplicer splicer;
    // For a debt of 150 the ratio is 1.15625. A debt of 0 gives exactly 1.0, so such a splicer can
    // be compared with 0 without a tolerance.
    splicer.accrue(1.0 + debt / 960);
    return splicer;
}

TEST(DebtSplicer, AccruesTheRatiosDeviationPerBlock)
{
    DebtSplicer splicer;
    splicer.accrue(1.001);
    EXPECT_NEAR(splicer.debtSamples(), 0.96, 1e-9);
    // Two blocks at 0.999 take off 1.92, carrying the debt through zero: 0.96 - 1.92 = -0.96.
    splicer.accrue(0.999);
    splicer.accrue(0.999);
    EXPECT_NEAR(splicer.debtSamples(), -0.96, 1e-9);
    splicer.forgetDebt();
    EXPECT_EQ(splicer.debtSamples(), 0);
}

struct PlanCase {
    const char* name;
    double debt;
    bool loud;
    bool overflowing;
    bool periodic;  // a sine of period 100, else a loud level with no crossing
    Plan expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages rather than the struct's raw bytes.
void PrintTo(const PlanCase& c, std::ostream* os)
{
    *os << c.name;
}

class DebtSplicerPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(DebtSplicerPlan, DecidesTheBlocksPeriodOperation)
{
    const PlanCase c = GetParam();
    // The flat level of 0.5 never crosses zero, so no period can be found in it however large the
    // debt is.
    Ring ring(c.periodic ? sine(3000) : std::vector<float>(3000, 0.5f));
    EXPECT_EQ(owing(c.debt).planBlock(ring.buffer, c.loud, c.overflowing), c.expected);
}

// An empty plan and an escalated one differ: a debt of 99 against a period of 100 simply waits,
// while a debt of -40 with no period to be found sets the last field, which lets single samples be
// spliced in loud audio. The names become test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebtSplicerPlan,
    ::testing::Values(
        PlanCase{"quiet_audio_gets_none", 500, false, true, true, {}},
        PlanCase{"overflow_cuts_a_period", 0, true, true, true, {Operation::overflowCut, 11, 100, false}},
        PlanCase{"overflow_without_period_falls_to_debt", 40, true, true, false, {Operation::none, -1, 0, true}},
        PlanCase{"small_debt_waits", 31, true, false, true, {}},
        PlanCase{"period_longer_than_debt_is_not_cut", 99, true, false, true, {}},
        PlanCase{"positive_debt_drops", 150, true, false, true, {Operation::debtDrop, 11, 100, false}},
        PlanCase{"negative_debt_repeats", -150, true, false, true, {Operation::debtRepeat, 11, 100, false}},
        PlanCase{"no_period_escalates", -40, true, false, false, {Operation::none, -1, 0, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DebtSplicer, CarriesOutPeriodOperations)
{
    Ring ring(sine(3000));
    ring.buffer.setReadPosition(500);

    // The reader goes from 500 to 600 and the debt falls by the same 100 frames, from 150 to 50.
    auto drop = owing(150);
    EXPECT_EQ(drop.applyPeriodOperation(ring.buffer, {Operation::debtDrop, 11, 100, false}), 0);
    EXPECT_EQ(ring.buffer.readFrameWhole(), 600);
    EXPECT_NEAR(drop.debtSamples(), 50, 1e-9);

    auto repeat = owing(-150);
    EXPECT_EQ(repeat.applyPeriodOperation(ring.buffer, {Operation::debtRepeat, 11, 100, false}), 0);
    EXPECT_EQ(ring.buffer.readFrameWhole(), 500);
    EXPECT_NEAR(repeat.debtSamples(), -50, 1e-9);

    // An overflow cut reports the frames it removed, where the debt operations above return 0, and
    // it leaves the debt alone. The empty plan after it does nothing and is not counted, so
    // periodOps stays at 1.
    auto overflow = owing(0);
    EXPECT_EQ(overflow.applyPeriodOperation(ring.buffer, {Operation::overflowCut, 11, 100, false}), 100);
    EXPECT_EQ(ring.buffer.readFrameWhole(), 600);
    EXPECT_EQ(overflow.debtSamples(), 0);
    EXPECT_EQ(overflow.applyPeriodOperation(ring.buffer, {}), 0);
    EXPECT_EQ(overflow.periodOps(), 1);

    // A repeat near the timeline's start rewinds only what there is, and
    // only that is credited.
    ring.buffer.setReadPosition(30);
    // From frame 30 a repeat of 100 can go back only 30, so the debt becomes -150 + 30 = -120.
    auto shortRepeat = owing(-150);
    shortRepeat.applyPeriodOperation(ring.buffer, {Operation::debtRepeat, 11, 100, false});
    EXPECT_EQ(ring.buffer.readFrameWhole(), 0);
    EXPECT_NEAR(shortRepeat.debtSamples(), -120, 1e-9);
}

TEST(DebtSplicer, SingleSampleThreshold)
{
    const Plan none;
    const Plan escalated{Operation::none, -1, 0, true};
    const Plan cutAt100{Operation::debtDrop, 100, 50, false};
    EXPECT_LT(owing(0.5).singleSampleThreshold(0, none, false), 0);  // under one sample of debt
    EXPECT_FLOAT_EQ(owing(2).singleSampleThreshold(0, none, false), 0.005f);
    EXPECT_FLOAT_EQ(owing(-2).singleSampleThreshold(0, none, false), 0.005f);
    EXPECT_LT(owing(2).singleSampleThreshold(0, none, true), 0);  // loud and not escalated
    // In loud audio the threshold grows with the size of the debt, whatever its sign: 4 samples
    // give 0.0225, halfway from 0.005 to 0.04, and 20 give the full 0.04.
    EXPECT_FLOAT_EQ(owing(4).singleSampleThreshold(0, escalated, true), 0.005f + 0.035f * 0.5f);
    EXPECT_FLOAT_EQ(owing(-20).singleSampleThreshold(0, escalated, true), 0.04f);
    // The plan's own offset, 100, still counts as before the operation; splicing is allowed again
    // from 101.
    EXPECT_LT(owing(2).singleSampleThreshold(100, cutAt100, false), 0);  // not before the period operation
    EXPECT_FLOAT_EQ(owing(2).singleSampleThreshold(101, cutAt100, false), 0.005f);
}

TEST(DebtSplicer, AdvanceSkipsOrRepeatsOnlySamplesUnderThreshold)
{
    Ring ring(std::vector<float>{0.001f, 0.001f, 0.5f, 0.001f, 0.001f, 0.001f});
    auto skipping = owing(3);
    skipping.advance(ring.buffer, 0.005f, false);
    EXPECT_EQ(ring.buffer.readFrameWhole(), 2);  // frame 0 quiet: one skipped
    EXPECT_NEAR(skipping.debtSamples(), 2, 1e-9);
    skipping.advance(ring.buffer, 0.005f, true);
    EXPECT_EQ(ring.buffer.readFrameWhole(), 3);  // frame 2 loud: plain advance
    EXPECT_EQ(skipping.loudSingleSampleSplices(), 0);
    // The last argument marks the block as loud. Frame 3 is under the threshold, so it is spliced
    // and counted, whereas the plain advance over frame 2 was not.
    skipping.advance(ring.buffer, 0.005f, true);
    EXPECT_EQ(ring.buffer.readFrameWhole(), 5);
    EXPECT_EQ(skipping.loudSingleSampleSplices(), 1);
    skipping.advance(ring.buffer, 0.005f, false);
    EXPECT_EQ(ring.buffer.readFrameWhole(), 6);  // frame 5 is the last written: no skip past it

    ring.buffer.setReadPosition(0);
    auto repeating = owing(-3);
    repeating.advance(ring.buffer, 0.005f, false);
    EXPECT_EQ(ring.buffer.readFrameWhole(), 0);  // repeated
    EXPECT_NEAR(repeating.debtSamples(), -2, 1e-9);
    repeating.advance(ring.buffer, -1, false);  // no threshold: plain advance
    EXPECT_EQ(ring.buffer.readFrameWhole(), 1);
}

TEST(DebtSplicer, SkipsQuietFramesUpToTheFirstLoudOne)
{
    Ring ring(std::vector<float>{0.001f, -0.004f, 0.0f, 0.001f, 0.2f, 0.001f, 0.001f});
    EXPECT_EQ(DebtSplicer::skipQuietFrames(ring.buffer, 2), 2);
    EXPECT_EQ(DebtSplicer::skipQuietFrames(ring.buffer, 0), 0);
    // Stops at frame 4, whose 0.2 is loud, although 100 frames were allowed; the result is the
    // number actually skipped.
    EXPECT_EQ(DebtSplicer::skipQuietFrames(ring.buffer, 100), 2);
    EXPECT_EQ(ring.buffer.readFrameWhole(), 4);
    ring.buffer.setReadPosition(5);
    EXPECT_EQ(DebtSplicer::skipQuietFrames(ring.buffer, 100), 1);  // the last written frame stays
}

}  // namespace
}  // namespace rudodivo
