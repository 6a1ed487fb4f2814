// Where the abuse tool's consoles and attacks come from on the loopback:
// the consoles' own /24 split into known hosts, new consoles and attackers
// that never share an address, and ten thousand networks of a host each.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "abuse/flood_sockets.h"
#include "abuse/source_addresses.h"

namespace rudodivo::testing {
namespace {

using Addresses = SourceAddresses;

TEST(AbuseSourceAddresses, TheConsolesNetworkHoldsKnownHostsNewConsolesAndAttackersApart)
{
    EXPECT_EQ(Addresses::legitimateHost(), "127.0.0.1");
    EXPECT_EQ(Addresses::inConsolesNetwork(Addresses::otherKnownHosts, 0), "127.0.0.2");
    EXPECT_EQ(Addresses::inConsolesNetwork(Addresses::newConsoleHosts, 0), "127.0.0.10");
    EXPECT_EQ(Addresses::inConsolesNetwork(Addresses::newConsoleHosts, 189), "127.0.0.199");
    // The new consoles' hosts come round again after the last.
    EXPECT_EQ(Addresses::inConsolesNetwork(Addresses::newConsoleHosts, 190), "127.0.0.10");
    EXPECT_EQ(Addresses::inConsolesNetwork(Addresses::attackersInConsolesNetwork, 0), "127.0.0.200");
    EXPECT_EQ(Addresses::inConsolesNetwork(Addresses::attackersInConsolesNetwork, 49), "127.0.0.249");

    std::set<std::string> seen{Addresses::legitimateHost()};
    size_t hosts = 1;
    for (const auto range :
         {Addresses::otherKnownHosts, Addresses::newConsoleHosts, Addresses::attackersInConsolesNetwork}) {
        for (int i = 0; i < range.count; ++i) {
            seen.insert(Addresses::inConsolesNetwork(range, i));
            ++hosts;
        }
    }
    EXPECT_EQ(seen.size(), hosts) << "two parts of the consoles' network share an address";
    EXPECT_EQ(networkCount({seen.begin(), seen.end()}), 1U);
}

TEST(AbuseSourceAddresses, TenThousandNetworksAreAHostEachInNetworksOfTheirOwn)
{
    EXPECT_EQ(Addresses::inNetwork(0), "127.100.0.1");
    EXPECT_EQ(Addresses::inNetwork(255), "127.100.255.1");
    EXPECT_EQ(Addresses::inNetwork(256), "127.101.0.1");
    EXPECT_EQ(Addresses::inNetwork(9999), "127.139.15.1");
    std::vector<std::string> hosts;
    for (int n = 0; n < 10'000; ++n)
        hosts.push_back(Addresses::inNetwork(n));
    EXPECT_EQ(networkCount(hosts), 10'000U);
    EXPECT_THROW(Addresses::inNetwork(Addresses::manyNetworks), std::out_of_range);
}

TEST(AbuseSourceAddresses, NewConsolesBootstrapFromABlockOfTheirOwn)
{
    EXPECT_EQ(Addresses::inBlock(Addresses::freshControlBlock, 0), "127.251.0.1");
    EXPECT_EQ(Addresses::inBlock(Addresses::freshControlBlock, 254), "127.251.1.1");
}

// Each try of the new consoles' sign-ins from networks of their own comes
// from a /24 no earlier try used, for hours of tries: once one console had
// signed in from a network, every later try from it would be one of a
// known network's.
TEST(AbuseSourceAddresses, EachNewConsoleFromANetworkOfItsOwnSignsInFromAFreshNetwork)
{
    EXPECT_EQ(Addresses::inFreshNetwork(0), "127.140.0.1");
    EXPECT_EQ(Addresses::inFreshNetwork(1), "127.140.1.1");
    EXPECT_EQ(Addresses::inFreshNetwork(256), "127.141.0.1");
    EXPECT_EQ(Addresses::inFreshNetwork(28'159), "127.249.255.1");
    EXPECT_THROW(Addresses::inFreshNetwork(28'160), std::out_of_range);

    // Four hours at a try a second, and the many networks' attack beside.
    std::vector<std::string> hosts;
    for (int n = 0; n < 14'400; ++n)
        hosts.push_back(Addresses::inFreshNetwork(n));
    EXPECT_EQ(networkCount(hosts), 14'400U);
    for (int n = 0; n < Addresses::manyNetworks; ++n)
        hosts.push_back(Addresses::inNetwork(n));
    hosts.push_back(Addresses::legitimateHost());
    hosts.push_back(Addresses::inBlock(Addresses::freshControlBlock, 0));
    EXPECT_EQ(networkCount(hosts), 14'400U + 10'240U + 2U);
}

}  // namespace
}  // namespace rudodivo::testing
