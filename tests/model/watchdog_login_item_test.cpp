#include "model/watchdog_login_item.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "../support/eventually.h"
#include "../support/file_bytes.h"
#include "../support/watchdog_sandbox.h"
#include "model/crash_recovery.h"
#include "platform/manual_executor.h"
#include "watchdog/server_lock.h"

namespace rudodivo {
namespace {

using testing::WatchdogSandbox;

// The installed watchdog in a sandbox install tree, with this test holding
// the server's lock (so the watchdog finds the server running and starts
// nothing), a private autostart folder and user defaults, and crash
// recovery over the desktop's autostart entry.
class WatchdogLoginItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef RUDODIVO_WATCHDOG
        GTEST_SKIP() << "the watchdog executable is not built in the engine-only builds";
#else
        WatchdogSandbox::install(RUDODIVO_WATCHDOG, sandbox.installedWatchdog());
        auto taken = ServerLock::acquire(sandbox.runtimeDir().string());
        ASSERT_EQ(taken.status, ServerLockStatus::acquired);
        serverLock.emplace(std::move(taken.lock));
        loginItem = std::make_unique<WatchdogLoginItem>(autostart(), sandbox.installedWatchdog(), sandbox.runtimeDir());
        CrashRecoveryServices services;
        services.main = &main;
        services.loginItem = loginItem.get();
        services.defaults = &defaults;
        services.watchdogExecutable = sandbox.installedWatchdog();
        recovery = std::make_unique<CrashRecovery>(std::move(services));
#endif
    }

    void TearDown() override
    {
        // A watchdog a failed check left running must not outlive the test.
        if (loginItem) {
            if (const auto pid = WatchdogProcess(sandbox.installedWatchdog(), sandbox.runtimeDir()).runningPid()) {
                ::kill(*pid, SIGKILL);
                ::waitpid(*pid, nullptr, 0);
            }
        }
    }

    std::filesystem::path autostart() const
    {
        return sandbox.prefix().parent_path() / "config" / "autostart";
    }
    std::optional<pid_t> watchdogPid() const
    {
        return WatchdogProcess(sandbox.installedWatchdog(), sandbox.runtimeDir()).runningPid();
    }

    // Runs main-thread work until `finished` (completions come back from the
    // background wait).
    bool settle(const bool& finished)
    {
        return testing::eventually([&] {
            main.runUntilIdle();
            return finished;
        });
    }

    WatchdogSandbox sandbox;
    std::optional<ServerLock> serverLock;
    UserDefaults defaults{sandbox.prefix().parent_path() / "defaults.json"};
    ManualExecutor main;
    std::unique_ptr<WatchdogLoginItem> loginItem;
    std::unique_ptr<CrashRecovery> recovery;
};

TEST_F(WatchdogLoginItemTest, ArmingWritesTheEntryAndStartsTheWatchdogAndDisarmingStopsItAndRemovesBoth)
{
    bool armed = false;
    bool registered = false;
    recovery->armIfNeeded([&](bool result, std::exception_ptr error) {
        EXPECT_FALSE(error);
        registered = result;
        armed = true;
    });
    ASSERT_TRUE(settle(armed));
    EXPECT_TRUE(registered);
    const std::filesystem::path entry = autostart() / "app.korvel.rudodivo.server.watchdog.desktop";
    EXPECT_NE(testing::readBytes(entry).find("Exec=\"" + sandbox.installedWatchdog().string() + "\"\n"),
              std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(entry.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777U, 0600U);
    ASSERT_TRUE(testing::eventually([&] { return watchdogPid().has_value(); }));
    const pid_t pid = *watchdogPid();
    EXPECT_EQ(::getsid(pid), pid) << "a session of its own, so it outlives the server";
    EXPECT_EQ(defaults.string(CrashRecovery::fingerprintKey), recovery->helperFingerprint());

    // Arming again, as after a crash: nothing to do, the same watchdog runs.
    armed = false;
    recovery->armIfNeeded([&](bool result, std::exception_ptr) {
        registered = result;
        armed = true;
    });
    ASSERT_TRUE(settle(armed));
    EXPECT_FALSE(registered);
    EXPECT_EQ(watchdogPid(), pid);

    bool disarmed = false;
    recovery->disarmForIntentionalTermination([&](std::exception_ptr error) {
        EXPECT_FALSE(error);
        disarmed = true;
    });
    ASSERT_TRUE(settle(disarmed));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(defaults.string(CrashRecovery::fingerprintKey).has_value());
    EXPECT_FALSE(watchdogPid().has_value());
    EXPECT_EQ(WatchdogSandbox::processState(pid), '\0') << "ended and collected, no zombie";
}

TEST_F(WatchdogLoginItemTest, ASecondWatchdogLeavesTheWatchingToTheFirst)
{
    ASSERT_NO_THROW(loginItem->registerItem());
    ASSERT_TRUE(testing::eventually([&] { return watchdogPid().has_value(); }));
    const pid_t first = *watchdogPid();
    const pid_t second = sandbox.startWatchdog({});
    const int status = WatchdogSandbox::reap(second);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(watchdogPid(), first);
}

TEST_F(WatchdogLoginItemTest, AWatchdogStoppedTheMomentItWasStartedDoesNotLiveOn)
{
    // The quit comes before the new watchdog has taken its lock.
    ASSERT_NO_THROW(loginItem->registerItem());
    std::promise<std::exception_ptr> stopped;
    loginItem->unregister([&](std::exception_ptr error) { stopped.set_value(error); });
    auto outcome = stopped.get_future();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(outcome.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(watchdogPid().has_value()) << "a watchdog took the lock after the stop";
    EXPECT_FALSE(loginItem->entry().exists());
}

TEST_F(WatchdogLoginItemTest, AMissingWatchdogIsAnErrorAndNoEntryIsWritten)
{
    std::filesystem::remove(sandbox.installedWatchdog());
    bool armed = false;
    std::string error;
    recovery->armIfNeeded([&](bool, std::exception_ptr failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            error = e.what();
        }
        armed = true;
    });
    ASSERT_TRUE(settle(armed));
    EXPECT_NE(error.find("The crash watchdog is not installed at " + sandbox.installedWatchdog().string()),
              std::string::npos)
        << error;
    EXPECT_FALSE(loginItem->entry().exists());
}

}  // namespace
}  // namespace rudodivo
