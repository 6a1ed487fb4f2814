#include "model/watchdog_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <stdexcept>

#include "../support/child_process.h"
#include "../support/eventually.h"
#include "../support/file_bytes.h"
#include "../support/scratch_directory.h"
#include "model/desktop_crash_recovery.h"
#include "platform/manual_executor.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

// A stand-in watchdog: takes the watchdog's POSIX lock in `runtime` and
// sleeps; with `ignoreTerm` it shrugs off SIGTERM, like a hung one.
bool startLockHolder(testing::ChildProcess& holder, const std::filesystem::path& runtime, bool ignoreTerm)
{
    const std::string script = std::string("import fcntl, signal, sys, time\n") +
                               (ignoreTerm ? "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n" : "") +
                               "f = open(sys.argv[1], 'w')\n"
                               "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                               "time.sleep(30)\n";
    return holder.spawn(
        {"/usr/bin/python3", "-c", script, (runtime / "app.korvel.rudodivo.server.watchdog.lock").string()}, {},
        "/dev/null");
}

TEST(WatchdogProcessTest, TheInstalledWatchdogLiesInLibexecBesideBin)
{
    EXPECT_EQ(WatchdogProcess::installedWatchdogPath("/opt/korvel/bin/rudodivo-server"),
              std::filesystem::path("/opt/korvel/libexec/rudodivo/rudodivo-watchdog"));
}

TEST(WatchdogProcessTest, TheLockHolderIsFoundAndStoppedAndNothingRunsAfterwards)
{
    testing::ScratchDirectory scratch;
    WatchdogProcess process(scratch.path() / "rudodivo-watchdog", scratch.path());
    EXPECT_FALSE(process.runningPid().has_value());
    EXPECT_NO_THROW(process.stopAndWait(100ms)) << "nothing to stop";

    testing::ChildProcess holder;
    ASSERT_TRUE(startLockHolder(holder, scratch.path(), false));
    ASSERT_TRUE(testing::eventually([&] { return process.runningPid().has_value(); }));
    EXPECT_EQ(process.runningPid(), holder.pid());

    process.stopAndWait(5s);
    EXPECT_FALSE(process.runningPid().has_value());
}

TEST(WatchdogProcessTest, AWatchdogThatDoesNotEndFailsTheStopAfterTheTimeOut)
{
    testing::ScratchDirectory scratch;
    WatchdogProcess process(scratch.path() / "rudodivo-watchdog", scratch.path());
    testing::ChildProcess holder;
    ASSERT_TRUE(startLockHolder(holder, scratch.path(), true));
    ASSERT_TRUE(testing::eventually([&] { return process.runningPid().has_value(); }));

    try {
        process.stopAndWait(300ms);
        FAIL() << "returned";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The crash watchdog (PID " + std::to_string(holder.pid()) + ") did not stop within 0.3 s");
    }
    EXPECT_EQ(process.runningPid(), holder.pid());
    ::kill(holder.pid(), SIGKILL);
    holder.wait(5s);
}

TEST(WatchdogProcessTest, AMissingExecutableOrRuntimeFolderCannotBeStarted)
{
    testing::ScratchDirectory scratch;
    WatchdogProcess missing(scratch.path() / "rudodivo-watchdog", scratch.path());
    EXPECT_THROW(missing.start(), std::runtime_error);
    WatchdogProcess noRuntime("/bin/true", "");
    EXPECT_THROW(noRuntime.start(), std::runtime_error);
}

}  // namespace
}  // namespace rudodivo

namespace rudodivo {
namespace {

TEST(DesktopCrashRecoveryTest, ItsPartsLieInTheDeploymentsFolders)
{
    testing::ScratchDirectory scratch;
    DeploymentSettings deployment;
    deployment.configHome = scratch.path() / "config";
    deployment.runtimeDirectory = scratch.path() / "run";
    ManualExecutor main;
    DesktopCrashRecovery desktop(deployment, main, "7");
    EXPECT_EQ(desktop.status(), AutostartStatus::notRegistered);
    EXPECT_EQ(desktop.loginItem().entry().path(),
              scratch.path() / "config" / "autostart" / "app.korvel.rudodivo.server.watchdog.desktop");
    // The test executable has no watchdog installed beside it.
    EXPECT_EQ(desktop.recovery().helperFingerprint(), "2:build:7");
}

}  // namespace
}  // namespace rudodivo
