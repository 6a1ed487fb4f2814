// The device catalog over a counting fake backend: the lists keep the
// system's order and leave out what cannot be named; channel counts reach
// the backend once per key ("in:" / "out:" and UID or "<default>") until
// the cache is invalidated; an unknown UID is answered with the default
// device's count; a failed count is cached as 0.

#include <gtest/gtest.h>

#include <map>

#include "model/audio_device_catalog.h"

namespace rudodivo::testing {
namespace {

class CountingDeviceBackend final : public AudioDeviceBackend {
public:
    std::optional<std::vector<AudioDeviceInfo>> devices() override
    {
        ++listReads;
        return list;
    }
    std::optional<std::string> defaultDeviceUID(bool input) override { return input ? defaultInput : defaultOutput; }
    int64_t channelCount(const std::string& uid, bool input) override
    {
        ++countQueries[std::string(input ? "in " : "out ") + uid];
        for (const AudioDeviceInfo& device : list.value_or(std::vector<AudioDeviceInfo>{})) {
            if (device.uid == uid)
                return input ? device.inputChannels : device.outputChannels;
        }
        return 0;
    }

    std::optional<std::vector<AudioDeviceInfo>> list = std::vector<AudioDeviceInfo>{
        {"ALSA:Desk (hw:1,0)", "Desk (hw:1,0)", 8, 8}, {"ALSA:HDMI (hw:0,3)", "HDMI (hw:0,3)", 0, 2},
        {"ALSA:Mic (hw:2,0)", "Mic (hw:2,0)", 2, 0},   {"JACK Audio Connection Kit:system", "system", 4, 8},
        {"ALSA:Loop (hw:3,0)", "Desk (hw:1,0)", 0, 0},
    };
    std::optional<std::string> defaultInput = "ALSA:Mic (hw:2,0)";
    std::optional<std::string> defaultOutput = "JACK Audio Connection Kit:system";
    int listReads = 0;
    std::map<std::string, int> countQueries;
};

struct CatalogUnderTest {
    std::shared_ptr<CountingDeviceBackend> backend = std::make_shared<CountingDeviceBackend>();
    AudioDeviceCatalog catalog{backend};
};

std::vector<std::string> uidsOf(const std::vector<AudioDeviceInfo>& devices)
{
    std::vector<std::string> uids;
    for (const auto& device : devices)
        uids.push_back(device.uid);
    return uids;
}

TEST(AudioDeviceCatalog, ListsKeepTheSystemsOrderAndSplitByDirection)
{
    CatalogUnderTest t;
    EXPECT_EQ(t.catalog.devices().size(), 5u);
    EXPECT_EQ(uidsOf(t.catalog.inputDevices()), (std::vector<std::string>{"ALSA:Desk (hw:1,0)", "ALSA:Mic (hw:2,0)",
                                                                          "JACK Audio Connection Kit:system"}));
    EXPECT_EQ(uidsOf(t.catalog.outputDevices()), (std::vector<std::string>{"ALSA:Desk (hw:1,0)", "ALSA:HDMI (hw:0,3)",
                                                                           "JACK Audio Connection Kit:system"}));
    // The lists are never cached.
    const int reads = t.backend->listReads;
    t.catalog.inputDevices();
    EXPECT_EQ(t.backend->listReads, reads + 1);

    t.backend->list.reset();
    EXPECT_TRUE(t.catalog.devices().empty());
    EXPECT_TRUE(t.catalog.inputDevices().empty());
    EXPECT_TRUE(t.catalog.outputDevices().empty());
}

TEST(AudioDeviceCatalog, CountsReachTheBackendOncePerKeyUntilInvalidated)
{
    CatalogUnderTest t;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t.catalog.inputChannelCount("JACK Audio Connection Kit:system"), 4);
        EXPECT_EQ(t.catalog.outputChannelCount("JACK Audio Connection Kit:system"), 8);
        EXPECT_EQ(t.catalog.inputChannelCount(std::nullopt), 2);   // the default input, the mic
        EXPECT_EQ(t.catalog.outputChannelCount(std::nullopt), 8);  // the default output, JACK
    }
    const std::map<std::string, int> once{
        {"in JACK Audio Connection Kit:system", 1},
        {"out JACK Audio Connection Kit:system", 2},  // its own key and the default output's
        {"in ALSA:Mic (hw:2,0)", 1},
    };
    EXPECT_EQ(t.backend->countQueries, once);

    t.catalog.invalidateChannelCountCache();
    t.backend->list->at(3).inputChannels = 6;
    EXPECT_EQ(t.catalog.inputChannelCount("JACK Audio Connection Kit:system"), 6);
    EXPECT_EQ(t.catalog.inputChannelCount("JACK Audio Connection Kit:system"), 6);
    EXPECT_EQ(t.backend->countQueries["in JACK Audio Connection Kit:system"], 2);
}

TEST(AudioDeviceCatalog, AnUnknownUIDIsAnsweredWithTheDefaultDevicesCountAndCachedUnderItsOwnKey)
{
    CatalogUnderTest t;
    EXPECT_EQ(t.catalog.inputChannelCount("ALSA:Unplugged"), 2);
    EXPECT_EQ(t.catalog.outputChannelCount("ALSA:Unplugged"), 8);
    EXPECT_EQ(t.catalog.inputChannelCount("ALSA:Unplugged"), 2);
    EXPECT_EQ(t.backend->countQueries["in ALSA:Mic (hw:2,0)"], 1);
    // The default key was not filled by it: its first request queries.
    EXPECT_EQ(t.catalog.inputChannelCount(std::nullopt), 2);
    EXPECT_EQ(t.backend->countQueries["in ALSA:Mic (hw:2,0)"], 2);
}

TEST(AudioDeviceCatalog, NoDefaultDeviceAndFailedCountsAreCachedAsZero)
{
    CatalogUnderTest t;
    t.backend->defaultInput.reset();
    EXPECT_EQ(t.catalog.inputChannelCount(std::nullopt), 0);
    t.backend->defaultInput = "ALSA:Mic (hw:2,0)";
    EXPECT_EQ(t.catalog.inputChannelCount(std::nullopt), 0) << "the 0 stays until the cache is invalidated";

    // A device whose configuration cannot be read counts 0, and stays 0.
    EXPECT_EQ(t.catalog.inputChannelCount("ALSA:HDMI (hw:0,3)"), 0);
    t.backend->list->at(1).inputChannels = 2;
    EXPECT_EQ(t.catalog.inputChannelCount("ALSA:HDMI (hw:0,3)"), 0);
    t.catalog.invalidateChannelCountCache();
    EXPECT_EQ(t.catalog.inputChannelCount(std::nullopt), 2);
    EXPECT_EQ(t.catalog.inputChannelCount("ALSA:HDMI (hw:0,3)"), 2);
}

TEST(AudioDeviceCatalog, DeviceNamesOfUnsetPresentAndMissingDevices)
{
    CatalogUnderTest t;
    EXPECT_EQ(t.catalog.deviceName(std::nullopt, true), "System default");
    EXPECT_EQ(t.catalog.deviceName("JACK Audio Connection Kit:system", false), "system");
    EXPECT_EQ(t.catalog.deviceName("ALSA:Desk (hw:1,0)", true), "Desk (hw:1,0)");
    // An output-only device is not connected as an input.
    EXPECT_EQ(t.catalog.deviceName("ALSA:HDMI (hw:0,3)", true), "not connected");
    EXPECT_EQ(t.catalog.deviceName("ALSA:Unplugged", false), "not connected");
}

}  // namespace
}  // namespace rudodivo::testing
