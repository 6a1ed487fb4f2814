/*
 * Runs a ListenerWire against real UDP sockets and checks how it binds, opens a flow per sender
 * address, replies on flows, drops old ones, rebinds and stops. The fixture creates the wire with
 * a serial queue and an inbox as its handler; hear() sends from a test peer and waits for the
 * delivery, so the peer's flow exists before the test goes on. Flow ages follow a manual clock,
 * whereas waits for sockets, threads and counters take real time. Tests that depend on an
 * interleaving hold the queue with a gate, and nothing is delivered through it until the gate
 * opens.
 */
#include "net/listener_wire.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/bind_error.h"
#include "platform/clock.h"
#include "platform/manual_executor.h"
#include "platform/serial_queue.h"
#include "support/mdns_sandbox.h"
#include "support/udp_test_peer.h"

namespace rudodivo {
namespace {

using testing::bytesOf;
using testing::defaultPatience;
using testing::eventually;
using testing::Inbox;
using testing::textOf;
using testing::threadsNamed;
using testing::UdpPeer;

// Holds a serial queue until opened.
class QueueGate {
public:
    // Queues a task that blocks, then waits until that task is running, so on return whatever is
    // queued later stays pending until open(). Called from the queue itself it would never return.
    // The flags are not reset, so one gate holds a queue once.
    void close(Executor& queue)
    {
        queue.async([this] {
            std::unique_lock guard(mutex_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait(guard, [this] { return open_; });
        });
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [this] { return entered_; });
    }

    void open()
    {
        std::lock_guard guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    ~QueueGate() { open(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// Returns 0 when the action does not throw, so a test that expects an errno also fails if the bind
// succeeds. Exceptions of other types pass through to the test.
int bindErrorCode(const std::function<void()>& action)
{
    try {
        action();
    } catch (const BindError& error) {
        EXPECT_EQ(error.kind(), BindError::Kind::udpBindFailed);
        return error.posixCode();
    }
    return 0;
}

class ListenerWireTest : public ::testing::Test {
protected:
    // A fatal assertion leaves the test body early, perhaps with the queue still held. Opening the
    // gate first lets the queue run again before the wire stops; a second open() changes nothing.
    void TearDown() override
    {
        gate.open();
        if (wire) {
            wire->stop();
        }
    }

    void make(ListenerWire::Options options = {})
    {
        if (!options.clock) {
            options.clock = clock;
        }
        // Port 0 asks the system for a free port; tests read the real one from wire->port().
        wire = ListenerWire::create(0, std::nullopt, std::nullopt, queue, options);
        wire->setOnDatagram(inbox.singleHandler());
    }

    // Sends one datagram from `peer` and waits until the wire has handed it over.
    void hear(const UdpPeer& peer, const std::string& text)
    {
        // Counted before the send, so the wait ends on this datagram and not on an earlier one. A
        // fatal failure below leaves only this helper, not the calling test.
        const std::size_t before = inbox.datagrams().size();
        ASSERT_TRUE(peer.sendTo(wire->port(), bytesOf(text)));
        ASSERT_TRUE(inbox.waitForDatagrams(before + 1));
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'000'000'000'000ull);
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("rudodivo.server.net");
    QueueGate gate;
    Inbox inbox;
    std::shared_ptr<ListenerWire> wire;
};

// Each hear() waits for its delivery, so the three datagrams arrive one by one: the single handler
// is called three times and the batch handler not at all. The two from the IPv4 peer share a flow,
// which makes two flows for three datagrams.
TEST_F(ListenerWireTest, DeliversEachDatagramAloneOnItsPeersFlowAndRepliesOnIt)
{
    make();
    ASSERT_NE(wire->port(), 0);
    Inbox batches;
    wire->setOnDatagramBatch(batches.batchHandler());
    UdpPeer v4(UdpPeer::Family::ipv4);
    UdpPeer v6(UdpPeer::Family::ipv6);
    hear(v4, "one");
    hear(v4, "two");
    hear(v6, "six");

    const auto received = inbox.datagrams();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].address, v4.wireName());
    EXPECT_EQ(textOf(received[1].datagram), "two");
    EXPECT_EQ(received[2].address, v6.wireName());
    EXPECT_EQ(inbox.singleCalls(), 3u);
    EXPECT_TRUE(batches.datagrams().empty());
    EXPECT_EQ(wire->flowCount(), 2);

    wire->send(bytesOf("back"), v4.wireName());
    const auto reply = v4.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(textOf(*reply), "back");
}

TEST_F(ListenerWireTest, BindFailuresThrowAtOnceWithTheirCause)
{
    const auto started = std::chrono::steady_clock::now();
    UdpPeer taken(UdpPeer::Family::ipv4);
    EXPECT_EQ(bindErrorCode([&] { ListenerWire::create(taken.port(), "127.0.0.1", std::nullopt, queue); }), EADDRINUSE);
    // An address this machine does not carry: the listener waits for it,
    // which fails the bind at once.
    EXPECT_EQ(bindErrorCode([&] { ListenerWire::create(0, "192.0.2.1", std::nullopt, queue); }), EADDRNOTAVAIL);
    EXPECT_EQ(bindErrorCode([&] { ListenerWire::create(0, "not-an-address", std::nullopt, queue); }), EINVAL);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST_F(ListenerWireTest, ABindWhoseListenerNeverReportsTimesOut)
{
    // The queue never runs, so the listener's ready state never arrives.
    auto stalled = std::make_shared<ManualExecutor>();
    ListenerWire::Options options;
    options.bindTimeout = std::chrono::milliseconds(200);
    options.ballast = false;
    try {
        ListenerWire::create(0, std::nullopt, std::nullopt, stalled, options);
        FAIL() << "the bind did not time out";
    } catch (const BindError& error) {
        EXPECT_EQ(error.posixCode(), ETIMEDOUT);
        EXPECT_EQ(error.port(), 0);
    }
}

TEST_F(ListenerWireTest, ASecondFlowFromOneAddressReplacesTheFirst)
{
    make();
    auto first = std::make_unique<UdpPeer>(UdpPeer::Family::ipv4);
    const uint16_t peerPort = first->port();
    const std::string address = first->wireName();
    hear(*first, "d0");

    // With the queue held: the peer sends once more, then its port closes
    // (the wire's next datagram to it comes back port-unreachable and the
    // first flow fails), and a new socket on the same port opens a second
    // flow. The first flow's late completions run after the second flow has
    // taken the address.
    gate.close(*queue);
    ASSERT_TRUE(first->sendTo(wire->port(), bytesOf("d1")));
    // The first flow has d1 on its way to the held queue.
    ASSERT_TRUE(eventually([&] { return queue->pendingCount() >= 1; }));
    first.reset();
    wire->send(bytesOf("to a closed port"), address);
    // The gate still holds the queue, so this counter and the next one must move without it.
    ASSERT_TRUE(eventually([&] { return wire->counters().flowsFailed == 1; }));
    UdpPeer second(UdpPeer::Family::ipv4, peerPort);
    ASSERT_EQ(second.port(), peerPort);
    ASSERT_TRUE(second.sendTo(wire->port(), bytesOf("d2")));
    // One flow for d0 and one for d2. Waiting for the second before opening the gate makes the
    // first flow's leftovers run when the address already belongs to its successor.
    ASSERT_TRUE(eventually([&] { return wire->counters().flowsOpened == 2; }));
    gate.open();

    ASSERT_TRUE(inbox.waitForDatagrams(3));
    const auto received = inbox.datagrams();
    EXPECT_EQ(textOf(received[1].datagram), "d1");
    EXPECT_EQ(textOf(received[2].datagram), "d2");
    EXPECT_EQ(received[2].address, address);
    // The queue has run everything the first flow left behind.
    queue->sync([] {});
    // The second pass covers work queued while the first was waiting.
    queue->sync([] {});
    // Had the first flow's clean-up removed the entry by address alone, it would have taken the
    // second flow with it: the count would be 0 and the reply below would not arrive.
    EXPECT_EQ(wire->flowCount(), 1);
    wire->send(bytesOf("back"), address);
    const auto reply = second.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(textOf(*reply), "back");
    hear(second, "d3");
    EXPECT_EQ(wire->flowCount(), 1);
}

TEST_F(ListenerWireTest, TheFlowOverTheAnonymousBudgetPushesOutTheOldest)
{
    constexpr int budget = ListenerWire::defaultMaxAnonymousFlows;
    make();
    std::vector<std::unique_ptr<UdpPeer>> peers;
    // Two more than the budget: one established peer and budget + 1 anonymous ones, so exactly one
    // flow has to go.
    for (int i = 0; i < budget + 2; ++i) {
        peers.push_back(std::make_unique<UdpPeer>(UdpPeer::Family::ipv4));
    }
    // The first peer is established: it neither counts nor is pushed out.
    const PeerSet established{peers[0]->wireName()};
    wire->setEstablishedPeers([established] { return established; });

    for (auto& peer : peers) {
        hear(*peer, "hello");
        // Gives each flow its own time, which makes peers[1] the oldest anonymous one without a
        // tie.
        clock->advance(std::chrono::milliseconds(1));
    }
    // 1 established + 513 anonymous heard: the oldest anonymous one went.
    EXPECT_EQ(wire->flowCount(), budget + 1);
    EXPECT_EQ(wire->anonymousFlowCount(established), budget);
    const SendResult result = wire->send({OutboundDatagram{peers[0]->wireName(), bytesOf("kept")},
                                          OutboundDatagram{peers[1]->wireName(), bytesOf("gone")},
                                          OutboundDatagram{peers[2]->wireName(), bytesOf("kept")},
                                          OutboundDatagram{peers.back()->wireName(), bytesOf("newest")}});
    EXPECT_EQ(result, (SendResult{3, 1}));
    ASSERT_TRUE(peers[0]->receive());
    ASSERT_TRUE(peers.back()->receive());
}

TEST_F(ListenerWireTest, ABatchCountsDatagramsForPeersWithoutAFlowAsLost)
{
    make();
    UdpPeer a;
    UdpPeer b;
    UdpPeer stranger;
    hear(a, "a");
    hear(b, "b");
    const SendResult result = wire->send({
        OutboundDatagram{a.wireName(), bytesOf("1")},
        OutboundDatagram{stranger.wireName(), bytesOf("2")},
        OutboundDatagram{b.wireName(), bytesOf("3")},
        OutboundDatagram{"not an address", bytesOf("4")},
        OutboundDatagram{a.wireName(), bytesOf("5")},
    });
    // Datagrams 1, 3 and 5 go out; 2 has no flow and 4 no valid address. Neither loss stops the
    // entries after it, and the two for the first peer keep their order.
    EXPECT_EQ(result, (SendResult{3, 2}));
    EXPECT_EQ(textOf(*a.receive()), "1");
    EXPECT_EQ(textOf(*b.receive()), "3");
    EXPECT_EQ(textOf(*a.receive()), "5");
    EXPECT_FALSE(stranger.receive(std::chrono::milliseconds(100)));
}

TEST_F(ListenerWireTest, ReapingCancelsOnlyOldAnonymousFlows)
{
    make();
    UdpPeer old;
    UdpPeer exactlyFiveSeconds;
    UdpPeer established;
    UdpPeer young;
    hear(old, "x");
    hear(established, "x");
    // Half seconds keep the times exact in binary.
    clock->advance(std::chrono::milliseconds(500));
    hear(exactlyFiveSeconds, "x");
    clock->advance(std::chrono::milliseconds(5'000));
    hear(young, "x");

    // Ages at this point: old and established 5.5 s, exactlyFiveSeconds 5.0 s, young 0 s. Only
    // ages above the limit count, so 5.0 stays, and the peer set spares established; old alone is
    // removed, leaving 3 of 4 flows.
    wire->reapAnonymousFlows(5.0, PeerSet{established.wireName()});
    EXPECT_EQ(wire->flowCount(), 3);
    const SendResult result = wire->send(
        {OutboundDatagram{old.wireName(), bytesOf("1")}, OutboundDatagram{exactlyFiveSeconds.wireName(), bytesOf("2")},
         OutboundDatagram{established.wireName(), bytesOf("3")}, OutboundDatagram{young.wireName(), bytesOf("4")}});
    EXPECT_EQ(result, (SendResult{3, 1}));
    // A reaped peer that speaks again gets a new flow.
    hear(old, "again");
    EXPECT_EQ(wire->flowCount(), 4);
}

TEST_F(ListenerWireTest, RebindClearsEveryFlowAndBindsThePortInUse)
{
    make();
    UdpPeer a;
    UdpPeer b;
    hear(a, "a");
    hear(b, "b");
    // The wire was created with port 0, so an equal port afterwards shows that rebind() asks for
    // the assigned port and not for any free one.
    const uint16_t port = wire->port();
    wire->setEstablishedPeers([&] { return PeerSet{a.wireName()}; });

    wire->rebind();
    EXPECT_EQ(wire->port(), port);
    // Being in the established set does not save a flow here: that peer loses its flow too, and
    // the send below counts as lost.
    EXPECT_EQ(wire->flowCount(), 0);
    EXPECT_FALSE(wire->lastRebindWaitTimedOut());
    EXPECT_GE(wire->lastRebindWaitSeconds(), 0.0);
    EXPECT_LT(wire->lastRebindWaitSeconds(), 5.0);
    EXPECT_EQ(wire->send({OutboundDatagram{a.wireName(), bytesOf("x")}}), (SendResult{0, 1}));

    hear(a, "after");
    wire->send(bytesOf("reply"), a.wireName());
    const auto reply = a.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(textOf(*reply), "reply");
    EXPECT_TRUE(eventually([] { return threadsNamed("rudodivo.wire.l").size() == 1; }));
}

TEST_F(ListenerWireTest, ARebindWhoseListenerNeverReportsClosedTimesOut)
{
    ListenerWire::Options options;
    options.rebindTimeout = std::chrono::milliseconds(200);
    make(options);
    const uint16_t port = wire->port();
    // The closed report has to come through this queue, so holding it makes rebind() run into its
    // 200 ms limit.
    gate.close(*queue);
    try {
        wire->rebind();
        FAIL() << "the rebind did not time out";
    } catch (const BindError& error) {
        EXPECT_EQ(error.posixCode(), ETIMEDOUT);
        EXPECT_EQ(error.port(), port);
    }
    EXPECT_TRUE(wire->lastRebindWaitTimedOut());
    EXPECT_GE(wire->lastRebindWaitSeconds(), 0.2);
    gate.open();
}

TEST_F(ListenerWireTest, StopEndsFlowsListenerAndBallast)
{
    ListenerWire::Options options;
    options.ballast = true;
    make(options);
    EXPECT_TRUE(wire->hasBallast());
    EXPECT_TRUE(eventually([] { return threadsNamed("rudodivo.wire.b").size() == 2; }));
    UdpPeer a;
    hear(a, "a");

    wire->stop();
    EXPECT_EQ(wire->flowCount(), 0);
    EXPECT_FALSE(wire->hasBallast());
    // The shorter prefix matches listener and ballast threads alike, so this waits for all of them
    // to end.
    EXPECT_TRUE(eventually([] { return threadsNamed("rudodivo.wire.").empty(); }));
    EXPECT_EQ(wire->send({OutboundDatagram{a.wireName(), bytesOf("x")}}), (SendResult{0, 1}));
    // A datagram after the stop is not delivered.
    ASSERT_TRUE(a.sendTo(wire->port(), bytesOf("late")));
    // Lets anything already queued run first, so a late delivery would show in the count; the one
    // datagram is the one heard before the stop.
    queue->sync([] {});
    EXPECT_EQ(inbox.datagrams().size(), 1u);
}

TEST_F(ListenerWireTest, ABoundAddressLeavingItsInterfaceReportsTheListenerLost)
{
    // A network namespace of the test's own with a veth address to lose.
    testing::MdnsSandbox sandbox;
    const auto settings = testing::MdnsSandbox::Settings::vethPair("kv0", "kv1", {"10.77.0.1/24"});
    if (const std::string reason = sandbox.start(settings); !reason.empty()) {
        GTEST_SKIP() << "no veth pair in a network namespace here: " << reason;
    }
    // On Linux a new thread starts in its creator's network namespace, and the fixture's queue was
    // made before the sandbox started.
    auto lossQueue = std::make_shared<SerialQueue>("rudodivo.server.net");
    ListenerWire::Options options;
    options.ballast = false;
    auto bound = ListenerWire::create(0, "10.77.0.1", std::nullopt, lossQueue, options);
    std::mutex mutex;
    std::vector<std::string> reasons;
    bound->setOnLost([&](const std::string& reason) {
        std::lock_guard guard(mutex);
        reasons.push_back(reason);
    });
    const uint16_t port = bound->port();
    const std::string ip = testing::findProgram("ip");
    const std::string log = sandbox.folder() + "/ip.log";

    ASSERT_TRUE(testing::runQuietly({ip, "addr", "del", "10.77.0.1/24", "dev", "kv0"}, log));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(mutex);
        return !reasons.empty();
    }));
    {
        std::lock_guard guard(mutex);
        EXPECT_EQ(reasons.front(), "UDP listener lost its interface: EADDRNOTAVAIL: Cannot assign requested address");
    }
    // The server model answers a loss with a rebind, which fails while the
    // address is away and binds the same port once it is back.
    EXPECT_EQ(bindErrorCode([&] { bound->rebind(); }), EADDRNOTAVAIL);
    ASSERT_TRUE(testing::runQuietly({ip, "addr", "add", "10.77.0.1/24", "dev", "kv0"}, log));
    // A failed rebind leaves the wire usable: a second try succeeds and gets the earlier port,
    // although the wire was created with port 0.
    bound->rebind();
    EXPECT_EQ(bound->port(), port);
    bound->stop();
}

TEST_F(ListenerWireTest, WithoutAnAdvertiseNameOrWithALocalAddressNothingIsAdvertised)
{
    // A name is given together with a local address; the address wins and the name is dropped. The
    // second half covers the other case, a wire without either.
    auto bound = ListenerWire::create(0, "127.0.0.1", "Studio A", queue, ListenerWire::Options{});
    EXPECT_FALSE(bound->advertiseName());
    EXPECT_FALSE(bound->isAdvertising());
    bound->stop();
    make();
    EXPECT_FALSE(wire->isAdvertising());
}

}  // namespace
}  // namespace rudodivo
