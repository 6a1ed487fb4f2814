// The three real-time threads of the audio edges together with the engine:
// a private JACK server plays a 1 kHz tone into program-feed capture (the
// device thread writes its rings), the engine's tick reads feed 1 and sends
// it to a subscribed console on loopback, and a bridge output on the same
// server renders all the while (the render thread reads its rings). The
// console hears the tone at its level; the TSan build runs this too.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "audio/bridge_output.h"
#include "audio/feed_capture.h"
#include "audio/jack_test_server.h"
#include "codec/opus_decoder.h"
#include "engine_test_support.h"
#include "support/eventually.h"

// ThreadSanitizer cannot see JACK's own ordering of the port buffers that the
// tone client and the edges' clients share in this process (it lives in libjack).
extern "C" const char* __tsan_default_suppressions()
{
    return rudodivo::testing::jackPortBufferSuppressions;
}

namespace rudodivo::testing {
namespace {

constexpr float capturedToneAmplitude = 0.5f;

RoutingSnapshot annaHearsFeedOne()
{
    RoutingSnapshot routing = oneChannelRouting();
    routing.feedsAllowed["anna"] = {0};
    return routing;
}

TEST(EngineFeedOnJack, TheCapturedToneReachesTheSubscriberAtItsLevelWhileTheBridgeRenders)
{
    JackServerWithTone jack(48000, capturedToneAmplitude);
    ASSERT_TRUE(jack.ready());
    auto capture = std::make_shared<FeedCapture>();
    capture->apply({FeedConfig(1, -6, "program", std::nullopt, std::nullopt)});
    capture->start(std::string(jackSystemDevice), false);
    ASSERT_TRUE(capture->state().running);
    ASSERT_TRUE(jack.tone.playInto("rudodivo-in:in_0"));
    auto bridge = std::make_shared<BridgeOutput>();
    bridge->start(std::string(jackSystemDevice), false, false);
    ASSERT_TRUE(bridge->state().running);

    UDPMediaServerOptions options;
    options.routing = annaHearsFeedOne();
    EngineUnderTest engine(std::move(options));
    engine.server->setFeedSource(capture);
    engine.server->setBridgeSink(bridge);
    auto anna = engine.signedIn("anna", annaPassword);
    anna->sendUserState(MediaDispatcher::UserStateParts{.feedIndex = 0});

    OpusDecoder decoder(48000, 1);
    std::vector<float> heard;
    int frames = 0;
    const bool enough = eventually(
        [&] {
            drainWaiting(*anna, [&](std::span<const uint8_t> datagram) {
                const auto reply = anna->peer().open(datagram);
                if (!reply || reply->type() != PacketType::feedFrame)
                    return;
                std::vector<float> frame(960);
                decoder.decode(reply->payload.data(), static_cast<int32_t>(reply->payload.size()), frame.data(), 960,
                               false);
                // The first frames carry the rings' start and the encoder's.
                if (++frames > 15)
                    heard.insert(heard.end(), frame.begin(), frame.end());
            });
            return heard.size() >= 20 * 960;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(5));
    const int64_t renders = bridge->renderCallbacks();
    engine.server->stop();
    bridge->stop();
    capture->stop();
    ASSERT_TRUE(enough) << "feed frames received: " << frames;

    double sum = 0;
    for (const float s : heard)
        sum += static_cast<double>(s) * s;
    const double rms = std::sqrt(sum / static_cast<double>(heard.size()));
    const double expected = capturedToneAmplitude / std::numbers::sqrt2 * std::pow(10.0, -6.0 / 20);
    EXPECT_NEAR(20 * std::log10(rms / expected), 0.0, 1.0);
    int crossings = 0;
    for (size_t i = 1; i < heard.size(); ++i)
        crossings += heard[i - 1] < 0 && heard[i] >= 0 ? 1 : 0;
    // 1 kHz: 20 crossings per 960 samples.
    EXPECT_NEAR(crossings, 20 * static_cast<int>(heard.size() / 960), 20);
    EXPECT_GT(renders, 10);
}

}  // namespace
}  // namespace rudodivo::testing
