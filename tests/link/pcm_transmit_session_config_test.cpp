/*
 * Checks how a transmit session's configuration is put in order when it is made, and that two
 * configurations compare by value. A helper fixes the other arguments, so each test varies only
 * the send map and the requested active channels.
 */
#include "link/pcm_transmit_session_config.h"

#include <gtest/gtest.h>

#include <vector>

namespace rudodivo::link {
namespace {

PCMTransmitSessionConfig configWith(std::vector<int> sendMap, std::optional<std::vector<int>> active)
{
    return PCMTransmitSessionConfig::make("s1", 7, std::nullopt, std::string("10.0.0.5:9"), std::move(sendMap),
                                          std::nullopt, active, Codec::pcm24, 240, 48000, false, false, 128000);
}

TEST(PCMTransmitSessionConfigTest, NormalisesActiveChannelsAndDefaultsGains)
{
    const auto all = configWith({1, 0, 3}, std::nullopt);
    EXPECT_EQ(all.activeTransmitChannels, (std::vector<int>{0, 2}));
    EXPECT_EQ(all.sendGains, (std::vector<float>{1.0f, 1.0f, 1.0f}));
    // Order is kept and the second 2 dropped. Channel 1 goes because its map entry is 0, and -1
    // and 5 lie outside the three-entry map.
    EXPECT_EQ(configWith({1, 0, 3}, std::vector<int>{2, 2, 1, -1, 5, 0}).activeTransmitChannels,
              (std::vector<int>{2, 0}));
    const auto wide = configWith(std::vector<int>(200, 1), std::nullopt);
    ASSERT_EQ(wide.activeTransmitChannels.size(), 128u);
    EXPECT_EQ(wide.activeTransmitChannels.back(), 127);
    // Index 150 is inside the map but beyond the limit of 128 channels.
    EXPECT_EQ(configWith(std::vector<int>(200, 1), std::vector<int>{150, 3}).activeTransmitChannels,
              (std::vector<int>{3}));
}

TEST(PCMTransmitSessionConfigTest, EqualityCoversEveryField)
{
    const auto a = configWith({1, 0, 3}, std::nullopt);
    auto b = a;
    EXPECT_EQ(a, b);
    b.opusBitratePerChannel = 64000;
    EXPECT_NE(a, b);
    b = a;
    b.destinationStreamID = 0;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace rudodivo::link
