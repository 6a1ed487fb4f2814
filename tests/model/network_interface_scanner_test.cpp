#include "model/network_interface_scanner.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <net/if_arp.h>

#include <map>

namespace rudodivo {
namespace {

// What an entry has unless a test passes other flags; passing 0 makes the interface count as down.
constexpr unsigned upFlags = IFF_UP | IFF_RUNNING;

// The `true` marks an IPv4 address. An interface with IPv6 alone is written out by hand with false
// and no address.
InterfaceAddressEntry ipv4(std::string name, std::string address, unsigned flags = upFlags)
{
    return InterfaceAddressEntry{std::move(name), flags, true, std::move(address)};
}

// A route table with the default route on `defaultInterface` (none: no default route).
std::string routeTable(const std::string& defaultInterface)
{
    std::string table = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                        "veth1\t0000000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    if (!defaultInterface.empty()) {
        // A default route has destination and mask zero. The wlan9 row stands first with the worse
        // metric, so a scanner that took the first default route it met would pick the wrong
        // interface.
        table += "wlan9\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
        table += defaultInterface + "\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    }
    return table;
}

// The lambdas copy what they need, so the result outlives the arguments. Each source answers with
// an optional, where no value means the reading failed.
NetworkInterfaceScanner::Sources sources(std::vector<InterfaceAddressEntry> entries, std::string defaultInterface = "",
                                         std::map<std::string, InterfaceKind> kinds = {})
{
    return NetworkInterfaceScanner::Sources{[entries] { return std::optional(entries); },
                                            [kinds](const std::string& name) -> std::optional<InterfaceKind> {
                                                // A name missing from the map gives no kind, which
                                                // makes the scanner judge by the name alone.
                                                const auto found = kinds.find(name);
                                                return found == kinds.end() ? std::nullopt
                                                                            : std::optional(found->second);
                                            },
                                            [defaultInterface] { return std::optional(routeTable(defaultInterface)); }};
}

// Keeps the order of the records, so comparing the pairs checks the sorting as well.
std::vector<std::pair<std::string, std::string>> namesAndAddresses(const std::vector<NetworkInterfaceInfo>& records)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& record : records) {
        pairs.emplace_back(record.name, record.address);
    }
    return pairs;
}

TEST(NetworkInterfaceScannerTest, OneRecordPerInterfaceWithItsLowestNonLinkLocalAddress)
{
    const auto records = NetworkInterfaceScanner::scanIPv4Interfaces(sources({
        ipv4("veth1", "10.0.0.20"),
        ipv4("veth1", "10.0.0.3"),
        ipv4("veth2", "169.254.7.1"),
        ipv4("veth3", "169.254.7.1"),
        ipv4("veth3", "192.168.1.5"),
    }));
    EXPECT_EQ(namesAndAddresses(records),
              (std::vector<std::pair<std::string, std::string>>{
                  {"veth1", "10.0.0.3"}, {"veth2", "169.254.7.1"}, {"veth3", "192.168.1.5"}}));
}

TEST(NetworkInterfaceScannerTest, LoopbackDownAndIPv6OnlyInterfacesAreLeftOut)
{
    // Each of the first three entries fails for one reason: the loopback flag, no up flag, no IPv4
    // address.
    const auto records = NetworkInterfaceScanner::scanIPv4Interfaces(sources({
        ipv4("lo", "127.0.0.1", upFlags | IFF_LOOPBACK),
        ipv4("eth1", "10.1.1.1", 0),
        InterfaceAddressEntry{"eth2", upFlags, false, std::nullopt},
        ipv4("eth3", "10.3.3.3"),
    }));
    EXPECT_EQ(namesAndAddresses(records), (std::vector<std::pair<std::string, std::string>>{{"eth3", "10.3.3.3"}}));
}

TEST(NetworkInterfaceScannerTest, NamesSortInPlainCharacterOrder)
{
    const auto records = NetworkInterfaceScanner::scanIPv4Interfaces(
        sources({ipv4("utun0", "10.0.0.6"), ipv4("en2", "10.0.0.5"), ipv4("en10", "10.0.0.4"), ipv4("en1", "10.0.0.3"),
                 ipv4("en0", "10.0.0.2"), ipv4("bridge100", "10.0.0.1")}));
    std::vector<std::string> names;
    for (const auto& record : records) {
        names.push_back(record.name);
    }
    // "en10" comes before "en2" because '1' is below '2' at the third character; unlike addresses,
    // digits in names are not compared as numbers.
    EXPECT_EQ(names, (std::vector<std::string>{"bridge100", "en0", "en1", "en10", "en2", "utun0"}));
}

TEST(NetworkInterfaceScannerTest, DefaultRouteMarksExactlyItsInterface)
{
    const auto records = NetworkInterfaceScanner::scanIPv4Interfaces(
        sources({ipv4("veth1", "10.0.0.3"), ipv4("veth2", "10.9.0.3"), ipv4("wlan9", "10.8.0.3")}, "veth2"));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_FALSE(records[0].isDefaultRoute);
    EXPECT_TRUE(records[1].isDefaultRoute);  // metric 100 beats wlan9's 600
    EXPECT_FALSE(records[2].isDefaultRoute);

    // Here the table holds only veth1's subnet route, so having some route must not mark an
    // interface as the default.
    const auto none = NetworkInterfaceScanner::scanIPv4Interfaces(sources({ipv4("veth1", "10.0.0.3")}));
    EXPECT_FALSE(none[0].isDefaultRoute);
}

TEST(NetworkInterfaceScannerTest, NothingUsableOrAFailedListGivesTheLoopbackRecord)
{
    const NetworkInterfaceInfo loopback{"loopback", "127.0.0.1", "Loopback", "Loopback", std::nullopt, false};
    EXPECT_EQ(NetworkInterfaceScanner::scanIPv4Interfaces(sources({ipv4("lo", "127.0.0.1", upFlags | IFF_LOOPBACK)})),
              std::vector<NetworkInterfaceInfo>{loopback});
    // An address list that could not be read (no value) is a different case from one without
    // usable entries, yet both end in the same record.
    NetworkInterfaceScanner::Sources failing = sources({});
    failing.addresses = [] { return std::optional<std::vector<InterfaceAddressEntry>>(); };
    EXPECT_EQ(NetworkInterfaceScanner::scanIPv4Interfaces(failing), std::vector<NetworkInterfaceInfo>{loopback});
}

TEST(NetworkInterfaceScannerTest, KindsFromSysfsThenNamePrefixes)
{
    // The two flags mean wireless, then bridge. wlp2s0, br0 and eth0 share the type ARPHRD_ETHER,
    // so only the flags tell them apart.
    const std::map<std::string, InterfaceKind> kinds{
        {"wlp2s0", {ARPHRD_ETHER, true, false}},     {"br0", {ARPHRD_ETHER, false, true}},
        {"eth0", {ARPHRD_ETHER, false, false}},      {"wg0", {ARPHRD_NONE, false, false}},
        {"odd0", {ARPHRD_INFINIBAND, false, false}},
    };
    // The last four names are not in `kinds`, so they show the rules by name prefix.
    const auto records = NetworkInterfaceScanner::scanIPv4Interfaces(
        sources({ipv4("wlp2s0", "10.0.0.1"), ipv4("br0", "10.0.0.2"), ipv4("eth0", "10.0.0.3"), ipv4("wg0", "10.0.0.4"),
                 ipv4("odd0", "10.0.0.5"), ipv4("utun2", "10.0.0.6"), ipv4("bridge100", "10.0.0.7"),
                 ipv4("en7", "10.0.0.8"), ipv4("awdl0", "10.0.0.9")},
                "", kinds));
    std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> described;
    for (const auto& record : records) {
        // The service name is filled in only for the loopback fallback record, so it stays empty
        // here.
        EXPECT_EQ(record.serviceName, std::nullopt);
        described[record.name] = {record.hardwareName, record.interfaceTypeName};
    }
    using Names = std::pair<std::optional<std::string>, std::optional<std::string>>;
    EXPECT_EQ(described["wlp2s0"], Names("Wi-Fi", "Wi-Fi"));
    EXPECT_EQ(described["br0"], Names("Bridge", "Bridge"));
    EXPECT_EQ(described["eth0"], Names("Ethernet", "Ethernet"));
    EXPECT_EQ(described["wg0"], Names("Tunnel", "Tunnel"));
    // A kind is known but has no readable name, so the interface's own name serves as the hardware
    // name and the type stays empty.
    EXPECT_EQ(described["odd0"], Names("odd0", std::nullopt));
    EXPECT_EQ(described["utun2"], Names("Tunnel", "Tunnel"));
    EXPECT_EQ(described["bridge100"], Names("Bridge", "Bridge"));
    // The "en" prefix gives a general name without a type; awdl0 matches no prefix and falls back
    // to its own name.
    EXPECT_EQ(described["en7"], Names("Network Interface", std::nullopt));
    EXPECT_EQ(described["awdl0"], Names("awdl0", std::nullopt));
}

TEST(NetworkInterfaceScannerTest, NumericOrderComparesDottedNumbers)
{
    EXPECT_TRUE(NetworkInterfaceScanner::numericOrder("10.0.0.3", "10.0.0.20"));
    EXPECT_FALSE(NetworkInterfaceScanner::numericOrder("10.0.0.20", "10.0.0.3"));
    // Equal addresses must give false in both directions, as sorting needs a strict order.
    EXPECT_FALSE(NetworkInterfaceScanner::numericOrder("10.0.0.3", "10.0.0.3"));
    // When all shared parts are equal, the shorter text comes first.
    EXPECT_TRUE(NetworkInterfaceScanner::numericOrder("10.0", "10.0.0.1"));
    EXPECT_TRUE(NetworkInterfaceScanner::numericOrder("1..x.2", "1.3"));
}

// Equality has to include the route mark; otherwise comparing two scans would miss a default route
// that moved between interfaces.
TEST(NetworkInterfaceScannerTest, RecordsDifferingOnlyInTheDefaultRouteAreNotEqual)
{
    NetworkInterfaceInfo a{"eth0", "10.0.0.1", std::nullopt, "Ethernet", "Ethernet", false};
    NetworkInterfaceInfo b = a;
    EXPECT_EQ(a, b);
    b.isDefaultRoute = true;
    EXPECT_NE(a, b);
}

TEST(NetworkInterfaceScannerTest, TheRunningSystemGivesAtLeastOneRecord)
{
    const auto records = NetworkInterfaceScanner::scanIPv4Interfaces();
    ASSERT_FALSE(records.empty());
    for (const auto& record : records) {
        // Holds even on a machine with loopback alone, since the fallback record is named
        // "loopback".
        EXPECT_NE(record.name, "lo");
        EXPECT_TRUE(record.hardwareName.has_value());
    }
}

}  // namespace
}  // namespace rudodivo
