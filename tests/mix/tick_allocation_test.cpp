// Once warmed up, the mix tick neither allocates nor frees memory. Counts
// every operator new( through support/counting_allocator.h.

// The counting replacements are malloc/free underneath by design.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mix/routing_matrix.h"
#include "mix_test_support.h"
#include "support/counting_allocator.h"

namespace rudodivo {
namespace {

using namespace mixtest;

// Forty operators on a party line with an IFB program fed by an operator, a
// gated bridge, a hosted feed, trims, private talk, echo back and a tone.
struct TickRig {
    PartyLine line;
    std::vector<std::string> names = userNames(40);
    RoutingMatrix matrix{snapshot(), false};
    std::vector<int> slots;
    std::mt19937 rng{7};
    std::vector<float> program = std::vector<float>(960, 0.2f);
    std::vector<float> bridge = std::vector<float>(960, 0.05f);

    static std::vector<std::string> userNames(int count)
    {
        std::vector<std::string> result;
        for (int i = 0; i < count; ++i) {
            result.push_back("user" + std::to_string(i));
        }
        return result;
    }

    RoutingSnapshot snapshot() const
    {
        RoutingSnapshot s = line.snapshot(names);
        s.ifb[line.a] = RoutingSnapshot::IFBSpec(0, 0.5f, 0.1f, HostedSource("user1", line.b));
        s.bridge[line.b] = RoutingSnapshot::BridgeSpec(1, 1.0f, 0.01f, true, 2, 1.0f);
        s.hostedFeeds[0] = RoutingSnapshot::HostedFeedSpec(HostedSource("user2", line.p), 0.5f);
        s.micTrim["user3"] = 0.5f;
        return s;
    }

    TickRig()
    {
        for (std::size_t i = 0; i < names.size(); ++i) {
            matrix.userJoined(names[i]);
            slots.push_back(matrix.userSlot(names[i]));
            matrix.setTalkSlots(names[i], static_cast<std::uint16_t>(i % 5 == 0 ? slotA : (i % 7 == 0 ? slotP : 0)));
            if (i % 3 == 0) {
                matrix.setSlotTrims(names[i], {-2, -4, 0});
            }
        }
        matrix.setPrivateTalk("user5", std::string("user6"));
        matrix.setEchoBack("user7", true);
        matrix.setTestTone(line.b, true);
    }

    void input(int t)
    {
        matrix.beginTickInput();
        for (std::size_t i = 0; i < slots.size(); ++i) {
            float* frame = matrix.senderFrame(slots[i]);
            for (int k = 0; k < 960; ++k) {
                frame[k] = static_cast<float>(static_cast<int>(rng() % 200) - 100) * 0.001f;
            }
            if ((i + static_cast<std::size_t>(t)) % 4 != 0) {
                matrix.setKeyed(slots[i]);
            }
        }
        matrix.setIFBFrame(line.a, program);
        if (t % 5 != 0) {
            matrix.setBridgeFrame(line.b, bridge);
        }
    }

    void tick(int t)
    {
        input(t);
        matrix.mixTick();
    }
};

TEST(TickAllocationTest, SteadyTicksAllocateNothing)
{
    TickRig rig;
    for (int t = 0; t < 20; ++t) {
        rig.tick(t);
    }
    const long before = testing::countedAllocations.load();
    for (int t = 20; t < 120; ++t) {
        rig.tick(t);
    }
    EXPECT_EQ(testing::countedAllocations.load() - before, 0);
    EXPECT_FALSE(rig.matrix.listenerMixes().empty());
}

// Updates between ticks that create a user or rebuild the channel table; the
// tables and tick storage must be ready before the tick, which must not build
// them.
struct CreationCase {
    const char* name;
    void (*create)(RoutingMatrix&);
};

const CreationCase creationCases[] = {
    {"echo back", [](RoutingMatrix& m) { m.setEchoBack("newcomer", true); }},
    {"private duck", [](RoutingMatrix& m) { m.setPrivateDuck("newcomer", 6); }},
    {"user slot", [](RoutingMatrix& m) { m.userSlot("newcomer"); }},
    {"talk slots", [](RoutingMatrix& m) { m.setTalkSlots("newcomer", slotA); }},
    {"join", [](RoutingMatrix& m) { m.userJoined("newcomer"); }},
    {"same routing again", [](RoutingMatrix& m) { m.apply(RoutingSnapshot(m.snapshot())); }},
};

TEST(TickAllocationTest, AnUpdateBetweenTicksLeavesTheTickAllocationFree)
{
    for (const CreationCase& c : creationCases) {
        SCOPED_TRACE(c.name);
        TickRig rig;
        for (int t = 0; t < 20; ++t) {
            rig.tick(t);
        }
        c.create(rig.matrix);
        rig.input(20);
        const long before = testing::countedAllocations.load();
        rig.matrix.mixTick();
        EXPECT_EQ(testing::countedAllocations.load() - before, 0);
    }
}

}  // namespace
}  // namespace rudodivo
