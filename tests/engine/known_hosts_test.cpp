// The hosts consoles signed in from and their networks, on an injected
// clock: how long a note lasts.
#include "engine/known_hosts.h"

#include <gtest/gtest.h>

namespace rudodivo {
namespace {

TEST(KnownHosts, AHostAndItsNetworkAreKnownForADayAfterTheirLastNote)
{
    KnownHosts known;
    known.note("192.0.2.7", 100);
    known.note("2001:db8:1:2::5", 200);
    EXPECT_TRUE(known.knowsHost("192.0.2.7", 100));
    EXPECT_FALSE(known.knowsHost("192.0.2.8", 100));
    EXPECT_TRUE(known.knowsNetwork("192.0.2.0/24", 100));
    EXPECT_FALSE(known.knowsNetwork("192.0.3.0/24", 100));
    EXPECT_TRUE(known.knowsNetwork("2001:db8:1:2::/64", 200));
    // 86,400 s after its note the host is a stranger again.
    EXPECT_TRUE(known.knowsHost("192.0.2.7", 86'499));
    EXPECT_FALSE(known.knowsHost("192.0.2.7", 86'500));
    EXPECT_FALSE(known.knowsNetwork("192.0.2.0/24", 86'500));
    // A host of the network noted later keeps the network known.
    known.note("192.0.2.9", 50'000);
    EXPECT_TRUE(known.knowsNetwork("192.0.2.0/24", 86'500));
}

}  // namespace
}  // namespace rudodivo
