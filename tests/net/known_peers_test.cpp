/*
 * Checks the table of peers a wire has heard from: remembering a name with its first address,
 * looking it up, and forgetting peers in bounded steps. A reap is planned once from a cutoff time,
 * a cap and the set of established peers, and then run slice by slice until a slice reports the
 * end. Peers outside the established set are called anonymous, and only they can be forgotten or
 * count towards the cap. The table also keeps a ready destination for a dual-stack socket, and a
 * generation number that tells holders of earlier answers when those may be stale.
 */
#include "net/known_peers.h"

#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace rudodivo {
namespace {

// The mapped IPv4 socket address 127.0.0.1 with `port`, as the wire hears it.
sockaddr_storage loopbackFrom(uint16_t port)
{
    // Bytes 10 and 11 set to 0xFF after ten zero bytes are the IPv4-mapped prefix, and the last
    // four bytes are the IPv4 address. Bytes 13 and 14 stay zero from the initialisation.
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    in6.sin6_addr.s6_addr[10] = 0xFF;
    in6.sin6_addr.s6_addr[11] = 0xFF;
    in6.sin6_addr.s6_addr[12] = 127;
    in6.sin6_addr.s6_addr[15] = 1;
    sockaddr_storage storage{};
    std::memcpy(&storage, &in6, sizeof in6);
    return storage;
}

uint16_t portOf(const sockaddr_storage& address)
{
    // Reads the storage as an IPv6 socket address, so it suits addresses made by loopbackFrom. The
    // copy avoids reading the storage through a pointer of another type.
    sockaddr_in6 in6{};
    std::memcpy(&in6, &address, sizeof in6);
    return ntohs(in6.sin6_port);
}

std::string nameOf(int i)
{
    return "::ffff:127.0.0.1." + std::to_string(10'000 + i);
}

// Peer i first heard at i milliseconds.
KnownPeers peersHeardOneMillisecondApart(int count)
{
    KnownPeers peers;
    for (int i = 0; i < count; ++i) {
        // Times are in seconds, so peer 100 is first heard at 0.1. Name and port both use 10000
        // plus i, which must stay within 16 bits. Peers are added in order of age, so index order
        // is also the order in which a reap should forget them.
        peers.remember(nameOf(i), loopbackFrom(static_cast<uint16_t>(10'000 + i)), i / 1000.0);
    }
    return peers;
}

// Reaps to the end in slices of `budget`; the names forgotten, in order.
std::vector<std::string> reapAll(KnownPeers& peers, double cutoff, std::size_t cap, const PeerSet& established,
                                 std::size_t budget, int* slices = nullptr)
{
    std::vector<std::string> forgotten;
    // The same plan object is passed to each slice because it carries the progress of the reap.
    // The established set is passed again each time and must be the one the plan was made with for
    // the results to compare.
    KnownPeers::Reap reap = peers.planReap(cutoff, cap, established);
    int count = 1;
    // reapSlice returns true on the slice that finishes the reap. The loop body runs only for
    // unfinished slices, so counting starts at 1 to include the last.
    while (!peers.reapSlice(reap, established, budget,
                            [&](const KnownPeers::Peer& peer) { forgotten.push_back(peer.name); })) {
        ++count;
    }
    if (slices != nullptr) {
        *slices = count;
    }
    return forgotten;
}

TEST(KnownPeersTest, ANameIsRememberedOnceWithItsFirstAddress)
{
    KnownPeers peers;
    EXPECT_TRUE(peers.remember("a", loopbackFrom(1000), 1.0));
    // A second remember of the same name returns false and changes neither the stored address nor
    // the first-heard time. Both are checked below, the time by way of a reap.
    EXPECT_FALSE(peers.remember("a", loopbackFrom(2000), 2.0));
    ASSERT_NE(peers.find("a"), nullptr);
    EXPECT_EQ(portOf(*peers.find("a")), 1000);
    EXPECT_EQ(peers.find("b"), nullptr);
    EXPECT_EQ(peers.size(), 1u);

    // Still first heard at 1.0: a reap with its cutoff just above forgets it.
    EXPECT_EQ(reapAll(peers, 1.5, 10, {}, 10), std::vector<std::string>{"a"});
    EXPECT_EQ(peers.size(), 0u);
    EXPECT_EQ(peers.find("a"), nullptr);
}

TEST(KnownPeersTest, ReapingForgetsTheOldAndThenTheOldestAnonymousPeersAboveTheCap)
{
    // Each row starts from 600 peers heard at 0 to 0.599 seconds. The cutoff is strict: with 0.1,
    // peers 0 to 99 go and peer 100, heard at exactly 0.1, stays. With 50 established, peers 50 to
    // 99 go and 500 anonymous ones remain, which is under the cap of 512.
    struct Case {
        const char* what;
        double cutoff;
        std::size_t cap;
        int established;  // peers 0 .. established-1 are established
        int firstForgotten;
        int forgottenCount;
    };
    const Case cases[] = {
        {"600 young, cap 512: the 88 oldest go", 0.0, 512, 0, 0, 88},
        {"600 young, cap 600: none go", 0.0, 600, 0, 0, 0},
        {"the 100 first heard before 0.1 s go, and the cap is then met", 0.1, 512, 0, 0, 100},
        {"the 100 old go, then 188 more to meet cap 312", 0.1, 312, 0, 0, 288},
        {"established peers stay however old", 0.1, 512, 50, 50, 50},
        {"established peers never count towards the cap", 0.0, 500, 100, 100, 0},
        {"everyone old and anonymous goes", 10.0, 512, 0, 0, 600},
    };
    for (const auto& c : cases) {
        KnownPeers peers = peersHeardOneMillisecondApart(600);
        PeerSet established;
        for (int i = 0; i < c.established; ++i) {
            established.insert(nameOf(i));
        }
        // The budget of 1000 is larger than the table, so these cases finish in one slice and test
        // only the choice of peers.
        const auto forgotten = reapAll(peers, c.cutoff, c.cap, established, 1000);
        std::vector<std::string> expected;
        for (int i = c.firstForgotten; i < c.firstForgotten + c.forgottenCount; ++i) {
            expected.push_back(nameOf(i));
        }
        // Comparing whole lists also checks the order, oldest first, and not just which peers were
        // forgotten.
        EXPECT_EQ(forgotten, expected) << c.what;
        EXPECT_EQ(peers.size(), 600u - expected.size()) << c.what;
        for (const auto& name : expected) {
            EXPECT_EQ(peers.find(name), nullptr) << c.what;
        }
    }
}

TEST(KnownPeersTest, AReapInSlicesForgetsWhatOneSliceWouldAndNoMoreThanItsBudgetAtATime)
{
    KnownPeers whole = peersHeardOneMillisecondApart(2000);
    KnownPeers sliced = peersHeardOneMillisecondApart(2000);
    // One established peer lies on each side of the cutoff, so both parts of the reap have to step
    // over one. Of the 500 old peers 499 go, which leaves 1499 anonymous ones. Another 987 then go
    // to reach the cap of 512, making 1486 in all.
    const PeerSet established{nameOf(0), nameOf(700)};
    int slices = 0;
    const auto inOne = reapAll(whole, 0.5, 512, established, 10'000);
    const auto inSlices = reapAll(sliced, 0.5, 512, established, 100, &slices);
    EXPECT_EQ(inOne.size(), 2000u - 2 - 512);
    EXPECT_EQ(inSlices, inOne);
    // Fourteen full slices forget 1400 peers and the fifteenth forgets the last 86.
    EXPECT_EQ(slices, 15);  // 1486 peers, 100 at a time
}

TEST(KnownPeersTest, PeersHeardAfterAReapBeganAreNotPartOfIt)
{
    KnownPeers peers = peersHeardOneMillisecondApart(600);
    // With a cutoff of 0.0 nobody is too old, so the plan comes only from the cap: 600 less 512 is
    // 88 peers to forget.
    KnownPeers::Reap reap = peers.planReap(0.0, 512, {});
    std::vector<std::string> forgotten;
    const auto collect = [&](const KnownPeers::Peer& peer) { forgotten.push_back(peer.name); };
    // The first slice forgets 50 of the 88 and reports that there is more to do. The 100 peers
    // added next must not enlarge the remaining 38.
    EXPECT_FALSE(peers.reapSlice(reap, {}, 50, collect));
    for (int i = 600; i < 700; ++i) {
        peers.remember(nameOf(i), loopbackFrom(static_cast<uint16_t>(10'000 + i)), 1.0);
    }
    EXPECT_TRUE(peers.reapSlice(reap, {}, 50, collect));
    EXPECT_EQ(forgotten.size(), 88u);
    EXPECT_EQ(forgotten.back(), nameOf(87));
    // 600 less 88 plus 100 leaves 612. The table may therefore stand above the cap after a reap,
    // until another one is planned.
    EXPECT_EQ(peers.countAnonymous({}), 612u);
}

TEST(KnownPeersTest, AnonymousPeersAreThoseOutsideTheEstablishedSet)
{
    KnownPeers peers = peersHeardOneMillisecondApart(10);
    EXPECT_EQ(peers.countAnonymous({}), 10u);
    // A name in the set that the table does not hold takes nothing off the count: 10 less the two
    // known names is 8.
    EXPECT_EQ(peers.countAnonymous({nameOf(3), nameOf(4), "not known"}), 8u);
    peers.clear();
    EXPECT_EQ(peers.size(), 0u);
    // The established name is no longer in the table, so the count must stay at zero and not wrap
    // below it.
    EXPECT_EQ(peers.countAnonymous({nameOf(3)}), 0u);
}

// The 16 bytes of an IPv6 address, for comparing with a literal.
std::vector<uint8_t> knownPeerDestinationBytes(const sockaddr_in6& destination)
{
    // The two pointers select the vector's range constructor, which copies the 16 bytes between
    // them.
    return {destination.sin6_addr.s6_addr, destination.sin6_addr.s6_addr + 16};
}

TEST(KnownPeersTest, EachPeerKeepsWhereTheDualStackSocketSendsTo)
{
    // A plain IPv4 address is used on purpose. An IPv6 socket cannot send to an AF_INET address,
    // so the table has to turn it into the mapped form ::ffff:10.0.0.7.
    sockaddr_in in4{};
    in4.sin_family = AF_INET;
    in4.sin_port = htons(49152);
    in4.sin_addr.s_addr = htonl(0x0A000007);  // 10.0.0.7
    sockaddr_storage plain{};
    std::memcpy(&plain, &in4, sizeof in4);

    sockaddr_in6 scoped{};
    scoped.sin6_family = AF_INET6;
    scoped.sin6_port = htons(4000);
    scoped.sin6_addr.s6_addr[0] = 0xFE;
    scoped.sin6_addr.s6_addr[1] = 0x80;
    scoped.sin6_addr.s6_addr[15] = 1;
    // The scope id must survive into the destination, because a link-local address alone does not
    // say which link to send on.
    scoped.sin6_scope_id = 3;
    sockaddr_storage linkLocal{};
    std::memcpy(&linkLocal, &scoped, sizeof scoped);

    KnownPeers peers;
    peers.remember("10.0.0.7:49152", plain, 1.0);
    peers.remember("fe80::1%eth0.4000", linkLocal, 1.0);
    peers.remember("::ffff:127.0.0.1.10000", loopbackFrom(10'000), 1.0);

    struct Case {
        const char* name;
        uint16_t port;
        std::vector<uint8_t> address;
        uint32_t scope;
    };
    const Case cases[] = {
        {"10.0.0.7:49152", 49152, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 7}, 0},
        {"fe80::1%eth0.4000", 4000, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 3},
        {"::ffff:127.0.0.1.10000", 10'000, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}, 0},
    };
    for (const auto& c : cases) {
        const sockaddr_in6* destination = peers.destination(c.name);
        ASSERT_NE(destination, nullptr) << c.name;
        // The family is AF_INET6 even for the peer that was remembered with an IPv4 address. The
        // port is compared in host order, so a conversion that swapped its bytes would show.
        EXPECT_EQ(destination->sin6_family, AF_INET6) << c.name;
        EXPECT_EQ(ntohs(destination->sin6_port), c.port) << c.name;
        EXPECT_EQ(knownPeerDestinationBytes(*destination), c.address) << c.name;
        EXPECT_EQ(destination->sin6_scope_id, c.scope) << c.name;
    }
    EXPECT_EQ(peers.destination("10.0.0.8:49152"), nullptr);
}

TEST(KnownPeersTest, TheGenerationMovesOnWhenAnAnswerGivenBeforeMayNoLongerHold)
{
    // Adding a peer or looking one up leaves destinations already given out valid, so the
    // generation stays. Forgetting a peer or clearing the table can invalidate them, so it must
    // change.
    struct Case {
        const char* what;
        std::function<void(KnownPeers&)> change;
        bool moves;
    };
    // The three peers are heard at 0, 0.001 and 0.002 seconds. A cutoff of 0.0005 therefore makes
    // only peer 0 old, and a cutoff of 0.0 makes none old, while the cap of 10 is never reached. A
    // reap moves the generation only if it really forgets someone, not merely because it ran.
    const Case cases[] = {
        {"a new peer remembered", [](KnownPeers& p) { p.remember(nameOf(9), loopbackFrom(10'009), 1.0); }, false},
        {"a known name remembered again", [](KnownPeers& p) { p.remember(nameOf(0), loopbackFrom(2000), 1.0); }, false},
        {"a look-up", [](KnownPeers& p) { (void)p.destination(nameOf(1)); }, false},
        {"a reap that forgets nobody", [](KnownPeers& p) { reapAll(p, 0.0, 10, {}, 10); }, false},
        {"a reap that forgets one peer", [](KnownPeers& p) { reapAll(p, 0.0005, 10, {}, 10); }, true},
        {"a reap that passes over the only old peer, established",
         [](KnownPeers& p) { reapAll(p, 0.0005, 10, {nameOf(0)}, 10); }, false},
        {"the table cleared", [](KnownPeers& p) { p.clear(); }, true},
        {"the owner advancing it", [](KnownPeers& p) { p.advanceGeneration(); }, true},
    };
    for (const auto& c : cases) {
        // A fresh table for each row keeps one change from hiding or causing the next.
        KnownPeers peers = peersHeardOneMillisecondApart(3);
        const uint64_t before = peers.generation();
        // Zero must not appear as a generation, either on a table in use or after a change.
        EXPECT_NE(before, 0u) << c.what;
        c.change(peers);
        EXPECT_EQ(peers.generation() != before, c.moves) << c.what;
        EXPECT_NE(peers.generation(), 0u) << c.what;
    }
}

TEST(KnownPeersTest, NamesOfEveryLengthAreFoundAndForgotten)
{
    // From one byte to longer than any peer address text.
    const std::size_t lengths[] = {1, 22, 51, 120};
    KnownPeers peers;
    std::vector<std::string> names;
    for (const std::size_t length : lengths) {
        // The last letter comes from the index, giving a, then 21 times p and b, and so on.
        // Dropping the first byte below thus never yields another stored name, and for the
        // one-byte name it leaves an empty one.
        names.push_back(std::string(length - 1, 'p') + static_cast<char>('a' + names.size()));
        // The port is derived from the length, 3001 up to 3120, so a look-up that returned the
        // wrong peer would show in its port.
        EXPECT_TRUE(peers.remember(names.back(), loopbackFrom(static_cast<uint16_t>(3000 + length)), 1.0)) << length;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_NE(peers.find(names[i]), nullptr) << lengths[i];
        EXPECT_EQ(portOf(*peers.find(names[i])), 3000 + lengths[i]) << lengths[i];
        ASSERT_NE(peers.destination(names[i]), nullptr) << lengths[i];
        EXPECT_EQ(ntohs(peers.destination(names[i])->sin6_port), 3000 + lengths[i]) << lengths[i];
        // A name one byte shorter is another peer.
        EXPECT_EQ(peers.destination(std::string_view(names[i]).substr(1)), nullptr) << lengths[i];
    }
    // All four were heard at 1.0 and are older than the cutoff. Having equal times, they are
    // expected back in the order in which they were remembered.
    EXPECT_EQ(reapAll(peers, 2.0, 0, {}, 100), names);
    for (const auto& name : names) {
        EXPECT_EQ(peers.find(name), nullptr) << name.size();
    }
}

}  // namespace
}  // namespace rudodivo
