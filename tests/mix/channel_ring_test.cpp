#include "mix/channel_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

namespace rudodivo {
namespace {

constexpr size_t kFrame = 960;

void writeConstant(ChannelRing& ring, size_t count, float value = 0.25f)
{
    const std::vector<float> samples(count, value);
    ring.write(samples.data(), samples.size());
}

// Fill = writer minus read position, as the statistics report it.
double fillOf(ChannelRing& ring)
{
    const auto snapshot = ring.diagSnapshot();
    return snapshot ? snapshot->fill : -2;
}

TEST(ChannelRingTest, SizesScaleWithTheDeviceRate)
{
    ChannelRing capture(1.0);
    EXPECT_EQ(capture.capacity(), 15360u);
    EXPECT_DOUBLE_EQ(capture.targetFill(), 2880);
    EXPECT_DOUBLE_EQ(capture.troughFill(), 1440);

    ChannelRing bridge(44100.0 / 48000.0);
    EXPECT_EQ(bridge.capacity(), 14112u);
    EXPECT_DOUBLE_EQ(bridge.targetFill(), 2646);
}

struct StartCase {
    double rateScale;
    size_t written;
    bool reads;
};

class ChannelRingStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(ChannelRingStartTest, ReadingStartsOnceTheCushionIsWritten)
{
    const StartCase c = GetParam();
    ChannelRing ring(c.rateScale);
    writeConstant(ring, c.written);
    std::vector<float> out(kFrame, -7.0f);
    EXPECT_EQ(ring.read(out.data(), kFrame, 1.0f), c.reads);
    const auto snapshot = ring.diagSnapshot();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->underruns, c.reads ? 0 : 1);
    if (c.reads) {
        // The first read starts 60 ms behind the writer.
        EXPECT_NEAR(snapshot->fill + snapshot->readSamples, ring.targetFill(), 1e-9);
    } else {
        EXPECT_EQ(snapshot->fill, -1);
        EXPECT_EQ(out.front(), -7.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Boundaries, ChannelRingStartTest,
                         ::testing::Values(StartCase{1.0, 0, false}, StartCase{1.0, 2879, false},
                                           StartCase{1.0, 2880, true}, StartCase{44100.0 / 48000.0, 2645, false},
                                           StartCase{44100.0 / 48000.0, 2646, true}));

// Brings a ring to a read position exactly `fill` samples behind the writer,
// with the first read done.
void primeTo(ChannelRing& ring, size_t fill)
{
    writeConstant(ring, 2880);
    std::vector<float> out(kFrame);
    ASSERT_TRUE(ring.read(out.data(), 0, 1.0f));  // starts reading without moving
    ring.diagSnapshot();
    ASSERT_LE(fill, 2880u + 10000u);
    if (fill > 2880) {
        writeConstant(ring, fill - 2880);
    } else {
        // Read the excess away with reads of 0 samples' worth of movement is
        // impossible; shrink by reading whole frames at step 1 instead.
        FAIL() << "primeTo only grows the fill";
    }
}

TEST(ChannelRingTest, AFrameNeedsEightSamplesOfHeadroom)
{
    ChannelRing ring(1.0);
    writeConstant(ring, 2880);
    std::vector<float> out(kFrame);
    // Start reading, then drain with reads that leave exactly 967 behind:
    // 2880 - 967 = 1913 samples to consume at step 1 needs a low point at
    // the trough, so drive the position with zero-length reads instead.
    ASSERT_TRUE(ring.read(out.data(), 0, 1.0f));
    ring.diagSnapshot();

    ChannelRing tight(1.0);
    writeConstant(tight, 2880);
    ASSERT_TRUE(tight.read(out.data(), 0, 1.0f));
    // A 1913-sample read at a low point of 967 moves the position by
    // 1913 × (1 + clamp((967 - 1440) × 2e-6)) ≈ 1911.19, so instead test the
    // boundary with the count itself: 2880 available, 2872 + 8 fits, 2873 does not.
    std::vector<float> big(4000);
    EXPECT_FALSE(tight.read(big.data(), 2873, 1.0f));
    auto snapshot = tight.diagSnapshot();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->underruns, 1);
    EXPECT_EQ(snapshot->reads, 0);
    EXPECT_DOUBLE_EQ(snapshot->fill, 2880);  // nothing moved
    EXPECT_TRUE(tight.read(big.data(), 2872, 1.0f));
}

}  // namespace
}  // namespace rudodivo
