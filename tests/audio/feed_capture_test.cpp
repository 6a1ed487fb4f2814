#include "audio/feed_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "audio/jack_test_server.h"

// ctest: each test in a process of its own, each with its own JACK server.

// ThreadSanitizer cannot see JACK's own ordering of the port buffers that our
// tone client and the edges' clients share in this process (it lives in libjack).
extern "C" const char* __tsan_default_suppressions()
{
    return rudodivo::testing::jackPortBufferSuppressions;
}

namespace rudodivo {
namespace {

using testing::JackServerWithTone;
using testing::jackSystemDevice;
using testing::JackTestServer;

constexpr float toneAmplitude = 0.5f;

float rms(const std::vector<float>& samples)
{
    double sum = 0;
    for (float s : samples) {
        sum += double(s) * s;
    }
    return samples.empty() ? 0.0f : static_cast<float>(std::sqrt(sum / double(samples.size())));
}

float peakOf(const std::vector<float>& samples)
{
    float peak = 0;
    for (float s : samples) {
        peak = std::max(peak, std::fabs(s));
    }
    return peak;
}

double decibels(double ratio)
{
    return 20 * std::log10(ratio);
}

// Runs a tick every 20 ms that reads one frame through `read`, skips the
// first `settle` successful frames and returns the next `count` ones joined.
std::vector<float> tickFrames(FeedCapture& capture, const std::function<bool(std::span<float>)>& read, int settle,
                              int count)
{
    std::vector<float> joined;
    std::vector<float> frame(960);
    int good = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto next = std::chrono::steady_clock::now();
    while (good < settle + count && std::chrono::steady_clock::now() < deadline) {
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
        capture.beginTick();
        if (read(frame)) {
            if (good++ >= settle) {
                joined.insert(joined.end(), frame.begin(), frame.end());
            }
        }
    }
    return joined;
}

// Rising zero crossings: a 1 kHz tone gives one per 48 samples at 48 kHz.
int risingCrossings(const std::vector<float>& samples)
{
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        crossings += samples[i - 1] < 0 && samples[i] >= 0 ? 1 : 0;
    }
    return crossings;
}

TEST(FeedCaptureOnJack, ToneReachesTheFeedAtItsLevelAndAHotFeedIsSoftClipped)
{
    JackServerWithTone jack(48000, toneAmplitude);
    ASSERT_TRUE(jack.ready());
    auto& tone = jack.tone;

    FeedCapture capture;
    capture.apply({FeedConfig(1, -6, "program", std::nullopt, std::nullopt),
                   FeedConfig(1, 12, "hot program", std::nullopt, std::nullopt), FeedConfig()});
    capture.start(std::string(jackSystemDevice), false);
    ASSERT_TRUE(capture.state().running);
    EXPECT_TRUE(capture.state().sampleRatePinned48k);
    EXPECT_EQ(capture.state().channelCount, 2);
    ASSERT_TRUE(tone.playInto("rudodivo-in:in_0"));

    std::vector<float> hot;
    std::vector<float> hotFrame(960);
    const auto program = tickFrames(
        capture,
        [&](std::span<float> frame) {
            const bool ok = capture.readFrame(0, frame);
            // Same tick, same channel: served from the tick's cache.
            if (ok && capture.readFrame(1, hotFrame)) {
                hot.insert(hot.end(), hotFrame.begin(), hotFrame.end());
            }
            return ok;
        },
        10, 25);
    ASSERT_EQ(program.size(), 25u * 960);
    const double expected = toneAmplitude / std::sqrt(2.0) * std::pow(10.0, -6.0 / 20);
    EXPECT_NEAR(decibels(rms(program) / expected), 0.0, 0.5);

    ASSERT_GE(hot.size(), 25u * 960);
    EXPECT_LE(peakOf(hot), 1.0f);  // 0.5 x 3.98 would be 2.0
    EXPECT_GT(peakOf(hot), 0.9f);  // clipped, not lost

    std::vector<float> frame(960);
    EXPECT_FALSE(capture.readFrame(2, frame));     // no device source
    EXPECT_FALSE(capture.readRawInput(7, frame));  // no such channel

    const auto lines = capture.diagLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("DIAG capture tap: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("cb 960-960 f"), std::string::npos) << lines[0];
    capture.stop();
    EXPECT_FALSE(capture.state().running);
}

TEST(FeedCaptureOnJack, ADeviceAt44100IsConvertedTo48kHzForTheChannelsTheTickReads)
{
    JackServerWithTone jack(44100, toneAmplitude);
    ASSERT_TRUE(jack.ready());
    auto& tone = jack.tone;

    FeedCapture capture;
    capture.start(std::string(jackSystemDevice), false);
    ASSERT_TRUE(capture.state().running);
    EXPECT_FALSE(capture.state().sampleRatePinned48k);
    ASSERT_TRUE(tone.playInto("rudodivo-in:in_0"));

    std::vector<float> frame(960);
    capture.beginTick();
    EXPECT_FALSE(capture.readRawInput(0, frame));  // first request: its converter starts now

    const auto samples = tickFrames(
        capture, [&](std::span<float> f) { return capture.readRawInput(0, f); }, 10, 20);
    ASSERT_EQ(samples.size(), 20u * 960);
    EXPECT_NEAR(decibels(rms(samples) / (toneAmplitude / std::sqrt(2.0))), 0.0, 0.5);
    // 19200 samples of 1 kHz at 48 kHz: 400 cycles (unconverted 44.1 kHz
    // audio read as 48 kHz would give 435). The ring's drift steering may
    // move it by at most 0.5 %.
    EXPECT_NEAR(risingCrossings(samples), 400, 4);
}

TEST(FeedCaptureOnJack, ALostServerInterruptsOnceAndStopReturns)
{
    JackTestServer server(48000);
    ASSERT_TRUE(server.ready());
    FeedCapture capture;
    std::atomic<int> interruptions{0};
    capture.setOnEdgeInterrupted([&] { interruptions.fetch_add(1); });
    capture.start(std::string(jackSystemDevice), true);
    ASSERT_TRUE(capture.state().running);
    // JACK runs 960-frame periods whatever the request.
    EXPECT_EQ(capture.state().requestedBufferFrames(), 960);
    EXPECT_EQ(capture.state().achievedBufferFrames(), 960);
    EXPECT_FALSE(capture.state().bufferRequestRefused());

    server.kill();
    EXPECT_TRUE(testing::eventually([&] { return interruptions.load() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(interruptions.load(), 1);
    capture.stop();
    EXPECT_FALSE(capture.state().running);
}

TEST(FeedCaptureOnJack, AServerStartedAgainAfterALossIsOpenedAgainInTheSameProcess)
{
    std::optional<JackTestServer> server;
    server.emplace(48000);
    ASSERT_TRUE(server->ready());
    FeedCapture capture;
    std::atomic<int> interruptions{0};
    capture.setOnEdgeInterrupted([&] { interruptions.fetch_add(1); });
    capture.start(std::string(jackSystemDevice), false);
    ASSERT_TRUE(capture.state().running);
    server->kill();
    ASSERT_TRUE(testing::eventually([&] { return interruptions.load() >= 1; }));
    capture.stop();
    // While the server is away its device is gone.
    EXPECT_THROW(capture.start(std::string(jackSystemDevice), false), FeedCaptureError);

    server.reset();
    server.emplace(48000);
    ASSERT_TRUE(server->ready());
    testing::JackToneClient tone(server->name(), 1000, 0.5f);
    ASSERT_TRUE(tone.ready());
    capture.apply({FeedConfig(1, 0, "program", std::nullopt, std::nullopt)});
    capture.start(std::string(jackSystemDevice), false);
    ASSERT_TRUE(capture.state().running);
    ASSERT_TRUE(tone.playInto("rudodivo-in:in_0"));
    std::vector<float> frame(960);
    EXPECT_TRUE(testing::eventually([&] {
        capture.beginTick();
        return capture.readFrame(0, frame) && *std::max_element(frame.begin(), frame.end()) > 0.4f;
    }));
    capture.stop();
}

TEST(FeedCapture, WithoutADeviceEveryReadFails)
{
    FeedCapture capture;
    capture.apply({FeedConfig(3, 0, "program", std::nullopt, std::nullopt)});
    std::vector<float> frame(960);
    capture.beginTick();
    EXPECT_FALSE(capture.readFrame(0, frame));
    EXPECT_FALSE(capture.readFrame(-1, frame));
    EXPECT_FALSE(capture.readFrame(128, frame));
    EXPECT_FALSE(capture.readRawInput(0, frame));
    EXPECT_EQ(capture.diagLines(), std::vector<std::string>{"DIAG capture tap: 0 cb, 0 samp, cb 0-0 f, maxgap 0.0 ms"});
    EXPECT_FALSE(capture.state().running);
}

}  // namespace
}  // namespace rudodivo
