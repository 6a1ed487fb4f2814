/*
 * Checks how PresenceStreamView::forViewer turns one presence message into the copy a given viewer
 * gets. A Scene holds the configuration, who talks on which channel and which group each user is
 * on; a test sets these, passes a message through shown() and looks at the result. The talking
 * flags depend on the viewer's group and listen grants, the active channels on who else talks, and
 * the trim and lock values on whether the viewer is an administrator. A viewer or talker the
 * configuration cannot place is left unfiltered.
 */
#include "control/presence_stream_view.h"

#include <gtest/gtest.h>

#include "support/test_user_account.h"

namespace rudodivo {
namespace presence_stream_view_test_cases {

using testing::enabledAccount;

// activeChannels reports a channel by its position in crewConfig's list, so A is 0, B is 1 and C
// is 2.
const Uuid channelA = *Uuid::fromString("A0000000-0000-4000-8000-000000000001");
const Uuid channelB = *Uuid::fromString("A0000000-0000-4000-8000-000000000002");
const Uuid channelC = *Uuid::fromString("A0000000-0000-4000-8000-000000000003");
const Uuid stageGroup = *Uuid::fromString("B0000000-0000-4000-8000-000000000001");  // A, B
const Uuid truckGroup = *Uuid::fromString("B0000000-0000-4000-8000-000000000002");  // C
// Parses as an identifier but is left out of crewConfig, so it stands for a group that is no
// longer or not yet configured.
const Uuid unknownGroup = *Uuid::fromString("B0000000-0000-4000-8000-00000000000F");

ChannelConfig channel(const Uuid& id)
{
    ChannelConfig config;
    config.id = id;
    return config;
}

GroupConfig group(const Uuid& id, std::vector<std::optional<Uuid>> slots)
{
    GroupConfig config;
    config.id = id;
    // Pads a short list with empty slots up to slotCount, so a test names just the slots it needs.
    // A longer list would be cut off here.
    slots.resize(GroupConfig::slotCount);
    config.slots = std::move(slots);
    return config;
}

// op1 may not listen to B; adm is an administrator with a trim and locks.
AdminConfig crewConfig()
{
    AdminConfig config = AdminConfig::factoryDefault();
    // Reordering this list changes the numbers expected of activeChannels.
    config.channels = {channel(channelA), channel(channelB), channel(channelC)};
    config.groups = {group(stageGroup, {channelA, std::nullopt, channelB}), group(truckGroup, {channelC})};
    UserAccount op1 = enabledAccount("op1", "x");
    op1.listen[channelB] = ChannelGrant::denied;
    UserAccount adm = enabledAccount("adm", "x", true);
    adm.micTrimDB = -6;
    adm.settingsLocked = true;
    UserAccount op2 = enabledAccount("op2", "x");
    op2.channelsLocked = true;
    config.users = {op1, adm, op2, enabledAccount("op3", "x"), enabledAccount("op4", "x")};
    return config;
}

PresenceEntry entry(const std::string& name, bool talking)
{
    // The trailing optionals start empty, so any trim or lock value found later was filled in by
    // forViewer and did not come with the message.
    return PresenceEntry{name, name, true, talking, true, std::nullopt, std::nullopt, std::nullopt};
}

// The state a view is computed from. The audience is put together again on each call of shown(),
// so a test may change talkers or groups between two calls and the next one sees it. The 4 passed
// there is the configuration epoch that comes back in configEpoch.
struct Scene {
    AdminConfig config = crewConfig();
    PresenceChannelTalkers talkers;
    std::map<std::string, Uuid> groups;

    PresenceMessage shown(const PresenceMessage& message, const std::optional<std::string>& viewer) const
    {
        return PresenceStreamView::forViewer(message, viewer, PresenceAudience{config, 4, talkers, groups});
    }
};

std::map<std::string, bool> talkingByName(const PresenceMessage& message)
{
    std::map<std::string, bool> talking;
    // The message must carry a snapshot, as the optional is read unchecked. Of two entries with
    // the same name the later one wins.
    for (const auto& e : *message.snapshot)
        talking[e.username] = e.talking;
    return talking;
}

TEST(PresenceStreamView, TalkersTheViewerCannotHearOnTheirGroupShowSilent)
{
    Scene scene;
    // op2 on A (audible to op1), op3 on B (denied to op1), op4 on C (another
    // group), adm on no channel from the truck group, "ghost" on no channel
    // with no known group; op1 itself talks on B.
    scene.talkers = {{channelA, {"op2"}}, {channelB, {"op3", "op1"}}, {channelC, {"op4"}}};
    // op2 and op4 have no group here: a talker on a channel is judged by that channel, so op2 on A
    // shows to op1 and op4 on C does not. The group counts for adm, who is on no channel and whose
    // group shares none with op1's.
    scene.groups = {{"op1", stageGroup}, {"adm", truckGroup}, {"op3", stageGroup}};
    PresenceMessage message;
    message.presenceSeq = 9;
    message.snapshot =
        std::vector<PresenceEntry>{entry("op1", true), entry("op2", true),   entry("op3", true),  entry("op4", true),
                                   entry("adm", true), entry("ghost", true), entry("idle", false)};
    const auto forOp1 = scene.shown(message, "op1");
    // op1 stays talking although B is denied to it, because a viewer's own entry is not silenced.
    // "idle" stays false: the filter clears a talking flag and does not set one.
    EXPECT_EQ(talkingByName(forOp1), (std::map<std::string, bool>{{"op1", true},
                                                                  {"op2", true},
                                                                  {"op3", false},
                                                                  {"op4", false},
                                                                  {"adm", false},
                                                                  {"ghost", true},
                                                                  {"idle", false}}));
    // op3 hears B (its listen is not denied), so op3 talking there is not
    // filtered for op3 and op1 talking on B shows to op3.
    const auto forOp3 = scene.shown(message, "op3");
    EXPECT_TRUE(talkingByName(forOp3).at("op1"));
    EXPECT_FALSE(talkingByName(forOp3).at("op4"));
}

TEST(PresenceStreamView, ATalkerOnNoChannelShowsToViewersSharingAChannelWithTheTalkersGroup)
{
    Scene scene;
    // No talkers are set, so the groups alone decide. The stage group has A and B and the truck
    // group has C, which leaves op2 nothing in common with op3.
    scene.groups = {{"op1", stageGroup}, {"op2", truckGroup}, {"op3", stageGroup}, {"op4", unknownGroup}};
    PresenceMessage message;
    message.delta = entry("op3", true);
    EXPECT_TRUE(scene.shown(message, "op1").delta->talking);  // both on the stage group
    EXPECT_FALSE(scene.shown(message, "op2").delta->talking);
    message.delta = entry("op4", true);  // its group is not configured
    EXPECT_TRUE(scene.shown(message, "op2").delta->talking);
}

TEST(PresenceStreamView, AViewerWithoutAKnownGroupOrAccountIsNotFiltered)
{
    Scene scene;
    // C is outside the stage group, so a filtered viewer there would see op4 silent. A true flag
    // below therefore shows that no filter was applied.
    scene.talkers = {{channelC, {"op4"}}};
    PresenceMessage message;
    message.delta = entry("op4", true);
    EXPECT_TRUE(scene.shown(message, "op1").delta->talking);  // op1 has no group
    scene.groups = {{"op1", unknownGroup}, {"nobody", stageGroup}};
    EXPECT_TRUE(scene.shown(message, "op1").delta->talking);     // not configured
    EXPECT_TRUE(scene.shown(message, "nobody").delta->talking);  // no account
}

TEST(PresenceStreamView, ActiveChannelsLeaveOutChannelsWhereOnlyTheViewerTalks)
{
    Scene scene;
    const Uuid removed = *Uuid::fromString("A0000000-0000-4000-8000-0000000000FF");
    scene.talkers = {{channelC, {"op4"}}, {channelA, {"op1"}}, {channelB, {"\u0001bridge"}}, {removed, {"op2"}}};
    PresenceMessage heartbeat;
    heartbeat.presenceSeq = 3;
    EXPECT_EQ(scene.shown(heartbeat, "op1").activeChannels, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(scene.shown(heartbeat, "op4").activeChannels, (std::vector<int64_t>{0, 1}));
    // Without a viewer nobody's own talking is left out, so all three configured channels are
    // listed.
    EXPECT_EQ(scene.shown(heartbeat, std::nullopt).activeChannels, (std::vector<int64_t>{0, 1, 2}));
    scene.talkers.clear();
    const auto quiet = scene.shown(heartbeat, "op1");
    // The list is present but empty, and is encoded as [] instead of being dropped.
    EXPECT_EQ(quiet.activeChannels, std::vector<int64_t>{});
    EXPECT_EQ(quiet.configEpoch, std::optional<uint64_t>(4));
    EXPECT_EQ(encodePresenceMessage(quiet), R"({"activeChannels":[],"configEpoch":4,"presenceSeq":3})");
}

TEST(PresenceStreamView, OnlyAnAdministratorSeesTrimAndLocksOfEveryUserWithAnAccount)
{
    Scene scene;
    PresenceMessage message;
    message.snapshot = std::vector<PresenceEntry>{entry("adm", false), entry("op2", false), entry("ghost", false)};
    const auto forOperator = scene.shown(message, "op1");
    // op1 has an account but is no administrator, so even op2's set channel lock stays hidden.
    for (const auto& e : *forOperator.snapshot) {
        EXPECT_FALSE(e.micTrimDB || e.settingsLocked || e.channelsLocked) << e.username;
    }
    const auto forAdmin = scene.shown(message, "adm");
    const auto& shown = *forAdmin.snapshot;
    EXPECT_EQ(shown[0].micTrimDB, std::optional<int64_t>(-6));
    EXPECT_EQ(shown[0].settingsLocked, std::optional<bool>(true));
    EXPECT_EQ(shown[0].channelsLocked, std::optional<bool>(false));
    // op2 has no trim of its own, yet the administrator gets an explicit 0. A missing value is
    // kept for names without an account.
    EXPECT_EQ(shown[1].micTrimDB, std::optional<int64_t>(0));
    EXPECT_EQ(shown[1].channelsLocked, std::optional<bool>(true));
    EXPECT_FALSE(shown[2].micTrimDB);  // no account
}

}  // namespace presence_stream_view_test_cases
}  // namespace rudodivo
