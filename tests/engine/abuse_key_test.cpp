/*
 * Checks that abuseKey drops the port from a peer's text address and brings dotted IPv4-mapped
 * addresses to plain IPv4. The table pins exact keys; the other tests compare keys with each
 * other.
 */
#include "engine/abuse_key.h"

#include <gtest/gtest.h>

#include <string_view>

namespace rudodivo {
namespace {

struct KeyCase {
    std::string_view address;
    std::string_view key;
};

// Every text form the wires give a peer, and what its host is.
const KeyCase keyCases[] = {
    {"10.0.0.7:49152", "10.0.0.7"},
    {"::ffff:10.0.0.7.49152", "10.0.0.7"},
    {"::ffff:10.0.0.8.40000", "10.0.0.8"},
    {"2001:db8::5.4000", "2001:db8::5"},
    {"2001:db8::6.4000", "2001:db8::6"},
    {"::1.5000", "::1"},
    {"fe80::1%eth0.49152", "fe80::1%eth0"},
    {"::ffff:7f00:1.4000", "::ffff:7f00:1"},
    {"unix-peer", "unix-peer"},
};

TEST(AbuseKey, IsTheHostWithoutThePortForEveryTextForm)
{
    for (const KeyCase& c : keyCases)
        EXPECT_EQ(abuseKey(c.address), c.key) << c.address;
}

TEST(AbuseKey, TwoIPv4PeersInTheMappedFormAreTwoHosts)
{
    // Cutting at the last colon would leave "::ffff" for both peers and merge two hosts into one.
    EXPECT_NE(abuseKey("::ffff:10.0.0.7.49152"), abuseKey("::ffff:10.0.0.8.49152"));
    EXPECT_NE(abuseKey("2001:db8::5.4000"), abuseKey("2001:db8::6.4000"));
}

TEST(AbuseKey, PortsOfOneHostShareTheKey)
{
    EXPECT_EQ(abuseKey("::ffff:10.0.0.7.1"), abuseKey("::ffff:10.0.0.7.65535"));
    // One host must keep its key whichever wire form it arrives in.
    EXPECT_EQ(abuseKey("10.0.0.7:1"), abuseKey("::ffff:10.0.0.7.2"));
    EXPECT_EQ(abuseKey("2001:db8::5.1"), abuseKey("2001:db8::5.2"));
}

}  // namespace
}  // namespace rudodivo
