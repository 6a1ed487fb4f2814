#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "../support/run_command.h"
#include "model/network_interface_scanner.h"

namespace rudodivo {
namespace {

// The scanner on the kernel's own sources, inside a network namespace of
// its own: this executable runs again under `unshare -n` after the veth
// set-up (and sysfs mounted again, in a mount namespace of its own, so it
// shows this namespace's interfaces), with RUDODIVO_SCANNER_NAMESPACE naming
// the case it checks there.
constexpr const char* namespaceVariable = "RUDODIVO_SCANNER_NAMESPACE";

std::string thisExecutable()
{
    char path[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

int runCommandStatus(const std::string& command)
{
    return testing::runCommand(command + " >/dev/null 2>&1").status;
}

// Runs the named case in a fresh network namespace after `setUp`; skips
// where namespaces cannot be made.
void runInNamespace(const std::string& name, const std::string& setUp)
{
    if (runCommandStatus("unshare -n -m true") != 0) {
        GTEST_SKIP() << "no network namespaces here";
    }
    const std::string filter = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                               std::string(".") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const testing::CommandOutput output =
        testing::runCommand("unshare -n -m sh -c 'mount -t sysfs sysfs /sys && " + setUp + " && " + namespaceVariable +
                            "=" + name + " " + thisExecutable() + " --gtest_filter=" + filter + "' 2>&1");
    EXPECT_EQ(output.status, 0) << output.out;
    EXPECT_NE(output.out.find("[  PASSED  ] 1 test"), std::string::npos) << output.out;
}

bool inNamespace(const std::string& name)
{
    const char* value = std::getenv(namespaceVariable);
    return value != nullptr && name == value;
}

TEST(NetworkInterfaceNamespaceTest, VethPairWithTwoAddressesALinkLocalPeerAndTheDefaultRoute)
{
    if (!inNamespace("veth")) {
        runInNamespace("veth",
                       "ip link set lo up && ip link add veth0 type veth peer name veth1 && "
                       "ip addr add 10.0.0.20/24 dev veth0 && ip addr add 10.0.0.3/24 dev veth0 && "
                       "ip addr add 169.254.7.1/16 dev veth1 && ip link set veth0 up && ip link set veth1 up && "
                       "ip route add default via 10.0.0.1 dev veth0");
        return;
    }
    const std::vector<NetworkInterfaceInfo> records = NetworkInterfaceScanner::scanIPv4Interfaces();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (NetworkInterfaceInfo{"veth0", "10.0.0.3", std::nullopt, "Ethernet", "Ethernet", true}));
    EXPECT_EQ(records[1], (NetworkInterfaceInfo{"veth1", "169.254.7.1", std::nullopt, "Ethernet", "Ethernet", false}));
}

TEST(NetworkInterfaceNamespaceTest, OnlyLoopbackGivesTheLoopbackRecord)
{
    if (!inNamespace("empty")) {
        runInNamespace("empty", "ip link set lo up");
        return;
    }
    EXPECT_EQ(NetworkInterfaceScanner::scanIPv4Interfaces(),
              std::vector<NetworkInterfaceInfo>{NetworkInterfaceScanner::fallbackRecord()});
}

}  // namespace
}  // namespace rudodivo
