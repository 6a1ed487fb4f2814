// The transport's parts without its socket: endpoint table, retry schedule,
// byte counters, throttle, pool, candidates, hosts and keys, addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "link_transport/direct_candidate.h"
#include "link_transport/endpoint_table.h"
#include "link_transport/handshake_retry_schedule.h"
#include "link_transport/local_interfaces.h"
#include "link_transport/posix_udp_endpoint.h"
#include "link_transport/recv_buffer_pool.h"
#include "link_transport/status_throttle.h"
#include "link_transport/transport_helpers.h"
#include "link_transport/transport_metrics.h"

namespace rudodivo::link {
namespace {

// A key becomes a default target when the client adds it or its handshake is confirmed. Merely
// being heard from puts it in allKeys, which comes back sorted: "a:1" is first although "b:2" was
// added first.
TEST(EndpointTableTest, AnEndpointThatOnlySentADatagramIsNoDefaultTarget)
{
    EndpointTable table;
    EXPECT_TRUE(table.addByClient("b:2"));
    EXPECT_TRUE(table.noteDatagramFrom("a:1").isNew);
    EXPECT_FALSE(table.noteDatagramFrom("a:1").isNew);
    EXPECT_EQ(table.allKeys(), (std::vector<std::string>{"a:1", "b:2"}));
    EXPECT_EQ(table.defaultTargets(), (std::vector<std::string>{"b:2"}));
    // A confirmed handshake makes it a target.
    EXPECT_TRUE(table.setState("a:1", EndpointState::handshakeConfirmed));
    EXPECT_EQ(table.defaultTargets(), (std::vector<std::string>{"a:1", "b:2"}));
}

TEST(EndpointTableTest, AFloodOfSpoofedSendersStaysAtTheCapKeepingAddedAndConfirmedPeers)
{
    EndpointTable table;
    table.addByClient("10.0.0.1:5000");
    table.noteDatagramFrom("10.0.0.2:5000");
    // Confirmed before the flood, because as an unsolicited sender it would be the oldest and the
    // first to be forgotten.
    table.setState("10.0.0.2:5000", EndpointState::handshakeConfirmed);
    std::vector<std::string> forgotten;
    for (int i = 0; i < 10'000; ++i) {
        // The port differs on every pass, so all 10'000 keys are distinct although the addresses
        // repeat after 250.
        const auto noted =
            table.noteDatagramFrom("192.0.2." + std::to_string(i % 250) + ":" + std::to_string(1000 + i));
        if (noted.forgotten) {
            forgotten.push_back(*noted.forgotten);
        }
    }
    // 64 unsolicited senders plus the added and the confirmed peer, which do not count towards the
    // cap.
    EXPECT_EQ(table.size(), 66u);
    // Each sender past the cap forgets the oldest one, and says which.
    ASSERT_EQ(forgotten.size(), 10'000u - 64u);
    EXPECT_EQ(table.forgottenCount(), 10'000u - 64u);
    EXPECT_EQ(forgotten.front(), "192.0.2.0:1000");
    // The last key forgotten has index 9'935, as the newest 64 stay: 9'935 % 250 is 185, and 1000
    // + 9'935 is 10'935.
    EXPECT_EQ(forgotten.back(), "192.0.2.185:10935");
    EXPECT_EQ(table.state("10.0.0.1:5000"), EndpointState::checking);
    EXPECT_EQ(table.state("10.0.0.2:5000"), EndpointState::handshakeConfirmed);
    // The newest sender is kept, the oldest forgotten.
    EXPECT_TRUE(table.state("192.0.2.249:10999").has_value());
    EXPECT_FALSE(table.state("192.0.2.0:1000").has_value());
}

TEST(EndpointTableTest, ConfirmingEveryUnsolicitedSenderKeepsThemAll)
{
    EndpointTable table;
    for (int i = 0; i < 1000; ++i) {
        const std::string key = "192.0.2.1:" + std::to_string(1000 + i);
        table.noteDatagramFrom(key);
        // Each sender is confirmed before the next appears, so at most one unsolicited entry
        // exists at a time and the cap of 64 is never reached.
        table.setState(key, EndpointState::handshakeConfirmed);
    }
    EXPECT_EQ(table.size(), 1000u);
}

// addByClient returns true when it puts an endpoint into checking, whether new or failed before.
// For a confirmed one it returns false and leaves the state alone, so adding a peer twice does not
// undo its handshake. setState does not accept an unknown key.
TEST(EndpointTableTest, AddingKeepsAKnownStateAndRevivesAFailedOne)
{
    EndpointTable table;
    table.addByClient("a:1");
    table.setState("a:1", EndpointState::handshakeConfirmed);
    EXPECT_FALSE(table.addByClient("a:1"));
    EXPECT_EQ(table.state("a:1"), EndpointState::handshakeConfirmed);
    table.setState("a:1", EndpointState::failed);
    EXPECT_TRUE(table.addByClient("a:1"));
    EXPECT_EQ(table.state("a:1"), EndpointState::checking);
    EXPECT_FALSE(table.setState("unknown:1", EndpointState::checking));
}

TEST(EndpointTableTest, TheRouteFollowsTheStates)
{
    EndpointTable table;
    // The argument decides the answer for an empty table. With endpoints present their states
    // decide: one still checking gives checking even when false is passed.
    EXPECT_EQ(table.aggregatedRoute(true), BridgeRoute::checking);
    EXPECT_EQ(table.aggregatedRoute(false), BridgeRoute::disconnected);
    table.addByClient("a:1");
    table.addByClient("b:2");
    EXPECT_EQ(table.aggregatedRoute(false), BridgeRoute::checking);
    table.setState("a:1", EndpointState::failed);
    table.setState("b:2", EndpointState::ready);
    // A ready endpoint is not yet a direct route; that takes a confirmed handshake.
    EXPECT_EQ(table.aggregatedRoute(true), BridgeRoute::checking);
    table.setState("b:2", EndpointState::failed);
    // With every endpoint failed the route is disconnected, even though true is passed.
    EXPECT_EQ(table.aggregatedRoute(true), BridgeRoute::disconnected);
    table.setState("b:2", EndpointState::handshakeConfirmed);
    // One confirmed endpoint is enough for a direct route while the other stays failed.
    EXPECT_EQ(table.aggregatedRoute(true), BridgeRoute::direct);
}

TEST(HandshakeRetryTest, DelaysByAttempt)
{
    // The cases sit on the edges of each step: no delay up to attempt 1, doubling from 1 s to 16 s
    // for attempts 2 to 6, then 30 s up to 11, 60 s up to 21, and 120 s from 22 on.
    const std::vector<std::pair<int, double>> cases = {{-1, 0},  {0, 0},   {1, 0},    {2, 1},     {3, 2},
                                                       {4, 4},   {5, 8},   {6, 16},   {7, 30},    {11, 30},
                                                       {12, 60}, {21, 60}, {22, 120}, {1000, 120}};
    for (const auto& [attempt, delay] : cases) {
        EXPECT_EQ(handshakeRetryDelaySeconds(attempt), delay) << "attempt " << attempt;
    }
}

TEST(HandshakeRetryTest, AnUnconfirmedEndpointIsAskedAtZeroOneThreeSevenFifteenAndThirtyOne)
{
    HandshakeRetrySchedule schedule;
    schedule.begin("a:1", 0);
    std::vector<double> askedAt;
    // Steps of half a second up to 130 s. Halves are exact in a double, so the times can be
    // compared for equality.
    for (int halfSeconds = 0; halfSeconds <= 2 * 130; ++halfSeconds) {
        const double now = halfSeconds * 0.5;
        for (const auto& key : schedule.takeDue(now, [](const std::string&) { return true; })) {
            EXPECT_EQ(key, "a:1");
            askedAt.push_back(now);
        }
    }
    // The gaps are 1, 2, 4, 8, 16 and then 30 s, the delays of attempts 2 to 9. The next request
    // would fall at 151 s, past the end of the loop.
    EXPECT_EQ(askedAt, (std::vector<double>{0, 1, 3, 7, 15, 31, 61, 91, 121}));
}

TEST(HandshakeRetryTest, AnEndpointNoLongerCheckingKeepsItsCountAndTime)
{
    HandshakeRetrySchedule schedule;
    schedule.begin("a:1", 0);
    // The predicate turns the endpoint down although it is due. That must not use up an attempt or
    // move its time, so the same moment yields it below once the predicate accepts it.
    EXPECT_TRUE(schedule.takeDue(10, [](const std::string&) { return false; }).empty());
    EXPECT_EQ(schedule.attemptCount("a:1"), 0);
    EXPECT_EQ(schedule.takeDue(10, [](const std::string&) { return true; }), (std::vector<std::string>{"a:1"}));
    EXPECT_EQ(schedule.attemptCount("a:1"), 1);
}

TEST(HandshakeRetryTest, ResetMakesEveryScheduleDueWithTheBackOffFromTheStart)
{
    HandshakeRetrySchedule schedule;
    schedule.begin("a:1", 0);
    double now = 0;
    for (int i = 0; i < 15; ++i) {
        // 200 s is longer than the greatest delay of 120 s, so every pass takes the endpoint and
        // counts one attempt.
        now += 200;
        schedule.takeDue(now, [](const std::string&) { return true; });
    }
    EXPECT_EQ(schedule.attemptCount("a:1"), 15);
    // Without the reset the next request would be attempt 16, 60 s after the last. Afterwards it
    // is due at once, and the following one comes after 1 s: not at now + 1.5, but at now + 2.
    schedule.resetAll(now + 1);
    EXPECT_EQ(schedule.takeDue(now + 1, [](const std::string&) { return true; }).size(), 1u);
    EXPECT_TRUE(schedule.takeDue(now + 1.5, [](const std::string&) { return true; }).empty());
    EXPECT_EQ(schedule.takeDue(now + 2, [](const std::string&) { return true; }).size(), 1u);
}

TEST(TransportMetricsTest, OnePointTwoFiveMillionBytesInATickReadTenMegabits)
{
    TransportByteCounters counters;
    for (int i = 0; i < 1000; ++i) {
        // 1000 sends of 1250 bytes are 1'250'000 bytes, or 10'000'000 bits. The 125'000 bytes
        // received below are a tenth of that, 1.0 megabit.
        counters.addTx("127.0.0.1:9", 1250);
    }
    counters.addRx("10.0.0.5:7", 125'000);
    // Without an endpoint the bytes count in the total alone and create no entry, so the endpoint
    // map keeps two.
    counters.addAudioRx(nullptr, 10);
    EXPECT_EQ(megabitsOfBytes(counters.txBytes), 10.0);
    const auto endpoints = counters.endpointMetrics();
    ASSERT_EQ(endpoints.size(), 2u);
    EXPECT_EQ(endpoints.at("127.0.0.1:9"), (NativeEndpointMetrics{10.0, 0, 0, 0}));
    EXPECT_EQ(endpoints.at("10.0.0.5:7"), (NativeEndpointMetrics{0, 1.0, 0, 0}));
    EXPECT_EQ(counters.audioRxBytes, 10u);
}

TEST(StatusThrottleTest, OneLinePerKeyPerInterval)
{
    StatusThrottle throttle;
    // A key not seen before is admitted even at time 0, where comparing with a default last time
    // of 0 would refuse it.
    EXPECT_TRUE(throttle.admit("first-at-zero", 0.0, 5.0));
    EXPECT_TRUE(throttle.admit("send-failed:a:1:111", 100.0, 2.0));
    // 1.9 s after the last line is too soon, while exactly 2.0 s is enough. The last number
    // belongs to the key, so 113 is not held back by 111.
    EXPECT_FALSE(throttle.admit("send-failed:a:1:111", 101.9, 2.0));
    EXPECT_TRUE(throttle.admit("send-failed:a:1:113", 101.9, 2.0));
    EXPECT_TRUE(throttle.admit("send-failed:a:1:111", 102.0, 2.0));
    EXPECT_TRUE(throttle.admitOnce("quenta:7:1", 0.0));
    // admitOnce has no interval after which a known key is told again; here clear makes it new.
    EXPECT_FALSE(throttle.admitOnce("quenta:7:1", 100.0));
    throttle.clear();
    EXPECT_TRUE(throttle.admitOnce("quenta:7:1", 100.0));
}

// A peer inventing stream IDs: once 256 keys of a kind are kept, a new one
// is held back while the least recent is busy, and takes its place once it
// is quiet.
TEST(StatusThrottleTest, AFloodOfDistinctKeysStopsAtTheCapUntilTheOldestIsQuiet)
{
    StatusThrottle throttle;
    for (int i = 0; i < 256; ++i) {
        // Both kinds fill up to 256 in the same loop. If they shared one cap, keys would be
        // refused halfway through.
        EXPECT_TRUE(throttle.admitOnce("quenta:" + std::to_string(i) + ":1", 0.0));
        EXPECT_TRUE(throttle.admit("nack-malformed:" + std::to_string(i), 0.0, 5.0));
    }
    EXPECT_FALSE(throttle.admitOnce("quenta:1000:1", 4.9));
    EXPECT_FALSE(throttle.admit("nack-malformed:1000", 4.9, 5.0));
    // Refused as a repeat, not for lack of room, so it does not add to the held-back count. It
    // does refresh the key, which makes "quenta:1:1" the oldest.
    EXPECT_FALSE(throttle.admitOnce("quenta:0:1", 4.9));  // seen again: now the most recent
    EXPECT_EQ(throttle.heldBackCount(), 2u);
    EXPECT_EQ(throttle.forgottenKeyCount(), 0u);
    // The oldest key was last seen at 0.0 and counts as quiet after 5 s; at 4.9 it was still busy.
    EXPECT_TRUE(throttle.admitOnce("quenta:1000:1", 5.0));  // in place of quenta:1:1
    EXPECT_TRUE(throttle.admit("nack-malformed:1000", 5.0, 5.0));
    EXPECT_EQ(throttle.forgottenKeyCount(), 2u);
    EXPECT_FALSE(throttle.admitOnce("quenta:0:1", 5.0));
    // The table is full again, so this key in turn takes the place of "quenta:2:1", quiet since
    // 0.0.
    EXPECT_TRUE(throttle.admitOnce("quenta:1:1", 5.0));  // forgotten, so told again
}

TEST(RecvBufferPoolTest, BuffersGoBackWhenTheirLeaseEndsAndAnEmptyPoolLendsATemporary)
{
    RecvBufferPool pool(2, 16);
    {
        auto first = pool.take();
        auto second = pool.take();
        EXPECT_TRUE(first.isPooled());
        EXPECT_EQ(pool.availableCount(), 0u);
        // Both buffers are out, so the pool lends a temporary instead of failing or blocking. It
        // does not join the pool when its lease ends.
        auto third = pool.take();
        EXPECT_FALSE(third.isPooled());
        EXPECT_NE(third.data(), nullptr);
        // Moving a lease hands over the duty to return the buffer. The moved-from lease must not
        // return it too, which would show as a wrong count after the block.
        auto moved = std::move(first);
        EXPECT_EQ(pool.availableCount(), 0u);
    }
    EXPECT_EQ(pool.availableCount(), 2u);
}

// A received audio packet keeps its bytes in the buffer they arrived in;
// the buffer goes back when the last holder lets go, on whatever thread.
TEST(RecvBufferPoolTest, ASharedBufferGoesBackWithItsLastHolder)
{
    RecvBufferPool pool(2, 16);
    auto lease = pool.take();
    const std::string text = "abcdefgh";
    std::copy(text.begin(), text.end(), lease.data());
    const uint8_t* buffer = lease.data();
    // Shares 4 bytes from offset 2, giving "cdef" out of "abcdefgh". The pointer check shows that
    // the bytes were not copied.
    SharedBytes shared = pool.share(std::move(lease), 2, 4);
    EXPECT_EQ(shared.data(), buffer + 2);
    EXPECT_EQ(std::string(shared.span().begin(), shared.span().end()), "cdef");
    EXPECT_EQ(pool.availableCount(), 1u);
    SharedBytes copy = shared;
    // The copy still holds the buffer, so dropping the first holder returns nothing.
    shared = SharedBytes{};
    EXPECT_EQ(pool.availableCount(), 1u);
    // The thread takes over the last holder and drops it there. The lambda is mutable because it
    // assigns to its capture, and the join makes sure the buffer is back before it is counted.
    std::thread([last = std::move(copy)]() mutable { last = SharedBytes{}; }).join();
    EXPECT_EQ(pool.availableCount(), 2u);
    EXPECT_EQ(pool.take().data(), buffer);  // the same buffer, lent again

    auto first = pool.take();
    auto second = pool.take();
    // With the pool drained, the shared bytes rest on a temporary buffer, and the available count
    // stays at 0.
    SharedBytes temporary = pool.share(pool.take(), 0, 16);
    EXPECT_EQ(temporary.size(), 16u);
    EXPECT_EQ(pool.availableCount(), 0u);
}

TEST(DirectCandidateTest, JSONNeedsAllThreeKeysAndIgnoresOthers)
{
    const DirectCandidate candidate{"udp", "192.168.1.20", 40000};
    // nlohmann::json keeps object keys sorted, so the text has host, port, type whatever the order
    // of the fields.
    EXPECT_EQ(candidate.toJSON().dump(), R"({"host":"192.168.1.20","port":40000,"type":"udp"})");
    EXPECT_EQ(DirectCandidate::fromJSON(nlohmann::json::parse(R"({"type":"udp","host":"h","port":1,"x":2})")),
              (DirectCandidate{"udp", "h", 1}));
    EXPECT_FALSE(DirectCandidate::fromJSON(nlohmann::json::parse(R"({"type":"udp","host":"h"})")));
    // 70000 does not fit a 16-bit port. It must be refused, as cutting it down would give 4464.
    EXPECT_FALSE(DirectCandidate::fromJSON(nlohmann::json::parse(R"({"type":"udp","host":"h","port":70000})")));
}

TEST(TransportHelpersTest, UniqueHostsTrimDropEmptyAndKeepTheFirst)
{
    // Trimming comes before the comparison, so " a ", "a" and "a\n" are one host, kept at its
    // first position.
    EXPECT_EQ(uniqueHosts({" a ", "a", "", "b", "a\n"}), (std::vector<std::string>{"a", "b"}));
}

TEST(TransportHelpersTest, KeyListsCompareInOrder)
{
    LinkKey one;
    one.data()[0] = 1;
    LinkKey two;
    two.data()[0] = 2;
    EXPECT_TRUE(symmetricKeysEqual(std::nullopt, std::nullopt));
    EXPECT_FALSE(symmetricKeysEqual(one, std::nullopt));
    EXPECT_TRUE(symmetricKeysEqual(one, one));
    EXPECT_FALSE(symmetricKeysEqual(one, two));
    // The same keys in another order are a different list.
    EXPECT_FALSE(symmetricKeyListsEqual({one, two}, {two, one}));
    EXPECT_TRUE(symmetricKeyListsEqual({}, {}));
}

TEST(LocalInterfacesTest, ASubnetIsSharedOnlyWithTheSameMask)
{
    const uint32_t mask24 = 0xFFFFFF00;
    const uint32_t mask16 = 0xFFFF0000;
    const std::vector<IPv4InterfaceAddress> sameMask = {
        {"eth0", 0x0A000002, mask24}, {"eth1", 0x0B000002, mask24}, {"wlan0", 0x0A000009, mask24}};
    EXPECT_EQ(LocalInterfaces::interfaceSharingSubnet("eth0", sameMask), "wlan0");
    const std::vector<IPv4InterfaceAddress> otherMask = {{"eth0", 0x0A000002, mask24}, {"wlan0", 0x0A000009, mask16}};
    EXPECT_EQ(LocalInterfaces::interfaceSharingSubnet("eth0", otherMask), std::nullopt);
    EXPECT_EQ(LocalInterfaces::interfaceSharingSubnet("eth9", sameMask), std::nullopt);
}

TEST(LocalInterfacesTest, ConnectErrorsReadAsRouteAnswers)
{
    EXPECT_EQ(LocalInterfaces::routeReadinessForConnectResult(0), RouteReadiness::ready);
    EXPECT_EQ(LocalInterfaces::routeReadinessForConnectResult(EHOSTUNREACH), RouteReadiness::noRoute);
    EXPECT_EQ(LocalInterfaces::routeReadinessForConnectResult(ENETUNREACH), RouteReadiness::noRoute);
    EXPECT_EQ(LocalInterfaces::routeReadinessForConnectResult(EADDRNOTAVAIL), RouteReadiness::noRoute);
    // A refused connection says nothing against the route, so it is not read as a missing one.
    EXPECT_EQ(LocalInterfaces::routeReadinessForConnectResult(ECONNREFUSED), RouteReadiness::unknown);
}

TEST(LocalInterfacesTest, AProbeScopedToLoopbackReachesLoopback)
{
    const auto endpoint = PosixUDPEndpoint::resolve("127.0.0.1", 9, true);
    ASSERT_TRUE(endpoint);
    // Nothing in this test listens on port 9, so ready speaks of the route and not of a receiver.
    EXPECT_EQ(LocalInterfaces::probeScopedRoute(*endpoint, if_nametoindex("lo")), RouteReadiness::ready);
    // An index that no interface is expected to have gives unknown, which is kept apart from
    // noRoute.
    EXPECT_EQ(LocalInterfaces::probeScopedRoute(*endpoint, 0x7FFFFFF0), RouteReadiness::unknown);
}

TEST(LocalInterfacesTest, TheEgressSourceTowardsAnIPv4PeerIsDottedIPv4)
{
    EXPECT_EQ(LocalInterfaces::egressSourceAddress("127.0.0.1", 9), "127.0.0.1");
    EXPECT_EQ(LocalInterfaces::egressSourceAddress("not-an-address", 9), std::nullopt);
    EXPECT_FALSE(LocalInterfaces::bestLocalIPv4Address().empty());
}

// Asks the kernel which address the socket is bound to. The descriptor has to be an AF_INET6
// socket, as the result is read as a sockaddr_in6; the wildcard address reads "::".
std::string boundAddressText(int fd)
{
    sockaddr_in6 local{};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &local.sin6_addr, text, sizeof text);
    return text;
}

TEST(PosixUDPEndpointTest, BindTakesNoHostIPv4AndIPv6LiteralsButNoNames)
{
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "::"}, {"", "::"}, {"127.0.0.1", "::ffff:127.0.0.1"}, {"::1", "::1"}};
    for (const auto& [host, expected] : cases) {
        const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
        const int off = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        // Port 0 lets the kernel choose a free port, so the cases do not depend on one being
        // unused.
        ASSERT_TRUE(bindPOSIXAudioSocket(fd, host, 0)) << host.value_or("(none)");
        EXPECT_EQ(boundAddressText(fd), expected);
        close(fd);
    }
    const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    EXPECT_FALSE(bindPOSIXAudioSocket(fd, std::string("localhost"), 0));
    // errno is read before close, which could change it.
    EXPECT_EQ(errno, EINVAL);
    close(fd);
}

TEST(PosixUDPEndpointTest, NumericResolutionGivesIPv4MappedAddressesAndNoNames)
{
    const auto endpoint = PosixUDPEndpoint::resolve("10.0.0.7", 5004, true);
    ASSERT_TRUE(endpoint);
    // The family is checked before the cast below, as sockaddr_storage can hold other address
    // types. An IPv4 literal still comes out as AF_INET6.
    ASSERT_EQ(endpoint->storage.ss_family, AF_INET6);
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&endpoint->storage);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    EXPECT_STREQ(text, "::ffff:10.0.0.7");
    EXPECT_EQ(ntohs(in6->sin6_port), 5004);
    // With true as the last argument even "localhost" is refused, so resolving does not wait on a
    // name lookup.
    EXPECT_FALSE(PosixUDPEndpoint::resolve("localhost", 5004, true));
}

}  // namespace
}  // namespace rudodivo::link
