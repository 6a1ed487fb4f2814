#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/watchdog_sandbox.h"
#include "watchdog/server_lock.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::WatchdogSandbox;

const std::string requested = "server disappeared \u2014 relaunch requested";
const std::string requestFailed = "server disappeared \u2014 relaunch request failed";

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

class WatchdogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef RUDODIVO_WATCHDOG
        GTEST_SKIP() << "the watchdog executable is not built in the engine-only builds";
#else
        WatchdogSandbox::install(RUDODIVO_WATCHDOG, sandbox.installedWatchdog());
        WatchdogSandbox::install(RUDODIVO_STAND_IN_SERVER, sandbox.installedServer());
#endif
    }

    // Starts a stand-in from the install tree and waits until it holds its lock.
    pid_t startStandIn(const std::vector<std::string>& extra = {})
    {
        const std::size_t before = sandbox.recordedPids().size();
        const pid_t pid = sandbox.start(sandbox.installedServer().string(), {}, sandbox.environment(extra));
        EXPECT_TRUE(eventually([&] { return sandbox.recordedPids().size() > before; }));
        return pid;
    }

    bool serverLockHeld() const
    {
        return ServerLock::acquire(sandbox.runtimeDir().string()).status == ServerLockStatus::heldByAnother;
    }

    WatchdogSandbox sandbox;
};

TEST_F(WatchdogTest, RelaunchesAKilledServerWithinFourSecondsAtTheDefaultInterval)
{
    const pid_t server = startStandIn();
    const pid_t watchdog = sandbox.startWatchdog({});
    ASSERT_GT(watchdog, 0);
    ASSERT_TRUE(eventually([&] { return sandbox.log().find("watchdog active for ") != std::string::npos; }));

    ASSERT_EQ(::kill(server, SIGKILL), 0);
    ASSERT_NE(WatchdogSandbox::reap(server), -1);
    // Checks run every 3 s, so the stand-in is back within one interval and its start.
    EXPECT_TRUE(eventually([&] { return sandbox.recordedPids().size() == 2; }, 4s));
    EXPECT_TRUE(serverLockHeld());
    EXPECT_EQ(count(sandbox.log(), requested), 1u) << sandbox.log();
}

TEST_F(WatchdogTest, LogsNothingWhileTheServerRuns)
{
    startStandIn();
    sandbox.startWatchdog({"--interval-ms=20"});
    ASSERT_TRUE(eventually([&] { return sandbox.log().find("watchdog active for ") != std::string::npos; }));
    std::this_thread::sleep_for(500ms);  // some 25 checks

    const std::string log = sandbox.log();
    EXPECT_EQ(log, "notice [watchdog] watchdog active for " + sandbox.installedServer().string() + "\n");
    EXPECT_EQ(sandbox.recordedPids().size(), 1u);
}

TEST_F(WatchdogTest, RelaunchedServerThatDiesIsReapedAndStartedAgain)
{
    const pid_t first = startStandIn();
    const pid_t watchdog = sandbox.startWatchdog({"--interval-ms=200"});
    ::kill(first, SIGKILL);
    WatchdogSandbox::reap(first);
    ASSERT_TRUE(eventually([&] { return sandbox.recordedPids().size() == 2; }));
    ASSERT_TRUE(serverLockHeld());

    // The relaunched stand-in is the watchdog's child, in a process group of its own.
    const pid_t relaunched = sandbox.recordedPids()[1];
    EXPECT_EQ(::getpgid(relaunched), relaunched);
    ::kill(relaunched, SIGKILL);
    EXPECT_TRUE(eventually([&] { return WatchdogSandbox::processState(relaunched) == '\0'; }))
        << "state " << WatchdogSandbox::processState(relaunched);
    EXPECT_TRUE(eventually([&] { return sandbox.recordedPids().size() == 3; }));
    EXPECT_EQ(::waitpid(watchdog, nullptr, WNOHANG), 0) << "the watchdog ended";
    // One request per death: a relaunched stand-in still starting is not
    // asked for again, however slowly it takes its lock.
    EXPECT_EQ(count(sandbox.log(), requested), 2u) << sandbox.log();
    EXPECT_EQ(count(sandbox.log(), requestFailed), 0u) << sandbox.log();
}

// A server slow to start (here twelve checks long) is still the watchdog's
// running child: it is not started a second time beside itself.
TEST_F(WatchdogTest, AServerStillStartingIsNotAskedForAgain)
{
    sandbox.startWatchdog({"--interval-ms=50"}, {"STAND_IN_START_MS=600"});
    ASSERT_TRUE(eventually([&] { return sandbox.recordedPids().size() == 1; }));
    std::this_thread::sleep_for(300ms);  // six more checks with the lock held
    EXPECT_EQ(count(sandbox.log(), requested), 1u) << sandbox.log();
    EXPECT_EQ(sandbox.recordedPids().size(), 1u);
    EXPECT_TRUE(serverLockHeld());
}

TEST_F(WatchdogTest, AServerThatKeepsDyingIsRequestedOnEveryCheckAndLeavesNoZombie)
{
    sandbox.startWatchdog({"--interval-ms=50"}, {"STAND_IN_EXIT=1"});
    ASSERT_TRUE(eventually([&] { return sandbox.recordedPids().size() >= 4; }));
    EXPECT_GE(count(sandbox.log(), requested), 4u);
    const std::vector<pid_t> pids = sandbox.recordedPids();
    for (std::size_t i = 0; i + 1 < pids.size(); ++i) {
        EXPECT_TRUE(eventually([&] { return WatchdogSandbox::processState(pids[i]) == '\0'; })) << pids[i];
    }
}

// Absent for 24 seconds at the 3 s interval, the server is asked for about
// eight times (at 0, 3, ... 21 s); at a quarter-second interval, at most one
// request per check over two seconds. A check that comes while the last
// stand-in is still ending finds it running and asks for nothing: under the
// sanitizers on two loaded cores a stand-in took up to 0.8 s to start and
// end, so only every third or fourth check may find it gone.
TEST_F(WatchdogTest, AServerAbsentForEightIntervalsIsRequestedAtMostOncePerCheck)
{
    sandbox.startWatchdog({"--interval-ms=250"}, {"STAND_IN_EXIT=1"});
    ASSERT_TRUE(eventually([&] { return count(sandbox.log(), requested) >= 1; }));
    std::this_thread::sleep_for(2000ms);
    const std::size_t requests = count(sandbox.log(), requested);
    EXPECT_GE(requests, 2u) << sandbox.log();
    EXPECT_LE(requests, 10u) << sandbox.log();
}

TEST_F(WatchdogTest, AServerOfAnotherIdentifierDoesNotCount)
{
    startStandIn({"STAND_IN_IDENTIFIER=app.korvel.rudodivo.server.other"});
    sandbox.startWatchdog({"--interval-ms=50"});
    EXPECT_TRUE(eventually([&] { return sandbox.recordedPids().size() == 2; }));
    EXPECT_TRUE(serverLockHeld());
}

TEST_F(WatchdogTest, AMissingServerIsReportedAndTriedAgain)
{
    std::filesystem::remove(sandbox.installedServer());
    sandbox.startWatchdog({"--interval-ms=20"});
    EXPECT_TRUE(eventually([&] { return count(sandbox.log(), requestFailed) >= 2; })) << sandbox.log();
    EXPECT_EQ(count(sandbox.log(), requested), 0u);
}

TEST_F(WatchdogTest, ExitsWithStatus78OutsideTheInstallLayout)
{
    const struct {
        std::string place;
    } cases[] = {{"elsewhere/rudodivo-watchdog"}, {"libexec/other/rudodivo-watchdog"}, {"rudodivo/rudodivo-watchdog"}};
    for (const auto& c : cases) {
        const auto copy = sandbox.prefix() / "outside" / c.place;
        WatchdogSandbox::install(sandbox.installedWatchdog().string(), copy);
        const pid_t pid = sandbox.start(copy.string(), {}, sandbox.environment());
        const int status = WatchdogSandbox::reap(pid);
        ASSERT_TRUE(WIFEXITED(status)) << c.place;
        EXPECT_EQ(WEXITSTATUS(status), 78) << c.place;
    }
    EXPECT_EQ(count(sandbox.log(), "fault [watchdog] watchdog is not inside the install layout: "), 3u)
        << sandbox.log();
    EXPECT_EQ(sandbox.recordedPids().size(), 0u);
}

TEST_F(WatchdogTest, WritesToStandardErrorWhenThereIsNoJournal)
{
    if (std::filesystem::exists("/run/systemd/journal/socket")) {
        GTEST_SKIP() << "a journal runs here, so the lines go there";
    }
    const auto copy = sandbox.prefix() / "elsewhere" / "rudodivo-watchdog";
    WatchdogSandbox::install(sandbox.installedWatchdog().string(), copy);
    const pid_t pid = sandbox.start(copy.string(), {}, {"XDG_RUNTIME_DIR=" + sandbox.runtimeDir().string()});
    const int status = WatchdogSandbox::reap(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 78);
    EXPECT_EQ(sandbox.log(), "fault [watchdog] watchdog is not inside the install layout: " +
                                 (sandbox.prefix().parent_path() / "bin" / "rudodivo-server").string() + "\n");
}

TEST_F(WatchdogTest, ExitsWithStatus78WithoutARuntimeFolder)
{
    const pid_t pid = sandbox.start(sandbox.installedWatchdog().string(), {}, {"KORVEL_LOG_STDERR=1"});
    const int status = WatchdogSandbox::reap(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 78);
    EXPECT_NE(sandbox.log().find("watchdog has no runtime folder"), std::string::npos) << sandbox.log();
}

TEST_F(WatchdogTest, RejectsUnknownArguments)
{
    for (const char* argument : {"--interval-ms=5", "--interval-ms=abc", "--interval-ms=", "--other"}) {
        const pid_t pid = sandbox.start(sandbox.installedWatchdog().string(), {argument}, sandbox.environment());
        const int status = WatchdogSandbox::reap(pid);
        ASSERT_TRUE(WIFEXITED(status)) << argument;
        EXPECT_EQ(WEXITSTATUS(status), 2) << argument;
    }
    EXPECT_EQ(sandbox.recordedPids().size(), 0u);
}

}  // namespace
}  // namespace rudodivo
