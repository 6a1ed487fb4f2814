/*
 * Checks the arithmetic that turns durations and rates into frame counts, picks Opus settings and
 * limits the receive buffer. Odd input such as NaN, zero or a negative count must still give a
 * usable positive number.
 */
#include "link/korvel_codec_policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace rudodivo::link {
namespace {

using namespace KorvelCodecPolicy;

TEST(KorvelCodecPolicyTest, FrameCounts)
{
    EXPECT_EQ(frameCount(48000, 2.5), 120);
    // No count falls below 1, however short the duration.
    EXPECT_EQ(frameCount(48000, 0), 1);
    EXPECT_EQ(frameCount(44100, 2.5), 110);  // 110.25
    EXPECT_EQ(frameCount(1000, 0.5), 1);
    EXPECT_EQ(frameCount(3000, 0.5), 2);  // 1.5 rounds away from zero
    EXPECT_EQ(frameCount(std::nan(""), 5), 1);
    EXPECT_GT(frameCount(std::numeric_limits<double>::infinity(), 5), 0);
    // Scales by the ratio of the rates: 960 * 44100 / 48000 = 882. A zero rate cannot be divided
    // by, so the count then stays as it is.
    EXPECT_EQ(sourceFrameCount(960, 44100, 48000), 882);
    EXPECT_EQ(sourceFrameCount(960, 44100, 0), 960);
    EXPECT_EQ(sourceFrameCount(-4, 44100, 48000), 1);
}

TEST(KorvelCodecPolicyTest, OpusFrameSizesAndComplexity)
{
    EXPECT_TRUE(isValidOpusFrameSize(120));
    EXPECT_TRUE(isValidOpusFrameSize(2880));
    EXPECT_FALSE(isValidOpusFrameSize(960 * 2 + 1));
    EXPECT_FALSE(isValidOpusFrameSize(0));
    EXPECT_EQ(opusEncoderComplexity(true, 2.5, 64), 7);
    // The third argument lowers the result from a limit that depends on frame length: 16 at 2.5 ms
    // gives 0 where 15 gives 2, and 32 at 10 ms gives 3 where 31 gives 5.
    EXPECT_EQ(opusEncoderComplexity(false, 2.5, 16), 0);
    EXPECT_EQ(opusEncoderComplexity(false, 2.5, 15), 2);
    EXPECT_EQ(opusEncoderComplexity(false, 5, 16), 1);
    EXPECT_EQ(opusEncoderComplexity(false, 10, 32), 3);
    EXPECT_EQ(opusEncoderComplexity(false, 10, 31), 5);
    EXPECT_EQ(opusEncoderComplexity(false, 20, 32), 5);
}

TEST(KorvelCodecPolicyTest, ReceiveBufferChoices)
{
    const auto& options = receiveAudioBufferOptionsMs();
    ASSERT_EQ(options.size(), 3002u);
    EXPECT_EQ(options[3], 40);
    EXPECT_EQ(options.back(), 60000);
    EXPECT_EQ(nearestReceiveAudioBufferMs(31), 40);
    // 30 lies midway between 20 and 40, and a tie goes to the smaller choice.
    EXPECT_EQ(nearestReceiveAudioBufferMs(30), 20);
    EXPECT_EQ(nearestReceiveAudioBufferMs(3), 5);
    EXPECT_EQ(nearestReceiveAudioBufferMs(61000), 60000);
    EXPECT_EQ(nearestReceiveAudioBufferMs(std::nan("")), 5);
    EXPECT_EQ(clampedReceiveAudioBufferMs(1), 5);
    EXPECT_EQ(clampedReceiveAudioBufferMs(70000), 60000);
}

}  // namespace
}  // namespace rudodivo::link
