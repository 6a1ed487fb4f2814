// The routing snapshot built from a configuration, and the two per-user
// grant questions.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "config/admin_config.h"
#include "mix/dsp_constants.h"
#include "mix/routing_snapshot_builder.h"
#include "mix_test_support.h"

namespace rudodivo {
namespace {

using namespace mixtest;

// Builds routing snapshots from a small configuration and checks which entries each setting
// produces, and which it must not. The fixture replaces the factory channels, groups, feeds and
// users with a fixed set, and each test changes that configuration before calling
// routingSnapshot() again. Levels in dB come out as linear gains, and the channel input and output
// numbers, counted from 1 in the configuration, come out counted from 0. activeFeedGrants() and
// effectiveListenGrant() are asked about the same configuration, so their answers can be held
// against the snapshot's tables.
class SnapshotBuilderTest : public ::testing::Test {
protected:
    AdminConfig config = AdminConfig::factoryDefault();
    Uuid a = channelID(1);
    Uuid b = channelID(2);
    Uuid l = channelID(3);
    Uuid g1 = groupID(1);
    Uuid g2 = groupID(2);

    void SetUp() override
    {
        // With no server default group, the users' startup group comes out as g1, the first in the
        // list.
        config.serverDefaultGroupID.reset();
        config.feeds.clear();
        config.channels = {channel(a, ChannelMode::normal), channel(b, ChannelMode::priority),
                           channel(l, ChannelMode::listenOnly)};
        std::vector<std::optional<Uuid>> slots(10);
        slots[0] = a;
        slots[1] = b;
        // The second group has no name and ten empty slots. It stands for a placeholder that still
        // counts as a group for grants and order.
        config.groups = {GroupConfig(g1, "Main", slots), GroupConfig(g2, "", std::vector<std::optional<Uuid>>(10))};
        // Feeds are known by their index. Of these six, feed 1 gets a device input and feed 2 a
        // user with a channel, while 0, 4 and 5 stay without a source.
        for (int i = 0; i < 6; ++i) {
            config.feeds.emplace_back();
        }
        config.feeds[1].source = 3;
        config.feeds[2].sourceUser = "anna";
        config.feeds[2].sourceChannel = a;
        config.feeds[2].levelDB = -6;
        config.feeds[3].source = 4;  // an input source is never hosted
        config.feeds[3].sourceUser = "anna";
        config.feeds[3].sourceChannel = a;
        config.users = {account("anna"), account("bert")};
    }

    static ChannelConfig channel(const Uuid& id, ChannelMode mode)
    {
        ChannelConfig c;
        c.id = id;
        c.mode = mode;
        return c;
    }

    static UserAccount account(const std::string& name)
    {
        UserAccount user;
        user.username = name;
        user.password = "x";
        // Disabled accounts leave no entries in the snapshot, so the fixture's users have to be
        // enabled explicitly.
        user.enabled = true;
        return user;
    }
};

// The accounts carry no grants of their own here, so the result shows what the defaults amount to.
TEST_F(SnapshotBuilderTest, ChannelsGroupsAndDefaultGrants)
{
    const RoutingSnapshot s = routingSnapshot(config);
    EXPECT_EQ(s.channelModes.size(), 3u);
    EXPECT_EQ(s.channelModes.at(b), ChannelMode::priority);
    EXPECT_EQ(s.groupOrder, (std::vector<Uuid>{g1, g2}));
    EXPECT_EQ(s.groupSlots.at(g1)[1], b);
    // No talk entries: every channel but the listen-only one; listen to all.
    EXPECT_EQ(s.talkAllowed.at("anna"), (std::set<Uuid>{a, b}));
    EXPECT_EQ(s.listenAllowed.at("anna"), (std::set<Uuid>{a, b, l}));
    // "all" includes the empty placeholder group.
    EXPECT_EQ(s.groupsAllowed.at("anna"), (std::set<Uuid>{g1, g2}));
    EXPECT_EQ(s.startupGroup.at("anna"), g1);
    // An account without a mic trim gets no entry at all, not an entry with gain 1.
    EXPECT_EQ(s.micTrim.count("anna"), 0u);
    EXPECT_TRUE(s.ifb.empty());
    EXPECT_TRUE(s.bridge.empty());
    // Only feed 2 is hosted: feed 1 has no source user, and feed 3 names one but also has an input
    // source.
    ASSERT_EQ(s.hostedFeeds.size(), 1u);
    EXPECT_EQ(s.hostedFeeds.at(2).source, HostedSource("anna", a));
    EXPECT_EQ(s.hostedFeeds.at(2).gain, DSPConstants::linear(-6.0f));
}

// An explicit entry changes only its own channel, and the rest keep the default. Anna is denied A
// and still talks on B, is denied listening to B and still hears A and the listen-only channel.
TEST_F(SnapshotBuilderTest, ExplicitGrantsTrimsAndFeeds)
{
    UserAccount& anna = config.users[0];
    anna.talk[a] = ChannelGrant::denied;
    anna.talk[l] = ChannelGrant::allowed;  // listen-only stays untalkable
    anna.listen[b] = ChannelGrant::denied;
    anna.micTrimDB = -6;
    // Group 9 does not exist in the configuration, so it is dropped from the list.
    anna.allowedGroups = AllowedGroups::list({g2, groupID(9)});
    // Only feeds that exist and have a source count. Feeds 0 and 5 exist without one, and 128 and
    // -1 lie outside the six, which leaves 1 and 2.
    anna.allowedFeeds = {0, 1, 2, 5, 128, -1};
    const RoutingSnapshot s = routingSnapshot(config);
    EXPECT_EQ(s.talkAllowed.at("anna"), std::set<Uuid>{b});
    EXPECT_EQ(s.listenAllowed.at("anna"), (std::set<Uuid>{a, l}));
    EXPECT_NEAR(s.micTrim.at("anna"), 0.501187f, 1e-6f);
    EXPECT_EQ(s.groupsAllowed.at("anna"), std::set<Uuid>{g2});
    EXPECT_EQ(s.feedsAllowed.at("anna"), (std::set<int>{1, 2}));
    EXPECT_EQ(activeFeedGrants(config, anna), (std::set<int>{1, 2}));
    // Giving feed 5 a source adds it.
    config.feeds[5].source = 1;
    EXPECT_EQ(routingSnapshot(config).feedsAllowed.at("anna"), (std::set<int>{1, 2, 5}));

    EXPECT_EQ(effectiveListenGrant(config, anna, b), ChannelGrant::denied);
    EXPECT_EQ(effectiveListenGrant(config, anna, l), ChannelGrant::allowed);
    // A channel the configuration does not know is denied, even though listening to known channels
    // is allowed by default.
    EXPECT_EQ(effectiveListenGrant(config, anna, channelID(77)), ChannelGrant::denied);
}

// Bert gets a trim and a feed that has a source, settings that would leave entries if the account
// were enabled. Their absence is therefore due to the disabled flag.
TEST_F(SnapshotBuilderTest, DisabledAccountsAreAbsentEverywhere)
{
    config.users[1].enabled = false;
    config.users[1].micTrimDB = 3;
    config.users[1].allowedFeeds = {1};
    const RoutingSnapshot s = routingSnapshot(config);
    // These three maps share one type, so one loop covers them; the feed grants hold ints and are
    // checked on their own.
    for (const auto* map : {&s.talkAllowed, &s.listenAllowed, &s.groupsAllowed}) {
        EXPECT_EQ(map->count("bert"), 0u);
    }
    EXPECT_EQ(s.feedsAllowed.count("bert"), 0u);
    EXPECT_EQ(s.startupGroup.count("bert"), 0u);
    EXPECT_EQ(s.micTrim.count("bert"), 0u);
    EXPECT_TRUE(activeFeedGrants(config, config.users[1]).empty());

    config.users.clear();
    const RoutingSnapshot empty = routingSnapshot(config);
    EXPECT_TRUE(empty.talkAllowed.empty() && empty.listenAllowed.empty() && empty.groupsAllowed.empty() &&
                empty.feedsAllowed.empty() && empty.startupGroup.empty() && empty.micTrim.empty());
}

// Of two accounts with one user name, the first is the one that signs in, so
// it alone decides that name's routing.
TEST_F(SnapshotBuilderTest, FirstAccountOfANameWins)
{
    // The twin differs from the first account in a denied channel and a trim, so any trace of it
    // in the snapshot would be visible.
    UserAccount twin = account("anna");
    twin.talk[b] = ChannelGrant::denied;
    twin.micTrimDB = -12;
    config.users.push_back(twin);
    RoutingSnapshot s = routingSnapshot(config);
    EXPECT_EQ(s.talkAllowed.at("anna"), (std::set<Uuid>{a, b}));
    // The first account has no trim, and the twin's -12 dB must not fill that gap.
    EXPECT_EQ(s.micTrim.count("anna"), 0u);

    // A disabled first account keeps the name out, whatever follows.
    config.users[0].enabled = false;
    s = routingSnapshot(config);
    EXPECT_EQ(s.talkAllowed.count("anna"), 0u);
    EXPECT_EQ(s.micTrim.count("anna"), 0u);
}

struct ChannelPathCase {
    const char* name;
    std::optional<std::int64_t> ifbInput;
    std::optional<std::string> sourceUser;
    std::optional<Uuid> sourceChannel;
    bool expectIFB;
    // Compared only when an entry is expected, so the 0 in the other rows is a filler. For a
    // hosted source without a device input the expected value is -1.
    int expectInput;
    bool expectSource;
};

// A channel gets an IFB entry from a device input or from a source with both user and channel.
// Input 2 becomes index 1, while input 0 means none and half a source is not enough.
TEST_F(SnapshotBuilderTest, IFBEntries)
{
    const ChannelPathCase cases[] = {
        {"device input only", 2, std::nullopt, std::nullopt, true, 1, false},
        {"hosted source only", std::nullopt, "bert", channelID(1), true, -1, true},
        {"source user without channel", std::nullopt, "bert", std::nullopt, false, 0, false},
        {"input zero", 0, std::nullopt, std::nullopt, false, 0, false},
    };
    for (const ChannelPathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All three source fields are written in each round, so nothing from the previous case
        // remains on the channel.
        config.channels[0].ifbInput = c.ifbInput;
        config.channels[0].ifbSourceUser = c.sourceUser;
        config.channels[0].ifbSourceChannel = c.sourceChannel;
        // -20 dB becomes a gain of 0.1 and the duck of -14 dB a gain of about 0.2.
        config.channels[0].ifbLevelDB = -20;
        config.channels[0].ifbDuck = IFBDuck::db(-14);
        const RoutingSnapshot s = routingSnapshot(config);
        ASSERT_EQ(s.ifb.count(a), c.expectIFB ? 1u : 0u);
        if (c.expectIFB) {
            const auto& spec = s.ifb.at(a);
            EXPECT_EQ(spec.inputChannel, c.expectInput);
            EXPECT_EQ(spec.source.has_value(), c.expectSource);
            EXPECT_NEAR(spec.gain, 0.1f, 1e-7f);
            EXPECT_NEAR(spec.duckGain, 0.1995262f, 1e-6f);
        }
    }
    config.channels[0].ifbInput = 1;
    // A cut is full silence, so it must be exactly 0 and not merely a very small gain.
    config.channels[0].ifbDuck = IFBDuck::cut();
    EXPECT_EQ(routingSnapshot(config).ifb.at(a).duckGain, 0.0f);
}

// Either direction alone is enough for a bridge entry, and the other stays without a value. Output
// 3 becomes index 2 and input 2 becomes index 1.
TEST_F(SnapshotBuilderTest, BridgeEntries)
{
    config.channels[0].outputNumber = 3;  // output only
    config.channels[0].inputGateDB = -30;
    config.channels[1].inputNumber = 2;
    config.channels[1].inputLevelDB = -6;
    config.channels[1].inDucks = true;
    // Zero in both directions counts as no bridge, which is why only two entries are expected from
    // three channels.
    config.channels[2].inputNumber = 0;
    config.channels[2].outputNumber = 0;
    const RoutingSnapshot s = routingSnapshot(config);
    ASSERT_EQ(s.bridge.size(), 2u);
    const auto& out = s.bridge.at(a);
    EXPECT_FALSE(out.inputChannel.has_value());
    EXPECT_EQ(out.outputChannel, 2);
    ASSERT_TRUE(out.gateThreshold.has_value());
    // -30 dB is 10^(-30/20), about 0.0316.
    EXPECT_NEAR(*out.gateThreshold, 0.0316228f, 1e-7f);
    const auto& in = s.bridge.at(b);
    EXPECT_EQ(in.inputChannel, 1);
    EXPECT_FALSE(in.outputChannel.has_value());
    EXPECT_TRUE(in.ducksIFB);
    EXPECT_FALSE(in.gateThreshold.has_value());
}

// Equality has to ignore labels and display names, yet notice any difference in a routed gain,
// with no tolerance.
TEST_F(SnapshotBuilderTest, SnapshotsIgnoreWhatDoesNotRouteAndSeeTheSmallestGainStep)
{
    const RoutingSnapshot before = routingSnapshot(config);
    config.channels[0].label = "Renamed";
    config.groups[0].name = "Other";
    config.users[0].displayName = "ANNA B";
    EXPECT_EQ(routingSnapshot(config), before);

    RoutingSnapshot nudged = before;
    // The next representable float above the gain, the smallest change a comparison could be asked
    // to see.
    nudged.hostedFeeds.at(2).gain = std::nextafter(nudged.hostedFeeds.at(2).gain, 2.0f);
    EXPECT_NE(nudged, before);
}

}  // namespace
}  // namespace rudodivo
