// A steady downlink tick of a hundred listeners (encoder continuity, encode
// lanes, FEC, parity and audio sealing, the batch) neither allocates nor
// frees memory once warmed up, when the wire leaves the batch's datagrams in
// place, and also through the socket wire on loopback, which takes the
// datagrams, each on the route the sender resolved once for its listener,
// and hands back sent ones (its writers and sendmmsg included).
// Counts every operator new( and delete, on every thread, through
// support/counting_allocator.h.

// The counting replacements are malloc/free underneath by design.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "net/socket_wire.h"
#include "platform/serial_queue.h"
#include "server/downlink_sender.h"
#include "server/session_sealer_table.h"
#include "support/counting_allocator.h"
#include "support/fake_downlink_sessions.h"
#include "support/fresh_sessions.h"
#include "support/udp_test_peer.h"

namespace rudodivo {
namespace {

constexpr uint64_t listenerCount = 100;
constexpr size_t distinctMixes = 10;
constexpr uint64_t ticks = 1000;
// Long enough for every session's FEC group and every reused buffer to have
// reached its size.
constexpr uint64_t warmUpTicks = 100;

// Counts what it is given and leaves it in place for the sender to reuse.
class CountingWire final : public DownlinkBatchWire {
public:
    void sendBatch(std::vector<OutboundDatagram>& batch) override { datagrams += static_cast<int64_t>(batch.size()); }
    int64_t datagrams = 0;
};

// The tick refills its batch: a tone per mix that goes on from tick to tick
// (so payload sizes vary), heard by every tenth listener.
void fillTick(EncodeJobBatch& batch, uint64_t tick)
{
    batch.clear();
    for (size_t m = 0; m < distinctMixes; ++m) {
        EncodeJob& job = batch.add();
        const double hz = 220.0 * static_cast<double>(m + 1);
        for (size_t i = 0; i < 960; ++i) {
            const double t = static_cast<double>((tick * 960) + i) / 48000.0;
            job.pcm.push_back(static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * hz * t)));
        }
        for (uint64_t id = 1 + m; id <= listenerCount; id += distinctMixes)
            job.members.push_back(id);
    }
}

// Datagrams a tick sends: one audio per listener, and every eighth tick
// three parity each before it.
int64_t datagramsOfTick(uint64_t tick)
{
    return static_cast<int64_t>(listenerCount) * (tick % 8 == 0 ? 4 : 1);
}

TEST(DownlinkSenderAllocation, ASteadyTickOfAHundredListenersAllocatesNothingAfterWarmUp)
{
    testing::FakeDownlinkSessions sessions;
    for (uint64_t id = 1; id <= listenerCount; ++id)
        sessions.add(id);
    Lock netLock;
    CountingWire wire;
    ManualClock clock{1'000'000'000};
    BenchTelemetry telemetry{clock, false};
    DownlinkSender sender{sessions, netLock, wire, telemetry, clock, 2};

    EncodeJobBatch batch;
    long callsAfterWarmUp = 0;
    for (uint64_t tick = 1; tick <= ticks; ++tick) {
        if (tick == warmUpTicks + 1)
            callsAfterWarmUp = testing::allocatorCalls();
        fillTick(batch, tick);
        sender.encodeSealAndSend(batch.jobs(), tick);
    }
    const long calls = testing::allocatorCalls() - callsAfterWarmUp;

    // Every listener got every frame and every eighth frame's three parity
    // packets.
    const auto counters = sender.counters();
    EXPECT_EQ(counters.sent, static_cast<int64_t>(listenerCount * ticks));
    EXPECT_EQ(counters.lost, 0);
    EXPECT_EQ(wire.datagrams, static_cast<int64_t>(listenerCount * ticks + listenerCount * (ticks / 8) * 3));
    EXPECT_EQ(calls, 0);
}

// A regroup moves every listener to another place of the tick: the sealers,
// kept by session, are neither made again nor freed, and sealing allocates
// nothing (their cipher contexts were set up in the first tick).
TEST(DownlinkSenderAllocation, SealersKeptBySessionAllocateNothingWhenTheListenersRegroup)
{
    const std::vector<SessionCrypto> sessions = testing::freshServerSessions(listenerCount);
    std::vector<size_t> order(listenerCount);
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::vector<SessionSealerTable::Entry> hints(listenerCount, SessionSealerTable::noEntry);
    SessionSealerTable table;
    const std::vector<uint8_t> payload(120, 0x5a);
    std::vector<uint8_t> out(payload.size() + SessionCrypto::tagBytes);
    std::mt19937_64 random(7);
    int sealed = 0;
    long callsAfterFirstTick = 0;
    for (uint64_t tick = 0; tick < 50; ++tick) {
        if (tick == 1)
            callsAfterFirstTick = testing::allocatorCalls();
        table.beginTick();
        for (size_t p = 0; p < order.size(); ++p) {
            SessionSealer& sealer = table.sealer(table.book(order[p] + 1, sessions[order[p]], hints[p]));
            sealed += sealer.trySeal(payload, CryptoStreamClass::control, 0, tick, {}, out).ok() ? 1 : 0;
        }
        table.release();
        std::shuffle(order.begin(), order.end(), random);
    }
    EXPECT_EQ(testing::allocatorCalls() - callsAfterFirstTick, 0);
    EXPECT_EQ(sealed, 5000);
    EXPECT_EQ(table.size(), listenerCount);
}

// A hundred consoles on loopback sockets, known to the wire.
class LoopbackListeners {
public:
    LoopbackListeners(SocketWire& wire, testing::FakeDownlinkSessions& sessions)
    {
        for (uint64_t id = 1; id <= listenerCount; ++id) {
            peers_.push_back(std::make_unique<testing::UdpPeer>());
            sessions.add(id);
            sessions.entries_.at(id).address = peers_.back()->wireName();
            EXPECT_TRUE(peers_.back()->sendTo(wire.port(), Bytes{1}));
        }
    }
    // Reads what waits on every socket (into a buffer of the stack: reading
    // allocates nothing); the number of datagrams read so far.
    int64_t drain()
    {
        uint8_t buffer[2048];
        for (const auto& peer : peers_) {
            while (::recv(peer->fd(), buffer, sizeof buffer, MSG_DONTWAIT) > 0)
                ++received_;
        }
        return received_;
    }

private:
    std::vector<std::unique_ptr<testing::UdpPeer>> peers_;
    int64_t received_ = 0;
};

// The socket wire as the sender's batch wire, counting the routes the
// sender asks for and the datagrams that carry one.
class RouteCountingWire final : public DownlinkBatchWire {
public:
    explicit RouteCountingWire(MediaWire& wire) : wire_(wire) {}
    void sendBatch(std::vector<OutboundDatagram>& batch) override
    {
        for (const auto& datagram : batch) {
            ++datagrams;
            routedDatagrams += datagram.route.empty() ? 0 : 1;
        }
        wire_.sendBatch(batch);
    }
    PeerRoute route(const std::string& address) override
    {
        ++routesResolved;
        return wire_.route(address);
    }
    uint64_t routeGeneration() override { return wire_.routeGeneration(); }

    int64_t datagrams = 0;
    int64_t routedDatagrams = 0;
    int64_t routesResolved = 0;

private:
    MediaWireBatch wire_;
};

// Waits, allocating nothing, until `done` holds or 5 s have passed.
template <class Done>
bool waitWithoutAllocating(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

TEST(DownlinkSenderAllocation, ThroughTheSocketWireASteadyTickAllocatesNothingAfterWarmUp)
{
    auto delivery = std::make_shared<SerialQueue>("rudodivo.server.net");
    SocketWire::Options options;
    options.clock = std::make_shared<ManualClock>(1'000'000'000);
    const auto wire = SocketWire::create(0, std::string("127.0.0.1"), 512, delivery, options);
    wire->setOnDatagramBatch([](std::vector<InboundDatagram>&) {});
    testing::FakeDownlinkSessions sessions;
    LoopbackListeners listeners(*wire, sessions);
    ASSERT_TRUE(waitWithoutAllocating([&] { return wire->flowCount() == static_cast<int>(listenerCount); }));

    Lock netLock;
    RouteCountingWire batchWire(*wire);
    ManualClock clock{1'000'000'000};
    BenchTelemetry telemetry{clock, false};
    DownlinkSender sender{sessions, netLock, batchWire, telemetry, clock, 2};

    EncodeJobBatch batch;
    int64_t expected = 0;
    long callsAfterWarmUp = 0;
    bool delivered = true;
    for (uint64_t tick = 1; tick <= ticks && delivered; ++tick) {
        if (tick == warmUpTicks + 1)
            callsAfterWarmUp = testing::allocatorCalls();
        fillTick(batch, tick);
        sender.encodeSealAndSend(batch.jobs(), tick);
        // The tick's datagrams arrive, and the writers have handed them
        // back, before the next tick: the circulating datagrams then suffice
        // however the writer threads are scheduled. (Datagrams left over
        // from a parity tick can make up a tick's count of returned ones
        // while a writer still holds the tick's own, sent but not yet
        // handed back: only idle writers have handed back all they sent.)
        expected += datagramsOfTick(tick);
        delivered = waitWithoutAllocating([&] {
            return listeners.drain() == expected && wire->writersIdle() &&
                   wire->returnedDatagramCount() >= static_cast<size_t>(datagramsOfTick(tick));
        });
    }
    const long calls = testing::allocatorCalls() - callsAfterWarmUp;
    wire->stop();

    EXPECT_TRUE(delivered) << "the consoles received " << listeners.drain() << " of " << expected << " datagrams";
    EXPECT_EQ(sender.counters().sent, static_cast<int64_t>(listenerCount * ticks));
    EXPECT_EQ(wire->writeFailures().size(), 0u);
    EXPECT_EQ(calls, 0);
    // Each listener's route was resolved once, and every datagram carried it.
    EXPECT_EQ(batchWire.routesResolved, static_cast<int64_t>(listenerCount));
    EXPECT_EQ(batchWire.routedDatagrams, batchWire.datagrams);
    EXPECT_EQ(batchWire.datagrams, expected);
}

}  // namespace
}  // namespace rudodivo
