// The matrix's active-channels revision moves with every update or tick that
// changes the talker map, so a caller that skips rebuilding the map while it
// stands still misses no change; a key, listen mask or trims sent again, an
// echo setting and a steady tick leave it, and the map, as they were.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "mix/dsp_constants.h"
#include "mix/routing_matrix.h"
#include "mix_test_support.h"

namespace rudodivo {
namespace {

using namespace mixtest;

// The party line with an IFB program on A and an ungated bridge input on B.
struct RevisionRig {
    // Members are initialised in declaration order, and the order matters here: base is built from
    // line and names, and matrix from base. withFeeds runs while base is still being built, so it
    // may read line but must not touch base or matrix.
    PartyLine line;
    std::vector<std::string> names{"anna", "bert", "cara"};
    RoutingSnapshot base = withFeeds(line.snapshot(names));
    RoutingMatrix matrix{base, false};

    RoutingSnapshot withFeeds(RoutingSnapshot s) const
    {
        s.ifb[line.a] = RoutingSnapshot::IFBSpec(0, 0.5f, 0.1f, std::nullopt);
        s.bridge[line.b] = RoutingSnapshot::BridgeSpec(1, 1.0f, std::nullopt, false, std::nullopt, 1.0f);
        return s;
    }

    RevisionRig()
    {
        for (const std::string& name : names)
            matrix.userJoined(name);
        // The repeat cases in the test send this mask and these trims again. The values must stay
        // equal in both places, or a repeat would turn into a real change.
        matrix.setTalkSlots("anna", slotA);
        matrix.setSlotTrims("anna", {-4, 0, 2});
        // Runs one tick before anything is measured, so that a later tick with the same silent
        // bridge frame and no program counts as steady.
        tick(0.0f, std::nullopt);
    }

    // One tick with anna keyed, a bridge input frame at `bridge` and, when
    // given, a program frame at `program`.
    void tick(float bridge, std::optional<float> program)
    {
        RoutingMatrix::FrameMap frames;
        // Each name gets a frame, and only anna's carries signal. The users other than her are
        // silent rather than absent.
        for (const std::string& name : names)
            frames[name] = constantFrame(name == "anna" ? 0.25f : 0.0f);
        RoutingMatrix::ChannelFrameMap ifb;
        // With no program the map stays empty, so a program ends by its frame no longer arriving,
        // not by a silent frame.
        if (program)
            ifb[line.a] = constantFrame(*program);
        matrix.mixTick(frames, std::unordered_set<std::string>{"anna"}, ifb, {{line.b, constantFrame(bridge)}});
    }
};

TEST(ActiveChannelsRevision, MovesExactlyWhenTheTalkerMapMayHaveChanged)
{
    // -20 dB is a linear 0.1, well above the bridge activity floor of about 0.00316 (-50 dB), so
    // one frame at this level makes the bridge input active.
    const float loud = DSPConstants::linear(-20.0f);
    // The two flags are separate because the revision may move while the map stands still, as when
    // dave joins without talking. The reverse, a changed map under an unchanged revision, appears
    // in no row, since a caller relying on the revision would then keep a stale map.
    struct Case {
        const char* name;
        std::function<void(RevisionRig&)> before;  // not measured
        std::function<void(RevisionRig&)> step;
        bool mapChanges;
        bool revisionMoves;
    };
    const auto nothing = [](RevisionRig&) {};
    const Case cases[] = {
        {"the same talk mask again", nothing, [](RevisionRig& r) { r.matrix.setTalkSlots("anna", slotA); }, false,
         false},
        {"the same listen mask again", nothing,
         [](RevisionRig& r) { r.matrix.setListenSlots("anna", RoutingMatrix::allSlotsMask); }, false, false},
        {"the same trims again", nothing,
         [](RevisionRig& r) {
             r.matrix.setSlotTrims("anna", {-4, 0, 2});
         },
         false, false},
        {"an echo setting", nothing, [](RevisionRig& r) { r.matrix.setEchoBack("bert", true); }, false, false},
        {"a steady tick", nothing, [](RevisionRig& r) { r.tick(0.0f, std::nullopt); }, false, false},
        {"a changed talk mask", nothing, [](RevisionRig& r) { r.matrix.setTalkSlots("anna", slotA | slotB); }, true,
         true},
        {"a second talker", nothing, [](RevisionRig& r) { r.matrix.setTalkSlots("bert", slotP); }, true, true},
        {"private talk", nothing, [](RevisionRig& r) { r.matrix.setPrivateTalk("anna", std::string("cara")); }, true,
         true},
        {"the talker leaving", nothing, [](RevisionRig& r) { r.matrix.userLeft("anna"); }, true, true},
        {"a user joining", nothing, [](RevisionRig& r) { r.matrix.userJoined("dave"); }, false, true},
        {"a snapshot without the talker's grant", nothing,
         [](RevisionRig& r) {
             // Works on a copy of the rig's own snapshot, so the grant is the only difference
             // applied. anna's talk mask still asks for A, but she is now granted B alone, which
             // takes her out of the map without any call that touches her mask.
             RoutingSnapshot s = r.base;
             s.talkAllowed["anna"] = {r.line.b};
             r.matrix.apply(s);
         },
         true, true},
        {"a bridge input turning loud", nothing, [&](RevisionRig& r) { r.tick(loud, std::nullopt); }, true, true},
        {"a bridge input held active", [&](RevisionRig& r) { r.tick(loud, std::nullopt); },
         [](RevisionRig& r) { r.tick(0.0f, std::nullopt); }, false, false},
        {"the bridge input's hold running out",
         [&](RevisionRig& r) {
             // One loud tick starts the hold and 49 silent ones use up all but its last tick. The
             // measured step is the 50th silent tick, the one on which the input drops out of the
             // map. One silent tick fewer here and the step would change nothing.
             r.tick(loud, std::nullopt);
             for (int t = 0; t < 49; ++t)
                 r.tick(0.0f, std::nullopt);
         },
         [](RevisionRig& r) { r.tick(0.0f, std::nullopt); }, true, true},
        {"an IFB program starting", nothing, [](RevisionRig& r) { r.tick(0.0f, 0.4f); }, true, true},
        {"an IFB program going on", [](RevisionRig& r) { r.tick(0.0f, 0.4f); },
         [](RevisionRig& r) { r.tick(0.0f, 0.4f); }, false, false},
        {"an IFB program ending", [](RevisionRig& r) { r.tick(0.0f, 0.4f); },
         [](RevisionRig& r) { r.tick(0.0f, std::nullopt); }, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each row keeps talk masks, holds and programs of one case from leaking
        // into the next.
        RevisionRig rig;
        c.before(rig);
        // Plain auto takes a copy of the map. A reference could follow the matrix through the step
        // and make the comparison below pass or fail for the wrong reason.
        const auto map = rig.matrix.activeChannelTalkers();
        const auto revision = rig.matrix.activeChannelsRevision();
        c.step(rig);
        // Both results are compared for inequality against the row's flag, so a row with false
        // fails on an unwanted change just as a row with true fails on a missing one. The
        // revision's size and direction of movement are left open.
        EXPECT_EQ(rig.matrix.activeChannelTalkers() != map, c.mapChanges);
        EXPECT_EQ(rig.matrix.activeChannelsRevision() != revision, c.revisionMoves);
    }
}

}  // namespace
}  // namespace rudodivo
