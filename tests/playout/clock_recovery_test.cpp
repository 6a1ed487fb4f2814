/*
 * Tests the two halves of playout clock recovery separately. ClockDLL turns frame arrival times
 * into a smoothed estimate of the sender's sample rate. The control policy turns an error into a
 * resampling ratio near 1, limited in size and in change per update. The policy keeps no state of
 * its own: the caller passes in the previous ratio and integral and feeds the results back, as the
 * last test does over 2000 updates.
 */
#include <cmath>
#include <ostream>

#include <gtest/gtest.h>

#include "playout/asrc_control_policy.h"
#include "playout/clock_dll.h"
#include "playout/sender_playout.h"

namespace rudodivo {
namespace {

namespace Policy = KorvelASRCControlPolicy;

TEST(ClockDLL, PlayoutLoopCoefficients)
{
    // 960 samples at 48,000 per second make a period of 0.02 s. Until a first time arrives the
    // loop is unseeded and reports the nominal rate with no drift.
    ClockDLL dll(960, 48000, 0.05);
    EXPECT_DOUBLE_EQ(dll.periodSeconds(), 0.02);
    EXPECT_FALSE(dll.seeded());
    EXPECT_EQ(dll.driftPpm(), 0);
    EXPECT_EQ(dll.measuredSampleRate(), 48000);
}

TEST(ClockDLL, ExactPeriodKeepsNominalRate)
{
    ClockDLL dll(960, 48000, 0.05);
    // The first update only seeds the loop: there is no earlier time to compare with, so the rate
    // stays nominal and the time is taken as it is.
    EXPECT_EQ(dll.update(100.0), 48000);
    EXPECT_EQ(dll.lastTimeSeconds(), 100.0);
    for (int i = 1; i <= 500; ++i)
        dll.update(100.0 + i * 0.02);
    EXPECT_NEAR(dll.periodSeconds(), 0.02, 1e-12);
    EXPECT_NEAR(dll.measuredSampleRate(), 48000, 1e-6);
    EXPECT_NEAR(dll.driftPpm(), 0, 1e-6);
}

TEST(ClockDLL, TracksFastSender)
{
    // A sender 200 ppm fast delivers its 960-sample frames every 0.02 / 1.0002 s.
    ClockDLL dll(960, 48000, 0.05);
    const double period = 0.02 / 1.0002;
    // About 400 s of arrivals, which gives the slow 0.05 Hz loop time to settle.
    for (int i = 0; i < 20000; ++i)
        dll.update(i * period);
    EXPECT_NEAR(dll.driftPpm(), 200, 2);
    // Holds the previous prediction, not the measured time.
    const double before = dll.lastTimeSeconds();
    // This frame arrives 5 ms late. The loop must move forward without adopting the raw arrival
    // time, or one late packet would shift the whole estimate.
    dll.update(20000 * period + 0.005);
    EXPECT_NE(dll.lastTimeSeconds(), 20000 * period + 0.005);
    EXPECT_GT(dll.lastTimeSeconds(), before);
}

TEST(ClockDLL, ClampsAndReconfigures)
{
    // Zeros are raised to the smallest accepted values, which rules out a division by zero when
    // period and rate are worked out.
    ClockDLL dll(0, 0, 0);
    EXPECT_EQ(dll.samplesPerPeriod(), 1);
    EXPECT_EQ(dll.nominalSampleRate(), 1);
    EXPECT_EQ(dll.bandwidthHz(), 0.0001);
    // An empty bandwidth keeps the current one, here the clamped 0.0001. The last argument seeds
    // the loop at 3.0 s, and 480 samples at 48,000 give a period of 0.01 s.
    dll.reconfigure(480, 48000, std::nullopt, 3.0);
    EXPECT_TRUE(dll.seeded());
    EXPECT_EQ(dll.bandwidthHz(), 0.0001);
    EXPECT_DOUBLE_EQ(dll.periodSeconds(), 0.01);
    EXPECT_EQ(dll.lastTimeSeconds(), 3.0);
}

// One call of the policy. Ratios are plain factors, so a previous ratio of 1.0 + 400e-6 stands for
// 400 ppm, while the integral and the expected values are in ppm.
struct PolicyCase {
    const char* name;
    double error;
    double previousRatio;
    double integral;
    Policy::Gains gains;
    double expectedPpm;
    double expectedIntegral;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const PolicyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ControlPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(ControlPolicy, Output)
{
    const PolicyCase c = GetParam();
    const auto out = Policy::update(c.error, c.previousRatio, c.integral, c.gains);
    // The ratio is turned back into ppm for the comparison: 1.00001 becomes 10.
    EXPECT_NEAR((out.ratio - 1) * 1e6, c.expectedPpm, 1e-6) << c.name;
    EXPECT_NEAR(out.integralPpm, c.expectedIntegral, 1e-9) << c.name;
}

constexpr auto adaptive = SenderPlayout::adaptiveTrimGains;
constexpr auto trimGains = SenderPlayout::trimGains;

// In the deadband case an error of 0.05 adds 0.05 * 0.2 = 0.01 ppm to the integral, and the output
// equals the integral. An error of -0.1 takes 0.02 from 5 and leaves 4.98, so the edge itself
// still counts as inside. The ceiling case would want over 200 ppm but is cut to 5, less than the
// slew limit of 10.
INSTANTIATE_TEST_SUITE_P(Cases, ControlPolicy,
                         ::testing::Values(
                             // Desired 200.2 ppm, slew-limited to 10; the integral is frozen.
                             PolicyCase{"slew limited", 1.0, 1.0, 0, adaptive, 10, 0},
                             // Inside the deadband only the integral moves.
                             PolicyCase{"deadband", 0.05, 1.0, 0, adaptive, 0.01, 0.01},
                             PolicyCase{"deadband negative", -0.1, 1.0, 5, adaptive, 4.98, 4.98},
                             // At the ceiling: output held at the ceiling, integral not wound further.
                             PolicyCase{"ceiling", 1.0, 1.0, 4.9, Policy::Gains{0.2, 200, 0.1, 5, 10}, 5, 4.9},
                             // Slewing down while the integral would grow: it is frozen.
                             PolicyCase{"slew down frozen", -1.0, 1.0 + 400e-6, 400, adaptive, 390, 400},
                             // Slewing down while the integral grows against the step: it follows.
                             PolicyCase{"slew down follows", 0.05, 1.0 + 400e-6, 0, adaptive, 390, 0.01},
                             PolicyCase{"trim gains", 0.5, 1.0, 0, trimGains, 10, 0},
                             PolicyCase{"small step", 0.02, 1.0 + 0.001e-6, 0, trimGains, 0.004, 0.004}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "slew limited" becomes "slew_limited".
                             for (char& ch : name) {
                                 if (ch == ' ')
                                     ch = '_';
                             }
                             return name;
                         });

TEST(ControlPolicy, OutputStaysBoundedAndSlewLimited)
{
    double ratio = 1.0;
    double integral = 0;
    for (int i = 0; i < 2000; ++i) {
        // A slow sine plus a step that flips between -2 and 2 every 300 updates. The error stays
        // within 5 either way and is often large enough to press on the limits from both sides.
        const double error = 3.0 * std::sin(i * 0.01) + ((i / 300) % 2 ? 2.0 : -2.0);
        const auto out = Policy::update(error, ratio, integral, adaptive);
        EXPECT_LE(std::fabs((out.ratio - 1) * 1e6), 400 + 1e-9);
        // The change is measured against the ratio fed in, so at 10 ppm per update, going from 0
        // to the 400 ppm ceiling takes at least 40 updates. The small margins absorb rounding.
        EXPECT_LE(std::fabs(out.ratio - ratio) * 1e6, 10 + 1e-6);
        EXPECT_LE(std::fabs(out.integralPpm), 400 + 1e-9);
        ratio = out.ratio;
        integral = out.integralPpm;
    }
}

}  // namespace
}  // namespace rudodivo
