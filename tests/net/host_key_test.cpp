/*
 * Checks how a peer's address is reduced to a host key and then to a wider network key, and that
 * text and socket addresses lead to the same keys. An IPv4 host keeps its full address and its
 * network is the /24, while an ordinary IPv6 host is already cut to its /64, so its network adds
 * nothing. Link-local addresses stay whole and carry their interface. Tables of cases go through
 * the text functions and through hostKey followed by networkOf, and the later tests compare keys
 * for equality, hash and the fallback for other address families.
 */
#include "net/host_key.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "support/numeric_socket_address.h"

namespace rudodivo {
namespace {

// Gives an empty optional when the text is not a numeric address. The port is the same for each
// address, so two keys made from these can differ only through the host.
std::optional<sockaddr_storage> peer(const std::string& host)
{
    return testing::numericSocketAddress(host, 40000);
}

TEST(HostKey, AnIPv4HostIsItsAddressAndItsNetworkThe24AnIPv6HostAndItsNetworkThe64)
{
    const struct {
        const char* host;
        const char* hostKey;
        const char* networkKey;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7", "192.0.2.0/24"},
        {"192.0.2.8", "192.0.2.8", "192.0.2.0/24"},
        {"10.0.0.250", "10.0.0.250", "10.0.0.0/24"},
        {"10.0.1.7", "10.0.1.7", "10.0.1.0/24"},
        {"127.5.11.200", "127.5.11.200", "127.5.11.0/24"},
        // A dual-stack socket's form of an IPv4 host, also written in hex.
        {"::ffff:10.1.2.3", "10.1.2.3", "10.1.2.0/24"},
        {"::ffff:192.0.2.7", "192.0.2.7", "192.0.2.0/24"},
        {"::ffff:c000:207", "192.0.2.7", "192.0.2.0/24"},
        {"2001:db8::1", "2001:db8::/64", "2001:db8::/64"},
        {"2001:db8::ffff", "2001:db8::/64", "2001:db8::/64"},
        {"2001:db8::ffff:ffff:ffff:ffff", "2001:db8::/64", "2001:db8::/64"},
        {"2001:db8:0:1::1", "2001:db8:0:1::/64", "2001:db8:0:1::/64"},
        {"2001:DB8:0:1:aaaa::9", "2001:db8:0:1::/64", "2001:db8:0:1::/64"},
        {"2001:db8:1:2:aaaa::5", "2001:db8:1:2::/64", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::6", "2001:db8:1:3::/64", "2001:db8:1:3::/64"},
        {"::1", "::/64", "::/64"},
        // A link-local host is its whole address on its link, which is its
        // network; a numeric interface is named when there is one.
        {"fe80::1%lo", "fe80::1%lo", "fe80::%lo/10"},
        {"fe80::2%lo", "fe80::2%lo", "fe80::%lo/10"},
        {"fe80::1%1", "fe80::1%lo", "fe80::%lo/10"},
        {"fe80::1:2:3:4%lo", "fe80::1:2:3:4%lo", "fe80::%lo/10"},
        {"fe80::1%4000000", "fe80::1%4000000", "fe80::%4000000/10"},
        // An address of the NAT64 prefix carries an IPv4 host.
        {"64:ff9b::c000:207", "192.0.2.7", "192.0.2.0/24"},
        {"64:ff9b::10.1.2.3", "10.1.2.3", "10.1.2.0/24"},
        {"64:ff9b:1::c000:207", "64:ff9b:1::/64", "64:ff9b:1::/64"},
        // Not a numeric address: the text itself.
        {"fe80::1%no-such-link", "fe80::1%no-such-link", "fe80::1%no-such-link"},
        {"relay.local", "relay.local", "relay.local"},
        {"unix-peer", "unix-peer", "unix-peer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hostKeyText(c.host), c.hostKey) << c.host;
        EXPECT_EQ(networkKeyText(c.host), c.networkKey) << c.host;
        // Rows whose text does not parse, such as relay.local, have no socket address and are
        // checked through the text functions only.
        if (const auto address = peer(c.host)) {
            EXPECT_EQ(hostKey(*address).text(), c.hostKey) << c.host;
            EXPECT_EQ(networkOf(hostKey(*address)).text(), c.networkKey) << c.host;
        }
    }
}

TEST(HostKey, SocketAddressesShareAHostByTheIPv4AddressOrTheIPv6Slash64)
{
    const struct {
        const char* first;
        const char* second;
        bool sameHost;
        bool sameNetwork;
    } cases[] = {
        {"192.0.2.1", "192.0.2.1", true, true},
        {"192.0.2.1", "192.0.2.2", false, true},
        {"192.0.2.1", "192.0.3.1", false, false},
        {"192.0.2.1", "::ffff:192.0.2.1", true, true},
        {"10.1.2.3", "::ffff:10.1.2.3", true, true},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.9", false, true},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:fffe", true, true},
        {"2001:db8:1:2::5", "2001:db8:1:2:ffff::1", true, true},
        {"2001:db8:1:2::5", "2001:db8:1:3::5", false, false},
        {"2001:db8:1:2::1", "192.0.2.1", false, false},
        {"::ffff:0:1", "0.0.0.1", true, true},
        {"::1", "::2", true, true},
        {"fe80::1%1", "fe80::1%1", true, true},
        {"fe80::1%1", "fe80::2%1", false, true},
        {"fe80::1%1", "fe80::1%2", false, false},
        {"fe80::1%1", "fe80::1:0:0:1%1", false, true},
        {"64:ff9b::c000:201", "192.0.2.1", true, true},
        {"64:ff9b::c000:201", "::ffff:192.0.2.1", true, true},
        {"64:ff9b::c000:201", "64:ff9b::c000:202", false, true},
        {"64:ff9b::c000:201", "64:ff9b::c000:301", false, false},
    };
    for (const auto& c : cases) {
        // Unlike the table above, each row here must be a numeric address, as value() throws on an
        // empty optional.
        const HostKey first = hostKey(peer(c.first).value());
        const HostKey second = hostKey(peer(c.second).value());
        EXPECT_EQ(first == second, c.sameHost) << c.first << " / " << c.second;
        // Equal keys must hash alike or a hash table would miss them. Unequal keys may collide, so
        // nothing is asked of their hashes.
        if (c.sameHost) {
            EXPECT_EQ(HostKeyHash{}(first), HostKeyHash{}(second)) << c.first << " / " << c.second;
        }
        EXPECT_EQ(networkOf(first) == networkOf(second), c.sameNetwork) << c.first << " / " << c.second;
    }
}

TEST(HostKey, EveryOtherFamilyHasTheOneEmptyKey)
{
    // A Unix socket address holds no IP address, so its key equals a default-constructed one. Text
    // that is not numeric gives no key at all instead.
    sockaddr_storage local{};
    local.ss_family = AF_UNIX;
    EXPECT_TRUE(hostKey(local) == HostKey{});
    EXPECT_FALSE(hostKey("relay.local").has_value());
}

TEST(HostKey, ALinkLocalPeerHasOneKeyFromItsTextAndFromItsSocketAddress)
{
    // Built by hand as fe80::1 with a scope id, so the result does not depend on the text parser
    // that the comparisons below exercise.
    sockaddr_in6 scoped{};
    scoped.sin6_family = AF_INET6;
    scoped.sin6_addr.s6_addr[0] = 0xFE;
    scoped.sin6_addr.s6_addr[1] = 0x80;
    scoped.sin6_addr.s6_addr[15] = 1;
    scoped.sin6_scope_id = 1;  // the loopback interface
    sockaddr_storage address{};
    std::memcpy(&address, &scoped, sizeof scoped);

    // The scope id is turned into an interface name, so this expects interface 1 to be called lo,
    // as on Linux.
    EXPECT_EQ(hostKey(address).text(), "fe80::1%lo");
    EXPECT_EQ(hostKey("fe80::1%lo"), hostKey(address));
    EXPECT_EQ(networkOf(hostKey(address)), networkOf(hostKey("fe80::2%lo").value()));
    EXPECT_NE(hostKey("fe80::2%lo"), hostKey(address));
    // Without an interface the same address bytes make a different key, since the link is part of
    // a link-local host's identity.
    EXPECT_NE(hostKey("fe80::1"), hostKey(address));
}

}  // namespace
}  // namespace rudodivo
