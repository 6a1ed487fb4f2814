/*
 * Drives a real transport over loopback sockets and checks what it reports and sends. Most tests
 * build a transport on a manual clock and timers, start it on a port the system picks, act on it,
 * and read the callbacks gathered by a recorder. Received datagrams come in on the transport's own
 * thread, so tests wait for their effects with a polling helper, while queued calls such as
 * connect are followed by waitForQueue. The later tests put the transport under load: several
 * threads at once, thousands of source addresses, and a flood during stop.
 */
#include "link_transport/native_direct_transport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"
#include "platform/clock.h"
#include "platform/manual_executor.h"
#include "support/eventually.h"
#include "support/heap_in_use.h"

namespace rudodivo::link {
namespace {

using rudodivo::testing::eventually;
using rudodivo::testing::LoopbackSocket;

// What a transport reported through its callbacks, collected across threads.
class TransportRecorder {
public:
    // Takes over six callbacks of the transport. A test that assigns one of them afterwards takes
    // that stream of reports away from the recorder.
    explicit TransportRecorder(NativeDirectTransport& transport)
    {
        transport.onStatus = [this](const std::string& line) { add(statuses_, line); };
        transport.onRouteChanged = [this](BridgeRoute route) { add(routes_, route); };
        transport.onLocalCandidate = [this](const DirectCandidate& candidate) { add(candidates_, candidate); };
        // Host and port are joined by a space, so a host that contains colons stays apart from its
        // port.
        transport.onConnectionEndpoint = [this](const std::string& host, uint16_t port) {
            add(connections_, host + " " + std::to_string(port));
        };
        transport.onHandshakeRetryNeeded = [this](const std::string& key) { add(retries_, key); };
        transport.onMetrics = [this](const NativeTransportMetrics& metrics) { add(metrics_, metrics); };
    }

    std::vector<std::string> statuses() const { return read(statuses_); }
    std::vector<BridgeRoute> routes() const { return read(routes_); }
    std::vector<DirectCandidate> candidates() const { return read(candidates_); }
    std::vector<std::string> connections() const { return read(connections_); }
    std::vector<std::string> retries() const { return read(retries_); }
    std::vector<NativeTransportMetrics> metrics() const { return read(metrics_); }

private:
    template <class T>
    void add(std::vector<T>& list, const T& value)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        list.push_back(value);
    }
    // Returns a copy made under the lock, so a test can inspect the list while callbacks go on
    // adding to it.
    template <class T>
    std::vector<T> read(const std::vector<T>& list) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return list;
    }

    // Guards all six lists; mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> statuses_;
    std::vector<BridgeRoute> routes_;
    std::vector<DirectCandidate> candidates_;
    std::vector<std::string> connections_;
    std::vector<std::string> retries_;
    std::vector<NativeTransportMetrics> metrics_;
};

// Port 0 lets the system choose, which keeps tests from colliding; a test that needs the number
// reads boundPort() after start().
NativeDirectTransport::StartOptions loopbackOptions(uint16_t port = 0)
{
    NativeDirectTransport::StartOptions options;
    options.listenPort = port;
    options.bindHost = "127.0.0.1";
    options.interfaceName = "Loopback";
    return options;
}

std::vector<uint8_t> bytesOfText(const std::string& text)
{
    return {text.begin(), text.end()};
}

// A transport whose timers are driven by hand (no tick runs by itself) on
// a manual clock.
struct ManualTransport {
    // Members are built in this order: the timers take the clock, the transport takes both, and
    // the recorder needs the transport. Reordering them would pass an unbuilt object to a
    // constructor.
    ManualClock clock;
    ManualExecutor timers{clock};
    NativeDirectTransport transport{clock, &timers};
    TransportRecorder recorder{transport};
};

TEST(NativeDirectTransportTest, PortZeroReportsTheChosenPortInTheStatusLineAndCandidates)
{
    ManualTransport t;
    auto options = loopbackOptions();
    // Without a bind host the transport listens on the wildcard address, which the status line
    // below names.
    options.bindHost.reset();
    // Three entries give one candidate: the leading space is trimmed, the duplicate is merged and
    // the empty host is dropped.
    options.advertisedHosts = {" 127.0.0.1", "127.0.0.1", ""};
    t.transport.start(options);
    const auto port = t.transport.boundPort();
    ASSERT_TRUE(port);
    ASSERT_NE(*port, 0);
    const auto statuses = t.recorder.statuses();
    ASSERT_EQ(statuses.size(), 1u);
    // The granted buffer size depends on the system, so it is cut from the line itself: 7 is the
    // length of the marker text with its trailing space. The rest of the line must match exactly.
    EXPECT_EQ(statuses[0], "Socket is open and listening on UDP port " + std::to_string(*port) +
                               " at address '0.0.0.0', interface 'Loopback', candidates '127.0.0.1', rcvbuf " +
                               statuses[0].substr(statuses[0].rfind("rcvbuf ") + 7));
    EXPECT_EQ(t.recorder.candidates(), (std::vector<DirectCandidate>{{"udp", "127.0.0.1", *port}}));
    EXPECT_EQ(t.recorder.routes(), (std::vector<BridgeRoute>{BridgeRoute::checking}));
    t.transport.stop();
    EXPECT_EQ(t.transport.boundPort(), std::nullopt);
    EXPECT_EQ(t.recorder.routes(), (std::vector<BridgeRoute>{BridgeRoute::checking, BridgeRoute::disconnected}));
}

TEST(NativeDirectTransportTest, StartingTwiceForgetsEndpointsAndReportsCheckingAgain)
{
    ManualTransport t;
    t.transport.start(loopbackOptions());
    t.transport.connect("127.0.0.1", 40000);
    // connect() does its work on the transport's queue; without this wait the count could still be
    // 0.
    t.transport.waitForQueue();
    EXPECT_EQ(t.transport.knownEndpointCount(), 1u);
    t.transport.start(loopbackOptions());
    EXPECT_EQ(t.transport.knownEndpointCount(), 0u);
    EXPECT_TRUE(t.transport.boundPort());
    // The restart reports checking a second time with no disconnected in between, unlike an
    // explicit stop().
    EXPECT_EQ(t.recorder.routes(), (std::vector<BridgeRoute>{BridgeRoute::checking, BridgeRoute::checking}));
}

TEST(NativeDirectTransportTest, BindFailuresThrowTheirTextAndLeaveNothingOpen)
{
    struct Case {
        std::string host;
        std::string text;
    };
    // On Linux errno 99 is EADDRNOTAVAIL, for a well-formed address that no interface holds, and
    // 22 is EINVAL, for text that is no address at all.
    const std::vector<Case> cases = {
        {"192.0.2.1", "Socket cannot bind to specified port 0, '192.0.2.1' (errno 99)"},  // not a local address
        {"not-an-address", "Socket cannot bind to specified port 0, 'not-an-address' (errno 22)"},
    };
    for (const auto& c : cases) {
        ManualTransport t;
        auto options = loopbackOptions();
        options.bindHost = c.host;
        try {
            t.transport.start(options);
            // Records the failure without leaving the test, so the remaining case still runs.
            ADD_FAILURE() << "start succeeded for " << c.host;
        } catch (const TransportSocketError& error) {
            EXPECT_EQ(std::string(error.what()), c.text);
        }
        EXPECT_EQ(t.transport.boundPort(), std::nullopt);
        // A failed start must not announce a route: checking is reported once the socket is open.
        EXPECT_TRUE(t.recorder.routes().empty());
    }
}

// A client that answers a candidate or a status line by asking the
// transport for its candidates, from the callback's thread or another.
TEST(NativeDirectTransportTest, CallbacksOfTheOpeningMayCallBackIntoTheTransport)
{
    ManualTransport t;
    std::mutex mutex;
    std::vector<std::future<std::vector<std::string>>> asked;
    std::vector<bool> answeredInTime;
    // Asks from a second thread and waits at most one second. If start() held a lock that the
    // query needs while it ran the callback, the wait would run out and record false instead of
    // hanging the test.
    const auto ask = [&] {
        auto answer = std::async(std::launch::async, [&t] { return t.transport.localCandidateHosts(); });
        const bool inTime = answer.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
        std::lock_guard<std::mutex> guard(mutex);
        answeredInTime.push_back(inTime);
        // The future is kept because the destructor of a std::async future blocks until its thread
        // ends, which would stall the callback.
        asked.push_back(std::move(answer));  // a late answer is awaited after start(), not here
    };
    t.transport.onLocalCandidate = [&](const DirectCandidate&) { ask(); };
    t.transport.onStatus = [&](const std::string&) { ask(); };
    t.transport.start(loopbackOptions());
    for (auto& answer : asked) {
        EXPECT_EQ(answer.get(), (std::vector<std::string>{"127.0.0.1"}));
    }
    EXPECT_EQ(answeredInTime, (std::vector<bool>{true, true}));  // one candidate, one open line
}

// The receive thread's wait set needs descriptors of its own: with none left
// once the socket has one, the thread cannot start, and start() fails with
// nothing left open rather than keep a socket that nobody drains.
TEST(NativeDirectTransportTest, AReceiveThreadThatCannotStartFailsTheStart)
{
    ManualTransport t;
    rlimit usual{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &usual), 0);
    // open() returns the lowest free descriptor, which tells which number the next socket will
    // get.
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);  // the socket takes it; nothing else is left
    // Only the soft limit is lowered, so it can be raised again without privileges. The limit is
    // one more than the highest usable number: if the lowest free one is 5, a limit of 6 allows 5
    // and nothing above it.
    rlimit tight = usual;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Stays empty if start() does not throw, so the comparison with EMFILE fails in that case too.
    std::optional<int> code;
    std::string text;
    try {
        t.transport.start(loopbackOptions());
    } catch (const TransportSocketError& error) {
        code = error.code();
        text = error.what();
    }
    // Restored before the checks, so that neither they nor later tests run short of descriptors.
    setrlimit(RLIMIT_NOFILE, &usual);
    EXPECT_EQ(code, EMFILE);
    EXPECT_EQ(text, "Socket receive thread failed to start: errno 24");
    EXPECT_EQ(t.transport.boundPort(), std::nullopt);
    EXPECT_TRUE(t.recorder.routes().empty());
    EXPECT_TRUE(t.recorder.candidates().empty());
}

TEST(NativeDirectTransportTest, ASecondTransportOnTheSamePortFailsToBind)
{
    ManualTransport first;
    first.transport.start(loopbackOptions());
    // The second transport has to ask for this very number; with port 0 it would get a free one
    // and bind.
    const uint16_t port = *first.transport.boundPort();
    ManualTransport second;
    try {
        second.transport.start(loopbackOptions(port));
        FAIL() << "two transports share port " << port;
    } catch (const TransportSocketError& error) {
        // Linux lets two UDP sockets share a port if both set SO_REUSEADDR, and then this bind
        // would succeed.
        EXPECT_EQ(error.code(), EADDRINUSE);
        EXPECT_EQ(std::string(error.what()),
                  "Socket cannot bind to specified port " + std::to_string(port) + ", '127.0.0.1' (errno 98)");
    }
}

TEST(NativeDirectTransportTest, SendsBeforeStartAndAfterStopAreRefused)
{
    ManualTransport t;
    LoopbackSocket peer;
    const auto datagram = bytesOfText("hello");
    EXPECT_FALSE(t.transport.sendDataPOSIX(datagram, peer.key()));
    t.transport.start(loopbackOptions());
    EXPECT_TRUE(t.transport.sendDataPOSIX(datagram, peer.key()));
    EXPECT_EQ(peer.receive(), datagram);
    t.transport.stop();
    EXPECT_FALSE(t.transport.sendDataPOSIX(datagram, peer.key()));
    EXPECT_EQ(t.transport.boundPort(), std::nullopt);
    const auto statuses = t.recorder.statuses();
    // The two refusals enclose the line that start() reports for the open socket, so the refusals
    // are at 0 and 2.
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0], "POSIX UDP socket unavailable: transport is not started");
    EXPECT_EQ(statuses[2], "POSIX UDP socket unavailable: transport is not started");
}

TEST(NativeDirectTransportTest, AMetricsTickReadsTheBytesSentSinceTheLastTick)
{
    ManualTransport t;
    LoopbackSocket peer;
    t.transport.start(loopbackOptions());
    // 1000 datagrams of 1250 bytes are 10,000,000 bits, so over a one-second tick the rate is
    // exactly 10.0 Mbps, counted on the payload without UDP or IP headers.
    const std::vector<uint8_t> datagram(1250, 0x5A);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(t.transport.sendDataPOSIX(datagram, peer.key()));
    }
    t.timers.advance(std::chrono::seconds(1));
    // Lets the first tick's work finish before time moves on, so the two readings stay separate.
    t.transport.waitForQueue();
    t.timers.advance(std::chrono::seconds(1));
    t.transport.waitForQueue();
    const auto metrics = t.recorder.metrics();
    ASSERT_EQ(metrics.size(), 2u);
    EXPECT_EQ(metrics[0].txMbps, 10.0);
    EXPECT_EQ(metrics[0].endpoints.at(peer.key()).txMbps, 10.0);
    EXPECT_EQ(metrics[1].txMbps, 0.0);
    // An endpoint with no traffic since the last tick is left out, not listed with a zero rate.
    EXPECT_TRUE(metrics[1].endpoints.empty());
}

TEST(NativeDirectTransportTest, AnAddedPeerIsAskedToHandshakeOnTheRetrySchedule)
{
    ManualTransport t;
    // No start() is needed: a peer can be added and scheduled for a handshake while no socket is
    // open.
    t.transport.connect("127.0.0.1", 40000);
    t.transport.waitForQueue();
    std::vector<double> askedAt;
    // Walks from 0 to 32 s in half-second steps and calls the retry tick at each one. A longer
    // retry list after the call means that this tick asked.
    for (int halfSeconds = 0; halfSeconds <= 64; ++halfSeconds) {
        t.clock.set(std::chrono::milliseconds(500 * halfSeconds));
        const size_t before = t.recorder.retries().size();
        t.transport.tickHandshakeRetry();
        if (t.recorder.retries().size() > before) {
            askedAt.push_back(halfSeconds * 0.5);
        }
    }
    // The gaps double: 1, 2, 4, 8 and 16 s.
    EXPECT_EQ(askedAt, (std::vector<double>{0, 1, 3, 7, 15, 31}));
    EXPECT_EQ(t.recorder.retries().front(), "127.0.0.1:40000");
}

TEST(NativeDirectTransportTest, ADatagramFromAnUnknownAddressMakesNoDefaultTarget)
{
    ManualTransport t;
    t.transport.start(loopbackOptions());
    const uint16_t port = *t.transport.boundPort();
    LoopbackSocket added;
    LoopbackSocket stranger;
    t.transport.connect("127.0.0.1", added.port());
    t.transport.waitForQueue();
    ASSERT_TRUE(stranger.sendText(port, "who is there"));
    // The endpoint is counted before its connection callback has run.
    ASSERT_TRUE(eventually([&] { return t.transport.knownEndpointCount() == 2 && !t.recorder.connections().empty(); }));
    // The endpoint's key holds the plain IPv4 address, whereas the connection callback below gets
    // the same address in its IPv4-mapped IPv6 form.
    EXPECT_EQ(t.transport.endpointState(stranger.key()), EndpointState::checking);
    EXPECT_EQ(t.recorder.connections(),
              (std::vector<std::string>{"::ffff:127.0.0.1 " + std::to_string(stranger.port())}));
    // The stranger is known by now, yet a send without explicit targets goes to the added peer
    // alone.
    EXPECT_EQ(t.transport.targetEndpointKeys(std::nullopt), (std::vector<std::string>{added.key()}));
    // An explicit set is served as given, in key order.
    EXPECT_EQ(t.transport.targetEndpointKeys(std::set<std::string>{"b:2", "a:1"}),
              (std::vector<std::string>{"a:1", "b:2"}));
}

TEST(NativeDirectTransportTest, CandidatesOfAnotherTypeAreIgnoredAndUdpOnesReported)
{
    ManualTransport t;
    t.transport.addConnectionCandidate({"tcp", "127.0.0.1", 1});
    // The leading space is trimmed for the endpoint key, but the status line repeats the host as
    // given, hence the two spaces expected below.
    t.transport.addConnectionCandidate({"udp", " 127.0.0.1", 2});
    t.transport.waitForQueue();
    EXPECT_EQ(t.transport.knownEndpointCount(), 1u);
    EXPECT_EQ(t.transport.endpointState("127.0.0.1:2"), EndpointState::checking);
    EXPECT_EQ(t.recorder.statuses(), (std::vector<std::string>{"Native UDP route candidate:  127.0.0.1:2"}));
    EXPECT_EQ(t.recorder.routes(), (std::vector<BridgeRoute>{BridgeRoute::checking}));
    t.transport.removeConnectionCandidate("127.0.0.1", 2);
    t.transport.waitForQueue();
    EXPECT_EQ(t.transport.knownEndpointCount(), 0u);
    // Removing the last endpoint takes the route back to disconnected.
    EXPECT_EQ(t.recorder.routes(), (std::vector<BridgeRoute>{BridgeRoute::checking, BridgeRoute::disconnected}));
}

TEST(NativeDirectTransportTest, ReceivingSendingAndQueueWorkRunTogether)
{
    // The value of this test lies in the overlap: the receive thread, this thread and two senders
    // use one transport, which a thread sanitizer can watch. The checks at the end just confirm
    // that the peer was learned and that stop() clears the table.
    ManualTransport t;
    t.transport.start(loopbackOptions());
    const uint16_t port = *t.transport.boundPort();
    LoopbackSocket peer;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        const auto datagram = bytesOfText("from the transport");
        for (int i = 0; i < 300; ++i) {
            t.transport.sendDataPOSIX(datagram, peer.key());
        }
        done.store(true);
    });
    NativeControlMessage offer;  // the peer agrees the standard FEC profile
    offer.streamID = 3;
    offer.fecProfile = KorvelFECProfile::standard();
    KorvelPacket offerPacket;
    offerPacket.packetType = KorvelPacketType::control;
    offerPacket.sourceIndex = 3;
    offerPacket.payload = offer.encode();
    peer.sendTo(port, offerPacket.encode());
    for (int i = 0; i < 300; ++i) {
        peer.sendText(port, "to the transport");
        // At i = 0, 50, 100, 150, 200 and 250 a further peer joins and a second of timers runs
        // amid the traffic.
        if (i % 50 == 0) {
            t.transport.connect("127.0.0.1", static_cast<uint16_t>(41000 + i));
            t.timers.advance(std::chrono::seconds(1));
        }
    }
    std::thread preparedSender([&] {
        NativeControlMessage control;
        // Announces two channels for stream 9 before its audio follows.
        control.streamID = 9;
        control.transmitChannelCount = 2;
        t.transport.send(control, std::set<std::string>{peer.key()});
        NativeAudioPacketInit init;
        init.streamID = 9;
        init.codec = Codec::opus;
        init.sampleRate = 48000;
        init.frameCount = 960;
        init.payloadChannelCount = 2;
        KorvelPacket audio;
        audio.packetType = KorvelPacketType::audio;
        audio.sourceIndex = 9;
        audio.payload = NativeAudioPacket(init).encode();
        // Encoded once: all 300 sends carry the same bytes and the same sequence number.
        const auto wire = audio.encode();
        for (int i = 0; i < 300; ++i) {
            t.transport.sendPreparedAudio(wire, std::set<std::string>{peer.key()});
            // At i = 0, 100 and 200 the key is cleared and the handshake confirmed, so endpoint
            // state changes between audio sends.
            if (i % 100 == 0) {
                t.transport.installEncryptionKey("127.0.0.1", peer.port(), std::nullopt);
                t.transport.markHandshakeConfirmed("127.0.0.1", peer.port());
            }
        }
    });
    // Both threads call into the transport, so they are joined before it is stopped.
    sender.join();
    preparedSender.join();
    EXPECT_TRUE(eventually([&] { return t.transport.endpointState(peer.key()).has_value(); }));
    t.transport.stop();
    EXPECT_EQ(t.transport.knownEndpointCount(), 0u);
}

// One datagram to the transport from 127.1.x.y (a loopback address of its
// own for each index), from a port the system chooses.
void sendFromLoopbackAddress(uint32_t index, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // Each value of the third octet serves 250 indexes, and the last octet runs from 1 to 250,
    // never 0 or 255. Index 499 gives third octet 1 and last octet 250; the highest index used
    // here, 20,199, gives 80 and 200, so no two indexes share an address.
    from.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | ((index / 250) << 8) | (1 + index % 250));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    const char datagram[] = "hello";
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    EXPECT_EQ(::sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(sizeof datagram));
    ::close(fd);
}

// Datagrams from 20,000 addresses: the transport keeps the 64 newest
// unsolicited endpoints and forgets the others with everything resolved for
// them, within 1 MiB of heap (7 MB more before).
TEST(NativeDirectTransportTest, TwentyThousandSourcesLeaveTheHeapWithinABound)
{
    ManualTransport t;
    // Atomic because the callback raises it on another thread while this one polls it.
    std::atomic<uint32_t> newEndpoints{0};
    t.transport.onConnectionEndpoint = [&newEndpoints](const std::string&, uint16_t) { ++newEndpoints; };
    t.transport.start(loopbackOptions());
    const uint16_t port = *t.transport.boundPort();
    // In rounds that the receive thread takes in before the next, so that
    // no datagram is lost to a full socket buffer.
    constexpr uint32_t round = 100;
    // The count must be a multiple of 100, and a later call has to start where the one before
    // ended: the wait compares the running total of new endpoints with index + round for equality.
    const auto sendRounds = [&](uint32_t first, uint32_t count) {
        for (uint32_t index = first; index < first + count; index += round) {
            for (uint32_t i = index; i < index + round; ++i) {
                sendFromLoopbackAddress(i, port);
            }
            ASSERT_TRUE(eventually([&] { return newEndpoints.load() == index + round; }));
        }
    };
    sendRounds(0, 200);  // the endpoint table at its cap
    // Measured with the table already full, so the difference shows what 20,000 replaced endpoints
    // leave behind, not the first filling.
    const size_t before = rudodivo::testing::heapBytesInUse();
    sendRounds(200, 20'000);
    // Subtracted as signed numbers, since the heap may also have shrunk and an unsigned difference
    // would wrap.
    const auto grown = static_cast<long long>(rudodivo::testing::heapBytesInUse()) - static_cast<long long>(before);
    std::printf("20,000 more sources: heap %+lld bytes\n", grown);
    EXPECT_LT(grown, 1 << 20);
    EXPECT_EQ(t.transport.knownEndpointCount(), 64u);
    // Of 20,200 sources 64 remain, so 20,136 must have been forgotten, the warm-up ones included.
    EXPECT_EQ(t.transport.peerTableDrops().forgottenEndpoints, 20'200u - 64u);
    t.transport.stop();  // before the counter its callback writes goes
}

// Two peers flood the socket faster than the receive thread drains it (each
// datagram costs the thread 100 us in its callback), so the socket never
// empties while the flood lasts; stop() still returns at once.
TEST(NativeDirectTransportTest, StopReturnsPromptlyWhileTwoPeersFloodTheSocket)
{
    ManualTransport t;
    std::atomic<int> received{0};
    // With 100 us spent on each response, the receive thread handles fewer than 10,000 a second.
    t.transport.onSTUNResponse = [&received](std::span<const uint8_t>) {
        received.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    t.transport.start(loopbackOptions());
    const uint16_t port = *t.transport.boundPort();
    // A STUN binding response header: type, length 0, the magic cookie, an ID.
    const std::vector<uint8_t> stun = {0x01, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The flood ends by itself after 3 s, so a stop() that waits for an empty socket shows up as a
    // slow result, not as a test that never ends.
    constexpr auto floodLength = std::chrono::seconds(3);
    const auto floodEnd = std::chrono::steady_clock::now() + floodLength;
    std::atomic<bool> stopped{false};
    const auto flood = [&] {
        LoopbackSocket peer;
        while (!stopped.load() && std::chrono::steady_clock::now() < floodEnd) {
            peer.sendTo(port, stun);
        }
    };
    std::thread first(flood);
    std::thread second(flood);
    // 100 handled responses prove that the flood is under way before the clock starts.
    EXPECT_TRUE(eventually([&] { return received.load() >= 100; }));
    const auto before = std::chrono::steady_clock::now();
    t.transport.stop();
    const auto took = std::chrono::steady_clock::now() - before;
    // Set after the measurement, so both senders keep flooding while stop() runs.
    stopped.store(true);
    first.join();
    second.join();
    const double milliseconds = std::chrono::duration<double, std::milli>(took).count();
    std::printf("stop under a two-sender flood returned after %.2f ms\n", milliseconds);
    // A third of the flood is 1 s, well below the time a stop() would take if it had to outlast
    // the flood.
    EXPECT_LT(took, floodLength / 3);
}

}  // namespace
}  // namespace rudodivo::link
