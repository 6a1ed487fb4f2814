// The port check in the model against a loopback stand-in for the outside
// service: its journal entries and dialogs, its time-out, and answers that
// come too late to count.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server_model_events_test_support.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using testing::eventsConfig;
using testing::EventsModel;

// Calls the check twice in a row to show that a running check absorbs the second call: one
// request, one pair of journal entries and one dialog come out of both.
TEST(ServerModelPortCheckTest, BothPassedIsOneNeutralEntryAndAnInformationDialog)
{
    EventsModel events;
    events.portCheckService.reply(200, R"({"ok":true,"tcp":{"ok":true},"udp":{"ok":true}})");
    // The port is known only once the engine has started, so the expected texts and the request
    // target are built from the returned value.
    const std::uint16_t port = events.start(eventsConfig(0));
    const std::string portText = std::to_string(port);

    events.model().checkPortStatus();
    // The flag is already up when the call returns, before any pumping; that is what lets the next
    // call be ignored.
    EXPECT_TRUE(events.state().portCheckInProgress.get());
    events.model().checkPortStatus();  // one runs: nothing
    // The flag going down marks the end of the check, and the entry and dialog must be in place by
    // then because they are read straight afterwards.
    ASSERT_TRUE(events.pumpUntil([&] { return !events.state().portCheckInProgress.get(); }));

    EXPECT_EQ(events.journalWithChip("PORT CHECK"),
              (std::vector<std::string>{"PORT CHECK|INFO|Port check started for TCP and UDP " + portText,
                                        "PORT CHECK|INFO|Port " + portText +
                                            ": TCP and UDP port forwarding checks passed."}));
    ASSERT_EQ(events.dialogs.shown.size(), 1u);
    EXPECT_EQ(events.dialogs.shown[0].style, AlertStyle::informational);
    // Despite its name, warnings() also lists this informational dialog, as title and text joined
    // by a colon.
    EXPECT_EQ(events.dialogs.warnings(), std::vector<std::string>{"Port Status: Port " + portText +
                                                                  ": TCP and UDP port forwarding checks passed."});
    ASSERT_EQ(events.portCheckService.requests().size(), 1u);
    EXPECT_EQ(events.portCheckService.requests()[0].target, "/test?port=" + portText + "&protocol=tcp,udp");
    EXPECT_FALSE(events.state().portCheckTask.get());
}

TEST(ServerModelPortCheckTest, OneProtocolFailingIsARedEntryAndAWarning)
{
    EventsModel events;
    // The overall result is false while TCP alone is true, so the message has to be put together
    // from the separate protocol results.
    events.portCheckService.reply(200, R"({"ok":false,"tcp":{"ok":true},"udp":{"ok":false}})");
    const std::string port = std::to_string(events.start(eventsConfig(0)));
    events.model().checkPortStatus();
    ASSERT_TRUE(events.pumpUntil([&] { return !events.state().portCheckInProgress.get(); }));
    // Journal and dialog carry the same sentence here, unlike the failures where no usable answer
    // arrives.
    const std::string text = "Port " + port +
                             ": TCP port forwarding check passed. UDP check failed. Check UDP forwarding and firewall "
                             "settings.";
    EXPECT_EQ(events.journalWithChip("PORT CHECK").back(), "PORT CHECK|ERROR|" + text);
    ASSERT_EQ(events.dialogs.shown.size(), 1u);
    EXPECT_EQ(events.dialogs.shown[0].style, AlertStyle::warning);
    EXPECT_EQ(events.dialogs.warnings(), std::vector<std::string>{"Port Status: " + text});
}

TEST(ServerModelPortCheckTest, AStallingServiceGivesTheTimeOutTextAndABadAnswerTheGeneralOne)
{
    EventsModel events;
    events.portCheckService.stall();
    events.start(eventsConfig(0));
    events.model().checkPortStatus();
    // Nothing answers, so this wait ends only through the check's own time-out and must be allowed
    // to last longer than it.
    ASSERT_TRUE(events.pumpUntil([&] { return !events.state().portCheckInProgress.get(); }));
    EXPECT_EQ(events.journalWithChip("PORT CHECK").back(),
              "PORT CHECK|ERROR|Port check failed: The port check service did not answer in time.");

    // The second check reuses the same running engine, which works only because the time-out
    // cleared the in-progress flag.
    events.portCheckService.reply(503, "{}");
    events.model().checkPortStatus();
    ASSERT_TRUE(events.pumpUntil([&] { return !events.state().portCheckInProgress.get(); }));
    EXPECT_EQ(events.journalWithChip("PORT CHECK").back(),
              "PORT CHECK|ERROR|Port check failed: The port check service sent a bad response (HTTP status 503).");
    // The dialogs give short advice, while the journal entries above keep the cause, such as the
    // HTTP status.
    EXPECT_EQ(events.dialogs.warnings(),
              (std::vector<std::string>{"Port Status: Port forwarding check timed out. Please try again.",
                                        "Port Status: Could not check port forwarding. Please try again."}));
}

TEST(ServerModelPortCheckTest, StoppedEngineIsAWarningWithoutACheck)
{
    EventsModel events;
    // The config is adopted but the engine is not started, so the refusal comes from the stopped
    // engine and not from a missing configuration.
    events.model().adoptLoadedConfig(eventsConfig(0));
    events.model().checkPortStatus();
    EXPECT_EQ(events.dialogs.warnings(),
              std::vector<std::string>{
                  "Check Port Status: The server is not running — start it first so the port can answer the probes."});
    EXPECT_FALSE(events.state().portCheckInProgress.get());
    EXPECT_TRUE(events.journalWithChip("PORT CHECK").empty());
}

TEST(ServerModelPortCheckTest, ARestartBeforeTheAnswerDropsItSilently)
{
    EventsModel events;
    events.portCheckService.stall();
    events.start(eventsConfig(0));
    events.model().checkPortStatus();
    // Waits until the request has reached the service, so that stop() meets a check in flight and
    // not one still to be sent.
    ASSERT_TRUE(testing::eventually([&] { return events.portCheckService.hasRequest(); }));
    events.model().stop();
    // Read without pumping: stop() itself must clear the flag, not the late result.
    EXPECT_FALSE(events.state().portCheckInProgress.get());
    // With the engine running again, a late result cannot be told apart by the running state
    // alone; it has to be tied to the check that was dropped.
    events.model().start();
    ASSERT_TRUE(events.state().isRunning.get());

    events.pumpFor(1500ms);  // past the stall's time-out, had the check not been dropped
    EXPECT_EQ(events.journalWithChip("PORT CHECK").size(), 1u);  // only "Port check started"
    EXPECT_TRUE(events.dialogs.shown.empty());
    EXPECT_FALSE(events.state().portCheckInProgress.get());
}

}  // namespace
}  // namespace rudodivo
