// The engine keeps the hosts consoles signed in from in its known hosts
// file: written by housekeeping when they changed and when it stops, read
// by the next engine; a damaged file is refused and replaced.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "engine_test_support.h"
#include "server/known_hosts_file.h"
#include "support/scratch_directory.h"

namespace rudodivo {
namespace engine_known_hosts_test_cases {

using namespace std::chrono_literals;
using testing::annaPassword;
using testing::EngineUnderTest;

// 1,766,000,000 s since 1970.
std::chrono::system_clock::time_point fixedWallClock()
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(1'766'000'000));
}

struct KnownHostsEngine : EngineUnderTest {
    explicit KnownHostsEngine(const std::filesystem::path& file) : EngineUnderTest(options(file)) {}

    static UDPMediaServerOptions options(const std::filesystem::path& file)
    {
        UDPMediaServerOptions options = withRouting();
        options.knownHostsFile = file;
        options.wallClock = fixedWallClock;
        // The test runs the passes that save.
        options.housekeepingPeriod = 1h;
        return options;
    }
};

// The hosts of the file, each with how long before the fixed wall clock it
// was noted (0 or more).
std::vector<std::pair<std::string, int64_t>> agesIn(const std::filesystem::path& file)
{
    std::vector<std::pair<std::string, int64_t>> ages;
    for (const auto& host : KnownHostsFile::read(file).hosts)
        ages.emplace_back(host.host, 1'766'000'000 - host.at);
    return ages;
}

TEST(EngineKnownHosts, HousekeepingSavesAConsolesHostAndTheNextEngineKnowsIt)
{
    testing::ScratchDirectory scratch;
    const auto file = scratch.path() / KnownHostsFile::filename;
    {
        KnownHostsEngine engine(file);
        // Nothing to save yet: no file.
        engine.server->runHousekeepingPass(75);
        EXPECT_FALSE(std::filesystem::exists(file));
        auto anna = engine.signedIn("anna", annaPassword);
        engine.server->runHousekeepingPass(150);
        const auto ages = agesIn(file);
        ASSERT_EQ(ages.size(), 1u);
        EXPECT_EQ(ages[0].first, "127.0.0.1");
        EXPECT_GE(ages[0].second, 0);
        EXPECT_LT(ages[0].second, 60);
        // Unchanged, it is not written again, neither by housekeeping nor at
        // the stop (the live session's note is minutes from its refresh).
        engine.server->runHousekeepingPass(225);
        engine.server->stop();
        EXPECT_EQ(engine.server->knownHostsFigures(), (KnownHostsKeeper::Figures{0, 0, 1, 0}));
    }
    KnownHostsEngine next(file);
    EXPECT_EQ(next.server->knownHostsFigures(), (KnownHostsKeeper::Figures{1, 0, 0, 0}));
}

TEST(EngineKnownHosts, ADamagedFileIsRefusedAndTheStopSavesTheConsolesSignedInThen)
{
    testing::ScratchDirectory scratch;
    const auto file = scratch.path() / KnownHostsFile::filename;
    std::ofstream(file) << R"({"hosts":[{"at":"yesterday","host":"192.0.2.7"}]})";
    KnownHostsEngine engine(file);
    EXPECT_EQ(engine.server->knownHostsFigures(), (KnownHostsKeeper::Figures{0, 1, 0, 0}));
    auto anna = engine.signedIn("anna", annaPassword);
    engine.server->stop();
    const auto ages = agesIn(file);
    ASSERT_EQ(ages.size(), 1u);
    EXPECT_EQ(ages[0].first, "127.0.0.1");
    EXPECT_EQ(engine.server->knownHostsFigures(), (KnownHostsKeeper::Figures{0, 1, 1, 0}));
}

TEST(EngineKnownHosts, TheNextEngineAnswersAConsoleThatKeptItsPortFromThatPortsOwnLane)
{
    testing::ScratchDirectory scratch;
    const auto file = scratch.path() / KnownHostsFile::filename;
    uint16_t consolePort = 0;
    {
        KnownHostsEngine engine(file);
        auto anna = engine.signedIn("anna", annaPassword);
        consolePort = anna->socket().port();
        engine.server->stop();
        const KnownHostsFile saved = KnownHostsFile::read(file);
        ASSERT_EQ(saved.endpoints.size(), 1u);
        EXPECT_EQ(saved.endpoints[0].endpoint, anna->address());
        EXPECT_EQ(engine.server->dispatcherStats().keyExchangesOwnLane, 0);
    }
    KnownHostsEngine next(file);
    // The console kept its port (the next engine has a port of its own).
    testing::LoopbackConsole anna(next.server->port(), INADDR_LOOPBACK, consolePort);
    const auto result = anna.signIn("anna", annaPassword);
    ASSERT_TRUE(result && result->status == MediaDispatcher::LoginStatus::ok);
    EXPECT_GE(next.server->dispatcherStats().keyExchangesOwnLane, 1);
}

}  // namespace engine_known_hosts_test_cases
}  // namespace rudodivo
