// The downlink sender's routes: every datagram of a member, audio and
// parity, carries the wire's route for its own address; a steady member set
// resolves none, nor does one that regroups or shifts (a route is kept with
// the member's session, not its place); a new session, a new address or a
// wire whose routes went stale resolves again, only where needed.

#include "server/downlink_sender.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "packet/packet_header.h"
#include "support/fake_downlink_sessions.h"
#include "support/tone_job.h"

namespace rudodivo {
namespace {

using RoutedSessions = testing::FakeDownlinkSessions;
using testing::toneJob;
using testing::toneJobs;

// Hands out a route per address: its destination port numbers the address
// (1, 2, ... in the order first asked for), its generation is the wire's.
// Keeps copies of the batches it is given.
class RoutingWire final : public DownlinkBatchWire {
public:
    void sendBatch(std::vector<OutboundDatagram>& batch) override { batches.push_back(batch); }
    PeerRoute route(const std::string& address) override
    {
        ++resolved[address];
        if (unknown.contains(address))
            return {};
        const auto [number, added] = numbers.try_emplace(address, static_cast<uint16_t>(numbers.size() + 1));
        PeerRoute route;
        route.destination.sin6_port = number->second;
        route.generation = generation;
        return route;
    }
    uint64_t routeGeneration() override { return generation; }

    // route() calls so far, over all addresses.
    int resolutions() const
    {
        int total = 0;
        for (const auto& [address, count] : resolved)
            total += count;
        return total;
    }

    uint64_t generation = 1;
    std::map<std::string, int> resolved;
    std::map<std::string, uint16_t> numbers;
    std::set<std::string> unknown;
    std::vector<std::vector<OutboundDatagram>> batches;
};

class DownlinkSenderRouteTest : public ::testing::Test {
protected:
    void tick(std::vector<uint64_t> members)
    {
        ++ticks;
        const auto batch = toneJob(std::move(members), static_cast<int>(ticks));
        sender.encodeSealAndSend(batch.jobs(), ticks);
    }

    // Every datagram of the last batch: its address and the number and
    // generation of its route (0 and 0 without one), in order.
    struct Sent {
        std::string address;
        uint16_t route = 0;
        uint64_t generation = 0;
        friend bool operator==(const Sent&, const Sent&) = default;
    };
    std::vector<Sent> lastBatch() const
    {
        std::vector<Sent> sent;
        for (const auto& datagram : wire.batches.back())
            sent.push_back({datagram.address, datagram.route.destination.sin6_port, datagram.route.generation});
        return sent;
    }

    RoutedSessions sessions;
    Lock netLock;
    RoutingWire wire;
    ManualClock clock{1'000'000'000};
    BenchTelemetry telemetry{clock, false};
    DownlinkSender sender{sessions, netLock, wire, telemetry, clock, 2};
    uint64_t ticks = 0;
};

TEST_F(DownlinkSenderRouteTest, ASteadyMemberSetResolvesEachRouteOnceAndEveryDatagramCarriesItsOwn)
{
    for (uint64_t id : {41, 42})
        sessions.add(id);
    for (int t = 1; t <= 8; ++t)
        tick({41, 42});
    EXPECT_EQ(wire.resolved, (std::map<std::string, int>{{"127.0.0.1:40041", 1}, {"127.0.0.1:40042", 1}}));
    // The eighth tick: three parity datagrams per member, then the audio.
    ASSERT_EQ(wire.batches.size(), 8u);
    EXPECT_EQ(lastBatch(), (std::vector<Sent>{{"127.0.0.1:40041", 1, 1},
                                              {"127.0.0.1:40041", 1, 1},
                                              {"127.0.0.1:40041", 1, 1},
                                              {"127.0.0.1:40042", 2, 1},
                                              {"127.0.0.1:40042", 2, 1},
                                              {"127.0.0.1:40042", 2, 1},
                                              {"127.0.0.1:40041", 1, 1},
                                              {"127.0.0.1:40042", 2, 1}}));
    const auto& eighth = wire.batches.back();
    for (size_t i = 0; i < eighth.size(); ++i)
        EXPECT_EQ(PacketHeader::parse(eighth[i].datagram).packetTypeRaw, i < 6 ? 0x16 : 0x10) << i;
}

TEST_F(DownlinkSenderRouteTest, OnlyWhatChangedIsResolvedAgain)
{
    using Mixes = std::vector<std::vector<uint64_t>>;
    // Two steady ticks of two mixes, {51, 52} and {53}, then a change and a
    // third tick.
    const Mixes steady{{51, 52}, {53}};
    struct Case {
        const char* what;
        void (*change)(RoutedSessions&, RoutingWire&);
        Mixes third;
        std::map<std::string, int> resolvedAgain;
    };
    const Case cases[] = {
        {"nothing", [](RoutedSessions&, RoutingWire&) {}, steady, {}},
        {"the wire's routes went stale",
         [](RoutedSessions&, RoutingWire& w) { ++w.generation; },
         steady,
         {{"127.0.0.1:40051", 1}, {"127.0.0.1:40052", 1}, {"127.0.0.1:40053", 1}}},
        {"one member roamed: its address changed in place",
         [](RoutedSessions& s, RoutingWire&) { s.entries_.at(52).address = "127.0.0.1:50052"; },
         steady,
         {{"127.0.0.1:50052", 1}}},
        {"a member of the first mix left: the second mix's moved up a place",
         [](RoutedSessions&, RoutingWire&) {},
         {{51}, {53}},
         {}},
        {"a console joined the first mix: the second mix's moved down a place",
         [](RoutedSessions& s, RoutingWire&) { s.add(50); },
         {{51, 52, 50}, {53}},
         {{"127.0.0.1:40050", 1}}},
        {"the listeners regrouped: every member in another place",
         [](RoutedSessions&, RoutingWire&) {},
         {{53}, {52, 51}},
         {}},
        {"one member was keyed anew: its sealer is replaced, its route kept",
         [](RoutedSessions& s, RoutingWire&) { s.restart(52); },
         steady,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RoutedSessions members;
        for (uint64_t id : {51, 52, 53})
            members.add(id);
        RoutingWire routing;
        DownlinkSender routed{members, netLock, routing, telemetry, clock, 2};
        for (int t = 1; t <= 2; ++t) {
            const auto batch = toneJobs(steady, t);
            routed.encodeSealAndSend(batch.jobs(), static_cast<uint64_t>(t));
        }
        ASSERT_EQ(routing.resolutions(), 3);
        c.change(members, routing);
        routing.resolved.clear();
        const auto third = toneJobs(c.third, 3);
        routed.encodeSealAndSend(third.jobs(), 3);

        EXPECT_EQ(routing.resolved, c.resolvedAgain);
        // One datagram per member, each with the current route of its own
        // address.
        std::multiset<std::string> expected;
        for (const auto& mix : c.third)
            for (uint64_t id : mix)
                expected.insert(members.entries_.at(id).address);
        std::multiset<std::string> sentTo;
        for (const OutboundDatagram& datagram : routing.batches.back()) {
            sentTo.insert(datagram.address);
            EXPECT_EQ(datagram.route.destination.sin6_port, routing.numbers.at(datagram.address)) << datagram.address;
            EXPECT_EQ(datagram.route.generation, routing.generation) << datagram.address;
        }
        EXPECT_EQ(sentTo, expected);
    }
}

TEST_F(DownlinkSenderRouteTest, APeerTheWireDoesNotKnowGetsItsDatagramsByNameAndIsAskedForAgain)
{
    sessions.add(61);
    sessions.add(62);
    wire.unknown.insert("127.0.0.1:40062");
    tick({61, 62});
    tick({61, 62});
    EXPECT_EQ(lastBatch(), (std::vector<Sent>{{"127.0.0.1:40061", 1, 1}, {"127.0.0.1:40062", 0, 0}}));
    EXPECT_EQ(wire.resolved, (std::map<std::string, int>{{"127.0.0.1:40061", 1}, {"127.0.0.1:40062", 2}}));

    // Heard from at last: its route is taken from the next tick on.
    wire.unknown.clear();
    tick({61, 62});
    EXPECT_EQ(lastBatch(), (std::vector<Sent>{{"127.0.0.1:40061", 1, 1}, {"127.0.0.1:40062", 2, 1}}));
}

TEST_F(DownlinkSenderRouteTest, AWireWithoutRoutesIsNeverAskedAndItsDatagramsCarryNone)
{
    sessions.add(71);
    wire.generation = 0;
    tick({71});
    tick({71});
    EXPECT_TRUE(wire.resolved.empty());
    EXPECT_EQ(lastBatch(), (std::vector<Sent>{{"127.0.0.1:40071", 0, 0}}));
}

}  // namespace
}  // namespace rudodivo
