/*
 * Checks how controlHostKey reduces a host to the text it is counted by, one table row per form,
 * names included.
 */
#include "control/control_host_key.h"

#include <gtest/gtest.h>

namespace rudodivo {
namespace {

TEST(ControlHostKey, AnIPv6HostCountsByItsSlash64AndAnIPv4HostByItsAddress)
{
    // The rows 2001:db8:0:1::1 and 2001:DB8:0:1:aaaa::9 agree in their first four groups, so both
    // expect one lower-case key.
    const struct {
        const char* host;
        const char* key;
    } cases[] = {
        {"2001:db8::1", "2001:db8::/64"},
        {"2001:db8::ffff", "2001:db8::/64"},
        {"2001:db8::ffff:ffff:ffff:ffff", "2001:db8::/64"},
        {"2001:db8:0:1::1", "2001:db8:0:1::/64"},
        {"2001:DB8:0:1:aaaa::9", "2001:db8:0:1::/64"},
        {"::1", "::/64"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"192.0.2.7", "192.0.2.7"},
        {"192.0.2.8", "192.0.2.8"},
        {"relay.local", "relay.local"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(controlHostKey(c.host), c.key) << c.host;
    }
}

}  // namespace
}  // namespace rudodivo
