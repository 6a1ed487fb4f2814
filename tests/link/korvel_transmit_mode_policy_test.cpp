/*
 * Checks which latencies a transmit mode may run at and how mode or latency is adjusted when the
 * other changes. Modes are passed as plain text and latencies in milliseconds, straight into free
 * functions, so the cases share no state. Voice accepts 20 ms alone, while the other modes tried
 * here go by the list 2.5, 5, 10, 20.
 */
#include "link/korvel_transmit_mode_policy.h"

#include <gtest/gtest.h>

namespace rudodivo::link {
namespace {

using namespace KorvelTransmitModePolicy;

TEST(KorvelTransmitModePolicyTest, LatencyChoicesPerMode)
{
    EXPECT_TRUE(allowsLatency("Voice", 20));
    EXPECT_FALSE(allowsLatency("Voice", 10));
    EXPECT_TRUE(allowsLatency("Audio", 2.505));
    EXPECT_FALSE(allowsLatency("Audio", 7.5));
    EXPECT_TRUE(allowsLatency("voice", 2.5));  // only the exact text is the voice mode
    // 7.5 lies 2.5 ms from both 5 and 10, and the tie goes to the shorter latency.
    EXPECT_EQ(nearestAllowedLatencyMs("Audio", 7.5), 5);
    EXPECT_EQ(nearestAllowedLatencyMs("Voice", 2.5), 20);
    EXPECT_EQ(allowedLatenciesMs("PCM 24"), (std::vector<double>{2.5, 5, 10, 20}));
    EXPECT_TRUE(requiresTwentyMillisecondLatency("Voice"));
    EXPECT_FALSE(requiresTwentyMillisecondLatency("voice"));
}

TEST(KorvelTransmitModePolicyTest, AdjustmentsAndMessages)
{
    EXPECT_EQ(adjustedLatencyAfterModeChange("Voice", 10), 20);
    // Latencies match within a small tolerance, and a value that matches comes back unchanged:
    // 20.005 is not rounded to 20.
    EXPECT_EQ(adjustedLatencyAfterModeChange("Voice", 20.005), 20.005);
    EXPECT_EQ(adjustedLatencyAfterModeChange("Audio", 10), 10);
    EXPECT_EQ(adjustedModeAfterLatencyChange("Voice", 5), "Audio");
    EXPECT_EQ(adjustedModeAfterLatencyChange("Voice", 20), "Voice");
    EXPECT_EQ(adjustedModeAfterLatencyChange("PCM 16", 5), "PCM 16");
    EXPECT_EQ(validationMessage("Voice", 20), "To use Voice mode, Latency must be set to 20ms.");
    EXPECT_EQ(validationMessage("Voice", 5), "To use latencies under 20ms, Mode must be set to 'Audio'.");
    EXPECT_EQ(validationMessage("PCM 16", 20), "PCM 16 is not valid at 20.0 ms.");
    EXPECT_EQ(validationMessage("Audio", 2.5), "Audio is not valid at 2.5 ms.");
    EXPECT_EQ(validationMessage("Audio", 0.1), "Audio is not valid at 0.1 ms.");
}

}  // namespace
}  // namespace rudodivo::link
