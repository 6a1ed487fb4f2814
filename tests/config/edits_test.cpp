/*
 * Runs the lookups and edits of AdminConfig on a factory configuration with two added users. Each
 * test gets its own fixture, changes a few members directly, calls an operation and then checks
 * both what it repaired and what it had to leave alone. Records are addressed by position through
 * group() and channel(), so the meaning of an index shifts once an edit inserts, removes or swaps
 * records.
 */
#include <gtest/gtest.h>

#include "config/admin_config.h"
#include "config_test_support.h"

namespace rudodivo {
namespace {

class ConfigEdits : public ::testing::Test {
protected:
    // b starts as a copy of a, so the two users differ only in id and user name; without its own
    // id b would be a repeat of a.
    ConfigEdits() : config(AdminConfig::factoryDefault())
    {
        // Groups: Default (channels 0-3), three unnamed placeholders.
        UserAccount a;
        a.id = Uuid::random();
        a.username = "a";
        UserAccount b = a;
        b.id = Uuid::random();
        b.username = "b";
        config.users = {a, b};
    }

    // Returns a reference into the vector for whatever stands at that position now. Copy the id
    // before an edit that adds or removes groups, as the deletion tests do; the reference could
    // dangle or name another group afterwards.
    const Uuid& group(std::size_t i) const { return config.groups[i].id; }
    const Uuid& channel(std::size_t i) const { return config.channels[i].id; }

    AdminConfig config;
};

// A placeholder has neither a name nor a filled slot: a name of one space, or a single channel in
// slot 7, is enough to make the group a real one.
TEST_F(ConfigEdits, ConsolePlaceholder)
{
    EXPECT_TRUE(AdminConfig::isConsolePlaceholder(GroupConfig(Uuid::random(), "", {})));
    EXPECT_TRUE(AdminConfig::isConsolePlaceholder(config.groups[1]));
    EXPECT_FALSE(AdminConfig::isConsolePlaceholder(GroupConfig(Uuid::random(), " ", {10, std::nullopt})));
    GroupConfig withChannel = config.groups[1];
    withChannel.slots[7] = channel(0);
    EXPECT_FALSE(AdminConfig::isConsolePlaceholder(withChannel));
}

// The order of choice is the user's own default, then the server default, then the first allowed
// group. A default counts only if it names an existing group that the user may use.
TEST_F(ConfigEdits, StartupGroupOrder)
{
    UserAccount& user = config.users[0];
    // All groups allowed, no defaults anywhere: the first group, placeholder or not.
    config.serverDefaultGroupID.reset();
    // After the swap an unnamed placeholder comes first, which shows that the last fallback does
    // not skip placeholders.
    std::swap(config.groups[0], config.groups[1]);
    EXPECT_EQ(config.startupGroupID(user), group(0));
    EXPECT_TRUE(AdminConfig::isConsolePlaceholder(config.groups[0]));

    // Own default outside the allowed list: server default when allowed...
    user.defaultGroupID = group(2);
    config.serverDefaultGroupID = group(3);
    // Group 1 is allowed and comes earlier, so the answer of group 3 can only come from the server
    // default.
    user.allowedGroups = AllowedGroups::list({group(1), group(3)});
    EXPECT_EQ(config.startupGroupID(user), group(3));
    // ...else the first allowed group in group order.
    user.allowedGroups = AllowedGroups::list({group(3), group(1)});
    // The server default is now outside the list. The list names group 3 before group 1, yet group
    // 1 is chosen: the order of config.groups decides, not that of the list.
    config.serverDefaultGroupID = group(0);
    EXPECT_EQ(config.startupGroupID(user), group(1));
    // Own default allowed and present wins.
    user.allowedGroups = AllowedGroups::all();
    EXPECT_EQ(config.startupGroupID(user), group(2));
    // A default naming no group is skipped.
    user.defaultGroupID = Uuid::random();
    EXPECT_EQ(config.startupGroupID(user), group(0));
    // Nothing usable.
    user.allowedGroups = AllowedGroups::list({});
    // An empty list allows no group, so even the existing server default is refused.
    EXPECT_EQ(config.startupGroupID(user), std::nullopt);
}

// Without an entry for the channel the user may talk; an entry of denied takes that away. A
// channel id the configuration does not hold gives denied.
TEST_F(ConfigEdits, EffectiveTalkGrant)
{
    UserAccount& user = config.users[0];
    EXPECT_EQ(config.effectiveTalkGrant(user, channel(0)), ChannelGrant::allowed);
    user.talk[channel(0)] = ChannelGrant::denied;
    EXPECT_EQ(config.effectiveTalkGrant(user, channel(0)), ChannelGrant::denied);
    // The channel's mode outranks the user's grant: on a listen-only channel even an explicit
    // allowed comes out as denied.
    config.channels[1].mode = ChannelMode::listenOnly;
    user.talk[channel(1)] = ChannelGrant::allowed;
    EXPECT_EQ(config.effectiveTalkGrant(user, channel(1)), ChannelGrant::denied);
    EXPECT_EQ(config.effectiveTalkGrant(user, Uuid::random()), ChannelGrant::denied);
}

// An unnamed group is shown by its position counted from one, so index 3 reads "Group 4"; an
// unknown id gives an empty text.
TEST_F(ConfigEdits, GroupDisplayName)
{
    EXPECT_EQ(config.groupDisplayName(group(0)), "Default");
    EXPECT_EQ(config.groupDisplayName(group(3)), "Group 4");
    EXPECT_EQ(config.groupDisplayName(Uuid::random()), "");
}

TEST_F(ConfigEdits, DeleteChannelRepairsSlotsAndGrantsOnly)
{
    // This has to be a copy: channel() refers into the vector that the next line grows and
    // deleteChannel shrinks.
    const Uuid gone = channel(1);
    config.channels.push_back(config.channels[1]);  // a repeat of the id goes too
    config.channels[0].ifbSourceChannel = gone;
    config.feeds[0].sourceChannel = gone;
    config.users[0].talk[gone] = ChannelGrant::denied;
    config.users[1].listen[gone] = ChannelGrant::allowed;
    config.users[1].listen[channel(0)] = ChannelGrant::allowed;

    config.deleteChannel(gone);

    // Four factory channels plus the repeat make five, and both holders of the id go, leaving
    // three.
    ASSERT_EQ(config.channels.size(), 3u);
    EXPECT_EQ(config.groups[0].slots[1], std::nullopt);
    // The slot is emptied in place and later slots do not move up: slot 2 still names its channel,
    // which now stands at index 1 of the channel list.
    EXPECT_EQ(config.groups[0].slots[2], config.channels[1].id);
    EXPECT_TRUE(config.users[0].talk.empty());
    EXPECT_EQ(config.users[1].listen.size(), 1u);
    // The IFB source and the feed source keep the id of the deleted channel; deletion repairs
    // slots and grants and leaves these references as they were.
    EXPECT_EQ(config.channels[0].ifbSourceChannel, gone);
    EXPECT_EQ(config.feeds[0].sourceChannel, gone);
}

TEST_F(ConfigEdits, DeleteGroupRepairsDefaultsAndLists)
{
    const Uuid first = group(0);
    const Uuid second = group(1);
    config.users[0].defaultGroupID = first;
    config.users[0].allowedGroups = AllowedGroups::list({first});
    config.users[1].allowedGroups = AllowedGroups::list({second, first, second});

    config.deleteGroup(first);

    EXPECT_EQ(config.groups.size(), 3u);
    // The server default named the deleted group and passes to the group that is now first,
    // whereas a user's own default is simply cleared.
    EXPECT_EQ(config.serverDefaultGroupID, second);
    EXPECT_EQ(config.users[0].defaultGroupID, std::nullopt);
    // The list that held only the deleted group becomes an empty list, not "all", so deleting a
    // group never widens what this user may use.
    EXPECT_EQ(config.users[0].allowedGroups, AllowedGroups::list({}));
    // Only the deleted id is taken out; the order and the repeat of the other id stay.
    EXPECT_EQ(config.users[1].allowedGroups, AllowedGroups::list({second, second}));

    // With the last group gone there is nothing left to pass the server default to, so it ends up
    // unset.
    while (!config.groups.empty()) {
        config.deleteGroup(config.groups.front().id);
    }
    EXPECT_EQ(config.serverDefaultGroupID, std::nullopt);
    EXPECT_TRUE(config.users[1].allowedGroups.ids().empty());
}

TEST_F(ConfigEdits, DuplicateGroup)
{
    config.groups[0].name = "Stage";
    const auto copy = config.duplicateGroup(group(0));
    ASSERT_TRUE(copy.has_value());
    ASSERT_EQ(config.groups.size(), 5u);
    // The copy gets a new id, which is returned, and goes directly behind its original rather than
    // at the end.
    EXPECT_EQ(config.groups[1].id, *copy);
    EXPECT_EQ(config.groups[1].name, "Stage Copy");
    EXPECT_EQ(config.groups[1].slots, config.groups[0].slots);

    // The first copy moved the later groups up by one, so group(2) is an unnamed placeholder and
    // its copy lands at index 3. An unnamed group's copy stays unnamed instead of being called "
    // Copy".
    const auto unnamed = config.duplicateGroup(group(2));
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_EQ(config.groups[3].name, "");

    EXPECT_EQ(config.duplicateGroup(Uuid::random()), std::nullopt);

    config.groups[0].name = std::string(30, 'n');
    config.duplicateGroup(group(0));
    // 30 letters plus the five characters of " Copy" make 35.
    EXPECT_EQ(config.groups[1].name.size(), 35u);  // not cut

    // Fills the list to the limit; a further copy must then be refused without changing the list.
    while (config.groups.size() < AdminConfig::maxGroups) {
        config.groups.push_back(GroupConfig(Uuid::random(), "", {}));
    }
    EXPECT_EQ(config.duplicateGroup(group(0)), std::nullopt);
    EXPECT_EQ(config.groups.size(), AdminConfig::maxGroups);
}

TEST_F(ConfigEdits, SetFeedSource)
{
    config.serverDefaultFeed = 5;
    config.users[0].defaultFeed = 5;
    config.users[0].allowedFeeds = {5};
    config.users[1].defaultFeed = 6;

    // Indexes outside the feed list are ignored, and the defaults stay untouched.
    config.setFeedSource(128, std::nullopt);
    config.setFeedSource(-1, std::nullopt);
    EXPECT_EQ(config.serverDefaultFeed, 5);

    // Giving a feed a new source keeps it as the default; only taking the source away, below,
    // clears the defaults that name it.
    config.setFeedSource(5, 3);
    EXPECT_EQ(config.feeds[5].source, 3);
    EXPECT_EQ(config.serverDefaultFeed, 5);

    config.setFeedSource(5, std::nullopt);
    EXPECT_EQ(config.feeds[5].source, std::nullopt);
    EXPECT_EQ(config.serverDefaultFeed, std::nullopt);
    EXPECT_EQ(config.users[0].defaultFeed, std::nullopt);
    // The permission to use feed 5 outlives its source, and the second user's default stays
    // because it names another feed.
    EXPECT_EQ(config.users[0].allowedFeeds, std::set<std::int64_t>{5});
    EXPECT_EQ(config.users[1].defaultFeed, 6);
}

}  // namespace
}  // namespace rudodivo
