// rudodivo-abuse's short forms against the real engine host, each a few
// seconds: while an attack runs, the ordinary consoles still sign in, talk
// and are heard, and the host counts what it refused; a host restarted
// halfway serves them again; the attacks from many addresses come from
// where they say.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "server/engine_host_process.h"
#include "support/file_bytes.h"
#include "support/quick_password_hash.h"
#include "support/run_command.h"
#include "support/sanitized_build.h"
#include "support/scratch_directory.h"

namespace rudodivo::testing {
namespace {

const std::string abuseBinary = std::string(RUDODIVO_BINARY_DIR) + "/tools/abuse/rudodivo-abuse";

// What the accounts' password checks cost the host. Under the sanitizers a
// check at the server's own count takes about a second of CPU (each of
// OpenSSL's allocations is intercepted), so the consoles' sign-ins would wait
// on the build, not on the attack: there a trial stores the password at the
// tests' quick count, unless the derivations' cost is what it measures.
enum class PasswordChecks {
    asTheBuildAffords,
    atTheFullCount
};

class EngineHostAbuse : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(abuseBinary) || !std::filesystem::exists(hostBinary))
            GTEST_SKIP() << "the tools are not built in this configuration";
    }

    // The report of the attack's short form (`kind`), with `options` of
    // the command line's, or null when the tool failed.
    nlohmann::json trial(const std::string& kind, const std::string& options = "",
                         PasswordChecks checks = PasswordChecks::asTheBuildAffords)
    {
        const bool quick = sanitizedBuild && checks == PasswordChecks::asTheBuildAffords;
        const std::string iterations = quick ? " --password-iterations " + std::to_string(quickIterations) : "";
        const CommandOutput output =
            runCommand(abuseBinary + " --abuse " + kind + " --short --json --accounts 30" + iterations + " " + options +
                       " --host " + hostBinary + " --work-dir " + scratch.path().string() + " 2>&1");
        EXPECT_EQ(output.status, 0) << output.out;
        auto report = nlohmann::json::parse(output.out, nullptr, false);
        EXPECT_FALSE(report.is_discarded()) << output.out;
        return report.is_discarded() ? nlohmann::json() : report;
    }

    // The legitimate consoles signed in from their host every time (over
    // the sockets they keep and on new ones), the control plane answered
    // and the listener heard the talker throughout.
    static void expectConsolesServed(const nlohmann::json& report)
    {
        EXPECT_GT(report["signInKnownConsole"]["count"], 0) << report.dump();
        EXPECT_EQ(report["signInKnownConsole"]["failed"], 0) << report.dump();
        EXPECT_GT(report["signInKnownHostNewSocket"]["count"], 0) << report.dump();
        EXPECT_EQ(report["signInKnownHostNewSocket"]["failed"], 0) << report.dump();
        EXPECT_GT(report["ping"]["count"], 0) << report.dump();
        EXPECT_EQ(report["ping"]["failed"], 0) << report.dump();
        EXPECT_GT(report["listening"]["toneFrames"], 0) << report.dump();
    }

    // How the last trial's tool stored the accounts' password: the stored
    // form up to its iteration count ("pbkdf2$sha256$1000").
    std::string storedPasswordCount() const
    {
        const AdminConfig config = AdminConfig::decodeMigrating(readBytes(scratch.path() / "config.json"));
        if (config.users.empty())
            return "no accounts";
        const std::string& stored = config.users.front().password;
        return stored.substr(0, stored.find('$', std::string_view("pbkdf2$sha256$").size()));
    }

    ScratchDirectory scratch;
};

TEST_F(EngineHostAbuse, AQuietTrialReportsWhatTheConsolesSawAndWhatTheHostHeld)
{
    const auto report = trial("none");
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["attack"], "none");
    expectConsolesServed(report);
    EXPECT_EQ(report["signInNewHost"]["failed"], 0) << report.dump();
    EXPECT_GT(report["bootstrap"]["count"], 0) << report.dump();
    EXPECT_EQ(report["bootstrap"]["failed"], 0) << report.dump();
    EXPECT_GT(report["residentMaxMiB"], 0) << report.dump();
    EXPECT_GT(report["descriptorsMax"], 0) << report.dump();
    // The host's own counters moved: the talker's audio was taken in.
    EXPECT_GT(report["hostCounters"].value("media.audioFramesIn", 0), 0) << report.dump();
    EXPECT_EQ(storedPasswordCount(), sanitizedBuild ? "pbkdf2$sha256$1000" : "pbkdf2$sha256$210000");
}

// The media port's attacks: key exchanges from one host or from many, a
// table of pending key exchanges filled from fresh ports, and wrong logins
// in bursts or from thousands of hosts.
struct MediaAttack {
    const char* kind;
    // Whether the short form surely passes a limit and must be refused.
    bool refused;
};

class EngineHostMediaAbuse : public EngineHostAbuse, public ::testing::WithParamInterface<MediaAttack> {};

TEST_P(EngineHostMediaAbuse, TheConsolesSignInAndAreHeardWhileTheHostRefusesWhatPassesItsLimits)
{
    const auto report = trial(GetParam().kind);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["attack"], GetParam().kind);
    expectConsolesServed(report);
    EXPECT_GT(report["sent"], 0) << report.dump();
    if (GetParam().refused) {
        EXPECT_GT(report["hostCounters"].value("media.rateLimitDrops", 0), 0) << report.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EngineHostMediaAbuse,
                         ::testing::Values(MediaAttack{"kx-flood", true}, MediaAttack{"kx-spread", false},
                                           MediaAttack{"kx-fill", true}, MediaAttack{"login-burst", false},
                                           MediaAttack{"login-flood", false}),
                         [](const auto& info) {
                             std::string name = info.param.kind;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

TEST_F(EngineHostAbuse, APingFloodIsRefusedPastItsRateWhileTheConsolesPingAndBootstrap)
{
    const auto report = trial("ping-flood");
    ASSERT_TRUE(report.is_object());
    expectConsolesServed(report);
    EXPECT_EQ(report["bootstrap"]["failed"], 0) << report.dump();
    EXPECT_GT(report["hostCounters"].value("control.pingRateDrops", 0), 0) << report.dump();
}

// The one trial whose consoles sign in against the full count in every
// build: the spread's wrong passwords must cost what they cost in service to
// fill the budget.
TEST_F(EngineHostAbuse, WrongBootstrapsFromManyHostsAreRefusedPastTheBudgetWhileTheConsolesSignIn)
{
    const auto report = trial("password-spread", "", PasswordChecks::atTheFullCount);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(storedPasswordCount(), "pbkdf2$sha256$210000");
    expectConsolesServed(report);
    EXPECT_GT(report["bootstrap"]["count"], 0) << report.dump();
    EXPECT_EQ(report["bootstrap"]["failed"], 0) << report.dump();
    EXPECT_EQ(report["answered"], 0) << report.dump();
    EXPECT_GT(report["hostCounters"].value("control.credentialCheckBudgetDrops", 0), 0) << report.dump();
}

TEST_F(EngineHostAbuse, PresenceStreamsThatNeverReadAreAdmittedAndTheConsolesAreServed)
{
    const auto report = trial("presence-stall");
    ASSERT_TRUE(report.is_object());
    expectConsolesServed(report);
    EXPECT_GT(report["sent"], 0) << report.dump();
    EXPECT_EQ(report["answered"], report["sent"]) << report.dump();
}

TEST_F(EngineHostAbuse, AConnectionFloodFromOneHostIsCappedAndPingsAnswerOnceItLeft)
{
    const auto report = trial("connection-flood");
    ASSERT_TRUE(report.is_object());
    expectConsolesServed(report);
    // The host's cap closed most of the flood at once.
    EXPECT_GT(report["hostCounters"].value("control.connectionHostCapDrops", 0), 0) << report.dump();
    EXPECT_GT(report["attackFigures"]["closedByServer"], 0) << report.dump();
    // A ping is answered once the flood has left (-1: none within 60 s).
    EXPECT_GE(report["attackFigures"]["pingAfterLeavingMs"], 0) << report.dump();
}

TEST_F(EngineHostAbuse, SlowHeadsLeaveTheControlPlaneAnswering)
{
    const auto report = trial("slow-head");
    ASSERT_TRUE(report.is_object());
    expectConsolesServed(report);
    EXPECT_GT(report["sentBytes"], 0) << report.dump();
    EXPECT_GE(report["attackFigures"]["pingAfterLeavingMs"], 0) << report.dump();
}

TEST_F(EngineHostAbuse, AHostRestartedHalfwayServesTheConsolesAgainOnItsPortAndEngineKey)
{
    // Four seconds on each side of the restart.
    const auto report = trial("none", "--restart --seconds 8");
    ASSERT_TRUE(report.is_object());
    expectConsolesServed(report);
    ASSERT_TRUE(report.contains("afterRestart")) << report.dump();
    // The consoles trust the engine key they had: a host with another one,
    // or on another port, would sign no one in.
    const auto& after = report["afterRestart"];
    EXPECT_FALSE(report.contains("voiceAfterRestart")) << report.dump();
    EXPECT_GT(after["signInKnownConsole"]["count"], 0) << report.dump();
    EXPECT_EQ(after["signInKnownConsole"]["failed"], 0) << report.dump();
    EXPECT_GT(after["ping"]["count"], 0) << report.dump();
    EXPECT_EQ(after["ping"]["failed"], 0) << report.dump();
    EXPECT_GT(after["listening"]["toneFrames"], 0) << report.dump();
    // Each of the quiet trial's eight goals is checked on both sides.
    const auto& goals = report["goals"];
    EXPECT_EQ(std::count_if(goals.begin(), goals.end(), [](const auto& goal) { return goal["phase"] == "attack"; }), 8)
        << report.dump();
    EXPECT_EQ(
        std::count_if(goals.begin(), goals.end(), [](const auto& goal) { return goal["phase"] == "after restart"; }), 8)
        << report.dump();
}

TEST_F(EngineHostAbuse, ConnectionsFromManyHostsKeepEachHostsShareAndTheHostIsWatchedAfterTheyLeft)
{
    const auto report = trial("short-body-spread");
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["attackFigures"]["hosts"], 20) << report.dump();
    EXPECT_EQ(report["attackFigures"]["perHost"], 64) << report.dump();
    // Every one of the 1,280 connections was opened at least once.
    EXPECT_GE(report["sent"], 1280) << report.dump();
    EXPECT_GT(report["sentBytes"], 0) << report.dump();
    EXPECT_EQ(report["settleSeconds"], 2) << report.dump();
    EXPECT_TRUE(report["residentSettledMiB"].is_number()) << report.dump();
    ASSERT_EQ(report["goals"].size(), 3U) << report.dump();
    EXPECT_EQ(report["goals"][2]["phase"], "trial") << report.dump();
}

TEST_F(EngineHostAbuse, KeyExchangesFromTheConsolesOwnNetworkComeFromFiftyOfItsHostsAcrossARestart)
{
    const auto report = trial("kx-consoles-network");
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["attackFigures"]["hosts"], 50) << report.dump();
    EXPECT_EQ(report["attackFigures"]["networks"], 1) << report.dump();
    EXPECT_GT(report["hostCounters"].value("media.rateLimitDrops", 0), 0) << report.dump();
    // New consoles of that network tried to sign in on both sides of the
    // restart, whatever came of it.
    ASSERT_TRUE(report.contains("afterRestart")) << report.dump();
    EXPECT_GT(report["signInConsolesNetwork"]["count"], 0) << report.dump();
    EXPECT_GT(report["afterRestart"]["signInConsolesNetwork"]["count"], 0) << report.dump();
}

}  // namespace
}  // namespace rudodivo::testing
