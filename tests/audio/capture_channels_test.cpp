#include "audio/capture_channels.h"

#include <gtest/gtest.h>

#include <vector>

namespace rudodivo {
namespace {

// Feeds `frames` samples of `value` on every one of `count` channels.
void ingestConstant(CaptureChannels& channels, int count, size_t frames, float value)
{
    std::vector<std::vector<float>> buffers(static_cast<size_t>(count), std::vector<float>(frames, value));
    std::vector<const float*> pointers;
    for (const auto& b : buffers) {
        pointers.push_back(b.data());
    }
    channels.ingest(pointers.data(), count, frames);
}

TEST(CaptureChannels, OneTickReadsARingOnceAndGivesEachReaderItsGain)
{
    CaptureChannels channels(2, 48000);
    EXPECT_FALSE(channels.converts());
    ingestConstant(channels, 2, 4800, 0.5f);  // 100 ms
    std::vector<float> feed(960);
    std::vector<float> ifb(960);
    ASSERT_TRUE(channels.read(0, 0.5f, feed, 1));
    ASSERT_TRUE(channels.read(0, 2.0f, ifb, 1));
    EXPECT_FLOAT_EQ(feed[100], 0.25f);
    EXPECT_FLOAT_EQ(ifb[100], 1.0f);
    std::vector<std::string> lines;
    channels.appendDiagLines(lines);
    ASSERT_EQ(lines.size(), 1u);  // channel 1 was never read
    EXPECT_EQ(lines[0],
              "DIAG ring ch0: reads 1, underruns 0, resyncs 0, wrote 4800 samp, consumed 960 samp, fill 1919 samp");
}

TEST(CaptureChannels, AFailedReadIsCachedForTheRestOfTheTick)
{
    CaptureChannels channels(1, 48000);
    ingestConstant(channels, 1, 1000, 0.5f);  // not yet the 60 ms cushion
    std::vector<float> frame(960);
    EXPECT_FALSE(channels.read(0, 1.0f, frame, 1));
    ingestConstant(channels, 1, 4000, 0.5f);
    EXPECT_FALSE(channels.read(0, 1.0f, frame, 1));  // same tick: the cached failure
    EXPECT_TRUE(channels.read(0, 1.0f, frame, 2));
    EXPECT_FALSE(channels.read(1, 1.0f, frame, 2));  // no such channel
    EXPECT_FALSE(channels.read(-1, 1.0f, frame, 2));
}

TEST(CaptureChannels, A44100DeviceConvertsOnlyAskedChannelsAndMakesAtMost8ConvertersPerTick)
{
    constexpr int count = 10;
    CaptureChannels channels(count, 44100);
    EXPECT_TRUE(channels.converts());
    std::vector<float> frame(960);
    for (int c = 0; c < count; ++c) {
        EXPECT_FALSE(channels.read(c, 1.0f, frame, 1)) << c;  // first request starts a converter
    }
    ingestConstant(channels, count, 8820, 0.5f);  // 200 ms at 44.1 kHz
    for (int c = 0; c < count; ++c) {
        // Channels 8 and 9 got no converter on tick 1, so nothing was converted for them.
        EXPECT_EQ(channels.read(c, 1.0f, frame, 2), c < 8) << c;
    }
    ingestConstant(channels, count, 8820, 0.5f);
    EXPECT_TRUE(channels.read(9, 1.0f, frame, 3));
    EXPECT_NEAR(frame[480], 0.5f, 0.01f);
}

}  // namespace
}  // namespace rudodivo
