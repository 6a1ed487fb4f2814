// The addresses a table holds by host, oldest first: stores again, removals
// and the host holding the most, as a pending-key-exchange table makes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/addresses_by_host.h"

namespace rudodivo {
namespace {

// The host's addresses, oldest first.
std::vector<std::string> inOrder(AddressesByHost& held, const std::string& host)
{
    std::vector<std::string> seen;
    held.oldestWhere(host, [&](const std::string& address) {
        seen.push_back(address);
        return false;
    });
    return seen;
}

TEST(AddressesByHost, AnAddressStoredAgainBecomesItsHostsNewestAndRemovedOnesAreSkipped)
{
    AddressesByHost held;
    held.stored("10.0.0.7:1", 1);
    held.stored("10.0.0.8:1", 2);
    held.stored("10.0.0.7:2", 3);
    held.stored("10.0.0.7:3", 4);
    held.stored("10.0.0.7:1", 5);
    EXPECT_EQ(inOrder(held, "10.0.0.7"), (std::vector<std::string>{"10.0.0.7:2", "10.0.0.7:3", "10.0.0.7:1"}));
    EXPECT_EQ(held.of("10.0.0.7:9"), 3u);
    EXPECT_EQ(held.of("10.0.0.8:9"), 1u);

    held.removed("10.0.0.7:3");
    held.removed("10.0.0.7:3");
    EXPECT_EQ(inOrder(held, "10.0.0.7"), (std::vector<std::string>{"10.0.0.7:2", "10.0.0.7:1"}));
    EXPECT_EQ(held.of("10.0.0.7:9"), 2u);
    // The first the test takes, oldest first.
    EXPECT_EQ(held.oldestWhere("10.0.0.7", [](const std::string& address) { return address != "10.0.0.7:2"; }),
              std::optional<std::string>("10.0.0.7:1"));
    EXPECT_EQ(held.oldestWhere("10.0.0.9", [](const std::string&) { return true; }), std::nullopt);

    held.removed("10.0.0.7:2");
    held.removed("10.0.0.7:1");
    EXPECT_EQ(held.of("10.0.0.7:9"), 0u);
    EXPECT_TRUE(inOrder(held, "10.0.0.7").empty());
    EXPECT_EQ(held.hosts(), 1u);
}

TEST(AddressesByHost, TheBusiestHostsAreAskedFirstWhileTheyHoldMoreThanTheFewest)
{
    AddressesByHost held;
    const auto any = [](const std::string&) { return true; };
    EXPECT_EQ(held.oldestOfTheBusiestWhere(0, any), std::nullopt);
    held.stored("2001:db8::5.1", 1);
    held.stored("10.0.0.7:1", 2);
    held.stored("10.0.0.7:2", 3);
    EXPECT_EQ(held.oldestOfTheBusiestWhere(0, any), std::optional<std::string>("10.0.0.7:1"));
    // Stored again: still two, its other address now the oldest.
    held.stored("10.0.0.7:1", 4);
    EXPECT_EQ(held.oldestOfTheBusiestWhere(0, any), std::optional<std::string>("10.0.0.7:2"));
    held.stored("2001:db8::5.2", 5);
    held.stored("2001:db8::5.3", 6);
    EXPECT_EQ(held.oldestOfTheBusiestWhere(0, any), std::optional<std::string>("2001:db8::5.1"));
    // Only hosts holding more than two are asked.
    EXPECT_EQ(held.oldestOfTheBusiestWhere(2, any), std::optional<std::string>("2001:db8::5.1"));
    EXPECT_EQ(held.oldestOfTheBusiestWhere(3, any), std::nullopt);
    // The busiest has none to give: the next is asked.
    const auto notOfTheBusiest = [](const std::string& address) { return address.starts_with("10."); };
    EXPECT_EQ(held.oldestOfTheBusiestWhere(0, notOfTheBusiest), std::optional<std::string>("10.0.0.7:2"));
    EXPECT_EQ(held.oldestOfTheBusiestWhere(2, notOfTheBusiest), std::nullopt);
    held.removed("2001:db8::5.1");
    held.removed("2001:db8::5.2");
    EXPECT_EQ(held.oldestOfTheBusiestWhere(1, any), std::optional<std::string>("10.0.0.7:2"));
}

TEST(AddressesByHost, StoresAgainBehindAnAddressKeptLongStayBounded)
{
    AddressesByHost held;
    // The oldest address is never chosen (its keys opened a login); the
    // others are stored again and again behind it.
    held.stored("10.0.0.7:1", 1);
    uint64_t stamp = 1;
    for (int round = 0; round < 1000; ++round) {
        for (int port = 2; port <= 4; ++port)
            held.stored("10.0.0.7:" + std::to_string(port), ++stamp);
    }
    EXPECT_EQ(held.of("10.0.0.7:9"), 4u);
    EXPECT_EQ(inOrder(held, "10.0.0.7"),
              (std::vector<std::string>{"10.0.0.7:1", "10.0.0.7:2", "10.0.0.7:3", "10.0.0.7:4"}));
    // Of 3,001 stores: at most twice the four addresses and sixteen more,
    // and the one just made.
    EXPECT_LE(held.storesKept("10.0.0.7"), 25u);
}

}  // namespace
}  // namespace rudodivo
