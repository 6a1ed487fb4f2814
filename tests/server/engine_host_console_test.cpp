// The console tool's control-plane steps, sessions and routing epochs
// against a running engine host, all over loopback.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "control_messages/engine_identity.h"
#include "engine_host_process.h"
#include "support/eventually.h"
#include "support/file_bytes.h"

namespace rudodivo::testing {
namespace {

// The first printed line whose "step" is `step`; null when none.
nlohmann::json stepLine(const std::string& output, const std::string& step)
{
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // With exceptions turned off, a line that is not JSON comes back discarded and is passed
        // over, so plain text mixed into the output does no harm.
        const auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_discarded() && parsed.value("step", "") == step)
            return parsed;
    }
    // Call sites that index the returned temporary directly get a null member from this, so their
    // comparison fails and prints the output instead of throwing.
    return nullptr;
}

// The status is in the form wait() reports. A process ended by a signal has no exit code and gives
// -1, which lies outside the 0 to 255 a normal exit can yield, so it never passes for an expected
// code.
int exitCode(const CommandOutput& output)
{
    return WIFEXITED(output.status) ? WEXITSTATUS(output.status) : -1;
}

TEST_F(EngineHost, PingAndBootstrapAnswerOnTheMediaPortNumberAndTheDownlinkRecords)
{
    startHost();
    ASSERT_NE(port, 0);

    const auto ping = console("ping");
    EXPECT_EQ(stepLine(ping.out, "ping")["signatureVerified"], true) << ping.out;
    EXPECT_EQ(stepLine(ping.out, "ping")["engineKey"], engineKey);
    EXPECT_EQ(exitCode(ping), 0);

    // A console that trusts another engine does not take the control key.
    const std::string foreignKey = EngineIdentity().publicKeyBase64();
    // The command line is spelled out here because it must carry a key other than the host's own
    // engineKey. The refusal has to show twice: in the printed step and in exit code 1, which
    // scripts can test.
    const auto foreign = runCommand(consoleBinary + " --server 127.0.0.1:" + std::to_string(port) + " --engine-key " +
                                    foreignKey + " ping");
    EXPECT_EQ(stepLine(foreign.out, "ping")["signatureVerified"], false) << foreign.out;
    EXPECT_EQ(exitCode(foreign), 1);

    const auto admitted = console("bootstrap anna alpha-1");
    const auto payload = stepLine(admitted.out, "bootstrap")["payload"];
    EXPECT_EQ(payload["role"], "OPERATOR") << admitted.out;
    // The port given to --server for the control plane must also be the one announced for media.
    EXPECT_EQ(payload["mediaPort"], port);
    EXPECT_EQ(payload["channels"].size(), 4U);
    // The fourth channel has an empty label and is listed all the same; the group below still
    // gives it slot 3.
    EXPECT_EQ(payload["channels"][3]["label"], "");
    EXPECT_EQ(payload["groups"][0]["name"], "Default");
    // The ten slots start with the four channels, 0 to 3, and the six left over are null rather
    // than absent.
    EXPECT_EQ(payload["groups"][0]["slots"], nlohmann::json::parse("[0, 1, 2, 3, null, null, null, null, null, null]"));
    EXPECT_TRUE(payload["configEpoch"].is_number_unsigned());
    // The search covers the whole output, not just the parsed step, so an echoed password is
    // caught on whatever line it appears.
    EXPECT_EQ(admitted.out.find("alpha-1"), std::string::npos) << "the password was printed";

    const auto refused = console("bootstrap anna wrong-password");
    EXPECT_EQ(stepLine(refused.out, "bootstrap")["status"], 401) << refused.out;
    EXPECT_EQ(exitCode(refused), 1);

    const std::string wav = (scratch.path() / "anna.wav").string();
    const auto recorded = console("login anna alpha-1 record 0.3 " + wav);
    EXPECT_EQ(stepLine(recorded.out, "record")["file"], wav) << recorded.out;
    const auto bytes = readBytes(wav);
    // 44 bytes is the size of a plain PCM WAV header. Together with the RIFF mark this shows that
    // a file was written, not that it holds sound.
    ASSERT_GE(bytes.size(), 44U);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(exitCode(recorded), 0);
}

// A console that only records keeps its session alive as any console does:
// a 20 s recording outlasts the server's 15 s session timeout and hears
// the talker to its end (the session used to be reaped at 15 s, the rest
// of the file silence).
TEST_F(EngineHost, ARecordingLongerThanTheSessionTimeoutKeepsItsSessionToTheEnd)
{
    startHost();
    ASSERT_NE(port, 0);
    // The talker runs in the background with a tone of 24 against the recording's 20, so it is
    // still talking when the recording ends.
    consoleInBackground("talker", "login bert bravo-2 talk 1 tone 24 440");
    const std::string wav = (scratch.path() / "long.wav").string();
    const auto recorded = console("login anna alpha-1 hear 1 record 20 " + wav);
    EXPECT_EQ(exitCode(recorded), 0) << recorded.out;
    const auto line = stepLine(recorded.out, "record");
    const auto arrivals = line["arrivalNanos"].get<std::vector<int64_t>>();
    ASSERT_FALSE(arrivals.empty()) << recorded.out;
    // Measuring from the first arrival to the last leaves out the time taken to sign in. A session
    // lost at 15 s could not reach the 18 s bound, while a full 20 s recording has about 2 s to
    // spare.
    const auto heardFor = std::chrono::nanoseconds(arrivals.back() - arrivals.front());
    EXPECT_GE(heardFor, std::chrono::seconds(18)) << "the talker was heard for " << heardFor.count() << " ns";
}

TEST_F(EngineHost, ASecondLoginDisplacesTheFirstAndAnOperatorsAdminCommandIsRefused)
{
    startHost();
    ASSERT_NE(port, 0);
    consoleInBackground("first", "login anna alpha-1 listen 8");
    // Waiting for this event fixes the order: the first session exists before the second login
    // begins, and its ID is kept to prove that the later event belongs to a new session.
    const auto first = host->nextEvent("sessionStarted", "user", "anna");
    ASSERT_TRUE(first);

    // One command covers both cases: the login displaces the first console, then the kick tries an
    // admin command with an operator's account.
    const auto second = console("login anna alpha-1 kick bert listen 0.3");
    EXPECT_EQ(stepLine(second.out, "login")["granted"], true) << second.out;
    const auto displacing = host->nextEvent("sessionStarted", "user", "anna");
    ASSERT_TRUE(displacing);
    EXPECT_NE((*displacing)["sessionID"], (*first)["sessionID"]);
    const auto refused = host->nextEvent("adminCommandRefused");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["user"], "anna");
    // The first console prints on its own schedule in the background, so its output is polled
    // rather than read once.
    EXPECT_TRUE(eventually([&] {
        return outputOf("first").find("You signed in on another device.") != std::string::npos;
    })) << outputOf("first");
    // With no sessionEnded among the events seen, the refused kick did not touch any session, and
    // the displacement was not reported as an end either.
    EXPECT_EQ(eventNames(host->seen(), {"sessionEnded"}), std::vector<std::string>{}) << "nobody was kicked";
}

TEST_F(EngineHost, AfterReloadsToEpochSevenTalkWithEpochSixIsIgnoredAndWithSevenObeyed)
{
    startHost();
    ASSERT_NE(port, 0);
    // Each reload is awaited before the next signal. Pending SIGHUPs do not queue, so signals sent
    // in a burst could merge and leave the epoch short of 7. The first reload gives epoch 1, the
    // seventh epoch 7.
    for (int epoch = 1; epoch <= 7; ++epoch) {
        host->signal(SIGHUP);
        const auto applied = host->nextEvent("configApplied");
        ASSERT_TRUE(applied);
        EXPECT_EQ((*applied)["configEpoch"], epoch);
    }
    // The alert to bert (offline) marks the moment between the two talks.
    const auto run = console("login anna alpha-1 talk 1 6 alert bert talk 1 7 listen 0.2");
    const auto talk = host->nextEvent("talkChanged");
    ASSERT_TRUE(talk) << run.out;
    EXPECT_EQ((*talk)["user"], "anna");
    EXPECT_EQ((*talk)["talking"], true);
    // The order is the proof: had the talk with epoch 6 been obeyed, talkChanged would stand
    // before alertOfflineUser. It comes after, so it was the talk with epoch 7 that took effect.
    EXPECT_EQ(eventNames(host->seen(), {"alertOfflineUser", "activeChannelsChanged", "talkChanged"}),
              (std::vector<std::string>{"alertOfflineUser", "activeChannelsChanged", "talkChanged"}));
}

TEST_F(EngineHost, TheLoadGeneratorSignsInItsConsolesAndOneOfThemTalks)
{
    const std::string loadgen = std::string(RUDODIVO_BINARY_DIR) + "/tools/loadgen/rudodivo-loadgen";
    if (!std::filesystem::exists(loadgen))
        GTEST_SKIP() << "the load generator is not built in this configuration";
    // The accounts load1 to load3 must be in the config file before startHost, as no reload
    // follows. The temporary stream closes at the end of its statement, so the file is complete by
    // then.
    AdminConfig withLoad = twoAccountConfig();
    for (int i = 1; i <= 3; ++i)
        withLoad.users.push_back(enabledAccount("load" + std::to_string(i), quickStoredForm("load")));
    std::ofstream(config) << withLoad.encode();
    startHost();
    ASSERT_NE(port, 0);

    // A share of 0.34 of 3 consoles is 1.02, and the report must count one talker.
    const auto run =
        runCommand(loadgen + " -n 3 --talk-share 0.34 --duration 3 --server 127.0.0.1:" + std::to_string(port) +
                   " --engine-key " + engineKey);
    // Unlike the console's output, which is searched line by line, the whole output must parse as
    // a single JSON document; one stray line makes it discarded.
    const auto report = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.out;
    EXPECT_EQ(report["consoles"], 3);
    EXPECT_EQ(report["talkers"], 1);
    EXPECT_EQ(report["loggedIn"], 3) << run.out;
    EXPECT_EQ(report["failures"], nlohmann::json::array()) << run.out;
    EXPECT_EQ(exitCode(run), 0);
    // The host's own event confirms the talk, so the test does not rest on the load generator's
    // report alone.
    const auto talk = host->nextEvent("talkChanged", "user", "load1");
    ASSERT_TRUE(talk);
    EXPECT_EQ((*talk)["talking"], true);
}

}  // namespace
}  // namespace rudodivo::testing
