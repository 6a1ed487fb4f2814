// Joins, groups, masks, trims, private talk and how a new snapshot carries
// the users' state across.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mix/dsp_constants.h"
#include "mix/routing_inspector.h"
#include "mix/routing_matrix.h"
#include "mix_test_support.h"

namespace rudodivo {
namespace {

using namespace mixtest;
using Names = std::set<std::string>;

// Drives a RoutingMatrix through its setters and reads the outcome back, mostly through
// RoutingInspector, which shows both the stored masks and the channels derived from them. The
// fixture builds one snapshot for three users and joins them all, so a test starts with listeners
// on the line but no talkers. The later tests hand apply() a changed copy of that snapshot and
// check which parts of the users' state remain. Tests that need different grants or a fresh start
// build a matrix of their own. Where a tick's leftovers matter, mixTick() has to run before
// apply().
class RoutingMatrixStateTest : public ::testing::Test {
protected:
    PartyLine line;
    // Members are initialized in the order they are declared: the snapshot needs the line and the
    // names, and the matrix needs the snapshot.
    std::vector<std::string> names{"anna", "bert", "cara"};
    RoutingSnapshot base = line.snapshot(names);
    RoutingMatrix matrix{base, false};

    void SetUp() override
    {
        for (const std::string& name : names) {
            matrix.userJoined(name);
        }
    }
};

TEST_F(RoutingMatrixStateTest, JoinStartsInTheStartupGroupListeningToEverySlot)
{
    EXPECT_EQ(matrix.activeGroup("anna"), line.g);
    // The masks are stored as slot bits; the channel tables below are derived from them through
    // the active group, so both are checked.
    EXPECT_EQ(RoutingInspector(matrix).talkMask("anna"), 0);
    EXPECT_EQ(RoutingInspector(matrix).listenMask("anna"), RoutingMatrix::allSlotsMask);
    EXPECT_EQ(RoutingInspector(matrix).channelListeners().at(line.l), (Names{"anna", "bert", "cara"}));
    EXPECT_TRUE(RoutingInspector(matrix).channelTalkers().empty());
}

// A talk mask can be set while the user has no group. It is kept but selects nothing until a group
// gives its bits a channel.
TEST_F(RoutingMatrixStateTest, UserWithoutStartupGroupHasNoChannelsUntilOneIsSet)
{
    RoutingSnapshot s = base;
    s.startupGroup.erase("anna");
    RoutingMatrix m(s, false);
    m.userJoined("anna");
    m.setTalkSlots("anna", slotA);
    EXPECT_FALSE(m.activeGroup("anna").has_value());
    EXPECT_TRUE(RoutingInspector(m).channelTalkers().empty());
    EXPECT_TRUE(RoutingInspector(m).channelListeners().empty());
    m.setActiveGroup("anna", groupID(9));  // unknown group: ignored
    EXPECT_FALSE(m.activeGroup("anna").has_value());
    // The talk mask is not set again here: the bit stored before the group was known now resolves
    // to A.
    m.setActiveGroup("anna", line.g);
    EXPECT_EQ(RoutingInspector(m).channelTalkers().at(line.a), Names{"anna"});
}

TEST_F(RoutingMatrixStateTest, MasksSelectSlotsOfTheActiveGroupOnly)
{
    // Bit 12 picks no channel in the active group, so of the two bits only slot A yields a talk
    // channel.
    matrix.setTalkSlots("anna", static_cast<std::uint16_t>(slotA | (1u << 12)));
    EXPECT_EQ(RoutingInspector(matrix).talkerChannels("anna"), std::set<Uuid>{line.a});
    // Listen-only channel: never talked on.
    matrix.setTalkSlots("bert", slotL);
    EXPECT_TRUE(RoutingInspector(matrix).talkerChannels("bert").empty());
    // A talker hears what it talks on, whatever its listen mask.
    matrix.setListenSlots("anna", 0);
    EXPECT_EQ(RoutingInspector(matrix).channelListeners().at(line.a), (Names{"anna", "bert", "cara"}));
    EXPECT_EQ(RoutingInspector(matrix).channelListeners().at(line.b), (Names{"bert", "cara"}));
}

// Volumes are attenuation in half dB steps, stored as negative trims with a floor of -48. So 20
// becomes -20, which is -10 dB or a gain of 0.316, and 200 stops at -48, which is -24 dB. A trim
// of 0 leaves no entry in the channel gains.
TEST_F(RoutingMatrixStateTest, SlotVolumesBecomeTrimsAndChannelGains)
{
    matrix.setSlotVolumes("cara", {0, 20, 200});
    EXPECT_EQ(RoutingInspector(matrix).slotTrims("cara"), (std::vector<std::int8_t>{0, -20, -48}));
    const auto gains = RoutingInspector(matrix).channelGains("cara");
    EXPECT_EQ(gains.count(line.a), 0u);
    EXPECT_NEAR(gains.at(line.b), 0.3162278f, 1e-6f);
    EXPECT_NEAR(gains.at(line.p), DSPConstants::linear(-24.0f), 1e-9f);
}

// Private talk overrides the talk mask without clearing it. Targets that are the talker itself or
// not attached are ignored, so the first two calls leave no target behind.
TEST_F(RoutingMatrixStateTest, PrivateTalkRemovesTheTalkerFromChannelsAndEndsWithItsTarget)
{
    matrix.setTalkSlots("anna", slotA);
    matrix.setPrivateTalk("anna", std::string("anna"));
    matrix.setPrivateTalk("anna", std::string("zoe"));  // not attached
    EXPECT_FALSE(matrix.privateTalkTarget("anna").has_value());
    matrix.setPrivateTalk("anna", std::string("bert"));
    EXPECT_EQ(matrix.privateTalkTarget("anna"), "bert");
    // Anna was the only talker on A, so the channel's entry disappears from the talker table
    // altogether.
    EXPECT_EQ(RoutingInspector(matrix).channelTalkers().count(line.a), 0u);
    matrix.userLeft("bert");
    EXPECT_FALSE(matrix.privateTalkTarget("anna").has_value());
    // Nobody pressed a key again: when the target leaves, the mask set at the start puts anna back
    // on A.
    EXPECT_EQ(RoutingInspector(matrix).channelTalkers().at(line.a), Names{"anna"});
}

// The depth is given in whole dB and kept as a linear gain: 12 gives 10^(-12/20), about 0.251.
// Depths of 0 and below both mean no ducking, so -5 must not turn into a boost.
TEST_F(RoutingMatrixStateTest, PrivateDuckDepths)
{
    matrix.setPrivateDuck("anna", 12);
    EXPECT_NEAR(*RoutingInspector(matrix).privateDuckTarget("anna"), 0.2511886f, 1e-6f);
    matrix.setPrivateDuck("anna", 0);
    EXPECT_EQ(RoutingInspector(matrix).privateDuckTarget("anna"), 1.0f);
    matrix.setPrivateDuck("anna", -5);
    EXPECT_EQ(RoutingInspector(matrix).privateDuckTarget("anna"), 1.0f);
}

TEST_F(RoutingMatrixStateTest, UnlatchAllReleasesEveryKey)
{
    matrix.setTalkSlots("anna", slotA);
    matrix.setTalkSlots("bert", slotB);
    // One call clears both users' masks. Anna's is read directly, and bert's release shows in the
    // empty talker table.
    matrix.unlatchAll();
    EXPECT_EQ(RoutingInspector(matrix).talkMask("anna"), 0);
    EXPECT_TRUE(RoutingInspector(matrix).channelTalkers().empty());
}

// How apply(snapshot:) carries masks across: a bit survives only when its
// slot holds the same channel before and after, granted before and after.
struct SurvivalCase {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture anything; that is why the party line
    // is passed in for its channel and group ids.
    void (*change)(RoutingSnapshot&, const PartyLine&);
    // Expected masks after apply(), starting from talk on slots A and B and the all-slots listen
    // mask of a fresh join.
    std::uint16_t talkAfter;
    std::uint16_t listenAfter;
    bool keepsGroup;
};

// Talk and listen bits are judged separately, each by its own grant, so losing one grant leaves
// the other mask alone. Losing permission for the group takes away the active group but not the
// bits, while removing the group itself clears both masks, since no slot holds a channel any more.
const SurvivalCase survivalCases[] = {
    // Empty slots hold no channel, so their listen bits never survive.
    {"unchanged", [](RoutingSnapshot&, const PartyLine&) {}, slotA | slotB, 0xF, true},
    {"channel moved from slot 1 to slot 4",
     [](RoutingSnapshot& s, const PartyLine& l) {
         // Moving B costs two bits. Bit 1 goes because its slot is now empty, and bit 4 goes
         // because that slot was empty before, although B sits there now. Bits 0, 2 and 3 remain
         // for listening.
         s.groupSlots[l.g][1].reset();
         s.groupSlots[l.g][4] = l.b;
     },
     slotA, slotA | slotP | slotL, true},
    {"talk grant removed", [](RoutingSnapshot& s, const PartyLine& l) { s.talkAllowed["anna"].erase(l.b); }, slotA, 0xF,
     true},
    {"listen grant removed", [](RoutingSnapshot& s, const PartyLine& l) { s.listenAllowed["anna"].erase(l.a); },
     slotA | slotB, slotB | slotP | slotL, true},
    {"group no longer allowed", [](RoutingSnapshot& s, const PartyLine&) { s.groupsAllowed["anna"].clear(); },
     slotA | slotB, 0xF, false},
    {"group removed",
     [](RoutingSnapshot& s, const PartyLine& l) {
         s.groupSlots.erase(l.g);
         s.groupOrder.clear();
     },
     0, 0, false},
};

TEST_F(RoutingMatrixStateTest, ApplyKeepsOnlySlotsThatSurvive)
{
    for (const SurvivalCase& c : survivalCases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own matrix, so what one apply() drops cannot leak into the next case.
        RoutingMatrix m(base, false);
        m.userJoined("anna");
        m.setTalkSlots("anna", slotA | slotB);
        m.setSlotTrims("anna", {-4, -6, 0, 0, -2});
        RoutingSnapshot next = base;
        c.change(next, line);
        m.apply(next);
        EXPECT_EQ(RoutingInspector(m).talkMask("anna"), c.talkAfter);
        EXPECT_EQ(RoutingInspector(m).listenMask("anna"), c.listenAfter);
        EXPECT_EQ(m.activeGroup("anna").has_value(), c.keepsGroup);
        // Surviving talk bits do not put a user without a group on a channel: after "group no
        // longer allowed" the mask still holds A and B, yet nothing is talked on.
        if (!c.keepsGroup) {
            EXPECT_TRUE(RoutingInspector(m).talkerChannels("anna").empty());
        }
    }
}

// Talk tails follow the talk grant and trims follow the listen grant. Each grant is removed from a
// different channel, so a mix-up of the two would show.
TEST_F(RoutingMatrixStateTest, ApplyDropsTrimsAndTalkTailsThatLoseTheirGrant)
{
    matrix.setTalkSlots("anna", slotA | slotB);
    matrix.setSlotTrims("anna", {-4, -6});
    RoutingMatrix::FrameMap frames{{"anna", std::vector<float>(960, 0.1f)}};
    // The record of last talk channels is filled by mixing, so a tick has to run before apply()
    // has anything to drop.
    matrix.mixTick(frames, std::nullopt, {}, {});
    EXPECT_EQ(RoutingInspector(matrix).lastTalkChannels("anna"), (std::set<Uuid>{line.a, line.b}));

    RoutingSnapshot next = base;
    next.talkAllowed["anna"].erase(line.b);
    next.listenAllowed["anna"].erase(line.a);
    matrix.apply(next);
    EXPECT_EQ(RoutingInspector(matrix).lastTalkChannels("anna"), std::set<Uuid>{line.a});
    // A lost its listen grant and its trim returns to 0; B lost only its talk grant and keeps -6.
    EXPECT_EQ(RoutingInspector(matrix).slotTrims("anna"), (std::vector<std::int8_t>{0, -6}));
    EXPECT_EQ(RoutingInspector(matrix).talkerChannels("anna"), std::set<Uuid>{line.a});
}

// Activity is kept per program: one whose spec is equal in the old and new snapshot stays active
// across apply(), and one with a changed spec starts over.
TEST_F(RoutingMatrixStateTest, ApplyForgetsIFBActivityOnlyOfChangedPrograms)
{
    RoutingSnapshot s = base;
    s.ifb[line.a] = RoutingSnapshot::IFBSpec(0, 1.0f, 0.0f, std::nullopt);
    s.ifb[line.b] = RoutingSnapshot::IFBSpec(1, 1.0f, 0.0f, std::nullopt);
    matrix.apply(s);
    matrix.mixTick({}, std::nullopt, {{line.a, std::vector<float>(960, 0.5f)}, {line.b, std::vector<float>(960, 0.5f)}},
                   {});
    EXPECT_EQ(RoutingInspector(matrix).ifbActiveChannels(), (std::set<Uuid>{line.a, line.b}));
    // Only B's gain differs from the snapshot already applied, so A's activity has to survive the
    // same call.
    s.ifb[line.b].gain = 0.5f;
    matrix.apply(s);
    EXPECT_EQ(RoutingInspector(matrix).ifbActiveChannels(), std::set<Uuid>{line.a});
    EXPECT_EQ(RoutingInspector(matrix).ifbCaptureChannels(), std::set<Uuid>{line.a});
}

// Leaving ends the session's listen mask and echo back but not the private duck setting. A missing
// user's listen mask reads as no value, which is distinct from a mask of 0.
TEST_F(RoutingMatrixStateTest, UserLeftKeepsItsPrivateDuckTarget)
{
    matrix.setPrivateDuck("cara", 6);
    matrix.setEchoBack("cara", true);
    matrix.userLeft("cara");
    EXPECT_FALSE(RoutingInspector(matrix).listenMask("cara").has_value());
    EXPECT_FALSE(RoutingInspector(matrix).echoBack("cara"));
    EXPECT_TRUE(RoutingInspector(matrix).privateDuckTarget("cara").has_value());
}

}  // namespace
}  // namespace rudodivo
