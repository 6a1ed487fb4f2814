// Engine events as the model journals them, with consoles signed in to the
// model's own engine over loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/child_process.h"
#include "../support/file_bytes.h"
#include "../support/scratch_directory.h"
#include "platform/clock.h"
#include "server/known_hosts_file.h"
#include "server_model_events_test_support.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using testing::eventsAdminPassword;
using testing::eventsConfig;
using testing::EventsModel;
using testing::eventsOperatorPassword;
using Parts = MediaDispatcher::UserStateParts;

// Services whose engine runs on `clock`, which moves only when told, and
// whose housekeeping (the media watchdog, the ending of silent sessions)
// runs only when the test runs it.
std::function<void(ServerModelServices&)> engineOn(const std::shared_ptr<ManualClock>& clock)
{
    // Both lambdas hold the shared pointer by value, so the clock lives as long as the engine
    // options need it, even when the caller keeps no copy, as in the login test.
    return [clock](ServerModelServices& services) {
        services.adjustEngineOptions = [clock](UDPMediaServerOptions& options) {
            options.clock = clock;
            options.housekeepingPeriod = std::chrono::hours(1);
        };
    };
}

TEST(ServerModelEventsTest, LoginAndABadPasswordAreJournaledWithTheNameQuoted)
{
    // On the wall clock a slow sign-in would let the engine's own timers add
    // events: op2's silence after 3 s, the end of his session after 15.
    EventsModel events(engineOn(std::make_shared<ManualClock>(5'000'000'000)));
    events.start(eventsConfig(0));
    auto op2 = events.signedIn("op2", eventsOperatorPassword);
    // Engine events reach the journal through the main executor, which moves only while the test
    // pumps it. Waiting here also puts the session start ahead of the rejection.
    ASSERT_TRUE(events.waitForJournal("SESSION STARTED|INFO|op2 connected"));

    testing::LoopbackConsole intruder(events.state().boundPort.get());
    const auto refused = intruder.signIn("op1", "wrong");
    // The result is empty when no answer arrives, so it is tested before its status is read.
    ASSERT_TRUE(refused && refused->status == MediaDispatcher::LoginStatus::badCredentials);
    ASSERT_TRUE(events.pumpUntil([&] { return !events.journalWithChip("LOGIN REJECTED").empty(); }));
    const std::string rejected = events.journalWithChip("LOGIN REJECTED").front();
    // Only the beginning and the end of the entry are fixed; the part between them is left open.
    EXPECT_EQ(rejected.rfind("LOGIN REJECTED|ERROR|Rejected · ", 0), 0u) << rejected;
    EXPECT_TRUE(rejected.ends_with(" · \u201Cop1\u201D")) << rejected;
    // The session start and the rejection.
    EXPECT_EQ(events.model().deliveredEngineEventCount(), 2u) << ::testing::PrintToString(events.fixture.sink.lines());
}

TEST(ServerModelEventsTest, TheEngineKeepsTheHostsConsolesSignedInFromInTheDataFolder)
{
    testing::ScratchDirectory data;
    // The lambda refers to the scratch folder, which is declared before the model and therefore
    // outlives it and its engine.
    EventsModel events([&data](ServerModelServices& services) {
        services.deployment.dataDirectory = data.path();
        // The test runs the pass that saves.
        services.adjustEngineOptions = [](UDPMediaServerOptions& options) {
            options.housekeepingPeriod = std::chrono::hours(1);
        };
    });
    events.start(eventsConfig(0));
    auto op2 = events.signedIn("op2", eventsOperatorPassword);
    ASSERT_TRUE(events.waitForJournal("SESSION STARTED|INFO|op2 connected"));
    // With the automatic pass an hour away, this call is what writes the file. The file is read
    // straight afterwards, so the save has to be complete when the pass returns.
    events.state().engine.get()->runHousekeepingPass(75);
    const auto saved = KnownHostsFile::read(data.path() / "known-hosts.json");
    ASSERT_EQ(saved.hosts.size(), 1u);
    EXPECT_EQ(saved.hosts[0].host, "127.0.0.1");
}

TEST(ServerModelEventsTest, AdminCommandsAndRefusalsAndATooSoonAlertAreJournaled)
{
    EventsModel events;
    events.start(eventsConfig(0));
    auto op1 = events.signedIn("op1", eventsAdminPassword);
    auto op2 = events.signedIn("op2", eventsOperatorPassword);

    EXPECT_TRUE(events.sendUntilJournaled(*op1, Parts{.adminCommand = MediaDispatcher::AdminCommand::unlatchAll},
                                          "UNLATCH ALL|INFO|op1 cleared every latched talk from their console"));
    EXPECT_TRUE(events.sendUntilJournaled(*op1, Parts{.adminCommand = MediaDispatcher::AdminCommand::alertAll},
                                          "ALERT ALL|INFO|op1 sounded the alert on every connected console"));
    // This is the command op1 was just allowed to give. Only the sender's role differs, so the
    // refusal must come from the role and not from the command.
    EXPECT_TRUE(events.sendUntilJournaled(*op2, Parts{.adminCommand = MediaDispatcher::AdminCommand::alertAll},
                                          "ADMIN REFUSED|WARN|op2 sent an admin command without the admin role"));

    // The first alert the engine takes reaches op1 unjournaled; the next is too soon.
    EXPECT_TRUE(events.sendUntilJournaled(*op2, Parts{.alertUser = "op1"},
                                          "ALERT|WARN|op2 called op1 again too soon — not sent"));
    // Copies are sent one at a time and stop at the first refusal, so exactly one ALERT entry is
    // possible here. A second would mean that the accepted alert was journaled too.
    EXPECT_EQ(events.journalWithChip("ALERT"),
              std::vector<std::string>{"ALERT|WARN|op2 called op1 again too soon — not sent"});
}

TEST(ServerModelEventsTest, SilentAudioIsAmberRestoredAudioNeutralAndTheSessionsEndForgetsTheName)
{
    const auto engineClock = std::make_shared<ManualClock>(5'000'000'000);
    EventsModel events(engineOn(engineClock));
    events.start(eventsConfig(0));
    auto op2 = events.signedIn("op2", eventsOperatorPassword);
    ASSERT_TRUE(events.waitForJournal("SESSION STARTED|INFO|op2 connected"));
    // The test holds its own reference because the sweeps below call the engine directly, outside
    // the model.
    const std::shared_ptr<UDPMediaServer> engine = events.state().engine.get();
    // Sweeps (every 5th pass) until the model holds what is awaited.
    std::uint64_t pass = 0;
    // Each round drains the main executor, runs one sweep and then checks. What a sweep posts is
    // therefore seen by the model in the next round, so at least two rounds are usual.
    const auto sweepUntil = [&](const auto& awaited) {
        return events.pumpUntil([&] {
            // The number goes 5, 10, 15 and so on, because only every fifth pass sweeps; counting
            // by one would waste four rounds out of five.
            engine->runHousekeepingPass(pass += 5);
            return awaited();
        });
    };
    // This sweep runs before the clock moves, so op2 has been silent for 0 s. The advance then
    // makes it 3.1 s, just past the 3 s watchdog and far short of the 15 s that end a session.
    engine->runHousekeepingPass(pass += 5);
    engineClock->advance(3100ms);
    ASSERT_TRUE(sweepUntil([&] {
        return events.journalHas("AUDIO SILENT|WARN|op2's audio went silent — they may not be heard (3 s watchdog)");
    }));
    EXPECT_EQ(events.state().mediaSilentUsernames.get(), std::set<std::string>{"op2"});

    // A keepalive is enough to count as flowing audio. The manual clock stands still afterwards,
    // so op2 cannot fall silent again while the test waits.
    op2->send(op2->peer().keepaliveDatagram());
    ASSERT_TRUE(sweepUntil([&] { return events.journalHas("AUDIO RESTORED|INFO|op2's audio is flowing again"); }));
    EXPECT_TRUE(events.state().mediaSilentUsernames->empty());

    engineClock->advance(3100ms);
    // The state is awaited here instead of the journal, which still holds the first AUDIO SILENT
    // entry and would match at once. The name has to be in the set before the kick, or the final
    // check would prove nothing.
    ASSERT_TRUE(sweepUntil([&] { return !events.state().mediaSilentUsernames->empty(); }));
    events.model().kick("op2");
    ASSERT_TRUE(events.waitForJournal("SESSION ENDED|INFO|op2 disconnected · reason: disconnected by administrator"));
    EXPECT_TRUE(events.state().mediaSilentUsernames->empty());
}

// Runs the real console program as a child process and checks both ends of a kick: what the
// console prints and what the model journals. It also shows that a locked interface refuses the
// kick until it is unlocked with the right code.
TEST(ServerModelEventsTest, KickedConsolePrintsTheAdministratorsSignOutAndTheSessionEndIsJournaled)
{
#ifndef RUDODIVO_CONSOLE
    GTEST_SKIP() << "built without the developer tools";
#else
    EventsModel events;
    const std::uint16_t port = events.start(eventsConfig(0));
    testing::ScratchDirectory scratch;
    const std::string printed = (scratch.path() / "console.out").string();
    testing::ChildProcess console;
    ASSERT_TRUE(console.spawn({RUDODIVO_CONSOLE, "--server", "127.0.0.1:" + std::to_string(port), "login", "op2",
                               eventsOperatorPassword, "listen", "20"},
                              {}, printed));
    // The kick needs a session to act on, so the test waits until the model knows of one. The
    // console's output is shown on failure because the child's own error is only there.
    ASSERT_TRUE(events.waitForJournal("SESSION STARTED|INFO|op2 connected")) << testing::readBytes(printed);

    events.model().interfaceLock().lockAtStart("4321");
    events.model().kick("op2");  // refused while locked
    // The beep is the only sign of the refusal. The session has to survive it, since the kick
    // after the unlock still needs op2 to be connected.
    EXPECT_EQ(events.beeps, 1);
    events.model().interfaceLock().promptUnlock(events.dialogs);  // no answer scripted: still locked
    EXPECT_TRUE(events.model().isUILocked());
    // Scripted answers are used up by prompts, so this one serves the next promptUnlock and
    // carries the code given to lockAtStart.
    events.dialogs.answers.push_back(AlertAnswer{0, "4321", "4321"});
    events.model().interfaceLock().promptUnlock(events.dialogs);
    ASSERT_FALSE(events.model().isUILocked());

    events.model().kick("op2");
    // The child writes its output in its own time, so the file is read again and again until the
    // message turns up.
    EXPECT_TRUE(testing::eventually([&] {
        return testing::readBytes(printed).find("\"message\":\"Signed out by the administrator.\"") !=
               std::string::npos;
    })) << testing::readBytes(printed);
    EXPECT_TRUE(events.waitForJournal("SESSION ENDED|INFO|op2 disconnected · reason: disconnected by administrator"));
#endif
}

}  // namespace
}  // namespace rudodivo
