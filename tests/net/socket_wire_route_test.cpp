// Routes on the socket wire, on loopback: what route() resolves, that a
// datagram carrying a current route leaves by it (no look-up of its text),
// and that a route resolved before a peer was forgotten or the socket
// replaced is never used after: the datagram goes where the look-up of its
// text says, or nowhere when the peer is forgotten.
//
// Which way a datagram went is told apart by a route made to point at a
// second peer: the wire can only reach that peer by taking the route.

#include "net/socket_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_queue.h"
#include "support/udp_test_peer.h"

namespace rudodivo {
namespace {

using testing::bytesOf;
using testing::eventually;
using testing::textOf;
using testing::UdpPeer;

constexpr int routeTestAnonymousFlows = 512;

// What waits on the peer's socket now, without waiting.
std::optional<Bytes> waitingAt(const UdpPeer& peer)
{
    uint8_t buffer[2048];
    const ssize_t n = ::recv(peer.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
        return std::nullopt;
    }
    return Bytes(buffer, buffer + n);
}

std::vector<uint8_t> routeAddressBytes(const PeerRoute& route)
{
    return {route.destination.sin6_addr.s6_addr, route.destination.sin6_addr.s6_addr + 16};
}

class SocketWireRouteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SocketWire::Options options;
        options.clock = clock;
        wire = SocketWire::create(0, std::nullopt, routeTestAnonymousFlows, delivery, options);
        wire->setOnDatagramBatch([](std::vector<InboundDatagram>&) {});
    }

    void TearDown() override { wire->stop(); }

    // A peer the wire has heard from.
    std::unique_ptr<UdpPeer> introduced(UdpPeer::Family family = UdpPeer::Family::ipv4)
    {
        auto peer = std::make_unique<UdpPeer>(family);
        const int before = wire->flowCount();
        EXPECT_TRUE(peer->sendTo(wire->port(), bytesOf("hello")));
        EXPECT_TRUE(eventually([&] { return wire->flowCount() > before; }));
        return peer;
    }

    // A peer the wire has heard from whose datagrams leave by `lane`.
    std::unique_ptr<UdpPeer> introducedOnLane(std::size_t lane)
    {
        auto peer = std::make_unique<UdpPeer>();
        while (SocketWire::writerLaneIndex(peer->wireName()) != lane) {
            peer = std::make_unique<UdpPeer>();
        }
        const int before = wire->flowCount();
        EXPECT_TRUE(peer->sendTo(wire->port(), bytesOf("hello")));
        EXPECT_TRUE(eventually([&] { return wire->flowCount() > before; }));
        return peer;
    }

    SendResult send(const std::string& address, const std::string& text, const PeerRoute& route = {})
    {
        std::vector<OutboundDatagram> batch;
        batch.emplace_back(address, bytesOf(text), route);
        return wire->sendReturning(batch);
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'000'000'000);
    std::shared_ptr<SerialQueue> delivery = std::make_shared<SerialQueue>("rudodivo.server.net");
    std::shared_ptr<SocketWire> wire;
};

TEST_F(SocketWireRouteTest, ARouteOfAKnownPeerIsWhereTheDualStackSocketSendsToOnTheLaneOfItsText)
{
    const auto v4 = introduced(UdpPeer::Family::ipv4);
    const auto v6 = introduced(UdpPeer::Family::ipv6);
    struct Case {
        const UdpPeer& peer;
        std::vector<uint8_t> address;
    };
    const Case cases[] = {
        {*v4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}},
        {*v6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        const std::string name = c.peer.wireName();
        const PeerRoute route = wire->route(name);
        ASSERT_FALSE(route.empty()) << name;
        EXPECT_EQ(route.generation, wire->routeGeneration()) << name;
        EXPECT_EQ(route.lane, SocketWire::writerLaneIndex(name)) << name;
        EXPECT_EQ(route.destination.sin6_family, AF_INET6) << name;
        EXPECT_EQ(ntohs(route.destination.sin6_port), c.peer.port()) << name;
        EXPECT_EQ(routeAddressBytes(route), c.address) << name;

        EXPECT_EQ(send(name, "routed", route), (SendResult{1, 0})) << name;
        EXPECT_EQ(c.peer.receive(), bytesOf("routed")) << name;
    }
    EXPECT_TRUE(wire->route("::ffff:10.0.0.7.49152").empty());
}

TEST_F(SocketWireRouteTest, ACurrentRouteIsTakenAsItIsWithoutLookingTheTextUp)
{
    const auto peer = introducedOnLane(0);
    const auto other = introducedOnLane(0);
    PeerRoute elsewhere = wire->route(peer->wireName());
    elsewhere.destination = wire->route(other->wireName()).destination;

    send(peer->wireName(), "by the route", elsewhere);
    EXPECT_EQ(other->receive(), bytesOf("by the route"));
    send(other->wireName(), "marker");
    EXPECT_EQ(other->receive(), bytesOf("marker"));
    EXPECT_EQ(waitingAt(*peer), std::nullopt);
}

TEST_F(SocketWireRouteTest, ARouteResolvedBeforeAPeerWasForgottenOrTheSocketReplacedIsNeverUsedAfter)
{
    struct Case {
        const char* what;
        // Forgets what the case forgets, given the routed peer and a third,
        // anonymous one.
        std::function<void(SocketWire&, ManualClock&, const std::string& routed, const std::string& kept)> event;
        bool routedPeerKnownAfter;
        int flowsAfter;
    };
    const Case cases[] = {
        {"another peer forgotten by a reap",
         [](SocketWire& w, ManualClock& c, const std::string& routed, const std::string& kept) {
             c.advance(std::chrono::seconds(10));
             w.reapAnonymousFlows(5.0, {routed, kept});
         },
         true, 2},
        {"the routed peer itself forgotten by a reap",
         [](SocketWire& w, ManualClock& c, const std::string&, const std::string& kept) {
             c.advance(std::chrono::seconds(10));
             w.reapAnonymousFlows(5.0, {kept});
         },
         false, 1},
        {"the socket replaced", [](SocketWire& w, ManualClock&, const std::string&, const std::string&) { w.rebind(); },
         true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto peer = introducedOnLane(0);
        const auto other = introducedOnLane(0);
        const auto anonymous = introduced();
        PeerRoute elsewhere = wire->route(peer->wireName());
        elsewhere.destination = wire->route(other->wireName()).destination;
        const uint64_t generation = wire->routeGeneration();

        c.event(*wire, *clock, peer->wireName(), other->wireName());
        EXPECT_NE(wire->routeGeneration(), generation);
        EXPECT_EQ(wire->flowCount(), c.flowsAfter);

        send(peer->wireName(), "stale route", elsewhere);
        send(other->wireName(), "marker");
        // The marker left after the stale-routed datagram, on the same lane.
        EXPECT_EQ(other->receive(), bytesOf("marker"));
        if (c.routedPeerKnownAfter) {
            EXPECT_EQ(peer->receive(), bytesOf("stale route"));
        } else {
            EXPECT_EQ(waitingAt(*peer), std::nullopt);
            EXPECT_TRUE(wire->route(peer->wireName()).empty());
        }

        // A route resolved now is current again.
        if (c.routedPeerKnownAfter) {
            const PeerRoute fresh = wire->route(peer->wireName());
            EXPECT_EQ(fresh.generation, wire->routeGeneration());
            send(peer->wireName(), "fresh route", fresh);
            EXPECT_EQ(peer->receive(), bytesOf("fresh route"));
        }
        EXPECT_EQ(waitingAt(*other), std::nullopt);
        EXPECT_EQ(wire->writeFailureSummary(), "");
        // A fresh wire for the next case.
        TearDown();
        SetUp();
    }
}

TEST_F(SocketWireRouteTest, SentDatagramsComeBackWithoutTheirRoutes)
{
    const auto peer = introduced();
    const PeerRoute route = wire->route(peer->wireName());
    std::vector<OutboundDatagram> batch;
    batch.emplace_back(peer->wireName(), bytesOf("one"), route);
    wire->sendReturning(batch);
    ASSERT_EQ(peer->receive(), bytesOf("one"));
    ASSERT_TRUE(eventually([&] { return wire->returnedDatagramCount() == 1; }));

    batch.emplace_back(peer->wireName(), bytesOf("two"), route);
    wire->sendReturning(batch);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(textOf(batch[0].datagram), "one");
    EXPECT_TRUE(batch[0].route.empty());
}

}  // namespace
}  // namespace rudodivo
