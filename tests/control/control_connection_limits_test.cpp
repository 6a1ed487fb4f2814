#include "control/control_connection_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/numeric_socket_address.h"

namespace rudodivo {
namespace {

// The key of a peer at a numeric host.
HostKey keyOf(const std::string& host)
{
    const auto address = testing::numericSocketAddress(host, 40000);
    EXPECT_TRUE(address) << host;
    return hostKey(address.value_or(sockaddr_storage{}));
}

TEST(ControlConnectionCaps, TheTotalIsHalfTheDescriptorLimitWithinItsBounds)
{
    struct Case {
        rlim_t limit;
        std::size_t total;
    };
    const std::vector<Case> cases = {
        {20, 16}, {1024, 512}, {16384, 8192}, {20000, 8192}, {RLIM_INFINITY, 8192},
    };
    for (const auto& c : cases) {
        const ControlConnectionCaps caps = ControlConnectionCaps::forDescriptorLimit(c.limit);
        EXPECT_EQ(caps.total, c.total) << c.limit;
        EXPECT_EQ(caps.perHost, 64u) << c.limit;
    }
}

TEST(ControlConnectionLimits, AFullHostIsRefusedAndCountedWhileOthersGetInUntilTheTotal)
{
    const auto limits = ControlConnectionLimits::create({.perHost = 2, .total = 3});
    const auto studio = keyOf("2001:db8:1:2::1");
    const auto sameNetwork = keyOf("2001:db8:1:2::77");
    const auto truck = keyOf("192.0.2.7");
    const auto booth = keyOf("192.0.2.8");

    auto first = limits->admit(studio);
    auto second = limits->admit(sameNetwork);
    EXPECT_TRUE(first && second);
    EXPECT_FALSE(limits->admit(studio));
    auto third = limits->admit(truck);
    EXPECT_TRUE(third);
    EXPECT_FALSE(limits->admit(booth));
    ControlConnectionStats stats = limits->stats();
    EXPECT_EQ(stats.open, 3u);
    EXPECT_EQ(stats.accepted, 3u);
    EXPECT_EQ(stats.hostCapDrops, 1u);
    EXPECT_EQ(stats.totalCapDrops, 1u);

    // A connection that ends gives its place back, once.
    first.reset();
    first.reset();
    EXPECT_EQ(limits->openFrom(studio), 1u);
    auto again = limits->admit(booth);
    EXPECT_TRUE(again);
    EXPECT_EQ(limits->stats().open, 3u);
}

}  // namespace
}  // namespace rudodivo
