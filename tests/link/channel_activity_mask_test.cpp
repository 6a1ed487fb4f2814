/*
 * Checks a set of active channels held as two 64-bit words, and the hash that gives streams a
 * stable index. Channel n, counted from 1, sits in bit (n - 1) % 64 of its word, with 1 to 64 in
 * the first and 65 to 128 in the second. Masks can be built from channel numbers or from levels,
 * and both the channel list and the JSON form must lead back to an equal mask.
 */
#include "link/channel_activity_mask.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "link/stable_stream_index.h"

namespace rudodivo::link {
namespace {

TEST(ChannelActivityMaskTest, SetsTheBitsOfChannelsOneTo128Only)
{
    // Both ends of each word are used: channels 1 and 64 set bits 0 and 63 of the first, 65 and
    // 128 the same bits of the second. The last three numbers are out of range and must leave no
    // bit behind.
    const ChannelActivityMask mask{1, 64, 65, 128, 0, 129, -5};
    EXPECT_EQ(mask.channels1_64, 0x8000000000000001ull);
    EXPECT_EQ(mask.channels65_128, 0x8000000000000001ull);
    EXPECT_EQ(mask.activeChannels(), (std::vector<int>{1, 64, 65, 128}));
    EXPECT_FALSE(mask.contains(0));
    EXPECT_FALSE(mask.contains(129));
    EXPECT_TRUE(mask.contains(65));
    EXPECT_FALSE(mask.isSilent());
    EXPECT_TRUE(ChannelActivityMask{}.isSilent());
}

TEST(ChannelActivityMaskTest, SetClearsAndIgnoresOutOfRange)
{
    ChannelActivityMask mask{3, 70};
    mask.set(3, false);
    mask.set(0, true);
    mask.set(200, true);
    EXPECT_EQ(mask.activeChannels(), (std::vector<int>{70}));
}

TEST(ChannelActivityMaskTest, LevelsAboveTheThresholdOnly)
{
    // Position 1 is channel 2. The third level equals the threshold and stays inactive, as a level
    // has to be above it.
    const std::vector<float> levels = {0.0f, 0.5f, 0.0001f};
    EXPECT_EQ(ChannelActivityMask(levels, 0.0001f).activeChannels(), (std::vector<int>{2}));
    // Levels past the 128th are ignored, so two of the 130 drop out.
    std::vector<float> many(130, 1.0f);
    EXPECT_EQ(ChannelActivityMask(many, 0.0001f).activeChannels().size(), 128u);
}

TEST(ChannelActivityMaskTest, JsonHasBothKeysAndRequiresThem)
{
    const nlohmann::json json = ChannelActivityMask{65};
    EXPECT_EQ(json, nlohmann::json::parse(R"({"channels1_64":0,"channels65_128":1})"));
    // In turn: each key missing, a number given as text, a negative number that must not wrap to a
    // huge unsigned one, and an array in place of an object.
    for (const char* bad :
         {R"({"channels1_64":0})", R"({"channels65_128":1})", R"({"channels1_64":"0","channels65_128":1})",
          R"({"channels1_64":-1,"channels65_128":1})", R"([])"}) {
        EXPECT_THROW(nlohmann::json::parse(bad).get<ChannelActivityMask>(), nlohmann::json::exception) << bad;
    }
    // The largest 64-bit value sets all 64 bits and must survive parsing without loss; the 2 adds
    // channel 66, which makes 65.
    const auto big = nlohmann::json::parse(R"({"channels1_64":18446744073709551615,"channels65_128":2})");
    EXPECT_EQ(big.get<ChannelActivityMask>().activeChannels().size(), 65u);
}

TEST(ChannelActivityMaskTest, RandomMasksRoundTripThroughJson)
{
    // The fixed seed gives the same masks on every run, so a failure can be repeated.
    std::mt19937_64 random(106);
    for (int i = 0; i < 200; ++i) {
        ChannelActivityMask mask;
        mask.channels1_64 = random();
        mask.channels65_128 = random();
        const std::string text = nlohmann::json(mask).dump();
        EXPECT_EQ(nlohmann::json::parse(text).get<ChannelActivityMask>(), mask);
        EXPECT_EQ(ChannelActivityMask(mask.activeChannels()), mask);
    }
}

TEST(StableStreamIndexTest, HashesWithFnv1a)
{
    EXPECT_EQ(StableStreamIndex::make(""), 2166136261u);
    EXPECT_EQ(StableStreamIndex::make("a"), 3826002220u);
    // The same two arguments hash differently as source and as destination, so the two directions
    // of one stream do not share an index here.
    EXPECT_EQ(StableStreamIndex::source("console", "abc"), 2119222261u);
    EXPECT_EQ(StableStreamIndex::destination("console", "abc"), 2264235074u);
}

}  // namespace
}  // namespace rudodivo::link
