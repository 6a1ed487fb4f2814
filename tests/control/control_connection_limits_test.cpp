#include "control/control_connection_limits.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace rudodivo {
namespace {

// The socket address of a numeric host, port 40000.
sockaddr_storage peer(const std::string& host)
{
    sockaddr_storage address{};
    sockaddr_in in4{};
    sockaddr_in6 in6{};
    if (::inet_pton(AF_INET, host.c_str(), &in4.sin_addr) == 1) {
        in4.sin_family = AF_INET;
        in4.sin_port = htons(40000);
        std::memcpy(&address, &in4, sizeof in4);
    } else {
        EXPECT_EQ(::inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr), 1) << host;
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(40000);
        std::memcpy(&address, &in6, sizeof in6);
    }
    return address;
}

TEST(ConnectionHostKey, IPv4CountsByAddressAndIPv6ByItsSlash64)
{
    struct Case {
        const char* first;
        const char* second;
        bool sameHost;
    };
    const std::vector<Case> cases = {
        {"192.0.2.1", "192.0.2.1", true},
        {"192.0.2.1", "192.0.2.2", false},
        {"192.0.2.1", "::ffff:192.0.2.1", true},  // a dual-stack socket's form of the same host
        {"::ffff:192.0.2.1", "::ffff:192.0.2.9", false},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:fffe", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"2001:db8:1:2::1", "192.0.2.1", false},
        {"::1", "::2", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(connectionHostKey(peer(c.first)) == connectionHostKey(peer(c.second)), c.sameHost)
            << c.first << " / " << c.second;
    }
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
    const auto studio = connectionHostKey(peer("2001:db8:1:2::1"));
    const auto sameNetwork = connectionHostKey(peer("2001:db8:1:2::77"));
    const auto truck = connectionHostKey(peer("192.0.2.7"));
    const auto booth = connectionHostKey(peer("192.0.2.8"));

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
