/*
 * Checks the conversions between socket addresses and their texts in both directions, the host
 * part without its port, the mapping of IPv4 to an IPv6 socket's form, and the repair of C buffers
 * into UTF-8. ipv4() and ipv6() build the expected addresses, and parsed results are compared with
 * them over the whole storage. The texts put a colon before an IPv4 port and a dot before an IPv6
 * one, and the parser must take back what the writer gives for addresses without a scope.
 */
#include "net/peer_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace rudodivo {
namespace {

// Takes the port in host order and stores it in network order. The storage starts as zeros, so
// bytes past the shorter sockaddr_in have a fixed value for sameBytes().
sockaddr_storage ipv4(const char* host, uint16_t port)
{
    sockaddr_in in4{};
    in4.sin_family = AF_INET;
    in4.sin_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET, host, &in4.sin_addr), 1);
    sockaddr_storage storage{};
    std::memcpy(&storage, &in4, sizeof in4);
    return storage;
}

sockaddr_storage ipv6(const char* host, uint16_t port, uint32_t scope = 0)
{
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    in6.sin6_scope_id = scope;
    EXPECT_EQ(inet_pton(AF_INET6, host, &in6.sin6_addr), 1);
    sockaddr_storage storage{};
    std::memcpy(&storage, &in6, sizeof in6);
    return storage;
}

// Compares bytes past the family's own length as well, so both sides must have zeroed what they do
// not use.
bool sameBytes(const sockaddr_storage& a, const sockaddr_storage& b)
{
    return std::memcmp(&a, &b, sizeof(sockaddr_storage)) == 0;
}

sockaddr_in6 asIn6(const sockaddr_storage& storage)
{
    sockaddr_in6 in6{};
    std::memcpy(&in6, &storage, sizeof in6);
    return in6;
}

// if_nametoindex() gives 0 when there is no such interface; tests that expect %lo in a text check
// for that first.
uint32_t loopbackIndex()
{
    return if_nametoindex("lo");
}

// An interface index that names no interface.
constexpr uint32_t noSuchInterface = 987654;

TEST(PeerAddressText, NamesEachFamily)
{
    EXPECT_EQ(PeerAddress::text(ipv4("10.0.0.7", 49152)), "10.0.0.7:49152");
    EXPECT_EQ(PeerAddress::text(ipv6("::ffff:10.0.0.7", 49152)), "::ffff:10.0.0.7.49152");
    EXPECT_EQ(PeerAddress::text(ipv6("::1", 5000)), "::1.5000");
    EXPECT_EQ(PeerAddress::text(ipv6("2001:DB8::5", 4000)), "2001:db8::5.4000");
}

TEST(PeerAddressText, ScopeNameOnlyForLinkLocalWithKnownInterface)
{
    ASSERT_NE(loopbackIndex(), 0u);
    // A scope is written only if the address is link-local and its index has a name: index 0 and
    // an unknown index drop it, and so does the 2001:db8 address even with a valid index.
    EXPECT_EQ(PeerAddress::text(ipv6("fe80::1c2a:3bff:fe4d:5e6f", 49152, loopbackIndex())),
              "fe80::1c2a:3bff:fe4d:5e6f%lo.49152");
    EXPECT_EQ(PeerAddress::text(ipv6("fe80::1", 4000, 0)), "fe80::1.4000");
    EXPECT_EQ(PeerAddress::text(ipv6("fe80::1", 4000, noSuchInterface)), "fe80::1.4000");
    EXPECT_EQ(PeerAddress::text(ipv6("2001:db8::5", 4000, loopbackIndex())), "2001:db8::5.4000");
}

TEST(PeerAddressText, OtherFamilyIsEmpty)
{
    sockaddr_storage storage{};
    storage.ss_family = AF_UNIX;
    EXPECT_EQ(PeerAddress::text(storage), "");
    storage.ss_family = AF_UNSPEC;
    EXPECT_EQ(PeerAddress::text(storage), "");
}

TEST(PeerAddressHostText, NamesTheHostWithoutItsPortAndMappedIPv4Dotted)
{
    ASSERT_NE(loopbackIndex(), 0u);
    EXPECT_EQ(PeerAddress::hostText(ipv4("10.0.0.7", 49152)), "10.0.0.7");
    // Unlike text(), which keeps the ::ffff: prefix, the host text of a mapped address is plain
    // IPv4.
    EXPECT_EQ(PeerAddress::hostText(ipv6("::ffff:10.0.0.7", 49152)), "10.0.0.7");
    EXPECT_EQ(PeerAddress::hostText(ipv6("::1", 5000)), "::1");
    EXPECT_EQ(PeerAddress::hostText(ipv6("2001:DB8::5", 4000)), "2001:db8::5");
    EXPECT_EQ(PeerAddress::hostText(ipv6("fe80::1", 4000, loopbackIndex())), "fe80::1%lo");
    sockaddr_storage other{};
    other.ss_family = AF_UNIX;
    EXPECT_EQ(PeerAddress::hostText(other), "");
}

TEST(PeerAddressStorage, ParsesBothForms)
{
    const auto v4 = PeerAddress::storage("10.0.0.7:49152");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->ss_family, AF_INET);
    EXPECT_EQ(PeerAddress::length(*v4), sizeof(sockaddr_in));
    EXPECT_TRUE(sameBytes(*v4, ipv4("10.0.0.7", 49152)));

    const auto mapped = PeerAddress::storage("::ffff:10.0.0.7.49152");
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->ss_family, AF_INET6);
    EXPECT_EQ(PeerAddress::length(*mapped), sizeof(sockaddr_in6));
    EXPECT_TRUE(sameBytes(*mapped, ipv6("::ffff:10.0.0.7", 49152)));
}

TEST(PeerAddressStorage, ScopeNameBecomesIndex)
{
    const auto scoped = PeerAddress::storage("fe80::1%lo.4000");
    ASSERT_TRUE(scoped);
    EXPECT_EQ(asIn6(*scoped).sin6_scope_id, loopbackIndex());
    EXPECT_EQ(ntohs(asIn6(*scoped).sin6_port), 4000);

    // An unknown interface name does not reject the text; the address comes back with scope 0.
    const auto unknown = PeerAddress::storage("fe80::1%nosuchif0.4000");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(asIn6(*unknown).sin6_scope_id, 0u);

    // A scope name on an IPv4 host is ignored.
    const auto v4 = PeerAddress::storage("10.0.0.7%lo:80");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->ss_family, AF_INET);
}

TEST(PeerAddressStorage, RejectsTextsThatAreNotPeerAddresses)
{
    // The port is required, decimal and at most 65535, with no sign, space or trailing letter.
    // Host names are not resolved, and brackets are not taken.
    for (const char* text :
         {"[::1]:5000", "10.0.0.7", "10.0.0.7:", "10.0.0.7:65536", "2001:db8::5", "localhost:5000", "example.com:80",
          "", ":", "10.0.0.7:-1", "10.0.0.7: 80", "10.0.0.7:8x", "::1.", "999.0.0.1:80"}) {
        EXPECT_FALSE(PeerAddress::storage(text)) << text;
    }
}

TEST(PeerAddressStorage, RoundTripsEveryUnscopedText)
{
    // Ports 0 and 65535 are the ends of the range. Scoped addresses are left out, as their text
    // depends on the machine's interfaces.
    const std::array<sockaddr_storage, 6> addresses = {
        ipv4("10.0.0.7", 49152), ipv4("255.255.255.255", 0), ipv6("::ffff:10.0.0.7", 49152),
        ipv6("::1", 65535),      ipv6("2001:db8::5", 4000),  ipv6("fe80::1", 1),
    };
    for (const auto& address : addresses) {
        const std::string text = PeerAddress::text(address);
        const auto back = PeerAddress::storage(text);
        ASSERT_TRUE(back) << text;
        EXPECT_TRUE(sameBytes(*back, address)) << text;
    }
}

TEST(PeerAddressHost, RemovesThePortOfEveryForm)
{
    struct Case {
        std::string_view text;
        std::string_view host;
    };
    // This overload works on the text alone and cuts at the last separator: fe80::1%eth0.100.49152
    // loses only .49152, so a dot in the interface name survives. A text without a port comes back
    // whole.
    const Case cases[] = {
        {"10.0.0.7:49152", "10.0.0.7"},
        {"::ffff:10.0.0.7.49152", "::ffff:10.0.0.7"},
        {"2001:db8::5.4000", "2001:db8::5"},
        {"::1.5000", "::1"},
        {"fe80::1%eth0.49152", "fe80::1%eth0"},
        {"fe80::1%eth0.100.49152", "fe80::1%eth0.100"},
        {"no-port", "no-port"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PeerAddress::hostText(c.text), c.host) << c.text;
    }
}

TEST(PeerAddressDualStack, MapsIPv4AndKeepsIPv6)
{
    const sockaddr_storage mapped = PeerAddress::dualStackDestination(ipv4("10.0.0.7", 49152));
    EXPECT_EQ(mapped.ss_family, AF_INET6);
    EXPECT_EQ(PeerAddress::length(mapped), 28u);
    EXPECT_TRUE(sameBytes(mapped, ipv6("::ffff:10.0.0.7", 49152)));

    // Already IPv6, so it must come back byte for byte, scope 3 included.
    const sockaddr_storage v6 = ipv6("2001:db8::5", 4000, 3);
    const sockaddr_storage same = PeerAddress::dualStackDestination(v6);
    EXPECT_TRUE(sameBytes(same, v6));
}

TEST(StringFromCBuffer, StopsAtFirstZeroAndRepairsUtf8)
{
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // Strings with inner zero bytes need an explicit length, or the literal would end at the first
    // one. The split literals keep a following b from being read as part of the hex escape. EF BF
    // BD is U+FFFD, the replacement character, in UTF-8.
    const Case cases[] = {
        {std::string("\0abc", 4), ""},
        {"abc", "abc"},  // no zero byte: all of it
        {std::string("en0\0garbage", 11), "en0"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"a\xE2\x82", "a\xEF\xBF\xBD"},                            // cut sequence: one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte replaced
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stringFromCBuffer(std::span<const char>(c.bytes.data(), c.bytes.size())), c.expected);
    }
}

}  // namespace
}  // namespace rudodivo
