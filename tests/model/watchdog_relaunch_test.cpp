#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../support/eventually.h"
#include "../support/udp_test_peer.h"
#include "../support/watchdog_sandbox.h"
#include "config/admin_config_store.h"
#include "server_model_test_support.h"
#include "support/free_engine_port.h"
#include "watchdog/server_lock.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using testing::WatchdogSandbox;

std::size_t relaunchCount(const std::string& log)
{
    const std::string requested = "server disappeared \u2014 relaunch requested";
    std::size_t n = 0;
    for (auto at = log.find(requested); at != std::string::npos; at = log.find(requested, at + 1)) {
        ++n;
    }
    return n;
}

// The installed watchdog over the real headless server (a link to the built
// one at <prefix>/bin/rudodivo-server), both in a sandbox: its own runtime
// folder, data folder and a configuration on a free port.
class WatchdogRelaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if !defined(RUDODIVO_WATCHDOG) || !defined(RUDODIVO_SERVER)
        GTEST_SKIP() << "the application is not built in the engine-only builds";
#else
        WatchdogSandbox::install(RUDODIVO_WATCHDOG, sandbox.installedWatchdog());
        std::filesystem::create_symlink(RUDODIVO_SERVER, sandbox.installedServer());
        const std::uint16_t port = testing::freeEnginePort();
        AdminConfigStore(data() / "Korvel Rudodivo Server").save(testing::startableConfig(port));
#endif
    }

    std::filesystem::path data() const
    {
        return sandbox.prefix().parent_path() / "data";
    }
    std::vector<std::string> serverEnvironment() const
    {
        return {"XDG_DATA_HOME=" + data().string(), "KORVEL_TICK_RT=off"};
    }
    bool serverLockHeld() const
    {
        return ServerLock::acquire(sandbox.runtimeDir().string()).status == ServerLockStatus::heldByAnother;
    }

    WatchdogSandbox sandbox;
};

TEST_F(WatchdogRelaunchTest, AKilledHeadlessServerIsRelaunchedWithinFourSecondsAndHoldsItsLockAgain)
{
    const pid_t server =
        sandbox.start(sandbox.installedServer().string(), {"--headless"}, sandbox.environment(serverEnvironment()));
    ASSERT_GT(server, 0);
    ASSERT_TRUE(testing::eventually([&] { return serverLockHeld(); }));
    sandbox.startWatchdog({}, serverEnvironment());
    ASSERT_TRUE(testing::eventually([&] { return sandbox.log().find("watchdog active for ") != std::string::npos; }));
    std::this_thread::sleep_for(300ms);  // the first check, right after that line, finds the server
    EXPECT_EQ(relaunchCount(sandbox.log()), 0u) << "nothing is requested while the server runs";

    ASSERT_EQ(::kill(server, SIGKILL), 0);
    ASSERT_NE(WatchdogSandbox::reap(server), -1);
    const auto killed = std::chrono::steady_clock::now();
    // The lock is looked at only after the request: a look takes the lock for
    // a moment, and a check at that moment would find a server running.
    // The watchdog's own part is bounded: one look every 3 s finds the
    // server gone and asks for it. How long the relaunched server then takes
    // to start is the machine's (seconds under the sanitizers on two busy
    // cores), so its lock is only awaited.
    ASSERT_TRUE(testing::eventually([&] { return relaunchCount(sandbox.log()) == 1; }, 4s)) << sandbox.log();
    EXPECT_LE(std::chrono::steady_clock::now() - killed, 4s);
    ASSERT_TRUE(testing::eventually([&] { return serverLockHeld(); }, 20s)) << sandbox.log();
    EXPECT_EQ(relaunchCount(sandbox.log()), 1u) << sandbox.log();
}

}  // namespace
}  // namespace rudodivo
