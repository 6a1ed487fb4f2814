/*
 * Checks that networkKey() maps hosts of one IPv4 /24 or one IPv6 /64 to the same text.
 */
#include "engine/network_key.h"

#include <gtest/gtest.h>

#include <string_view>

namespace rudodivo {
namespace {

struct NetworkCase {
    std::string_view host;
    std::string_view network;
};

// 2001:db8:1:2:aaaa::5 and 2001:db8:1:2::6 differ only past the first 64 bits, so they share a
// key; a zoned address or a non-address is its own key, unchanged.
const NetworkCase networkCases[] = {
    {"10.0.0.7", "10.0.0.0/24"},
    {"10.0.0.250", "10.0.0.0/24"},
    {"10.0.1.7", "10.0.1.0/24"},
    {"127.5.11.200", "127.5.11.0/24"},
    {"2001:db8:1:2:aaaa::5", "2001:db8:1:2::/64"},
    {"2001:db8:1:2::6", "2001:db8:1:2::/64"},
    {"2001:db8:1:3::6", "2001:db8:1:3::/64"},
    {"::1", "::/64"},
    {"fe80::1%eth0", "fe80::1%eth0"},
    {"unix-peer", "unix-peer"},
};

TEST(NetworkKey, IsThe24OrThe64OfTheHost)
{
    for (const NetworkCase& c : networkCases)
        EXPECT_EQ(networkKey(c.host), c.network) << c.host;
}

}  // namespace
}  // namespace rudodivo
