#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "../support/child_process.h"
#include "../support/eventually.h"
#include "../support/file_bytes.h"
#include "../support/run_command.h"
#include "../support/scratch_directory.h"
#include "../support/test_user_account.h"
#include "../support/udp_test_peer.h"
#include "audio/port_audio_devices.h"
#include "config/admin_config_store.h"
#include "headless_server_process.h"
#include "server_model_test_support.h"
#include "support/free_engine_port.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

// rudodivo-server --headless in a scratch home: it starts the engine from
// the configuration there, answers the control plane, and on SIGTERM stops
// the engine, writes the journal and exits 0.
TEST(HeadlessServerTest, StartsFromTheDataFolderAndStopsCleanlyOnSigterm)
{
    testing::ScratchDirectory scratch;
    const std::uint16_t port = testing::freeEnginePort();
    const std::filesystem::path data = scratch.path() / "Korvel Rudodivo Server";
    AdminConfigStore(data).save(testing::startableConfig(port));

    const std::filesystem::path log = scratch.path() / "server.out";
    testing::ChildProcess server;
    ASSERT_TRUE(server.spawn({RUDODIVO_SERVER, "--headless"},
                             {"XDG_DATA_HOME=" + scratch.path().string(), "XDG_RUNTIME_DIR=" + scratch.path().string(),
                              "KORVEL_TICK_RT=off"},
                             log.string()));
    const std::filesystem::path journal = data / "Logs" / "server.log";
    ASSERT_TRUE(testing::eventually([&] {
        return testing::readBytes(journal).find("[ENGINE STARTED]") != std::string::npos;
    })) << testing::readBytes(log);
    // Standard output gets the entry after the journal's queue may have
    // written it.
    EXPECT_TRUE(testing::eventually([&] {
        return testing::readBytes(log).find("[INFO] [Engine] [ENGINE STARTED] Engine started · 48 kHz · ") !=
               std::string::npos;
    })) << testing::readBytes(log);

    const testing::CommandOutput ping = testing::runCommand(
        "curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) + "/v1/ping");
    EXPECT_EQ(ping.out, "200");

    ::kill(server.pid(), SIGTERM);
    const std::optional<int> status = server.wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    const std::string lines = testing::readBytes(journal);
    EXPECT_NE(lines.find("[INFO] [Engine] [ENGINE STOPPED] Engine stopped\n"), std::string::npos) << lines;
}

// Runs rudodivo-server --headless with its data, config and runtime
// folders in `home` until its journal holds `marker` a `count`-th time, then
// stops it with SIGTERM; whether it got there and exited 0.
bool runHeadlessUntil(const std::filesystem::path& home, const std::string& marker, std::size_t count)
{
    const std::filesystem::path journal = home / "Korvel Rudodivo Server" / "Logs" / "server.log";
    const auto occurrences = [&] {
        const std::string lines = testing::readBytes(journal);
        std::size_t found = 0;
        for (std::size_t at = lines.find(marker); at != std::string::npos; at = lines.find(marker, at + 1)) {
            ++found;
        }
        return found;
    };
    testing::ChildProcess server;
    if (!server.spawn({RUDODIVO_SERVER, "--headless"},
                      {"XDG_DATA_HOME=" + home.string(), "XDG_CONFIG_HOME=" + home.string(),
                       "XDG_RUNTIME_DIR=" + home.string(), "KORVEL_TICK_RT=off"},
                      (home / "server.out").string())) {
        return false;
    }
    const bool reached = testing::eventually([&] { return occurrences() >= count; });
    ::kill(server.pid(), SIGTERM);
    const std::optional<int> status = server.wait(10s);
    return reached && status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// A configuration without a seed gets one at the first launch, saved, and
// keeps it at the next.
TEST(HeadlessServerTest, ASeedMadeAtTheFirstLaunchIsKeptAtTheNext)
{
    testing::ScratchDirectory scratch;
    const std::filesystem::path data = scratch.path() / "Korvel Rudodivo Server";
    AdminConfig config = testing::startableConfig(0);
    config.engineIdentitySeed.reset();
    config.startupDelaySeconds = 60;  // the longest delay: the engine does not start here
    AdminConfigStore(data).save(config);
    const auto savedSeed = [&] {
        return std::get<AdminConfigStore::Loaded>(AdminConfigStore(data).load()).config.engineIdentitySeed;
    };

    ASSERT_TRUE(runHeadlessUntil(scratch.path(), "[ENGINE] Engine start delayed 60 s (configured)", 1));
    const std::string journal = testing::readBytes(data / "Logs" / "server.log");
    EXPECT_NE(journal.find("[INFO] [Configuration] [IDENTITY] Created the server identity used for automatic client "
                           "trust"),
              std::string::npos)
        << journal;
    const std::optional<std::string> seed = savedSeed();
    ASSERT_TRUE(seed.has_value());

    ASSERT_TRUE(runHeadlessUntil(scratch.path(), "[ENGINE] Engine start delayed 60 s (configured)", 2));
    EXPECT_EQ(savedSeed(), seed);
    const std::string both = testing::readBytes(data / "Logs" / "server.log");
    EXPECT_EQ(both.find("[IDENTITY]"), both.rfind("[IDENTITY]")) << both;
}

bool exitedWith(const std::optional<int>& status, int code)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

std::string pingStatus(std::uint16_t port)
{
    return testing::runCommand("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) +
                               "/v1/ping")
        .out;
}

// `rudodivo-server --headless | head -n 1`: once the reader of standard
// output has left, the server goes on (it used to die of SIGPIPE at the next
// journal entry, and that entry never reached server.log).
TEST(HeadlessServerTest, AStandardOutputWhoseReaderLeftCostsTheMirrorOnly)
{
#ifndef RUDODIVO_CONSOLE
    GTEST_SKIP() << "built without the developer tools";
#else
    testing::ScratchDirectory scratch;
    const std::uint16_t port = testing::freeEnginePort();
    AdminConfig config = testing::startableConfig(port);
    config.users = {testing::enabledAccount("op1", "pass-1")};
    AdminConfigStore(scratch.path() / "Korvel Rudodivo Server").save(config);

    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    testing::HeadlessServerProcess server(scratch.path());
    ASSERT_TRUE(server.spawn({}, pipeEnds[1]));
    ::close(pipeEnds[1]);
    std::string firstLine;
    for (char c = 0; ::read(pipeEnds[0], &c, 1) == 1 && c != '\n';)
        firstLine += c;
    ::close(pipeEnds[0]);
    EXPECT_NE(firstLine.find("] ["), std::string::npos) << firstLine;

    ASSERT_TRUE(server.started()) << server.output();
    const testing::CommandOutput console = testing::runCommand(
        std::string(RUDODIVO_CONSOLE) + " --server 127.0.0.1:" + std::to_string(port) + " login op1 pass-1 listen 0.2");
    EXPECT_EQ(console.status, 0) << console.out;
    EXPECT_TRUE(server.journalShows("[SESSION STARTED] op1 connected")) << server.journal();
    EXPECT_EQ(pingStatus(port), "200");
    EXPECT_TRUE(server.running());
    EXPECT_TRUE(exitedWith(server.stop(), 0));
#endif
}

// A second server on a data folder another one runs on says why and ends
// with status 1, touching neither the first one's journal nor its port.
TEST(HeadlessServerTest, ASecondServerOnTheSameDataFolderSaysWhyAndExitsOne)
{
    testing::ScratchDirectory scratch;
    const std::uint16_t port = testing::freeEnginePort();
    AdminConfigStore(scratch.path() / "Korvel Rudodivo Server").save(testing::startableConfig(port));
    testing::HeadlessServerProcess first(scratch.path());
    ASSERT_TRUE(first.spawn());
    ASSERT_TRUE(first.started()) << first.output();
    // The last entry of a start.
    ASSERT_TRUE(first.journalShows("[FEEDS]")) << first.journal();
    const std::string journalBefore = first.journal();

    // Another runtime folder: only the data folder is shared.
    const std::filesystem::path otherRuntime = scratch.path() / "other-runtime";
    std::filesystem::create_directories(otherRuntime);
    testing::ChildProcess second;
    const std::filesystem::path secondOutput = scratch.path() / "second.out";
    ASSERT_TRUE(second.spawn({RUDODIVO_SERVER, "--headless"},
                             {"XDG_DATA_HOME=" + scratch.path().string(), "XDG_CONFIG_HOME=" + scratch.path().string(),
                              "XDG_RUNTIME_DIR=" + otherRuntime.string(), "KORVEL_TICK_RT=off"},
                             secondOutput.string()));
    EXPECT_TRUE(exitedWith(second.wait(std::chrono::seconds(20)), 1));
    EXPECT_NE(testing::readBytes(secondOutput)
                  .find("rudodivo-server: Another Korvel Rudodivo Server is running on "
                        "the data folder " +
                        (scratch.path() / "Korvel Rudodivo Server").string() + ". Stop it before starting this one."),
              std::string::npos)
        << testing::readBytes(secondOutput);
    EXPECT_EQ(first.journal(), journalBefore);
    EXPECT_EQ(pingStatus(port), "200");
    EXPECT_TRUE(exitedWith(first.stop(), 0));
}

// The data folder holds every password and the engine identity: made by
// the server, it is the owner's alone even under umask 000.
TEST(HeadlessServerTest, TheDataFolderItMakesIsOwnerOnlyWhateverTheUmask)
{
    testing::ScratchDirectory scratch;
    const mode_t previous = ::umask(0);
    testing::HeadlessServerProcess server(scratch.path());
    const bool spawned = server.spawn();
    ::umask(previous);
    ASSERT_TRUE(spawned);
    ASSERT_TRUE(server.journalShows("[IDENTITY]")) << server.output();
    struct stat folder {};
    ASSERT_EQ(::stat(server.data().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_TRUE(exitedWith(server.stop(), 0));
}

// With no input device chosen and none on the system, the feed capture is
// an opening that failed, journaled as one (it was journaled as live on
// the system default input).
TEST(HeadlessServerTest, WithoutAnyInputDeviceTheFeedCaptureIsJournaledUnavailable)
{
    // No JACK server by this name, so only the machine's own devices count.
    const std::string noJack = "JACK_DEFAULT_SERVER=rudodivo-no-such-server";
    ::setenv("JACK_DEFAULT_SERVER", "rudodivo-no-such-server", 1);
    const bool machineHasInput = PortAudioDevices::defaultInput().has_value();
    ::unsetenv("JACK_DEFAULT_SERVER");
    if (machineHasInput)
        GTEST_SKIP() << "this machine has a default input device";

    testing::ScratchDirectory scratch;
    AdminConfigStore(scratch.path() / "Korvel Rudodivo Server")
        .save(testing::startableConfig(testing::freeEnginePort()));
    testing::HeadlessServerProcess server(scratch.path());
    ASSERT_TRUE(server.spawn({noJack}));
    ASSERT_TRUE(server.started()) << server.output();
    EXPECT_TRUE(server.journalShows("[WARN] [Engine] [FEEDS] Program feed capture unavailable: there is no input "
                                    "device (none is chosen and the system has no default input) — voice comms "
                                    "unaffected\n"))
        << server.journal();
    EXPECT_TRUE(exitedWith(server.stop(), 0));
    EXPECT_EQ(server.journal().find("Feed capture live"), std::string::npos) << server.journal();
}

}  // namespace
}  // namespace rudodivo
