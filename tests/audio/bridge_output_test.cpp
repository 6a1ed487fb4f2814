#include "audio/bridge_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/feed_capture.h"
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

// A test tone at -20 dBFS, as the mix writes it to a bridged output.
constexpr float testTonePeak = 0.1f;

// Writes frames of a 1 kHz tone at testTonePeak to output channel 0, one
// every 20 ms, as the tick does, while `more` holds before each, at most
// `ticks` of them.
template <class More>
void writeToneWhile(BridgeOutput& bridge, int ticks, More more)
{
    std::vector<float> frame(960);
    double phase = 0;
    const double step = 2 * std::numbers::pi * 1000 / 48000;
    auto next = std::chrono::steady_clock::now();
    for (int t = 0; t < ticks && more(); ++t) {
        for (auto& s : frame) {
            s = testTonePeak * static_cast<float>(std::sin(phase));
            phase = std::fmod(phase + step, 2 * std::numbers::pi);
        }
        bridge.writeFrame(0, frame);
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
}

void writeTone(BridgeOutput& bridge, int ticks)
{
    writeToneWhile(bridge, ticks, [] { return true; });
}

// The JACK server's dummy driver runs a cycle only when its thread gets the
// CPU, so on a loaded machine the server's time runs slower than the tick's
// pace: the meter is given this much of the server's time to measure.
constexpr int measuredMillis = 700;
// Room for a server that runs at a tenth of the wall clock's pace, in ticks.
constexpr int longestMeasureTicks = 10 * measuredMillis / 20;

class BridgeOutputOnJack : public ::testing::TestWithParam<int> {};

TEST_P(BridgeOutputOnJack, ToneReachesTheDevicePortAtItsLevel)
{
    const int rate = GetParam();
    JackServerWithTone jack(rate, 0);
    ASSERT_TRUE(jack.ready());
    auto& meter = jack.tone;

    BridgeOutput bridge;
    bridge.start(std::string(jackSystemDevice), false, true);
    ASSERT_TRUE(bridge.state().running);
    EXPECT_EQ(bridge.state().channelCount, 2);
    EXPECT_EQ(bridge.outputRate(), rate);
    EXPECT_EQ(bridge.state().sampleRatePinned48k, rate == 48000);
    EXPECT_TRUE(bridge.state().exclusiveAccessRefused);  // never granted here
    ASSERT_TRUE(meter.listenTo("rudodivo-out:out_0"));

    writeTone(bridge, 10);
    meter.restartMeasurement(rate / 10);
    const int64_t measureFrames = int64_t{rate} * measuredMillis / 1000;
    writeToneWhile(bridge, longestMeasureTicks, [&] { return meter.measuredFrames() < measureFrames; });
    ASSERT_GE(meter.measuredFrames(), measureFrames) << "the server's time stood nearly still";
    EXPECT_NEAR(meter.inputPeak(), testTonePeak, testTonePeak * 0.03);
    EXPECT_NEAR(bridge.emittedPeak(0), testTonePeak, testTonePeak * 0.03);
    EXPECT_EQ(bridge.emittedPeak(1), 0.0f);  // only zeros on channel 1
    EXPECT_GT(bridge.renderCallbacks(), 10);

    bridge.writeFrame(2, std::vector<float>(960, 0.5f));
    bridge.writeFrame(-1, std::vector<float>(960, 0.5f));
    EXPECT_EQ(bridge.droppedChannelWrites(), 2);
    const auto lines = bridge.diagLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("DIAG bridge out ch0: reads ", 0), 0u) << lines[0];
    bridge.stop();
    EXPECT_FALSE(bridge.state().running);
}

INSTANTIATE_TEST_SUITE_P(Rates, BridgeOutputOnJack, ::testing::Values(48000, 44100));

TEST(AudioEdgesOnJack, ALostServerInterruptsEachEdgeOnceAndBothStop)
{
    JackTestServer server(48000);
    ASSERT_TRUE(server.ready());
    FeedCapture capture;
    BridgeOutput bridge;
    std::atomic<int> captureInterruptions{0};
    std::atomic<int> bridgeInterruptions{0};
    capture.setOnEdgeInterrupted([&] { captureInterruptions.fetch_add(1); });
    bridge.setOnEdgeInterrupted([&] { bridgeInterruptions.fetch_add(1); });
    capture.start(std::string(jackSystemDevice), false);
    bridge.start(std::string(jackSystemDevice), false, false);
    ASSERT_TRUE(capture.state().running);
    ASSERT_TRUE(bridge.state().running);

    server.kill();
    EXPECT_TRUE(
        testing::eventually([&] { return captureInterruptions.load() >= 1 && bridgeInterruptions.load() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(captureInterruptions.load(), 1);
    EXPECT_EQ(bridgeInterruptions.load(), 1);
    bridge.writeFrame(0, std::vector<float>(960, 0.1f));  // the tick may still write
    bridge.stop();
    capture.stop();
    EXPECT_FALSE(bridge.state().running);
    EXPECT_FALSE(capture.state().running);
}

TEST(BridgeOutput, WritesBeforeStartAreCountedAsDropped)
{
    BridgeOutput bridge;
    bridge.writeFrame(0, std::vector<float>(960, 0.1f));
    EXPECT_EQ(bridge.droppedChannelWrites(), 1);
    EXPECT_TRUE(bridge.diagLines().empty());
    EXPECT_EQ(bridge.emittedPeak(0), 0.0f);
}

}  // namespace
}  // namespace rudodivo
