// The endpoints consoles signed in from, on an injected clock: how long a
// note lasts, the room one host may take, and what a full table forgets.
#include "engine/proven_endpoints.h"

#include <gtest/gtest.h>

#include <string>

namespace rudodivo {
namespace {

// Port `port` of host 10.8.<host / 256>.<host % 256>.
std::string endpoint(int host, int port)
{
    return "10.8." + std::to_string(host / 256) + "." + std::to_string(host % 256) + ":" + std::to_string(port);
}

TEST(ProvenEndpoints, AnEndpointIsKnownForADayAfterItsLastNoteAndItsHostsOtherPortsAreNot)
{
    ProvenEndpoints proven;
    proven.note("::ffff:10.0.0.7.40000", 100);
    EXPECT_TRUE(proven.contains("::ffff:10.0.0.7.40000", 100));
    EXPECT_FALSE(proven.contains("::ffff:10.0.0.7.40001", 100));
    EXPECT_FALSE(proven.contains("::ffff:10.0.0.7", 100));
    EXPECT_TRUE(proven.contains("::ffff:10.0.0.7.40000", 86'499));
    EXPECT_FALSE(proven.contains("::ffff:10.0.0.7.40000", 86'500));
    // Noted again, it lasts a day from then.
    proven.note("::ffff:10.0.0.7.40000", 50'000);
    EXPECT_TRUE(proven.contains("::ffff:10.0.0.7.40000", 136'399));
    EXPECT_EQ(proven.notedAt("::ffff:10.0.0.7.40000"), 50'000);
    EXPECT_EQ(proven.size(), 1u);
}

TEST(ProvenEndpoints, AHostsSixtyFifthEndpointTakesThePlaceOfItsOwnNotedLongestAgo)
{
    ProvenEndpoints proven;
    proven.note(endpoint(2, 40000), 1);
    for (int port = 0; port < 64; ++port)
        proven.note(endpoint(1, 20000 + port), 10 + port);
    // The first of them is noted again: the second is now the host's oldest.
    proven.note(endpoint(1, 20000), 100);
    proven.note(endpoint(1, 30000), 101);
    EXPECT_EQ(proven.ofHost(endpoint(1, 0)), 64u);
    EXPECT_TRUE(proven.contains(endpoint(1, 20000), 101));
    EXPECT_FALSE(proven.contains(endpoint(1, 20001), 101));
    EXPECT_TRUE(proven.contains(endpoint(1, 20002), 101));
    EXPECT_TRUE(proven.contains(endpoint(1, 30000), 101));
    // Another host's endpoint, older than all of them, stays.
    EXPECT_TRUE(proven.contains(endpoint(2, 40000), 101));
    EXPECT_EQ(proven.size(), 65u);
}

TEST(ProvenEndpoints, AFullTableForgetsTheExpiredThenTheQuarterNotedLongestAgo)
{
    ProvenEndpoints proven;
    // 4,096 hosts of one endpoint each; host h noted at h, the first ten a
    // day before the rest are.
    for (int host = 0; host < 4096; ++host)
        proven.note(endpoint(host, 40000), host < 10 ? host - 86'400 : host);
    EXPECT_EQ(proven.size(), 4096u);
    // A new one finds the ten expired notes and takes one's place.
    proven.note(endpoint(5000, 40000), 5000);
    EXPECT_EQ(proven.size(), 4087u);
    EXPECT_TRUE(proven.contains(endpoint(10, 40000), 5000));
    for (int host = 5001; host < 5010; ++host)
        proven.note(endpoint(host, 40000), host);
    EXPECT_EQ(proven.size(), 4096u);
    // None has expired now: the oldest quarter, hosts 10 to 1,033, goes.
    proven.note(endpoint(6000, 40000), 6000);
    EXPECT_EQ(proven.size(), 4096u - 1024 + 1);
    EXPECT_FALSE(proven.contains(endpoint(1033, 40000), 6000));
    EXPECT_TRUE(proven.contains(endpoint(1034, 40000), 6000));
    EXPECT_TRUE(proven.contains(endpoint(6000, 40000), 6000));
    // What it forgot holds no room of its host.
    EXPECT_EQ(proven.ofHost(endpoint(10, 40000)), 0u);
    EXPECT_EQ(proven.ofHost(endpoint(1034, 40000)), 1u);
}

}  // namespace
}  // namespace rudodivo
