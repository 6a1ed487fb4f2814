/*
 * Runs the interface scanner on real kernel interfaces inside network namespaces built with `ip`
 * commands. Each test first asks whether it is in its named namespace: if not, it hands the setup
 * commands to runInNetworkNamespace() and returns, so the scan and its checks run only inside.
 */
#include <gtest/gtest.h>

#include "model/network_interface_scanner.h"
#include "support/network_namespace_support.h"

namespace rudodivo {
namespace {

using testing::inNetworkNamespace;
using testing::runInNetworkNamespace;

// The scanner on the kernel's own sources, inside a network namespace of
// its own.
TEST(NetworkInterfaceNamespaceTest, VethPairWithTwoAddressesALinkLocalPeerAndTheDefaultRoute)
{
    if (!inNetworkNamespace("veth")) {
        runInNetworkNamespace("veth",
                              "ip link set lo up && ip link add veth0 type veth peer name veth1 && "
                              "ip addr add 10.0.0.20/24 dev veth0 && ip addr add 10.0.0.3/24 dev veth0 && "
                              "ip addr add 169.254.7.1/16 dev veth1 && ip link set veth0 up && ip link set veth1 up && "
                              "ip route add default via 10.0.0.1 dev veth0");
        return;
    }
    const std::vector<NetworkInterfaceInfo> records = NetworkInterfaceScanner::scanIPv4Interfaces();
    // Loopback is up too but gives no record. Of veth0's addresses .3 is lower than .20, and veth1
    // keeps its link-local address for lack of a better one.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (NetworkInterfaceInfo{"veth0", "10.0.0.3", std::nullopt, "Ethernet", "Ethernet", true}));
    EXPECT_EQ(records[1], (NetworkInterfaceInfo{"veth1", "169.254.7.1", std::nullopt, "Ethernet", "Ethernet", false}));
}

TEST(NetworkInterfaceNamespaceTest, OnlyLoopbackGivesTheLoopbackRecord)
{
    if (!inNetworkNamespace("empty")) {
        runInNetworkNamespace("empty", "ip link set lo up");
        return;
    }
    // The list is never empty: without a usable interface it holds the fallback record.
    EXPECT_EQ(NetworkInterfaceScanner::scanIPv4Interfaces(),
              std::vector<NetworkInterfaceInfo>{NetworkInterfaceScanner::fallbackRecord()});
}

}  // namespace
}  // namespace rudodivo
