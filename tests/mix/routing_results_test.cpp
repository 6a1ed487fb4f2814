// The lists of the last tick's results never outlive the frames and users
// they refer to: every update empties them, and listeners are named by slot.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "mix/routing_matrix.h"
#include "mix_test_support.h"

namespace rudodivo {
namespace {

using namespace mixtest;

// anna talks on A, which feeds bridge output 3 and hosted feed 1; bert listens.
struct ResultsRig {
    PartyLine line;
    RoutingSnapshot plain = line.snapshot({"anna", "bert"});
    RoutingSnapshot bridged = withBridgeAndFeed(plain);
    RoutingMatrix matrix{bridged, false};

    RoutingSnapshot withBridgeAndFeed(RoutingSnapshot s) const
    {
        s.bridge[line.a] = RoutingSnapshot::BridgeSpec(std::nullopt, 1.0f, std::nullopt, false, 3, 1.0f);
        s.hostedFeeds[1] = RoutingSnapshot::HostedFeedSpec(HostedSource("anna", line.a), 0.5f);
        return s;
    }

    ResultsRig()
    {
        matrix.userJoined("anna");
        matrix.userJoined("bert");
        matrix.setTalkSlots("anna", slotA);
        const RoutingMatrix::FrameMap frames{{"anna", constantFrame(0.25f)}, {"bert", constantFrame(0.0f)}};
        matrix.mixTick(frames, std::unordered_set<std::string>{"anna"}, {}, {});
    }
};

struct UpdateCase {
    const char* name;
    void (*update)(ResultsRig&);
};

const UpdateCase updateCases[] = {
    // Frees the bridge output frame the last tick's list points to.
    {"routing without the bridge", [](ResultsRig& r) { r.matrix.apply(r.plain); }},
    {"same routing again", [](ResultsRig& r) { r.matrix.apply(r.bridged); }},
    // Users created by these grow the user table the listeners' names live in.
    {"echo back of a new user", [](ResultsRig& r) { r.matrix.setEchoBack("newcomer", true); }},
    {"private duck of a new user", [](ResultsRig& r) { r.matrix.setPrivateDuck("newcomer", 6); }},
    {"slot of a new user", [](ResultsRig& r) { r.matrix.userSlot("newcomer"); }},
    {"join", [](ResultsRig& r) { r.matrix.userJoined("newcomer"); }},
    {"leave", [](ResultsRig& r) { r.matrix.userLeft("bert"); }},
    {"talk slots", [](ResultsRig& r) { r.matrix.setTalkSlots("bert", slotB); }},
    {"test tone", [](ResultsRig& r) { r.matrix.setTestTone(r.line.b, true); }},
    {"unlatch", [](ResultsRig& r) { r.matrix.unlatchAll(); }},
    {"next tick's input", [](ResultsRig& r) { r.matrix.beginTickInput(); }},
};

TEST(RoutingResultsTest, EveryUpdateEmptiesTheLastTicksLists)
{
    for (const UpdateCase& c : updateCases) {
        SCOPED_TRACE(c.name);
        ResultsRig rig;
        ASSERT_EQ(rig.matrix.listenerMixes().size(), 2u);
        ASSERT_EQ(rig.matrix.bridgeOutputFrames().size(), 1u);
        ASSERT_EQ(rig.matrix.hostedFeedFrameList().size(), 1u);
        c.update(rig);
        EXPECT_TRUE(rig.matrix.listenerMixes().empty());
        EXPECT_TRUE(rig.matrix.bridgeOutputFrames().empty());
        EXPECT_TRUE(rig.matrix.hostedFeedFrameList().empty());
    }
}

TEST(RoutingResultsTest, ListenersAreNamedBySlotWhileTheUserTableGrows)
{
    ResultsRig rig;
    std::vector<int> slots;
    for (const auto& mix : rig.matrix.listenerMixes()) {
        slots.push_back(mix.userSlot);
    }
    for (int i = 0; i < 100; ++i) {
        rig.matrix.setEchoBack("guest" + std::to_string(i), true);
    }
    std::set<std::string> names;
    for (const int slot : slots) {
        names.insert(rig.matrix.userName(slot));
    }
    EXPECT_EQ(names, (std::set<std::string>{"anna", "bert"}));
}

}  // namespace
}  // namespace rudodivo
