#include "net/send_entry_grouping.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/udp_test_peer.h"

namespace rudodivo {
namespace {

using testing::UdpPeer;

constexpr std::chrono::milliseconds quietPatience{100};

// A dual-stack IPv6 socket as the media wire opens it.
class DualStackSender {
public:
    DualStackSender()
    {
        fd_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int off = 0;
        setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        const int size = 4 * 1024 * 1024;
        setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    ~DualStackSender() { ::close(fd_); }
    DualStackSender(const DualStackSender&) = delete;
    DualStackSender& operator=(const DualStackSender&) = delete;

    int fd() const { return fd_; }

    // Turns UDP checksums off for IPv4 on the socket: the kernel then
    // refuses to segment what it sends to IPv4 peers (EINVAL), and sends
    // their plain datagrams as before.
    void turnOffIpv4Checksums() const
    {
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_NO_CHECK, &on, sizeof on);
    }

private:
    int fd_ = -1;
};

// A loopback destination as the wire writes it: IPv4 peers mapped.
sockaddr_in6 loopbackDestination(uint16_t port, bool mapped)
{
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    inet_pton(AF_INET6, mapped ? "::ffff:127.0.0.1" : "::1", &to.sin6_addr);
    return to;
}

sockaddr_in6 destinationOf(const UdpPeer& peer, bool mapped)
{
    return loopbackDestination(peer.port(), mapped);
}

// One datagram of a batch: which peer (0 or 1) and how long. Its bytes are
// its place in the batch, so that a reordered, merged or cut datagram shows.
struct Outbound {
    int peer;
    std::size_t bytes;
};

std::vector<Bytes> bytesFor(const std::vector<Outbound>& batch)
{
    std::vector<Bytes> datagrams;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        datagrams.emplace_back(batch[i].bytes, static_cast<uint8_t>(i));
        if (batch[i].bytes >= 2) {
            datagrams.back()[1] = static_cast<uint8_t>(i >> 8);
        }
    }
    return datagrams;
}

// A run of `count` datagrams of `bytes` for `peer`.
std::vector<Outbound> run(int peer, std::size_t count, std::size_t bytes)
{
    return std::vector<Outbound>(count, Outbound{peer, bytes});
}

std::vector<Outbound> joined(std::initializer_list<std::vector<Outbound>> parts)
{
    std::vector<Outbound> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Each entry as (datagrams, segment length; 0 for a datagram alone).
using Entries = std::vector<std::pair<std::size_t, std::size_t>>;

Entries entriesOf(const SendEntryGrouping& grouping)
{
    Entries entries;
    for (std::size_t i = 0; i < grouping.entryCount(); ++i) {
        entries.emplace_back(grouping.datagramsOf(i), grouping.segmentBytesOf(i));
    }
    return entries;
}

struct GroupingCase {
    std::string name;
    std::vector<Outbound> batch;
    Entries entries;
    bool coalescing = true;
};

class SendEntryGroupingCases : public ::testing::TestWithParam<GroupingCase> {};

TEST_P(SendEntryGroupingCases, GroupsRunsIntoEntries)
{
    const GroupingCase& c = GetParam();
    const std::vector<sockaddr_in6> destinations = {loopbackDestination(5004, true), loopbackDestination(5006, true)};
    const std::vector<Bytes> datagrams = bytesFor(c.batch);
    SendEntryGrouping grouping;
    grouping.setCoalescing(c.coalescing);
    for (std::size_t i = 0; i < c.batch.size(); ++i) {
        ASSERT_TRUE(grouping.add(destinations[static_cast<std::size_t>(c.batch[i].peer)], datagrams[i]));
    }
    EXPECT_EQ(entriesOf(grouping), c.entries);
    EXPECT_EQ(grouping.datagramCount(), c.batch.size());
}

INSTANTIATE_TEST_SUITE_P(
    Batches, SendEntryGroupingCases,
    ::testing::Values(
        GroupingCase{"equalLengths", run(0, 3, 170), {{3, 170}}},
        GroupingCase{"shortLast", joined({run(0, 2, 170), run(0, 1, 100)}), {{3, 170}}},
        GroupingCase{
            "shortInTheMiddleEndsTheRun", joined({run(0, 1, 170), run(0, 1, 100), run(0, 1, 170)}), {{2, 170}, {1, 0}}},
        GroupingCase{"longerAfterShorterStartsAnother", joined({run(0, 1, 100), run(0, 2, 170)}), {{1, 0}, {2, 170}}},
        GroupingCase{"destinationsInterleaved",
                     joined({run(0, 1, 170), run(1, 1, 170), run(0, 1, 170)}),
                     {{1, 0}, {1, 0}, {1, 0}}},
        GroupingCase{"runsOfTwoPeersInTurn",
                     joined({run(0, 3, 170), run(1, 3, 170), run(0, 1, 160), run(1, 1, 160)}),
                     {{3, 170}, {3, 170}, {1, 0}, {1, 0}}},
        GroupingCase{"seventySegmentsAreSixtyFourThenSix", run(0, 70, 170), {{64, 170}, {6, 170}}},
        GroupingCase{"sixtyDatagramsOf1200BytesStopAt64800Bytes", run(0, 60, 1200), {{54, 1200}, {6, 1200}}},
        GroupingCase{"over1232BytesAlone", run(0, 2, 1233), {{1, 0}, {1, 0}}},
        GroupingCase{"exactly1232BytesTogether", run(0, 2, 1232), {{2, 1232}}},
        GroupingCase{"emptyDatagramsAlone", run(0, 2, 0), {{1, 0}, {1, 0}}},
        GroupingCase{"notCoalescing", run(0, 3, 170), {{1, 0}, {1, 0}, {1, 0}}, false}),
    [](const auto& info) { return info.param.name; });

TEST(SendEntryGrouping, AFullChunkTakesNoMoreUntilSent)
{
    const sockaddr_in6 first = loopbackDestination(5004, true);
    const sockaddr_in6 second = loopbackDestination(5006, false);
    const Bytes datagram(160, 7);
    SendEntryGrouping grouping;
    // 64 entries of one datagram each: the 65th datagram needs an entry.
    for (std::size_t i = 0; i < 64; ++i) {
        ASSERT_TRUE(grouping.add(i % 2 == 0 ? first : second, datagram));
    }
    EXPECT_FALSE(grouping.add(first, datagram));
    EXPECT_EQ(grouping.entryCount(), 64u);

    // 256 datagrams in runs of 64 fill the iovecs in four entries.
    grouping.clear();
    for (std::size_t i = 0; i < 256; ++i) {
        ASSERT_TRUE(grouping.add(i / 64 % 2 == 0 ? first : second, datagram));
    }
    EXPECT_FALSE(grouping.add(second, datagram));
    EXPECT_EQ(grouping.entryCount(), 4u);
    EXPECT_EQ(grouping.datagramCount(), 256u);
}

// A batch of runs, short last segments, interleaved peers of both families,
// a run over the segment limit and datagrams alone.
std::vector<Outbound> mixedBatch()
{
    return joined({run(0, 3, 170), run(1, 3, 170), run(0, 2, 172), run(0, 1, 90), run(1, 1, 160), run(0, 1, 160),
                   run(1, 70, 170), run(1, 1, 12), run(0, 1, 160), run(1, 2, 1233), run(0, 1, 160)});
}

// Receives what reached `peers` and checks each got exactly its datagrams
// of `batch`, byte for byte and in order.
void expectDeliveredOnceInOrder(const std::vector<Outbound>& batch, const std::vector<Bytes>& datagrams,
                                const std::vector<const UdpPeer*>& peers)
{
    for (std::size_t p = 0; p < peers.size(); ++p) {
        std::size_t expected = 0;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (static_cast<std::size_t>(batch[i].peer) != p) {
                continue;
            }
            const auto received = peers[p]->receive();
            ASSERT_TRUE(received.has_value()) << "peer " << p << " datagram " << expected;
            EXPECT_EQ(*received, datagrams[i]) << "peer " << p << " datagram " << expected;
            ++expected;
        }
        EXPECT_FALSE(peers[p]->receive(quietPatience).has_value()) << "peer " << p << " got more";
    }
}

// Sends `batch` through `grouping` on `sender`, to an IPv4 peer (0, mapped)
// and an IPv6 peer (1), checks the peers got it, and returns what send()
// said about segmentation.
bool sendAndExpectDelivery(SendEntryGrouping& grouping, const DualStackSender& sender,
                           const std::vector<Outbound>& batch, SendEntryGrouping::Failures& failures)
{
    const UdpPeer v4(UdpPeer::Family::ipv4);
    const UdpPeer v6(UdpPeer::Family::ipv6);
    const std::vector<sockaddr_in6> destinations = {destinationOf(v4, true), destinationOf(v6, false)};
    const std::vector<Bytes> datagrams = bytesFor(batch);
    const std::atomic<bool> running{false};
    bool refused = false;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const sockaddr_in6& to = destinations[static_cast<std::size_t>(batch[i].peer)];
        if (!grouping.add(to, datagrams[i])) {
            refused = grouping.send(sender.fd(), running, failures) || refused;
            EXPECT_TRUE(grouping.add(to, datagrams[i]));
        }
    }
    refused = grouping.send(sender.fd(), running, failures) || refused;
    EXPECT_TRUE(grouping.empty());
    expectDeliveredOnceInOrder(batch, datagrams, {&v4, &v6});
    return refused;
}

TEST(SendEntryGroupingDelivery, PeersReceiveTheSameDatagramsInOrder)
{
    const DualStackSender sender;
    SendEntryGrouping grouping;
    SendEntryGrouping::Failures failures;
    EXPECT_FALSE(sendAndExpectDelivery(grouping, sender, mixedBatch(), failures));
    EXPECT_TRUE(failures.empty());
}

TEST(SendEntryGroupingDelivery, AKernelThatRefusesSegmentationGetsEveryDatagramOnceApart)
{
    const DualStackSender sender;
    sender.turnOffIpv4Checksums();
    SendEntryGrouping grouping;
    SendEntryGrouping::Failures failures;
    EXPECT_TRUE(sendAndExpectDelivery(grouping, sender, mixedBatch(), failures));
    EXPECT_TRUE(failures.empty());
}

// A stand-in for sendmmsg that fails a coalesced entry at the head of a
// call with `injectedError` and hands anything else to the kernel.
int injectedError = 0;

int failingCoalescedEntries(int fd, mmsghdr* entries, unsigned count, int flags)
{
    if (entries[0].msg_hdr.msg_controllen != 0) {
        errno = injectedError;
        return -1;
    }
    unsigned plain = 1;
    while (plain < count && entries[plain].msg_hdr.msg_controllen == 0) {
        ++plain;
    }
    return ::sendmmsg(fd, entries, plain, flags);
}

class SendEntryGroupingRefusal : public ::testing::TestWithParam<int> {};

TEST_P(SendEntryGroupingRefusal, EveryDatagramArrivesOnceApartAndNoneCountsAsFailed)
{
    injectedError = GetParam();
    const DualStackSender sender;
    SendEntryGrouping grouping(&failingCoalescedEntries);
    SendEntryGrouping::Failures failures;
    EXPECT_TRUE(sendAndExpectDelivery(grouping, sender, mixedBatch(), failures));
    EXPECT_TRUE(failures.empty());
}

INSTANTIATE_TEST_SUITE_P(Errors, SendEntryGroupingRefusal, ::testing::Values(EINVAL, EIO, ENOPROTOOPT, EOPNOTSUPP));

TEST(SendEntryGroupingFailure, AFailedCoalescedEntryCountsEachOfItsDatagrams)
{
    injectedError = ENOBUFS;
    const DualStackSender sender;
    const UdpPeer v4(UdpPeer::Family::ipv4);
    const sockaddr_in6 to = destinationOf(v4, true);
    const std::vector<Outbound> batch = joined({run(0, 1, 160), run(0, 3, 170), run(0, 1, 160)});
    const std::vector<Bytes> datagrams = bytesFor(batch);
    SendEntryGrouping grouping(&failingCoalescedEntries);
    for (const Bytes& datagram : datagrams) {
        ASSERT_TRUE(grouping.add(to, datagram));
    }
    // 160 alone, then 170 ×3 and 160 as one entry (160 is the short last).
    ASSERT_EQ(grouping.entryCount(), 2u);
    const std::atomic<bool> running{false};
    SendEntryGrouping::Failures failures;
    EXPECT_FALSE(grouping.send(sender.fd(), running, failures));
    EXPECT_EQ(failures, (SendEntryGrouping::Failures{{ENOBUFS, 4}}));
    EXPECT_EQ(v4.receive(), datagrams[0]);
    EXPECT_FALSE(v4.receive(quietPatience).has_value());
}

TEST(SendEntryGroupingFailure, AStopRequestedBeforeAFailureDropsTheRestUncounted)
{
    injectedError = ENOBUFS;
    const DualStackSender sender;
    const UdpPeer v4(UdpPeer::Family::ipv4);
    const sockaddr_in6 to = destinationOf(v4, true);
    const std::vector<Bytes> datagrams = bytesFor(run(0, 3, 170));
    SendEntryGrouping grouping(&failingCoalescedEntries);
    for (const Bytes& datagram : datagrams) {
        ASSERT_TRUE(grouping.add(to, datagram));
    }
    const std::atomic<bool> stopping{true};
    SendEntryGrouping::Failures failures;
    EXPECT_FALSE(grouping.send(sender.fd(), stopping, failures));
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(grouping.empty());
}

// A kernel without UDP GSO ignores the segment length it does not know and
// sends a run as one long datagram, so the wire asks before it coalesces:
// only a UDP socket of a kernel that segments answers the option.
TEST(SendEntryGroupingKernel, OnlyAUdpSocketOfASegmentingKernelSaysItSegments)
{
    const DualStackSender udp;
    EXPECT_TRUE(SendEntryGrouping::kernelSegments(udp.fd()));

    const int tcp = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(tcp, 0);
    EXPECT_FALSE(SendEntryGrouping::kernelSegments(tcp));
    ::close(tcp);
    EXPECT_FALSE(SendEntryGrouping::kernelSegments(-1));
}

}  // namespace
}  // namespace rudodivo
