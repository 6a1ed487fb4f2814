#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/socket_wire.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/serial_queue.h"
#include "support/scoped_log_sink.h"
#include "support/udp_test_peer.h"

namespace rudodivo {
namespace {

using testing::bytesOf;
using testing::eventually;
using testing::ScopedLogSink;
using testing::UdpPeer;

constexpr std::chrono::milliseconds nothingMorePatience{100};

// The descriptor of this process's IPv6 UDP socket bound to `port`; -1
// without one.
int udpSocketBoundTo(uint16_t port)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        int type = 0;
        socklen_t typeLength = sizeof type;
        sockaddr_in6 local{};
        socklen_t length = sizeof local;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin6_family != AF_INET6) {
            continue;
        }
        if (ntohs(local.sin6_port) == port) {
            return fd;
        }
    }
    return -1;
}

// A run of a tick's batch: `count` datagrams of `bytes` for peer `peer`
// (0: IPv4, 1: IPv6).
struct WireRun {
    int peer;
    std::size_t count;
    std::size_t bytes;
};

// Parity runs of equal lengths first (one ends short, one is longer than
// a segmented send may be), then datagrams alone to the two peers in turn.
const std::vector<WireRun> tickLikeRuns = {{0, 3, 170}, {1, 3, 170}, {0, 2, 168}, {0, 1, 40},  {1, 70, 170},
                                           {0, 1, 160}, {1, 1, 160}, {0, 1, 160}, {1, 1, 160}, {0, 1, 2000}};

class SocketWireSegmentation : public ::testing::Test {
protected:
    void SetUp() override
    {
        SocketWire::Options options;
        options.clock = std::make_shared<ManualClock>(1'000'000'000);
        wire = SocketWire::create(0, std::nullopt, 16, delivery, options);
        for (const UdpPeer* peer : {&v4, &v6}) {
            const int before = wire->flowCount();
            ASSERT_TRUE(peer->sendTo(wire->port(), bytesOf("hello")));
            ASSERT_TRUE(eventually([&] { return wire->flowCount() > before; }));
        }
    }

    void TearDown() override { wire->stop(); }

    // The batch of `runs`, each datagram's first two bytes its place in the
    // batch (from `first` on), the rest 0x5A; also kept per peer.
    std::vector<OutboundDatagram> batchOf(const std::vector<WireRun>& runs, std::size_t first)
    {
        std::vector<OutboundDatagram> batch;
        std::size_t place = first;
        for (const WireRun& r : runs) {
            for (std::size_t i = 0; i < r.count; ++i, ++place) {
                Bytes bytes(r.bytes, 0x5A);
                bytes[0] = static_cast<uint8_t>(place);
                bytes[1] = static_cast<uint8_t>(place >> 8);
                expected[static_cast<std::size_t>(r.peer)].push_back(bytes);
                batch.push_back(OutboundDatagram{(r.peer == 0 ? v4 : v6).wireName(), std::move(bytes)});
            }
        }
        return batch;
    }

    // Each peer got its datagrams of every batch, once, byte for byte and in order.
    void expectEachPeerGotItsDatagrams()
    {
        const UdpPeer* peers[] = {&v4, &v6};
        for (std::size_t p = 0; p < 2; ++p) {
            for (std::size_t i = 0; i < expected[p].size(); ++i) {
                const auto received = peers[p]->receive();
                ASSERT_TRUE(received.has_value()) << "peer " << p << " datagram " << i;
                ASSERT_EQ(*received, expected[p][i]) << "peer " << p << " datagram " << i;
            }
            EXPECT_FALSE(peers[p]->receive(nothingMorePatience).has_value()) << "peer " << p << " got more";
        }
    }

    std::shared_ptr<SerialQueue> delivery = std::make_shared<SerialQueue>("rudodivo.server.net");
    UdpPeer v4{UdpPeer::Family::ipv4};
    UdpPeer v6{UdpPeer::Family::ipv6};
    std::shared_ptr<SocketWire> wire;
    std::vector<Bytes> expected[2];
};

TEST_F(SocketWireSegmentation, RunsArriveAsTheSameDatagramsInOrderAndCountOneEach)
{
    // 3 + 3 + 3 + 70 + 5 datagrams.
    EXPECT_EQ(wire->send(batchOf(tickLikeRuns, 0)), (SendResult{84, 0}));
    expectEachPeerGotItsDatagrams();
    EXPECT_EQ(wire->writeFailureSummary(), "");
}

TEST_F(SocketWireSegmentation, ASocketThatRefusesSegmentationStillDeliversEveryDatagramOnce)
{
    std::atomic<int> refusalNotices{0};
    const ScopedLogSink sink([&](const LogRecord& record) {
        if (record.message.find("refuses UDP segmentation") != std::string::npos) {
            refusalNotices.fetch_add(1);
        }
    });
    // Without UDP checksums for IPv4 the kernel refuses to segment (EINVAL)
    // what goes to IPv4 peers, and sends it datagram by datagram.
    const int fd = udpSocketBoundTo(wire->port());
    ASSERT_GE(fd, 0);
    const int on = 1;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_NO_CHECK, &on, sizeof on), 0);

    EXPECT_EQ(wire->send(batchOf(tickLikeRuns, 0)), (SendResult{84, 0}));
    EXPECT_EQ(wire->send(batchOf(tickLikeRuns, 84)), (SendResult{84, 0}));
    expectEachPeerGotItsDatagrams();
    EXPECT_EQ(wire->writeFailureSummary(), "");
    // Told once, then remembered for the socket.
    EXPECT_EQ(refusalNotices.load(), 1);
}

TEST_F(SocketWireSegmentation, AWireThatDoesNotSegmentRunsDeliversTheSame)
{
    wire->stop();
    SocketWire::Options options;
    options.clock = std::make_shared<ManualClock>(1'000'000'000);
    options.segmentsRuns = false;
    wire = SocketWire::create(0, std::nullopt, 16, delivery, options);
    for (const UdpPeer* peer : {&v4, &v6}) {
        ASSERT_TRUE(peer->sendTo(wire->port(), bytesOf("hello")));
    }
    ASSERT_TRUE(eventually([&] { return wire->flowCount() == 2; }));

    EXPECT_EQ(wire->send(batchOf(tickLikeRuns, 0)), (SendResult{84, 0}));
    expectEachPeerGotItsDatagrams();
    EXPECT_EQ(wire->writeFailureSummary(), "");
}

}  // namespace
}  // namespace rudodivo
