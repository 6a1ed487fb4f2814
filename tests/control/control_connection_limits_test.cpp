#include "control/control_connection_limits.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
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

TEST(ControlConnectionCaps, TheTotalIsHalfTheDescriptorLimitWithinItsBoundsAndAQuarterOfItIsKeptForKnownHosts)
{
    struct Case {
        rlim_t limit;
        std::size_t total;
        std::size_t knownReserve;
    };
    const std::vector<Case> cases = {
        {20, 16, 4}, {1024, 512, 128}, {16384, 8192, 2048}, {20000, 8192, 2048}, {RLIM_INFINITY, 8192, 2048},
    };
    for (const auto& c : cases) {
        const ControlConnectionCaps caps = ControlConnectionCaps::forDescriptorLimit(c.limit);
        EXPECT_EQ(caps.total, c.total) << c.limit;
        EXPECT_EQ(caps.knownReserve, c.knownReserve) << c.limit;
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

// Slots of named connections, each of which gives way by closing: it notes
// its name and gives its slot back, as a connection that closes does.
class NamedSlots {
public:
    explicit NamedSlots(std::shared_ptr<ControlConnectionLimits> limits) : limits_(std::move(limits)) {}

    // Admits `name` from `host`; whether it got a slot.
    bool admit(const std::string& name, const std::string& host)
    {
        auto slot = limits_->admit(keyOf(host));
        if (!slot) {
            return false;
        }
        slot.setDisplace([this, name] {
            closed_.push_back(name);
            slots_.at(name).reset();
        });
        slots_.insert_or_assign(name, std::move(slot));
        return true;
    }
    ControlConnectionLimits::Slot& operator[](const std::string& name) { return slots_.at(name); }
    const std::vector<std::string>& closed() const { return closed_; }

private:
    const std::shared_ptr<ControlConnectionLimits> limits_;
    std::map<std::string, ControlConnectionLimits::Slot> slots_;
    std::vector<std::string> closed_;
};

// Hosts of 198.51.100.0/24 have signed in before.
bool signedInBefore(const HostKey& host)
{
    return networkOf(host) == networkOf(keyOf("198.51.100.1"));
}

TEST(ControlConnectionLimits, StrangersLeaveTheKnownHostsReserveToThem)
{
    const auto limits = ControlConnectionLimits::create({.perHost = 64, .total = 6, .knownReserve = 2}, signedInBefore);
    // Plain slots, which cannot give way.
    std::vector<ControlConnectionLimits::Slot> open;
    for (const char* host : {"192.0.2.1", "203.0.113.1", "2001:db8:1:2::1", "10.1.1.1"}) {
        open.push_back(limits->admit(keyOf(host)));
        EXPECT_TRUE(open.back()) << host;
    }
    EXPECT_FALSE(limits->admit(keyOf("10.9.9.9")));
    open.push_back(limits->admit(keyOf("198.51.100.1")));
    open.push_back(limits->admit(keyOf("198.51.100.2")));
    EXPECT_TRUE(open[4] && open[5]);
    EXPECT_FALSE(limits->admit(keyOf("198.51.100.3")));
    const ControlConnectionStats stats = limits->stats();
    EXPECT_EQ(stats.open, 6u);
    EXPECT_EQ(stats.totalCapDrops, 2u);
    EXPECT_EQ(stats.idleDisplaced, 0u);
}

TEST(ControlConnectionLimits, AFullRoomClosesTheOldestIdleStrangerOfTheNetworkHoldingTheMost)
{
    const auto limits = ControlConnectionLimits::create({.perHost = 64, .total = 6, .knownReserve = 1}, signedInBefore);
    NamedSlots slots(limits);
    // Strangers fill their five places: four of 10.1.1.0/24, one of
    // 192.0.2.0/24. The first is being answered: not idle.
    for (const auto& [name, host] : std::vector<std::pair<std::string, std::string>>{
             {"a1", "10.1.1.1"}, {"a2", "10.1.1.2"}, {"a3", "10.1.1.3"}, {"a4", "10.1.1.4"}, {"b1", "192.0.2.1"}}) {
        ASSERT_TRUE(slots.admit(name, host)) << name;
    }
    slots["a1"].setAnswering(true);

    const struct {
        const char* name;
        const char* host;
        bool admitted;
        std::vector<std::string> closed;  // all closed so far
    } steps[] = {
        // A known host takes its reserve without closing anything...
        {"k1", "198.51.100.1", true, {}},
        // ...and past it, the whole room full, the largest network's oldest
        // idle place.
        {"k2", "198.51.100.2", true, {"a2"}},
        // Another network's stranger takes the same network's next.
        {"c1", "203.0.113.1", true, {"a2", "a3"}},
        // The largest network's own newcomer is refused, and so is one of a
        // network holding one fewer.
        {"a5", "10.1.1.5", false, {"a2", "a3"}},
        {"b2", "192.0.2.2", false, {"a2", "a3"}},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(slots.admit(step.name, step.host), step.admitted) << step.name;
        EXPECT_EQ(slots.closed(), step.closed) << step.name;
    }
    // Answered, the oldest place is idle again and gives way first.
    slots["a1"].setAnswering(false);
    EXPECT_TRUE(slots.admit("d1", "2001:db8:1:2::1"));
    EXPECT_EQ(slots.closed(), (std::vector<std::string>{"a2", "a3", "a1"}));
    const ControlConnectionStats stats = limits->stats();
    EXPECT_EQ(stats.open, 6u);
    EXPECT_EQ(stats.accepted, 9u);
    EXPECT_EQ(stats.idleDisplaced, 3u);
    EXPECT_EQ(stats.totalCapDrops, 2u);
    EXPECT_EQ(limits->openFrom(keyOf("10.1.1.4")), 1u);
}

TEST(ControlConnectionLimits, AKnownHostsConnectionNeverGivesWay)
{
    const auto limits = ControlConnectionLimits::create({.perHost = 64, .total = 3, .knownReserve = 1}, signedInBefore);
    NamedSlots slots(limits);
    for (const auto& [name, host] : std::vector<std::pair<std::string, std::string>>{
             {"k1", "198.51.100.1"}, {"k2", "198.51.100.2"}, {"k3", "198.51.100.3"}}) {
        ASSERT_TRUE(slots.admit(name, host)) << name;
    }
    EXPECT_FALSE(slots.admit("s1", "192.0.2.1"));
    EXPECT_FALSE(slots.admit("k4", "198.51.100.4"));
    EXPECT_TRUE(slots.closed().empty());
}

}  // namespace
}  // namespace rudodivo
