/*
 * Pins the numbers that the mix depends on and the arithmetic built on them. Decibel values are
 * checked against their linear gains, the duck curves against their exact fields, and the gain
 * ramp against steps worked out from those curves. The last test feeds constant frames to the
 * mix-minus engine, so that each listener's result can be checked as a single sum.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "mix/dsp_constants.h"
#include "mix/mix_minus_engine.h"
#include "mix/routing_matrix.h"

namespace rudodivo {
namespace {

TEST(DSPConstantsTest, DecibelConversionAndHardLimit)
{
    EXPECT_EQ(DSPConstants::linear(0.0f), 1.0f);
    EXPECT_NEAR(DSPConstants::linear(-20.0f), 0.1f, 1e-8f);
    EXPECT_NEAR(DSPConstants::linear(-14.0f), 0.1995262f, 1e-7f);
    EXPECT_NEAR(DSPConstants::linear(-50.0f), 0.0031623f, 1e-7f);
    // The limit is -1 dB: 10^(-1/20) is about 0.8912509. The constant is stored as a literal, so
    // this line ties it to the conversion.
    EXPECT_NEAR(DSPConstants::linear(-1.0f), DSPConstants::hardLimitLinear, 1e-7f);
    EXPECT_EQ(DSPConstants::hardLimitLinear, 0.8912509f);
    EXPECT_EQ(DSPConstants::samplesPerFrame, 960);
    EXPECT_NEAR(RoutingMatrix::bridgeRXActivityFloor(), 0.0031623f, 1e-7f);
}

TEST(DSPConstantsTest, DuckCurvesCompareByAllFields)
{
    EXPECT_EQ(DSPConstants::duckPriority, (DSPConstants::DuckCurve{20.0, 100.0, -14.0f}));
    EXPECT_EQ(DSPConstants::duckTalk, (DSPConstants::DuckCurve{50.0, 200.0, -14.0f}));
    EXPECT_EQ(DSPConstants::duckIFB, (DSPConstants::DuckCurve{10.0, 150.0, -15.0f}));
    // Differs from the real curve in depth alone, so an equality that ignored the third field
    // would fail here.
    EXPECT_NE(DSPConstants::duckPriority, (DSPConstants::DuckCurve{20.0, 100.0, -15.0f}));
}

TEST(DSPConstantsTest, RampedGainTravelsTheSpanInTheCurveTime)
{
    const float depth = DSPConstants::linear(-14.0f);
    // The ramp's step is a share of this whole span, about 0.8005, and not of the distance left to
    // the target.
    const float span = 1.0f - depth;
    // The 20 ms step equals the curve's first time, so the full span is covered at once and the
    // gain lands exactly on depth.
    EXPECT_EQ(RoutingMatrix::rampedGain(1.0f, depth, DSPConstants::duckPriority, 20.0f), depth);
    // Rising uses the second time: 20 / 100 of 0.8005 is about 0.16.
    EXPECT_NEAR(RoutingMatrix::rampedGain(depth, 1.0f, DSPConstants::duckPriority, 20.0f) - depth, 0.16f, 1e-3f);
    EXPECT_EQ(RoutingMatrix::rampedGain(0.9f, 1.0f, DSPConstants::duckPriority, 20.0f), 1.0f);  // no overshoot
    // The step is 20 / 50 of the span, about 0.32, which leaves the gain near 0.68, still short of
    // the 0.5 target.
    EXPECT_EQ(RoutingMatrix::rampedGain(1.0f, 0.5f, DSPConstants::duckTalk, 20.0f), 1.0f - 20.0f * span / 50.0f);
    // A curve without a positive span jumps.
    EXPECT_EQ(RoutingMatrix::rampedGain(1.0f, 0.3f, DSPConstants::DuckCurve{50.0, 50.0, 0.0f}, 20.0f), 0.3f);
}

std::vector<float> frame(float value)
{
    return std::vector<float>(960, value);
}

TEST(MixMinusEngineTest, SumsOnceAndSubtractsTheListenersOwnFrame)
{
    const MixMinusEngine engine;
    // The sum is 0.5 + 0.25 = 0.75. These values are exact in binary, so whole frames can be
    // compared with ==. Listener d has no input and hears the full sum.
    auto mixes = engine.mix(
        {MixInput("a", frame(0.5f), false), MixInput("b", frame(0.25f), false), MixInput("c", frame(0.7f), true)},
        {"a", "b", "c", "d"});
    EXPECT_EQ(mixes.at("a"), frame(0.25f));
    EXPECT_EQ(mixes.at("b"), frame(0.5f));
    EXPECT_EQ(mixes.at("c"), frame(0.75f));  // silent input neither summed nor subtracted
    EXPECT_EQ(mixes.at("d"), frame(0.75f));

    // The clamp comes after the subtraction.
    mixes = engine.mix({MixInput("a", frame(0.6f), false), MixInput("b", frame(0.6f), false)}, {"a", "x"});
    // The sum is 1.2, and 1.2 - 0.6 leaves 0.6. Clamping first would give about 0.29.
    EXPECT_EQ(mixes.at("a"), frame(0.6f));
    EXPECT_EQ(mixes.at("x"), frame(DSPConstants::hardLimitLinear));

    EXPECT_TRUE(engine.mix({MixInput("a", frame(0.6f), true)}, {}).empty());
    EXPECT_EQ(engine.mix({MixInput("a", frame(0.6f), true)}, {"a"}).at("a"), frame(0.0f));
    EXPECT_THROW(engine.mix({MixInput("a", std::vector<float>(959, 0.0f), false)}, {"a"}), std::invalid_argument);
}

}  // namespace
}  // namespace rudodivo
