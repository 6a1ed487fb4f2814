/*
 * Checks peakMagnitude, which returns the largest absolute sample value, or the floor if that is
 * larger. The sample counts lie on and around multiples of eight, so that peaks fall both in full
 * rounds of eight and in the leftover tail.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playout/peak_magnitude.h"

namespace rudodivo {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct PeakCase {
    std::string name;
    std::vector<float> samples;
    // Starting value of the maximum, and so the result when there are no samples.
    float floor;
    float expected;
};

TEST(PeakMagnitude, GivesTheLargestMagnitudeAtLeastTheFloor)
{
    const PeakCase cases[] = {
        {"no samples", {}, 0.25f, 0.25f},
        {"one sample below zero", {-0.5f}, 0.0f, 0.5f},
        {"seven, all in the tail", {0.1f, -0.2f, 0.3f, -0.7f, 0.4f, 0.0f, 0.6f}, 0.0f, 0.7f},
        {"eight, one per lane", {0.1f, 0.2f, 0.3f, 0.4f, -0.9f, 0.5f, 0.6f, 0.7f}, 0.0f, 0.9f},
        {"nine, peak in the tail", {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, -0.95f}, 0.0f, 0.95f},
        {"seventeen, peak in the second round",
         {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, -0.8f, 0.1f, 0.1f, 0.1f, 0.1f, 0.2f},
         0.0f,
         0.8f},
        {"floor above every sample", {0.1f, -0.2f, 0.3f, 0.1f, 0.2f, 0.3f, 0.1f, 0.2f, 0.3f}, 0.5f, 0.5f},
        {"a NaN in a lane never wins", {0.1f, nan, 0.3f, 0.1f, 0.2f, 0.3f, 0.1f, 0.2f, 0.15f}, 0.0f, 0.3f},
        {"a NaN in the tail never wins", {0.1f, 0.2f, 0.3f, 0.1f, 0.2f, 0.3f, 0.1f, 0.2f, nan}, 0.0f, 0.3f},
    };
    for (const PeakCase& c : cases) {
        const float peak = peakMagnitude(c.samples.data(), static_cast<int>(c.samples.size()), c.floor);
        // Exact comparison is right here: the result is one of the inputs, at most with its sign
        // removed.
        EXPECT_EQ(peak, c.expected) << c.name;
    }
}

TEST(PeakMagnitude, KeepsTheRunningMaximumsBitsAtZeroAndNaN)
{
    // The running maximum keeps the first of equal values and a NaN floor.
    const std::vector<float> zeros(12, 0.0f);
    // Twelve samples cover one round of eight and a tail of four. Since -0.0f == 0.0f, only the
    // sign bit shows whether the floor was kept.
    const float fromNegativeZero = peakMagnitude(zeros.data(), 12, -0.0f);
    EXPECT_TRUE(std::signbit(fromNegativeZero));
    EXPECT_TRUE(std::isnan(peakMagnitude(zeros.data(), 12, nan)));
}

}  // namespace
}  // namespace rudodivo
