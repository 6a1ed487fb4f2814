/*
 * Exercises SocketWire over real loopback UDP sockets, from opening and receiving through sending
 * and rebinding to forgetting peers and stopping. A test peer's datagram is read by the wire's
 * reader thread and handed in a batch to the delivery executor, or straight to the handler in the
 * on-reader tests, where an inbox or lambda records it. Outgoing datagrams go through writer lanes
 * to peers named by address text, and a peer has to be heard from before it can be reached, so
 * tests introduce peers first. As this happens on other threads, the tests poll for a state before
 * checking it. The wire's threads keep it alive, so a test has to stop it and not just drop it.
 */
#include "net/socket_wire.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/bind_error.h"
#include "platform/clock.h"
#include "platform/manual_executor.h"
#include "platform/named_thread.h"
#include "platform/serial_queue.h"
#include "support/sanitized_build.h"
#include "support/thread_nice.h"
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

// The cap on anonymous peers that a reap leaves standing. The reaping tests count on it: 600 peers
// heard from become 512 after a reap.
constexpr int engineAnonymousFlows = 512;

// Options with a clock that stands still, so a slow machine never makes a
// batch stale in tests that are not about staleness.
SocketWire::Options frozenClock()
{
    SocketWire::Options options;
    options.clock = std::make_shared<ManualClock>(1'000'000'000);
    return options;
}

std::size_t openDescriptorCount()
{
    // Iterating the directory holds a descriptor of its own, which is listed and counted too. It
    // is there in both counts a test compares, so it cancels out.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// A wire on an ephemeral loopback port delivering on a real serial queue.
class SocketWireTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wire = SocketWire::create(0, std::nullopt, engineAnonymousFlows, delivery, frozenClock());
        // The handler is set after the wire is open. The test's peers learn the ephemeral port
        // from the wire later, so none of their datagrams can arrive before the handler is in
        // place.
        wire->setOnDatagramBatch(inbox.batchHandler());
    }

    void TearDown() override
    {
        // The wire is null after a test that gave up its reference. Tests that have already
        // stopped the wire come through here as well, so this relies on a second stop being
        // harmless.
        if (wire) {
            wire->stop();
        }
    }

    // Makes the wire hear from `peer` (so it can be sent to).
    void introduce(const UdpPeer& peer)
    {
        // Growth of the flow count is the sign that the wire has recorded the peer. That works for
        // a peer not heard from yet: a known one would leave the count as it is, and the wait
        // would run out.
        const int before = wire->flowCount();
        ASSERT_TRUE(peer.sendTo(wire->port(), bytesOf("hello")));
        ASSERT_TRUE(eventually([&] { return wire->flowCount() > before; }));
    }

    // Members go in reverse order of declaration: the reference to the wire first, then the inbox
    // whose handler the wire was given, and the queue it delivers on last.
    std::shared_ptr<SerialQueue> delivery = std::make_shared<SerialQueue>("rudodivo.server.net");
    Inbox inbox;
    std::shared_ptr<SocketWire> wire;
};

TEST_F(SocketWireTest, PortZeroReportsTheBoundPortAndNamesSendersInTheMappedForm)
{
    ASSERT_NE(wire->port(), 0);
    UdpPeer v4(UdpPeer::Family::ipv4);
    UdpPeer v6(UdpPeer::Family::ipv6);
    ASSERT_TRUE(v4.sendTo(wire->port(), bytesOf("four")));
    // Waiting between the two sends fixes the order of arrival. The checks below take the first
    // entry for the IPv4 peer and the second for the IPv6 one.
    ASSERT_TRUE(inbox.waitForDatagrams(1));
    ASSERT_TRUE(v6.sendTo(wire->port(), bytesOf("six")));
    ASSERT_TRUE(inbox.waitForDatagrams(2));

    const auto received = inbox.datagrams();
    // A name is the address text, a dot and the decimal port. An IPv4 sender on port 40000 is
    // "::ffff:127.0.0.1.40000", since the wire's IPv6 socket sees IPv4 sources as mapped
    // addresses.
    EXPECT_EQ(received[0].address, "::ffff:127.0.0.1." + std::to_string(v4.port()));
    EXPECT_EQ(textOf(received[0].datagram), "four");
    EXPECT_EQ(received[1].address, "::1." + std::to_string(v6.port()));
    EXPECT_EQ(wire->flowCount(), 2);
}

TEST_F(SocketWireTest, ABusyPortFailsWithAddressInUse)
{
    // Counted while the fixture's wire is open, so an equal count at the end shows that the failed
    // create closed whatever it had opened.
    const std::size_t descriptors = openDescriptorCount();
    try {
        SocketWire::create(wire->port(), std::nullopt, engineAnonymousFlows, delivery);
        FAIL() << "a second wire bound the same port";
    } catch (const BindError& error) {
        EXPECT_EQ(error.kind(), BindError::Kind::udpBindFailed);
        EXPECT_EQ(error.port(), wire->port());
        EXPECT_EQ(error.posixCode(), EADDRINUSE);
        EXPECT_EQ(error.localizedDescription(),
                  "UDP port " + std::to_string(wire->port()) + " could not be opened (Address already in use)");
    }
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

TEST(SocketWireOpening, ALocalAddressThatIsNotNumericFailsWithInvalidArgument)
{
    auto delivery = std::make_shared<SerialQueue>("rudodivo.server.net");
    const std::size_t descriptors = openDescriptorCount();
    // A host name, an address with a port appended and plain words are each refused with EINVAL,
    // so create does no name look-up and strips no suffix.
    for (const char* address : {"localhost", "10.0.0.7:80", "not an address", ""}) {
        try {
            SocketWire::create(0, std::string(address), engineAnonymousFlows, delivery);
            FAIL() << address;
        } catch (const BindError& error) {
            EXPECT_EQ(error.posixCode(), EINVAL) << address;
            // The error carries the port that was asked for, which is 0 here, as no socket was
            // bound to give a real one.
            EXPECT_EQ(error.port(), 0);
        }
    }
    EXPECT_EQ(openDescriptorCount(), descriptors);
    // By the time create has thrown, no thread of the wire may be left. The check covers the whole
    // loop, so one thread left by any of the addresses would fail it.
    EXPECT_TRUE(threadsNamed("rudodivo.wire").empty());
}

TEST(SocketWireOpening, ALocalAddressIsWhereTheWireListens)
{
    struct Case {
        const char* localAddress;
        UdpPeer::Family reachedBy;
    };
    const Case cases[] = {
        {"127.0.0.1", UdpPeer::Family::ipv4},  // binds ::ffff:127.0.0.1
        {"::1", UdpPeer::Family::ipv6},
    };
    for (const auto& c : cases) {
        auto delivery = std::make_shared<SerialQueue>("rudodivo.server.net");
        Inbox inbox;
        auto wire = SocketWire::create(0, std::string(c.localAddress), engineAnonymousFlows, delivery, frozenClock());
        wire->setOnDatagramBatch(inbox.batchHandler());
        UdpPeer peer(c.reachedBy);
        ASSERT_TRUE(peer.sendTo(wire->port(), bytesOf("x")));
        ASSERT_TRUE(inbox.waitForDatagrams(1)) << c.localAddress;
        EXPECT_EQ(inbox.datagrams()[0].address, peer.wireName());
        wire->stop();
    }
}

TEST_F(SocketWireTest, SocketBuffersReportWhatTheSystemGranted)
{
    const auto sizes = wire->bufferSizes();
    EXPECT_EQ(sizes.requestedBytes, SocketWire::socketBufferBytes);
    // A cap that cannot be read stays 0, which makes the expected size 0 and fails the comparison
    // instead of passing unnoticed.
    long receiveCap = 0;
    long sendCap = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> receiveCap;
    std::ifstream("/proc/sys/net/core/wmem_max") >> sendCap;
    // Linux cuts a requested buffer to the system's cap, but getsockopt reports twice the value
    // that was set. The wire has to report the size without that doubling: with a cap of 212992
    // and a larger request, 212992 is expected.
    EXPECT_EQ(sizes.receiveBytes, std::min<long>(SocketWire::socketBufferBytes, receiveCap));
    EXPECT_EQ(sizes.sendBytes, std::min<long>(SocketWire::socketBufferBytes, sendCap));
}

TEST_F(SocketWireTest, QueuedDatagramsArriveInOrderInBatchesOfAtMost32)
{
    constexpr int itemCount = 100;
    UdpPeer peer;
    // All in one system call, so they queue up in the wire's socket together.
    std::vector<Bytes> payloads;
    // Both arrays get their full size up front because each message header points at its entry in
    // the other. They and the payloads have to stay in place until sendmmsg returns.
    std::vector<iovec> vectors(itemCount);
    std::vector<mmsghdr> messages(itemCount);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(wire->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < itemCount; ++i) {
        payloads.push_back(bytesOf(std::to_string(i)));
    }
    // Pointers are taken in a second loop, once the payload list has stopped growing, so that no
    // growth can move what the headers point at.
    for (int i = 0; i < itemCount; ++i) {
        vectors[i] = iovec{payloads[i].data(), payloads[i].size()};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &to;
        messages[i].msg_hdr.msg_namelen = sizeof to;
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    // sendmmsg may send fewer messages than it was given and returns how many it sent, so anything
    // but the full 100 ends the test here.
    ASSERT_EQ(sendmmsg(peer.fd(), messages.data(), itemCount, 0), itemCount);
    ASSERT_TRUE(inbox.waitForDatagrams(itemCount));

    const auto received = inbox.datagrams();
    for (int i = 0; i < itemCount; ++i) {
        EXPECT_EQ(textOf(received[static_cast<std::size_t>(i)].datagram), std::to_string(i));
    }
    const auto sizes = inbox.batchSizes();
    // 100 datagrams in batches of at most 32 need at least four, since three hold 96. There may be
    // more, as the reader can wake before the whole burst has arrived.
    EXPECT_GE(sizes.size(), 4u);
    for (const auto size : sizes) {
        EXPECT_GE(size, 1u);
        EXPECT_LE(size, SocketWire::receiveBatchLimit);
    }

    // A datagram arriving alone is a batch of one.
    ASSERT_TRUE(peer.sendTo(wire->port(), bytesOf("alone")));
    ASSERT_TRUE(inbox.waitForDatagrams(itemCount + 1));
    EXPECT_EQ(inbox.batchSizes().back(), 1u);
}

// Idle writers have handed back every datagram they sent, however many
// returned ones earlier batches left: a caller that waits for idle writers
// then finds the whole population back, never part of it.
TEST_F(SocketWireTest, IdleWritersHaveHandedBackEverythingTheySent)
{
    UdpPeer peer;
    introduce(peer);
    const std::string address = peer.wireName();
    // Starting from idle writers keeps anything under way since the wire opened out of the first
    // round's counts.
    ASSERT_TRUE(eventually([&] { return wire->writersIdle(); }));
    for (int round = 0; round < 50; ++round) {
        // Three out, then one: the one's count is met by the two left over
        // from the three before the writer hands the one back.
        std::vector<OutboundDatagram> three{{address, bytesOf("a")}, {address, bytesOf("b")}, {address, bytesOf("c")}};
        // In the first round nothing is there to come back. From the second on, three returned
        // datagrams wait from the round before: this call takes them, leaving 0, and the writer
        // hands in the three it has just sent, so the count below is 3 again.
        wire->sendReturning(three);
        ASSERT_TRUE(eventually([&] { return wire->writersIdle(); }));
        EXPECT_EQ(wire->returnedDatagramCount(), 3u);
        std::vector<OutboundDatagram> one{{address, bytesOf("d")}};
        // This takes one of the three waiting datagrams and leaves two. Once the writer has handed
        // back the one it sent the count is 3 again, and a count of 2 with idle writers would mean
        // that idleness was reported too early.
        wire->sendReturning(one);
        ASSERT_EQ(one.size(), 1u) << "a datagram of the three came back in its place";
        ASSERT_TRUE(eventually([&] { return wire->writersIdle(); }));
        EXPECT_EQ(wire->returnedDatagramCount(), 3u);
        // Takes the round's four datagrams off the peer's socket, so that 50 rounds do not pile up
        // in its receive buffer.
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(peer.receive(std::chrono::seconds(5)));
    }
}

TEST_F(SocketWireTest, SendReturningTakesTheBatchAndHandsBackSentDatagramsNeverMoreThanItTook)
{
    UdpPeer peer;
    introduce(peer);
    const std::string address = peer.wireName();
    std::vector<OutboundDatagram> batch{
        {address, bytesOf("one")}, {address, bytesOf("two")}, {address, bytesOf("three")}};
    EXPECT_EQ(wire->sendReturning(batch), (SendResult{3, 0}));
    EXPECT_TRUE(batch.empty()) << "nothing was sent before, so nothing comes back";
    for (const char* expected : {"one", "two", "three"}) {
        const auto received = peer.receive(std::chrono::seconds(5));
        ASSERT_TRUE(received);
        EXPECT_EQ(textOf(*received), expected);
    }
    ASSERT_TRUE(eventually([&] { return wire->returnedDatagramCount() == 3; }));

    // Two more: two of the three sent ones come back in their place, their
    // storage kept, and the third waits for a later call.
    batch = {{address, bytesOf("four")}, {address, bytesOf("five")}};
    EXPECT_EQ(wire->sendReturning(batch), (SendResult{2, 0}));
    ASSERT_EQ(batch.size(), 2u);
    // The shortest text sent before was "one", of 3 bytes, so a datagram that kept its storage has
    // room for at least 3.
    for (const auto& returned : batch)
        EXPECT_GE(returned.datagram.capacity(), 3u);
    EXPECT_EQ(textOf(*peer.receive(std::chrono::seconds(5))), "four");
    EXPECT_EQ(textOf(*peer.receive(std::chrono::seconds(5))), "five");
    // The count is 3 once more: one was left over when the call took two of the three, and the
    // writer adds the two it has sent.
    ASSERT_TRUE(eventually([&] { return wire->returnedDatagramCount() == 3; }));

    // A stopped wire refuses the batch and leaves it as it was.
    wire->stop();
    batch = {{address, bytesOf("six")}, {address, bytesOf("seven")}};
    EXPECT_EQ(wire->sendReturning(batch), (SendResult{0, 2}));
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(textOf(batch[0].datagram), "six");
    EXPECT_EQ(textOf(batch[1].datagram), "seven");
}

TEST_F(SocketWireTest, ALongDatagramIsCutToTheReceiveBuffer)
{
    UdpPeer peer;
    ASSERT_TRUE(peer.sendTo(wire->port(), Bytes(5000, 0x5A)));
    ASSERT_TRUE(inbox.waitForDatagrams(1));
    // On a UDP socket the part of a datagram that does not fit the buffer is discarded by the
    // kernel, so the peer's 5000 bytes show up as one shortened entry.
    EXPECT_EQ(inbox.datagrams()[0].datagram, Bytes(SocketWire::receiveBufferBytes, 0x5A));
}

TEST(SocketWireDelivery, OnlyTheBatchHandlerRunsWhenBothAreSet)
{
    auto delivery = std::make_shared<SerialQueue>("rudodivo.server.net");
    Inbox batches;
    Inbox singles;
    auto wire = SocketWire::create(0, std::nullopt, engineAnonymousFlows, delivery, frozenClock());
    wire->setOnDatagram(singles.singleHandler());
    wire->setOnDatagramBatch(batches.batchHandler());
    UdpPeer peer;
    ASSERT_TRUE(peer.sendTo(wire->port(), bytesOf("a")));
    // Waiting for "a" before the batch handler is taken away makes sure it is delivered under the
    // old setting. Otherwise it could reach the single handler and upset both counts.
    ASSERT_TRUE(batches.waitForDatagrams(1));

    // Without a batch handler, the single handler sees every datagram in order.
    wire->setOnDatagramBatch(nullptr);
    for (const char* text : {"b", "c", "d"}) {
        ASSERT_TRUE(peer.sendTo(wire->port(), bytesOf(text)));
    }
    ASSERT_TRUE(singles.waitForDatagrams(3));
    wire->stop();
    // The empty task runs after everything queued before it. With the reader stopped and the queue
    // flushed, the counts below can no longer change.
    delivery->sync([] {});

    EXPECT_EQ(batches.datagrams().size(), 1u);
    const auto received = singles.datagrams();
    ASSERT_EQ(received.size(), 3u);
    // One call per datagram, however the reader happened to group them: "b", "c" and "d" may have
    // come in one batch or in three.
    EXPECT_EQ(singles.singleCalls(), 3u);
    EXPECT_EQ(textOf(received[0].datagram) + textOf(received[1].datagram) + textOf(received[2].datagram), "bcd");
    EXPECT_EQ(received[2].address, peer.wireName());
}

// Delivery on a held manual queue with the wire's clock under the test's control.
class SocketWireStaleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SocketWire::Options options;
        options.clock = clock;
        wire = SocketWire::create(0, std::nullopt, engineAnonymousFlows, delivery, options);
        wire->setOnDatagramBatch(inbox.batchHandler());
    }
    void TearDown() override { wire->stop(); }

    // Sends one datagram and waits until its batch sits in the held queue.
    void sendAndHold(const UdpPeer& peer)
    {
        // Remembers how many tasks are waiting, so the wait below sees this datagram's batch
        // arrive. The batch has to be queued before the test moves the clock, or it would be
        // stamped with the later time and count as fresh.
        const std::size_t before = delivery->pendingCount();
        ASSERT_TRUE(peer.sendTo(wire->port(), bytesOf("frame")));
        ASSERT_TRUE(eventually([&] { return delivery->pendingCount() > before; }));
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'000'000'000);
    // Holds its tasks until the test calls runUntilIdle, so a batch has waited exactly as long as
    // the clock was moved in between.
    std::shared_ptr<ManualExecutor> delivery = std::make_shared<ManualExecutor>();
    Inbox inbox;
    std::shared_ptr<SocketWire> wire;
};

TEST_F(SocketWireStaleTest, ABatchHeldLongerThan100MillisecondsIsDroppedAndCounted)
{
    struct Case {
        std::chrono::nanoseconds held;
        bool delivered;
    };
    // The limit itself still counts as fresh: 100 ms is delivered, and one nanosecond more is
    // dropped.
    const Case cases[] = {
        {std::chrono::milliseconds(150), false},
        {std::chrono::milliseconds(100), true},
        {std::chrono::milliseconds(100) + std::chrono::nanoseconds(1), false},
        {std::chrono::milliseconds(0), true},
    };
    UdpPeer peer;
    std::size_t delivered = 0;
    std::size_t stale = 0;
    // The clock is not set back between cases, which does no harm as each batch is stamped when it
    // arrives. The totals of delivered and stale run 0 and 1, 1 and 1, 1 and 2, then 2 and 2,
    // which gives the "staleIn 2" at the end.
    for (const auto& c : cases) {
        sendAndHold(peer);
        clock->advance(c.held);
        delivery->runUntilIdle();
        (c.delivered ? delivered : stale) += 1;
        EXPECT_EQ(inbox.datagrams().size(), delivered) << c.held.count();
        EXPECT_EQ(wire->staleInboundCount(), stale) << c.held.count();
    }
    EXPECT_THAT(wire->backlogSummary(), ::testing::HasSubstr("staleIn 2 "));
}

TEST(SocketWireDelivery, ARealQueueHeldFor150MillisecondsDropsTheWaitingBatch)
{
    auto delivery = std::make_shared<SerialQueue>("rudodivo.server.net");
    Inbox inbox;
    // No options are given, so the wire runs on its default clock and the 150 ms sleep below is
    // time the batch really waits.
    auto wire = SocketWire::create(0, std::nullopt, engineAnonymousFlows, delivery);
    wire->setOnDatagramBatch(inbox.batchHandler());
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<bool> holding{false};
    // Blocks the queue until the test opens it. The task refers to locals of the test by
    // reference, which holds because the sync below returns after this task has finished.
    delivery->async([&] {
        holding = true;
        std::unique_lock guard(mutex);
        released.wait(guard, [&] { return open; });
    });
    // The queue holds before the datagram is sent, so the one task pending
    // is the datagram's batch, not the hold itself still waiting to run.
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    UdpPeer peer;
    ASSERT_TRUE(peer.sendTo(wire->port(), bytesOf("late")));
    ASSERT_TRUE(eventually([&] { return delivery->pendingCount() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    {
        // The flag is set under the mutex the waiting task checks it with, so the notification
        // cannot fall between that check and the task going to sleep.
        std::lock_guard guard(mutex);
        open = true;
    }
    released.notify_all();
    // Returns once the blocking task and the late batch behind it have both run. The batch was
    // queued before this sync, so its drop has been counted by then.
    delivery->sync([] {});
    EXPECT_TRUE(inbox.datagrams().empty());
    EXPECT_EQ(wire->staleInboundCount(), 1u);
    wire->stop();
}

TEST(SocketWireDelivery, DiscardingInboundDeliversNothingButRemembersSenders)
{
    auto delivery = std::make_shared<ManualExecutor>();
    SocketWire::Options options;
    options.discardsInbound = true;
    auto wire = SocketWire::create(0, std::nullopt, engineAnonymousFlows, delivery, options);
    Inbox inbox;
    wire->setOnDatagramBatch(inbox.batchHandler());
    UdpPeer peer;
    ASSERT_TRUE(peer.sendTo(wire->port(), bytesOf("x")));
    ASSERT_TRUE(eventually([&] { return wire->flowCount() == 1; }));
    // Read before the stop, because a stopped wire reports no flows.
    const int flows = wire->flowCount();
    wire->stop();  // the reader has ended: anything it would hand over is in the queue
    EXPECT_EQ(flows, 1);
    EXPECT_EQ(delivery->pendingCount(), 0u);
}

struct DeliveryQoSCase {
    const char* name;
    WireDeliveryQoS qos;
    int nice;  // the delivery thread's nice value while it hands a batch over
};

// Shared by the queue suite and the on-reader suite below. The user-initiated class has nice 0,
// which is also what the threads return to, so that row checks that the value stays put where the
// others check a change and its undoing.
const DeliveryQoSCase deliveryQoSCases[] = {
    {"Utility", WireDeliveryQoS::utility, 5},
    {"Default", WireDeliveryQoS::default_, 2},
    {"UserInitiated", WireDeliveryQoS::userInitiated, 0},
};

class SocketWireDeliveryQoS : public ::testing::TestWithParam<DeliveryQoSCase> {};

TEST_P(SocketWireDeliveryQoS, BatchesAreHandedOverAtTheClassThenTheThreadReturnsToItsOwn)
{
    // Lowering a nice value, as in going back from 5 to 0, needs privilege on Linux. Without root
    // the delivery thread would be stuck at the higher value, and a thread that starts elsewhere
    // than 0 could not meet the checks below.
    if (testing::callingThreadNice() != 0 || ::geteuid() != 0) {
        GTEST_SKIP() << "needs a thread at nice 0 that may return to it (root)";
    }
    auto delivery = std::make_shared<ManualExecutor>();
    SocketWire::Options options;
    options.deliveryQoS = GetParam().qos;
    auto wire = SocketWire::create(0, std::nullopt, engineAnonymousFlows, delivery, options);
    std::vector<int> seen;
    // The handler runs on the test's own thread, inside runUntilIdle. The list therefore needs no
    // lock, and the nice value read after the delivery is that of the same thread.
    wire->setOnDatagramBatch(
        [&](const std::vector<InboundDatagram>&) { seen.push_back(testing::callingThreadNice()); });
    UdpPeer peer;
    ASSERT_TRUE(peer.sendTo(wire->port(), bytesOf("x")));
    ASSERT_TRUE(eventually([&] { return delivery->pendingCount() == 1; }));
    delivery->runUntilIdle();
    wire->stop();
    // The braces make a list of one element, so this also checks that there was a single delivery.
    // Parentheses would make a list of that many zeros.
    EXPECT_EQ(seen, std::vector<int>{GetParam().nice});
    EXPECT_EQ(testing::callingThreadNice(), 0);
}

// The generator turns the row's name into the test's suffix, as in "Utility", in place of a bare
// index.
INSTANTIATE_TEST_SUITE_P(Table, SocketWireDeliveryQoS, ::testing::ValuesIn(deliveryQoSCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketWireOnReader, BatchesReachTheHandlerOnTheReaderInOrderAndNeverWaitOnTheQueue)
{
    // This executor is never run. A batch put on it would stay there, miss the handler and show up
    // in the pending count at the end.
    auto delivery = std::make_shared<ManualExecutor>();
    SocketWire::Options options;
    // Any wait at all would shed a batch that went through the queue.
    options.staleDeliveryNanos = 0;
    options.deliversOnReader = true;
    auto wire = SocketWire::create(0, std::nullopt, engineAnonymousFlows, delivery, options);
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<std::string> threads;
    // Runs on the reader thread, while the test's thread polls the same lists, so both sides take
    // the mutex.
    wire->setOnDatagramBatch([&](std::vector<InboundDatagram>& batch) {
        std::lock_guard guard(mutex);
        for (const auto& entry : batch) {
            texts.push_back(textOf(entry.datagram));
            threads.push_back(currentThreadLabel());
        }
    });
    UdpPeer peer;
    for (const char* text : {"a", "bb", "ccc", "dddd", "e"}) {
        ASSERT_TRUE(peer.sendTo(wire->port(), bytesOf(text)));
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(mutex);
        return texts.size() >= 5;
    }));
    // Ends the reader, after which the lists can be read without the mutex.
    wire->stop();
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "bb", "ccc", "dddd", "e"}));
    // The label is 18 characters long, more than the 15 the kernel keeps of a thread's name, so
    // the comparison needs the full label that currentThreadLabel gives.
    EXPECT_EQ(threads, std::vector<std::string>(5, "rudodivo.wire.read"));
    EXPECT_EQ(delivery->pendingCount(), 0u);
    EXPECT_EQ(wire->staleInboundCount(), 0u);
}

class SocketWireOnReaderQoS : public ::testing::TestWithParam<DeliveryQoSCase> {};

TEST_P(SocketWireOnReaderQoS, TheReaderHandsOverAtTheClassThenReturnsToItsOwn)
{
    if (testing::callingThreadNice() != 0 || ::geteuid() != 0) {
        GTEST_SKIP() << "needs a thread at nice 0 that may return to it (root)";
    }
    SocketWire::Options options;
    options.deliveryQoS = GetParam().qos;
    options.deliversOnReader = true;
    auto wire = SocketWire::create(0, std::nullopt, engineAnonymousFlows, std::make_shared<ManualExecutor>(), options);
    std::mutex mutex;
    std::vector<int> seen;  // per batch
    std::size_t datagrams = 0;
    std::atomic<long> reader{0};
    wire->setOnDatagramBatch([&](const std::vector<InboundDatagram>& batch) {
        // Keeps the reader's kernel thread id, so that the test can look up that thread's nice
        // value from outside once the handler has returned.
        reader = static_cast<long>(::syscall(SYS_gettid));
        std::lock_guard guard(mutex);
        seen.push_back(testing::callingThreadNice());
        datagrams += batch.size();
    });
    // More than a batch at once: the batches after the first are taken
    // while the reader is still at the delivery class.
    constexpr std::size_t sent = SocketWire::receiveBatchLimit * 3;
    UdpPeer peer;
    for (std::size_t i = 0; i < sent; ++i) {
        ASSERT_TRUE(peer.sendTo(wire->port(), bytesOf("x")));
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(mutex);
        return datagrams == sent;
    }));
    {
        std::lock_guard guard(mutex);
        // 96 datagrams in batches of at most 32 make three batches or more. The next check wants
        // the class's nice value in each of them, however many there were.
        EXPECT_GE(seen.size(), 3u);
        EXPECT_EQ(seen, std::vector<int>(seen.size(), GetParam().nice));
    }
    // Back at its own class (user-initiated) to wait for the next datagram.
    EXPECT_TRUE(eventually([&] { return testing::threadNice(static_cast<pid_t>(reader.load())) == 0; }));
    // Comes after the nice check above, which needs the reader thread still to be running.
    wire->stop();
}

INSTANTIATE_TEST_SUITE_P(Table, SocketWireOnReaderQoS, ::testing::ValuesIn(deliveryQoSCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each of the four threads numbers its datagrams from 1 to 2000 and sends each number to both
// peers, so a peer should get 8000. Order is checked per sending thread, as nothing fixes how the
// threads interleave. A payload is 8 bytes: the thread's index, then the sequence number, in the
// machine's own byte order.
TEST_F(SocketWireTest, FourSenderThreadsToTwoPeersKeepPerPeerOrder)
{
    constexpr uint32_t threadCount = 4;
    constexpr uint32_t perThread = 2000;
    constexpr uint32_t batchSize = 25;
    // Datagrams that may be on their way to one peer, so its socket never overflows.
    constexpr uint32_t windowSize = 300;

    UdpPeer peers[2];
    for (auto& peer : peers) {
        introduce(peer);
    }

    struct Progress {
        std::atomic<uint32_t> received{0};
        std::atomic<uint32_t> outOfOrder{0};
        // Touched by a single receiver thread, so it needs no atomics. The explicit constructor
        // call makes four zeros, where a braced list would make the two elements 4 and 0.
        std::vector<uint32_t> lastSeen = std::vector<uint32_t>(threadCount, 0);
    };
    Progress progress[2];
    std::atomic<uint32_t> sentPerPeer{0};
    // Set by a sender whose window stayed shut for the whole patience. The receivers check it too,
    // so they stop waiting for datagrams that will not come and the joins below can finish.
    std::atomic<bool> gaveUp{false};
    std::mutex windowMutex;
    std::condition_variable windowChanged;

    std::vector<std::thread> receivers;
    for (int p = 0; p < 2; ++p) {
        receivers.emplace_back([&, p] {
            while (progress[p].received.load() < threadCount * perThread && !gaveUp.load()) {
                // The short wait brings the loop back to its condition at least every 200 ms or
                // so, even when nothing arrives.
                const auto datagram = peers[p].receive(std::chrono::milliseconds(200));
                if (!datagram || datagram->size() != 8) {
                    continue;
                }
                uint32_t thread = 0;
                uint32_t sequence = 0;
                std::memcpy(&thread, datagram->data(), 4);
                std::memcpy(&sequence, datagram->data() + 4, 4);
                // Sequences start at 1, so lastSeen 0 means nothing yet.
                if (sequence != progress[p].lastSeen[thread] + 1) {
                    progress[p].outOfOrder.fetch_add(1);
                }
                progress[p].lastSeen[thread] = sequence;
                {
                    // The count is atomic, yet it is raised under the mutex: otherwise a sender
                    // could check the window, find it shut and go to sleep just after the
                    // notification it needed.
                    std::lock_guard guard(windowMutex);
                    progress[p].received.fetch_add(1);
                }
                windowChanged.notify_all();
            }
        });
    }

    std::vector<std::thread> senders;
    for (uint32_t t = 0; t < threadCount; ++t) {
        senders.emplace_back([&, t] {
            for (uint32_t start = 1; start <= perThread; start += batchSize) {
                {
                    std::unique_lock guard(windowMutex);
                    // Measured against the slower of the two peers. The batch is added to the
                    // count after the mutex is let go, so all four senders may pass at 300 and
                    // bring it to 400 with 25 each.
                    const bool open = windowChanged.wait_for(guard, defaultPatience, [&] {
                        return sentPerPeer.load() -
                                   std::min(progress[0].received.load(), progress[1].received.load()) <=
                               windowSize;
                    });
                    if (!open) {
                        gaveUp = true;
                        return;
                    }
                }
                std::vector<OutboundDatagram> batch;
                for (uint32_t sequence = start; sequence < start + batchSize && sequence <= perThread; ++sequence) {
                    Bytes payload(8);
                    std::memcpy(payload.data(), &t, 4);
                    std::memcpy(payload.data() + 4, &sequence, 4);
                    for (auto& peer : peers) {
                        batch.push_back(OutboundDatagram{peer.wireName(), payload});
                    }
                }
                // Half the batch, since each sequence number is in it twice, once per peer. Taken
                // here because the batch is moved away below.
                const auto count = static_cast<uint32_t>(batch.size() / 2);
                // Counted before the send, so a receiver cannot report a datagram the window does
                // not know of yet.
                sentPerPeer.fetch_add(count);
                if (count == 1) {
                    wire->send(batch[0].datagram, batch[0].address);
                    wire->send(batch[1].datagram, batch[1].address);
                } else {
                    // 2000 divides evenly by 25, so a batch holds 25 sequence numbers for two
                    // peers and the expected result is 50 taken and none lost.
                    const SendResult result = wire->send(std::move(batch));
                    EXPECT_EQ(result, (SendResult{static_cast<int>(2 * count), 0}));
                }
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    for (auto& receiver : receivers) {
        receiver.join();
    }
    ASSERT_FALSE(gaveUp.load()) << wire->backlogSummary() << " " << wire->writeFailureSummary();
    for (auto& p : progress) {
        EXPECT_EQ(p.received.load(), threadCount * perThread);
        EXPECT_EQ(p.outOfOrder.load(), 0u);
    }
    EXPECT_EQ(wire->writeFailureSummary(), "");
}

TEST_F(SocketWireTest, RebindDuringTrafficKeepsKnownPeersReachable)
{
    UdpPeer peer;
    introduce(peer);
    const uint16_t port = wire->port();

    std::atomic<bool> rebound{false};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        while (!done.load()) {
            // The flag is raised after rebind has returned, so a datagram marked "after" was built
            // when the new socket was already in place. Ones marked "before" may still go out over
            // either socket.
            const Bytes marker = bytesOf(rebound.load() ? "after" : "before");
            std::vector<OutboundDatagram> batch(8, OutboundDatagram{peer.wireName(), marker});
            wire->send(std::move(batch));
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(peer.receive());  // traffic flows before the rebind
    wire->rebind();
    rebound = true;
    EXPECT_EQ(wire->port(), port);

    bool sawAfter = false;
    const auto deadline = std::chrono::steady_clock::now() + defaultPatience;
    // Reads past the "before" datagrams still queued at the peer. The short receive lets the loop
    // look at its deadline even if nothing comes.
    while (!sawAfter && std::chrono::steady_clock::now() < deadline) {
        const auto datagram = peer.receive(std::chrono::milliseconds(200));
        sawAfter = datagram && textOf(*datagram) == "after";
    }
    // The sender is stopped and joined before the result is checked, as a std::thread destroyed
    // while still joinable ends the process.
    done = true;
    sender.join();
    EXPECT_TRUE(sawAfter) << wire->backlogSummary();

    // The peer still reaches the wire under the same name.
    const std::size_t before = inbox.datagrams().size();
    ASSERT_TRUE(peer.sendTo(wire->port(), bytesOf("again")));
    ASSERT_TRUE(inbox.waitForDatagrams(before + 1));
    EXPECT_EQ(inbox.datagrams().back().address, peer.wireName());
    // Still one flow: the peer survived the rebind, and its later datagram was matched to that
    // flow instead of making a second.
    EXPECT_EQ(wire->flowCount(), 1);
    EXPECT_EQ(wire->joinTimeoutCount(), 0u);
}

TEST_F(SocketWireTest, StopEndsEveryThreadWithinItsDeadlineAndRefusesLaterSends)
{
    UdpPeer peer;
    introduce(peer);
    // The reader and two writers (each names itself as it starts).
    ASSERT_TRUE(eventually([] { return threadsNamed("rudodivo.wire.").size() == 3; }));

    const auto started = std::chrono::steady_clock::now();
    wire->stop();
    const auto took = std::chrono::steady_clock::now() - started;
    // A stop that had to give up on a thread would have used up the deadline, so a shorter time
    // and a zero timeout count together show that the threads ended by themselves.
    EXPECT_LT(took, SocketWire::joinDeadline);
    EXPECT_EQ(wire->joinTimeoutCount(), 0u);
    // Joined, each thread leaves the process's task list a moment later: the
    // kernel wakes the joiner as the thread exits, before it has removed the
    // thread's task (seen under ThreadSanitizer on two busy cores).
    EXPECT_TRUE(eventually([] { return threadsNamed("rudodivo.wire.").empty(); }, std::chrono::seconds(1)));
    EXPECT_EQ(wire->flowCount(), 0);

    // Refused datagrams are reported as lost, not as sent.
    std::vector<OutboundDatagram> batch(3, OutboundDatagram{peer.wireName(), bytesOf("late")});
    EXPECT_EQ(wire->send(std::move(batch)), (SendResult{0, 3}));
    EXPECT_THAT(wire->backlogSummary(), ::testing::HasSubstr("dropped 3 "));
    wire->stop();  // a second stop is harmless
    // A stopped wire stays stopped: rebind reports an error instead of opening a new socket.
    EXPECT_THROW(wire->rebind(), BindError);
}

TEST_F(SocketWireTest, TheWireOutlivesItsOwnerUntilStopped)
{
    // Once its threads run, they keep the wire alive and serving.
    UdpPeer peer;
    introduce(peer);
    wire->send(bytesOf("ping"), peer.wireName());
    ASSERT_TRUE(peer.receive());

    std::weak_ptr<SocketWire> weak = wire;
    // Drops the fixture's reference, which leaves those held by the wire's own threads. From here
    // each lock() makes a reference that lasts for its one statement, so the test does not keep
    // the wire alive itself.
    wire.reset();
    ASSERT_FALSE(weak.expired());
    ASSERT_TRUE(peer.sendTo(weak.lock()->port(), bytesOf("still here")));
    // Two in total: the "hello" from introduce and this one.
    ASSERT_TRUE(inbox.waitForDatagrams(2));
    weak.lock()->stop();
    // Polled because the last references go away as the threads wind down, which need not be
    // finished at the moment stop returns.
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

TEST(SocketWireFlows, ReapingKeepsTheNewestAnonymousPeersUpToTheCap)
{
    constexpr int peerCount = 600;
    auto clock = std::make_shared<ManualClock>(1'000'000'000);
    // Never run, as the test needs no deliveries: the wire records a flow when it reads the
    // datagram, not when a handler sees it.
    auto delivery = std::make_shared<ManualExecutor>();
    SocketWire::Options options;
    options.clock = clock;
    auto wire = SocketWire::create(0, std::nullopt, engineAnonymousFlows, delivery, options);

    std::vector<std::unique_ptr<UdpPeer>> peers;
    for (int i = 0; i < peerCount; ++i) {
        peers.push_back(std::make_unique<UdpPeer>());
        ASSERT_TRUE(peers.back()->sendTo(wire->port(), bytesOf("hi")));
        // Waits until this peer is recorded before the clock moves on. The peers thus get distinct
        // times 1 ms apart, and it is certain which are the newest.
        ASSERT_TRUE(eventually([&] { return wire->flowCount() == i + 1; }));
        clock->advance(std::chrono::milliseconds(1));
    }
    PeerSet newest;
    // Peers 88 to 599, the 512 heard from last.
    for (int i = peerCount - engineAnonymousFlows; i < peerCount; ++i) {
        newest.insert(peers[static_cast<std::size_t>(i)]->wireName());
    }
    EXPECT_EQ(wire->anonymousFlowCount({}), peerCount);

    // The oldest peer was heard from 600 ms ago, well within the age limit, so the 88 that go here
    // go because of the cap alone.
    wire->reapAnonymousFlows(5.0, {});
    EXPECT_EQ(wire->flowCount(), engineAnonymousFlows);
    // Counts flows that are not in the given set. None outside it and 512 in total mean that the
    // survivors are exactly the newest peers.
    EXPECT_EQ(wire->anonymousFlowCount(newest), 0);

    // A forgotten peer that sends again is a new flow.
    ASSERT_TRUE(peers.front()->sendTo(wire->port(), bytesOf("back")));
    ASSERT_TRUE(eventually([&] { return wire->flowCount() == engineAnonymousFlows + 1; }));

    // Established peers stay however old; anonymous ones go after the age limit.
    clock->advance(std::chrono::hours(1));
    const std::string kept = peers.back()->wireName();
    wire->reapAnonymousFlows(5.0, {kept});
    EXPECT_EQ(wire->flowCount(), 1);
    EXPECT_EQ(wire->anonymousFlowCount({kept}), 0);
    // The same peer, no longer named as established, is now an anonymous one past the age limit
    // and goes as well.
    wire->reapAnonymousFlows(5.0, {});
    EXPECT_EQ(wire->flowCount(), 0);
    wire->stop();
}

TEST(SocketWireFlows, AForgottenPeersPortTakenByAnotherPeerIsANewPeerReachedAtItsOwnSocket)
{
    for (const auto family : {UdpPeer::Family::ipv4, UdpPeer::Family::ipv6}) {
        auto clock = std::make_shared<ManualClock>(1'000'000'000);
        SocketWire::Options options;
        options.clock = clock;
        auto wire = SocketWire::create(0, std::nullopt, engineAnonymousFlows,
                                       std::make_shared<SerialQueue>("rudodivo.server.net"), options);
        Inbox received;
        wire->setOnDatagramBatch(received.batchHandler());

        auto first = std::make_unique<UdpPeer>(family);
        const uint16_t port = first->port();
        const std::string name =
            (family == UdpPeer::Family::ipv4 ? "::ffff:127.0.0.1." : "::1.") + std::to_string(port);
        ASSERT_TRUE(first->sendTo(wire->port(), bytesOf("first")));
        ASSERT_TRUE(received.waitForDatagrams(1));
        // Sending to the first peer by name gives the wire occasion to keep something for that
        // name, which must not lead a later datagram astray once the port belongs to another
        // socket.
        wire->send(bytesOf("to first"), name);
        ASSERT_EQ(first->receive(), bytesOf("to first"));

        clock->advance(std::chrono::seconds(10));
        wire->reapAnonymousFlows(5.0, {});
        ASSERT_EQ(wire->flowCount(), 0);
        // Closes the first socket, which frees its port for the second peer to bind.
        first.reset();

        // Another socket on the same port: heard again under the same name,
        // and what is sent to that name reaches it.
        UdpPeer second(family, port);
        ASSERT_EQ(second.port(), port);
        ASSERT_TRUE(second.sendTo(wire->port(), bytesOf("second")));
        ASSERT_TRUE(received.waitForDatagrams(2));
        const auto datagrams = received.datagrams();
        EXPECT_EQ(datagrams[0].address, name);
        EXPECT_EQ(datagrams[1].address, name);
        EXPECT_EQ(textOf(datagrams[1].datagram), "second");
        EXPECT_EQ(wire->flowCount(), 1);
        wire->send(bytesOf("to second"), name);
        EXPECT_EQ(second.receive(), bytesOf("to second"));
        wire->stop();
    }
}

// Sends one datagram to the wire's port from each of `count` distinct
// loopback sources: 127.0.0.2 to 127.0.0.9, each from ports 20000 up (below
// the ephemeral range, so no socket of the system's choosing holds them).
// At most `window` wait in the wire's socket at a time, so none is lost
// however small the system's socket buffers. Returns how many were sent.
int sendFromDistinctSources(SocketWire& wire, int count, int window = 256)
{
    constexpr int addressCount = 8;
    constexpr uint16_t firstPort = 20'000;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(wire.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int flowsBefore = wire.flowCount();
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        // With a window of 256, the pause comes at 255 sent and waits until 127 of them have
        // become flows, then at 511 until 383 have. If the wire does not catch up in time the loop
        // ends, and the caller sees it from the smaller count returned.
        if (sent % window == window - 1 &&
            !eventually([&] { return wire.flowCount() >= flowsBefore + sent - window / 2; })) {
            break;
        }
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_port = htons(static_cast<uint16_t>(firstPort + i / addressCount));
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(i % addressCount));
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // A source another program holds is left out.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
            ::sendto(fd, "flood", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 5) {
            ++sent;
        }
        ::close(fd);
    }
    return sent;
}

// A peer sending a datagram stamped with the steady clock every 20 ms (50
// per second), and the longest any of them took to reach the engine.
class StampedStream {
public:
    static constexpr std::chrono::milliseconds interval{20};

    // The name comes from the peer's socket, so the peer has to stay declared before the name.
    StampedStream() : name_(peer_.wireName()) {}
    // Joins the thread on an early return from a test as well, since destroying a std::thread that
    // is still joinable ends the process.
    ~StampedStream() { stop(); }

    const std::string& name() const { return name_; }

    // Records the delay of every stream datagram in the batches it sees.
    MediaWire::DatagramBatchHandler handler()
    {
        // Holds a pointer to this stream, so the wire must have stopped, or been given another
        // handler, before the stream is destroyed.
        return [this](const std::vector<InboundDatagram>& batch) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            for (const auto& entry : batch) {
                // Leaves out the flood, which comes from other addresses with 5-byte datagrams, so
                // that a flood text is not read as a time.
                if (entry.address != name_ || entry.datagram.size() != sizeof(int64_t)) {
                    continue;
                }
                int64_t stamp = 0;
                std::memcpy(&stamp, entry.datagram.data(), sizeof stamp);
                // Both times come from this process's steady clock. The difference covers the wait
                // in the wire's socket, the reader and the delivery queue.
                const std::chrono::nanoseconds delay(now.count() - stamp);
                std::lock_guard guard(mutex_);
                longest_ = std::max(longest_, delay);
                received_ += 1;
            }
        };
    }

    void start(uint16_t port)
    {
        thread_ = std::thread([this, port] {
            auto next = std::chrono::steady_clock::now();
            while (!done_.load()) {
                const int64_t stamp = std::chrono::steady_clock::now().time_since_epoch().count();
                Bytes datagram(sizeof stamp);
                std::memcpy(datagram.data(), &stamp, sizeof stamp);
                if (peer_.sendTo(port, datagram)) {
                    sent_.fetch_add(1);
                }
                // Advanced from the planned time and not from now, so a late wake-up does not slow
                // the stream: if it has fallen behind, the next sleep returns at once until it has
                // caught up.
                next += interval;
                std::this_thread::sleep_until(next);
            }
        });
    }

    void stop()
    {
        done_ = true;
        // Makes a second stop harmless, which is needed as the test stops the stream and the
        // destructor does so again. It also covers a stream that was never started.
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    int sent() const { return sent_.load(); }
    int received() const
    {
        std::lock_guard guard(mutex_);
        return received_;
    }
    std::chrono::nanoseconds longestDelay() const
    {
        std::lock_guard guard(mutex_);
        return longest_;
    }

private:
    UdpPeer peer_;
    const std::string name_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<int> sent_{0};
    mutable std::mutex mutex_;
    std::chrono::nanoseconds longest_{0};  // (mutex_)
    int received_ = 0;                     // (mutex_)
};

double millisecondsOf(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

TEST(SocketWireFlows, AFloodOfDistinctSourcesAndItsReapNeverHoldTheLockLong)
{
    // The sanitizers slow every memory access several-fold: fewer sources,
    // and bounds that grow with the slowdown.
    constexpr int slowdown = testing::sanitizedBuild ? 4 : 1;
    constexpr int sourceCount = testing::sanitizedBuild ? 5'000 : 20'000;
    // Work done in one hold of the wire's lock, in the holder's CPU time, so
    // that a holder preempted on a loaded machine does not count.
    constexpr auto longestHold = std::chrono::milliseconds(5) * slowdown;
    // A stream beside the flood should never wait more than 40 ms; this bound
    // leaves a loaded machine's scheduling room while still catching a
    // table that makes every new peer or a reap hold everyone up (seconds).
    constexpr auto longestStreamDelay = std::chrono::milliseconds(250) * slowdown;

    auto delivery = std::make_shared<SerialQueue>("rudodivo.server.net");
    // With the clock standing still no batch counts as stale, so a stream datagram held up by the
    // flood is delivered and measured instead of dropped. It also keeps the flows from ageing,
    // which leaves the cap as the one reason for the reap below to forget a peer.
    SocketWire::Options options = frozenClock();
    options.meterLockHolds = true;
    auto wire = SocketWire::create(0, std::nullopt, engineAnonymousFlows, delivery, options);
    StampedStream stream;
    wire->setOnDatagramBatch(stream.handler());
    stream.start(wire->port());
    ASSERT_TRUE(eventually([&] { return stream.received() > 0; }));

    const int sent = sendFromDistinctSources(*wire, sourceCount);
    // Sources whose address and port could not be bound are left out, and up to a tenth may be
    // missing: 18,000 of 20,000 will do.
    ASSERT_GE(sent, sourceCount * 9 / 10) << "too few loopback sources could be bound";
    // One more than the flood sent, for the stream's own peer.
    ASSERT_TRUE(eventually([&] { return wire->flowCount() == sent + 1; })) << wire->flowCount() << " of " << sent + 1;

    const auto reapStarted = std::chrono::steady_clock::now();
    // The stream's peer is named as established and so does not count towards the cap: 512
    // anonymous flows stay, and it makes 513.
    wire->reapAnonymousFlows(5.0, {stream.name()});
    const auto reapTook = std::chrono::steady_clock::now() - reapStarted;
    EXPECT_EQ(wire->flowCount(), engineAnonymousFlows + 1);
    EXPECT_EQ(wire->anonymousFlowCount({stream.name()}), engineAnonymousFlows);

    // A few more stream datagrams after the reap, then everything delivered.
    const int streamSoFar = stream.sent();
    // Five intervals of 20 ms, about a tenth of a second, so the longest delay also covers the
    // time just after the reap.
    ASSERT_TRUE(eventually([&] { return stream.sent() >= streamSoFar + 5; }));
    // Stopping the sender first makes its count final, so the comparison below is not against a
    // moving number.
    stream.stop();
    ASSERT_TRUE(eventually([&] { return stream.received() == stream.sent(); }))
        << stream.received() << " of " << stream.sent() << " stream datagrams arrived";
    // Read before the stop, so the figures cover the flood and the reap and not the shutdown.
    const auto holds = wire->lockHolds();
    wire->stop();

    std::printf("%d sources, reap to %d in %.1f ms; %llu lock holds, longest %.3f ms CPU, %.3f ms wall; "
                "stream of %d datagrams, longest delay %.1f ms\n",
                sent, engineAnonymousFlows, millisecondsOf(reapTook), static_cast<unsigned long long>(holds.count),
                millisecondsOf(holds.longestCpu), millisecondsOf(holds.longestWall), stream.received(),
                millisecondsOf(stream.longestDelay()));
    EXPECT_LE(holds.longestCpu, longestHold);
    EXPECT_LE(stream.longestDelay(), longestStreamDelay);
}

TEST_F(SocketWireTest, SendingToAnUnknownPeerSendsNothingAndCountsNothing)
{
    std::vector<OutboundDatagram> batch{OutboundDatagram{"::ffff:127.0.0.1.9", bytesOf("x")}};
    // The datagram counts as taken because its lane accepted it. That the peer is unknown does not
    // show in the result, in the drops or in the write failures.
    EXPECT_EQ(wire->send(std::move(batch)), (SendResult{1, 0}));
    // With the writers ended, the summaries read below can no longer change.
    wire->stop();
    EXPECT_EQ(wire->backlogSummary(), "queue peak 1 dropped 0 staleIn 0 joinTimeouts 0");
    EXPECT_EQ(wire->writeFailureSummary(), "");
}

TEST(SocketWireLanes, ALaneTakesABucketWholeOrNotAtAll)
{
    auto delivery = std::make_shared<SerialQueue>("rudodivo.server.net");
    auto wire = SocketWire::create(0, std::nullopt, engineAnonymousFlows, delivery);
    EXPECT_EQ(wire->backlogSummary(), "queue peak 0 dropped 0 staleIn 0 joinTimeouts 0");
    const std::string address = "::ffff:10.0.0.7.49152";  // lane 0, never heard from
    ASSERT_EQ(SocketWire::writerLaneIndex(address), 0u);

    // One more than a lane may hold. The whole bucket is refused, and the depth of 0 checked below
    // shows that no part of it was queued first.
    std::vector<OutboundDatagram> tooMany(SocketWire::lanePendingLimit + 1, OutboundDatagram{address, Bytes(4)});
    EXPECT_EQ(wire->send(std::move(tooMany)), (SendResult{0, 15'001}));
    EXPECT_EQ(wire->laneCounters(0).droppedByBackpressure, 15'001u);
    EXPECT_EQ(wire->laneCounters(0).deepestPending, 0u);

    // Exactly the limit is accepted, as the refused bucket left the lane empty. The address was
    // never heard from, so these fill the lane without anything reaching the network.
    std::vector<OutboundDatagram> full(SocketWire::lanePendingLimit, OutboundDatagram{address, Bytes(4)});
    EXPECT_EQ(wire->send(std::move(full)), (SendResult{15'000, 0}));
    EXPECT_EQ(wire->laneCounters(0).deepestPending, 15'000u);
    EXPECT_EQ(wire->laneCounters(1).deepestPending, 0u);
    wire->stop();
}

TEST(SocketWireLanes, LaneChoiceIsAFixedHashOfThePeerText)
{
    EXPECT_EQ(SocketWire::writerLaneIndex(""), 1u);
    EXPECT_EQ(SocketWire::writerLaneIndex("::ffff:10.0.0.7.49152"), 0u);
    EXPECT_EQ(SocketWire::writerLaneIndex("::ffff:10.0.0.8.49152"), 1u);
}

TEST(SocketWireLanes, AWireHasOneOrTwoWriterLanesWhateverItsOptionsAsk)
{
    struct Case {
        std::size_t asked;
        std::size_t lanes;
    };
    // The number asked for is brought into the range of one to two: 0 becomes 1, and 3 becomes 2.
    const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}};
    // Writer threads are "rudodivo.wire.write.<lane>", cut to 15 bytes.
    const std::string writerThread = "rudodivo.wire.w";
    auto delivery = std::make_shared<SerialQueue>("rudodivo.server.net");
    for (const auto& c : cases) {
        SocketWire::Options options = frozenClock();
        options.writerLanes = c.asked;
        auto wire = SocketWire::create(0, std::nullopt, engineAnonymousFlows, delivery, options);
        EXPECT_EQ(wire->laneCount(), c.lanes) << c.asked;
        // The last lane's counters can be read, and the index just past it throws, which pins the
        // count from both sides.
        EXPECT_EQ(wire->laneCounters(c.lanes - 1).deepestPending, 0u) << c.asked;
        EXPECT_THROW(wire->laneCounters(c.lanes), std::out_of_range) << c.asked;
        // The name compared is exactly 15 characters and ends in the "w" of "write", so it matches
        // the writers and not the reader, whose shortened name ends in "r".
        EXPECT_TRUE(eventually([&] { return threadsNamed(writerThread).size() == c.lanes; })) << c.asked;
        wire->stop();
        EXPECT_TRUE(threadsNamed(writerThread).empty()) << c.asked;
    }
}

// Peers of a one-lane wire whose texts would take both lanes of a two-lane
// wire, each sent to by text and by route in one batch with an unknown peer.
TEST(SocketWireLanes, OneLaneCarriesEveryPeerInOrderAndHandsBackWhatItSent)
{
    auto delivery = std::make_shared<SerialQueue>("rudodivo.server.net");
    SocketWire::Options options = frozenClock();
    options.writerLanes = 1;
    auto wire = SocketWire::create(0, std::nullopt, engineAnonymousFlows, delivery, options);
    wire->setOnDatagramBatch([](std::vector<InboundDatagram>&) {});
    std::vector<std::unique_ptr<UdpPeer>> peers;
    for (const std::size_t twoLaneIndex : {0u, 1u, 0u, 1u}) {
        auto peer = std::make_unique<UdpPeer>();
        // The lane follows from the peer's text, port included, so new peers on other ephemeral
        // ports are tried until one falls on the lane wanted.
        while (SocketWire::writerLaneIndex(peer->wireName()) != twoLaneIndex) {
            peer = std::make_unique<UdpPeer>();
        }
        const int before = wire->flowCount();
        ASSERT_TRUE(peer->sendTo(wire->port(), bytesOf("hello")));
        ASSERT_TRUE(eventually([&] { return wire->flowCount() > before; }));
        peers.push_back(std::move(peer));
    }
    struct Case {
        std::size_t peer;  // index into peers; 4: a peer never heard from
        bool routed;
        const char* text;
    };
    const Case cases[] = {
        {0, false, "0a"}, {1, true, "1a"},  {4, false, "xa"}, {2, true, "2a"}, {3, false, "3a"},
        {0, true, "0b"},  {1, false, "1b"}, {2, false, "2b"}, {3, true, "3b"}, {0, false, "0c"},
    };
    const std::string unknown = "::ffff:10.0.0.7.49152";
    std::vector<OutboundDatagram> batch;
    for (const auto& c : cases) {
        // Index 4 is one past the four peers and stands for the address never heard from.
        const std::string name = c.peer < peers.size() ? peers[c.peer]->wireName() : unknown;
        const PeerRoute route = c.routed ? wire->route(name) : PeerRoute{};
        if (c.routed) {
            // Peers 1 and 3 would be on lane 1 of a two-lane wire. Their routes have to name lane
            // 0 here, as this wire has no other.
            EXPECT_EQ(route.lane, 0u) << name;
        }
        batch.emplace_back(name, bytesOf(c.text), route);
    }
    EXPECT_EQ(wire->sendReturning(batch), (SendResult{10, 0}));
    EXPECT_TRUE(batch.empty());
    const std::vector<std::vector<std::string>> expected = {
        {"0a", "0b", "0c"}, {"1a", "1b"}, {"2a", "2b"}, {"3a", "3b"}};
    for (std::size_t p = 0; p < peers.size(); ++p) {
        for (const auto& text : expected[p]) {
            const auto received = peers[p]->receive(std::chrono::seconds(5));
            ASSERT_TRUE(received) << p << " " << text;
            EXPECT_EQ(textOf(*received), text) << p;
        }
    }
    // The datagram for the unknown peer is among the ten: it is handed back like the others
    // although it reached nobody.
    ASSERT_TRUE(eventually([&] { return wire->returnedDatagramCount() == 10; }));
    // The ten entered the lane together as one bucket, so its depth was 10 at once, however
    // quickly the writer emptied it.
    EXPECT_EQ(wire->laneCounters(0).deepestPending, 10u);

    // The next call takes back as many sent datagrams as it hands over.
    batch.emplace_back(peers[3]->wireName(), bytesOf("3c"));
    batch.emplace_back(peers[1]->wireName(), bytesOf("1c"));
    EXPECT_EQ(wire->sendReturning(batch), (SendResult{2, 0}));
    EXPECT_EQ(batch.size(), 2u);
    EXPECT_EQ(textOf(*peers[3]->receive(std::chrono::seconds(5))), "3c");
    EXPECT_EQ(textOf(*peers[1]->receive(std::chrono::seconds(5))), "1c");

    // The one lane refuses a bucket larger than its room whole.
    std::vector<OutboundDatagram> tooMany(15'001, OutboundDatagram{unknown, Bytes(4)});
    EXPECT_EQ(wire->send(std::move(tooMany)), (SendResult{0, 15'001}));
    EXPECT_EQ(wire->laneCounters(0).droppedByBackpressure, 15'001u);
    wire->stop();
}

TEST(SocketWireDiagnostics, WriteFailuresAreListedByErrorNumber)
{
    EXPECT_EQ(SocketWire::formatWriteFailures({}), "");
    // The failures are given with the higher number first and come out in ascending order: on
    // Linux "errno105×12 errno113×3". The two escaped bytes are the UTF-8 form of the
    // multiplication sign. They stand in a literal of their own because a digit right after them
    // would be read as part of the hex escape.
    EXPECT_EQ(SocketWire::formatWriteFailures({{EHOSTUNREACH, 3}, {ENOBUFS, 12}}), "errno" + std::to_string(ENOBUFS) +
                                                                                       "\xC3\x97"
                                                                                       "12 errno" +
                                                                                       std::to_string(EHOSTUNREACH) +
                                                                                       "\xC3\x97"
                                                                                       "3");
}

TEST(SocketWireEnvironment, DeliveryQualityOfServiceFromItsText)
{
    struct Case {
        const char* value;
        WireDeliveryQoS qos;
    };
    // The match is exact: a capital letter, an inner or trailing space or a bare number makes the
    // text unknown, and unknown texts give the utility class.
    const Case cases[] = {
        // By nice value.
        {"nice0", WireDeliveryQoS::userInitiated},
        {"nice2", WireDeliveryQoS::default_},
        {"nice5", WireDeliveryQoS::utility},
        // The names earlier deployments set.
        {"userInitiated", WireDeliveryQoS::userInitiated},
        {"default", WireDeliveryQoS::default_},
        {"utility", WireDeliveryQoS::utility},
        // Anything else is nice 5.
        {"", WireDeliveryQoS::utility},
        {"UserInitiated", WireDeliveryQoS::utility},
        {"background", WireDeliveryQoS::utility},
        {"Nice0", WireDeliveryQoS::utility},
        {"nice 0", WireDeliveryQoS::utility},
        {"nice-10", WireDeliveryQoS::utility},
        {"nice0 ", WireDeliveryQoS::utility},
        {"0", WireDeliveryQoS::utility},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wireDeliveryQoSFromValue(c.value), c.qos) << '"' << c.value << '"';
    }
    // A null pointer, which getenv returns for a variable that is not set, is accepted and gives
    // the same class as an unknown text.
    EXPECT_EQ(wireDeliveryQoSFromValue(nullptr), WireDeliveryQoS::utility);
}

}  // namespace
}  // namespace rudodivo
