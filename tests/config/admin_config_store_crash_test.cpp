#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/admin_config_store.h"
#include "crash_saves.h"
#include "store_test_support.h"

extern char** environ;

namespace rudodivo {
namespace {

namespace fs = std::filesystem;
using testing::crashSave;
using testing::crashSaveNamePrefix;
using testing::folderNames;
using testing::TemporaryFolder;

constexpr int killCount = 240;
// Kills land anywhere in the span of this many saves, as measured on the
// disk at hand (saves flush to stable storage, so their time varies widely
// between disks and machine loads).
constexpr int killSpanInSaves = 2;
constexpr auto shortestSpan = std::chrono::microseconds(2000);
constexpr auto longestSpan = std::chrono::microseconds(1000000);

// Every this many kills, the parent waits until a save has landed before it
// starts the random delay, so saves keep landing however slow the disk and
// the machine are at the moment (a kill span measured beforehand can be far
// too short under load).
constexpr int killsPerLandedSave = 4;
constexpr auto landedSavePatience = std::chrono::seconds(60);

// Starts the saver program: it saves configurations first, first + 1, …
// into `dir` until it is killed, writing one byte to `landed` (its standard
// output) after each save. -1 when it could not be started.
pid_t startSaver(const fs::path& dir, long first, int landed)
{
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, landed, STDOUT_FILENO);
    std::string program = RUDODIVO_CRASH_SAVER;
    std::string folder = dir.string();
    std::string firstText = std::to_string(first);
    char* const argv[] = {program.data(), folder.data(), firstText.data(), nullptr};
    pid_t child = -1;
    const int error = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? child : -1;
}

// Whether the child reported a landed save on `fd` within the patience.
bool waitForLandedSave(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    const int millis = static_cast<int>(std::chrono::milliseconds(landedSavePatience).count());
    char mark = 0;
    return ::poll(&ready, 1, millis) == 1 && ::read(fd, &mark, 1) == 1;
}

// The longest of a few saves of the test's configurations into `dir`.
std::chrono::microseconds measureSave(const fs::path& dir)
{
    const AdminConfigStore store(dir);
    std::chrono::microseconds longest{0};
    for (long n = 0; n < 4; ++n) {
        const auto start = std::chrono::steady_clock::now();
        store.save(crashSave(n));
        longest = std::max(
            longest, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    }
    return longest;
}

// A child process saving in a loop is killed at random moments. After every
// kill the store must load a configuration that was saved (the last one
// loaded or a later one), and the folder must hold only the two files. The
// child is the small saver program, started afresh for every kill.
TEST(AdminConfigStoreCrash, KilledSaverAlwaysLeavesALoadableSavedConfiguration)
{
    TemporaryFolder temp;
    const fs::path dir = temp.path() / "Korvel Rudodivo Server";
    const AdminConfigStore store(dir);
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    const auto span = std::clamp(killSpanInSaves * measureSave(temp.path() / "measure"), shortestSpan, longestSpan);
    std::uniform_int_distribution<long> delay(0, span.count());
    SCOPED_TRACE("seed " + std::to_string(seed) + ", kill span " + std::to_string(span.count()) + " us");

    long lastLoaded = -1;
    int killsWithLeftovers = 0;
    for (int kill = 0; kill < killCount; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        int landed[2];
        ASSERT_EQ(::pipe2(landed, O_CLOEXEC), 0);
        const pid_t child = startSaver(dir, lastLoaded + 1, landed[1]);
        ::close(landed[1]);
        ASSERT_GT(child, 0) << "cannot start " << RUDODIVO_CRASH_SAVER;
        const bool waitForLanding = kill % killsPerLandedSave == 0;
        // The read end stays open until the child is reaped: a write to a
        // closed pipe would end the child by SIGPIPE instead of our kill.
        const bool landedInTime = !waitForLanding || waitForLandedSave(landed[0]);
        if (!landedInTime) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            ::close(landed[0]);
            FAIL() << "the child landed no save within " << landedSavePatience.count() << " s";
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(landed[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended by itself";

        const std::vector<std::string> expectedFiles = {"config.json", "config.json.bak"};
        if (fs::exists(dir) && folderNames(dir) != expectedFiles) {
            ++killsWithLeftovers;
        }

        const AdminConfigStore::LoadResult result = store.load();

        const AdminConfig* config = nullptr;
        if (const auto* loaded = std::get_if<AdminConfigStore::Loaded>(&result)) {
            config = &loaded->config;
        } else if (const auto* recovered = std::get_if<AdminConfigStore::RecoveredMissingPrimary>(&result)) {
            // Killed between the first save's backup and its configuration file.
            config = &recovered->config;
        } else {
            // Killed before the first save wrote anything.
            ASSERT_TRUE(std::holds_alternative<AdminConfigStore::Fresh>(result)) << "load gave case " << result.index();
            ASSERT_EQ(lastLoaded, -1);
            continue;
        }
        ASSERT_EQ(config->serverName.rfind(crashSaveNamePrefix, 0), 0u) << config->serverName;
        const long n = std::stol(config->serverName.substr(sizeof crashSaveNamePrefix - 1));
        ASSERT_GE(n, lastLoaded);
        ASSERT_EQ(*config, crashSave(n));
        ASSERT_EQ(folderNames(dir), expectedFiles);
        lastLoaded = n;
    }
    // The kills hit saves in progress, and saves kept landing.
    EXPECT_GT(killsWithLeftovers, 0);
    EXPECT_GT(lastLoaded, killCount / 20);
    RecordProperty("savesLanded", static_cast<int>(lastLoaded + 1));
    RecordProperty("killSpanMicroseconds", static_cast<int>(span.count()));
    RecordProperty("killsWithLeftovers", killsWithLeftovers);
}

}  // namespace
}  // namespace rudodivo
