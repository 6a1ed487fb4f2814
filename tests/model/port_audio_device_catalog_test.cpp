// The device catalog on the system's devices, with a private JACK server: the
// server's device is listed with its channel counts while an audio edge has
// it open, is gone once the server is killed, and comes back with the
// counts of the server started again, the edge still in place throughout.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "audio/feed_capture.h"
#include "audio/jack_test_server.h"
#include "model/audio_device_catalog.h"
#include "support/eventually.h"

namespace rudodivo {
namespace {

std::optional<AudioDeviceInfo> catalogJackSystem(const AudioDeviceCatalog& catalog)
{
    const std::vector<AudioDeviceInfo> devices = catalog.devices();
    const auto found = std::find_if(devices.begin(), devices.end(), [](const AudioDeviceInfo& device) {
        return device.uid == testing::jackSystemDevice;
    });
    return found != devices.end() ? std::optional(*found) : std::nullopt;
}

TEST(PortAudioDeviceCatalogOnJack, ListsFollowTheServerWhileAnEdgeHasItsDeviceOpen)
{
    AudioDeviceCatalog catalog(makePortAudioDeviceBackend());
    const std::string uid = testing::jackSystemDevice;
    std::optional<testing::JackTestServer> jack;
    jack.emplace(48000, 4, 8);
    ASSERT_TRUE(jack->ready());
    FeedCapture capture;
    std::atomic<bool> interrupted{false};
    capture.setOnEdgeInterrupted([&] { interrupted.store(true); });
    capture.start(uid, false);
    ASSERT_TRUE(capture.state().running);
    EXPECT_EQ(catalogJackSystem(catalog), (AudioDeviceInfo{uid, "system", 4, 8}));
    EXPECT_EQ(catalog.inputChannelCount(uid), 4);
    EXPECT_EQ(catalog.outputChannelCount(uid), 8);

    jack->kill();
    // The edge lets go of the lost server before it reports the loss.
    ASSERT_TRUE(testing::eventually([&] { return interrupted.load(); }));
    catalog.invalidateChannelCountCache();
    EXPECT_EQ(catalogJackSystem(catalog), std::nullopt);
    EXPECT_EQ(catalog.deviceName(uid, true), "not connected");

    jack.reset();
    jack.emplace(48000, 2, 6);
    ASSERT_TRUE(jack->ready());
    catalog.invalidateChannelCountCache();
    EXPECT_EQ(catalogJackSystem(catalog), (AudioDeviceInfo{uid, "system", 2, 6}));
    EXPECT_EQ(catalog.inputChannelCount(uid), 2);
    EXPECT_EQ(catalog.deviceName(uid, false), "system");

    // The edge of the lost server stops at once, and opens on the new one.
    capture.stop();
    capture.start(uid, false);
    EXPECT_TRUE(capture.state().running);
    EXPECT_EQ(capture.state().channelCount, 2);
    capture.stop();
}

}  // namespace
}  // namespace rudodivo
