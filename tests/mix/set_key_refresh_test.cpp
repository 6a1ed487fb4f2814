// A listener's set key is kept from tick to tick while nothing it is made of
// changes: every update that changes what a listener hears must still reach
// its very next mix, after ticks that warmed the kept keys up.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "mix/routing_matrix.h"
#include "mix_test_support.h"

namespace rudodivo {
namespace {

using namespace mixtest;

// The party line plus a second group whose first slot holds B only; anna
// talks on A with 0.25, bert on B with 0.125, cara listens to everything.
struct KeyRefreshRig {
    PartyLine line;
    Uuid g2 = groupID(2);
    std::vector<std::string> names{"anna", "bert", "cara", "dave"};
    RoutingMatrix matrix{snapshot(), false};

    RoutingSnapshot snapshot() const
    {
        RoutingSnapshot s = line.snapshot(names);
        std::vector<std::optional<Uuid>> slots(10);
        slots[0] = line.b;
        s.groupSlots[g2] = slots;
        s.groupOrder.push_back(g2);
        for (const std::string& name : names) {
            s.groupsAllowed[name].insert(g2);
        }
        return s;
    }

    KeyRefreshRig()
    {
        for (const std::string& name : names) {
            matrix.userJoined(name);
        }
        matrix.setTalkSlots("anna", slotA);
        matrix.setTalkSlots("bert", slotB);
    }

    // cara's mix sample 480 after one tick; -1 when cara gets no mix.
    float caraHears()
    {
        const RoutingMatrix::FrameMap frames{{"anna", constantFrame(0.25f)},
                                             {"bert", constantFrame(0.125f)},
                                             {"cara", constantFrame(0.0f)},
                                             {"dave", constantFrame(0.0f)}};
        const auto mixes = matrix.mixTick(frames, std::unordered_set<std::string>{"anna", "bert"}, {}, {});
        const auto it = mixes.find("cara");
        return it == mixes.end() ? -1.0f : it->second[480];
    }
};

struct KeyRefreshCase {
    const char* name;
    void (*update)(KeyRefreshRig&);
    float caraHears;
};

const KeyRefreshCase keyRefreshCases[] = {
    {"listen slots", [](KeyRefreshRig& r) { r.matrix.setListenSlots("cara", slotA); }, 0.25f},
    // -12 half dB on slot B: 0.125 x 10^(-6/20).
    {"slot trims",
     [](KeyRefreshRig& r) {
         r.matrix.setSlotTrims("cara", {0, -12});
     },
     0.31264841f},
    // 12 half dB down on slot A: 0.25 x 10^(-6/20).
    {"slot volumes", [](KeyRefreshRig& r) { r.matrix.setSlotVolumes("cara", {12}); }, 0.25029681f},
    {"active group", [](KeyRefreshRig& r) { r.matrix.setActiveGroup("cara", r.g2); }, 0.125f},
    {"talker leaves", [](KeyRefreshRig& r) { r.matrix.userLeft("bert"); }, 0.25f},
    {"private talk", [](KeyRefreshRig& r) { r.matrix.setPrivateTalk("bert", "dave"); }, 0.25f},
    {"listen rights",
     [](KeyRefreshRig& r) {
         RoutingSnapshot s = r.snapshot();
         s.listenAllowed["cara"] = {r.line.b};
         r.matrix.apply(s);
     },
     0.125f},
};

class SetKeyRefreshTest : public ::testing::TestWithParam<KeyRefreshCase> {};

TEST_P(SetKeyRefreshTest, AnUpdateReachesTheNextMix)
{
    KeyRefreshRig rig;
    for (int t = 0; t < 3; ++t) {
        ASSERT_EQ(rig.caraHears(), 0.375f) << "warm-up tick " << t;
    }
    GetParam().update(rig);
    EXPECT_NEAR(rig.caraHears(), GetParam().caraHears, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Updates, SetKeyRefreshTest, ::testing::ValuesIn(keyRefreshCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (c == ' ') {
            c = '_';
        }
    }
    return name;
});

TEST(SetKeyRefresh, UpdatesThatChangeNothingHeardKeepTheMix)
{
    KeyRefreshRig rig;
    rig.caraHears();
    // A talk key sent again, an echo setting of someone else, a duck depth.
    rig.matrix.setTalkSlots("anna", slotA);
    rig.matrix.setEchoBack("dave", true);
    rig.matrix.setPrivateDuck("cara", 6);
    EXPECT_EQ(rig.caraHears(), 0.375f);
    // Then a real change after them still arrives.
    rig.matrix.setListenSlots("cara", slotB);
    EXPECT_EQ(rig.caraHears(), 0.125f);
}

}  // namespace
}  // namespace rudodivo
