#pragma once

// Tests that need a network namespace of their own: the test executable
// runs again under `unshare -n` after a set-up command (with sysfs mounted
// again, in a mount namespace of its own, so it shows this namespace's
// interfaces), with RUDODIVO_SCANNER_NAMESPACE naming the case it checks
// there.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "support/run_command.h"

namespace rudodivo::testing {

inline constexpr const char* networkNamespaceVariable = "RUDODIVO_SCANNER_NAMESPACE";

inline std::string thisTestExecutable()
{
    char path[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

inline int quietCommandStatus(const std::string& command)
{
    return runCommand(command + " >/dev/null 2>&1").status;
}

// Runs the current test again as the named case in a fresh network
// namespace after `setUp`; skips where namespaces cannot be made.
inline void runInNetworkNamespace(const std::string& name, const std::string& setUp)
{
    if (quietCommandStatus("unshare -n -m true") != 0) {
        GTEST_SKIP() << "no network namespaces here";
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    const CommandOutput output =
        runCommand("unshare -n -m sh -c 'mount -t sysfs sysfs /sys && " + setUp + " && " + networkNamespaceVariable +
                   "=" + name + " " + thisTestExecutable() + " --gtest_filter=" + filter + "' 2>&1");
    EXPECT_EQ(output.status, 0) << output.out;
    const bool passedOrSkipped = output.out.find("[  PASSED  ] 1 test") != std::string::npos ||
                                 output.out.find("[  SKIPPED ] 1 test") != std::string::npos;
    EXPECT_TRUE(passedOrSkipped) << output.out;
}

// Whether this process is the named case inside its namespace.
inline bool inNetworkNamespace(const std::string& name)
{
    const char* value = std::getenv(networkNamespaceVariable);
    return value != nullptr && name == value;
}

}  // namespace rudodivo::testing
