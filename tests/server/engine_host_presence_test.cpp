// The presence stream through the tools: rudodivo-enginehost feeds the
// control plane's roster from its engine's events, and rudodivo-console's
// presence step prints the stream it opened.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine_host_process.h"
#include "support/eventually.h"

namespace rudodivo::testing {
namespace engine_host_presence_test_cases {

std::vector<nlohmann::json> printedLines(const std::string& text)
{
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_discarded())
            lines.push_back(std::move(parsed));
    }
    return lines;
}

// The stream's events as the console printed them.
std::vector<nlohmann::json> presenceEvents(const std::string& text)
{
    // Keeping only presence replies matters to the callers: step lines would otherwise be counted
    // among the events and could end up first or last.
    std::vector<nlohmann::json> events;
    for (auto& line : printedLines(text))
        if (line.value("reply", "") == "presence")
            events.push_back(std::move(line));
    return events;
}

// A heartbeat is known by what it lacks, so this is meant for the result of presenceEvents; a step
// line has neither member and would count as one too.
bool isHeartbeat(const nlohmann::json& event)
{
    return !event.contains("snapshot") && !event.contains("delta");
}

// Whether one printed line of `text` holds every one of `parts`.
bool aLineHolds(const std::string& text, std::initializer_list<std::string> parts)
{
    // The parts are matched as raw text, so they must be written just as the console prints them,
    // with no space after a colon. All must be on one line: a name in one event and a state in
    // another do not add up to a match. A line still being written fails to match, and a polling
    // caller tries again.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        bool all = true;
        for (const auto& part : parts)
            all = all && line.find(part) != std::string::npos;
        if (all)
            return true;
    }
    return false;
}

TEST_F(EngineHost, AnOperatorsStreamShowsAnotherConsoleSigningInAndTalkingWithoutTrimsOrLocks)
{
    startHost();
    ASSERT_NE(port, 0);
    // The snapshot must have arrived before bert signs in; only then does his arrival have to come
    // as a delta.
    consoleInBackground("watcher", "presence anna alpha-1 8");
    ASSERT_TRUE(eventually([&] {
        return aLineHolds(outputOf("watcher"), {R"("reply":"presence")", R"("snapshot")"});
    })) << outputOf("watcher");
    EXPECT_TRUE(aLineHolds(outputOf("watcher"), {R"("step":"presence")", R"("status":200)"})) << outputOf("watcher");

    console("login bert bravo-2 talk 1 listen 0.3");
    EXPECT_TRUE(eventually([&] {
        return aLineHolds(outputOf("watcher"), {R"("delta")", R"("username":"bert")", R"("online":true)"});
    })) << outputOf("watcher");
    EXPECT_TRUE(eventually([&] {
        return aLineHolds(outputOf("watcher"), {R"("delta")", R"("username":"bert")", R"("talking":true)"});
    })) << outputOf("watcher");
    // An operator's stream never shows trims or locks.
    EXPECT_EQ(outputOf("watcher").find("micTrimDB"), std::string::npos);
    // The capital L matches both settingsLocked and channelsLocked. The search comes after bert's
    // deltas were seen, so it covers them as well as the snapshot.
    EXPECT_EQ(outputOf("watcher").find("Locked"), std::string::npos);

    const auto refused = console("presence anna wrong-password 1");
    EXPECT_TRUE(aLineHolds(refused.out, {R"("step":"presence")", R"("status":401)"})) << refused.out;
}

TEST_F(EngineHost, AnAdminsStreamCarriesTrimsAndLocksAndHeartbeatsComeAtTheirPeriod)
{
    startHost({"--presence-heartbeat-ms", "250"});
    ASSERT_NE(port, 0);
    // 1.6 s at one heartbeat per 250 ms is 6.4 periods. The lower bound of 3 allows for delays,
    // and the upper bound of 7 fails a stream that beats faster than it was told to.
    const auto run = console("presence bert bravo-2 1.6");
    const auto events = presenceEvents(run.out);
    ASSERT_FALSE(events.empty()) << run.out;
    ASSERT_TRUE(events.front().contains("snapshot")) << run.out;
    for (const auto& entry : events.front()["snapshot"]) {
        EXPECT_TRUE(entry.contains("micTrimDB")) << entry;
        EXPECT_TRUE(entry.contains("settingsLocked")) << entry;
        EXPECT_TRUE(entry.contains("channelsLocked")) << entry;
    }
    // Six periods fit; a loaded machine may lose a couple of them.
    const auto heartbeats = std::count_if(events.begin(), events.end(), isHeartbeat);
    EXPECT_GE(heartbeats, 3) << run.out;
    EXPECT_LE(heartbeats, 7) << run.out;
}

TEST_F(EngineHost, DisablingTheViewerSendsTheSnapshotThenClosesItsStream)
{
    startHost();
    ASSERT_NE(port, 0);
    consoleInBackground("anna", "presence anna alpha-1 20");
    // Without this wait the reload could come before the stream opened, and there would be no
    // first snapshot for the second to follow.
    ASSERT_TRUE(eventually([&] { return aLineHolds(outputOf("anna"), {R"("snapshot")"}); })) << outputOf("anna");

    std::ifstream stored(config);
    AdminConfig disabled = AdminConfig::decode(std::string(std::istreambuf_iterator<char>(stored), {}));
    // The account is changed by its position, so this guards against disabling someone else if the
    // order in the config ever changes.
    ASSERT_EQ(disabled.users[0].username, "anna");
    disabled.users[0].enabled = false;
    // The temporary stream is closed at the end of this statement, so the host finds a complete
    // file when the signal makes it reload.
    std::ofstream(config) << disabled.encode();
    host->signal(SIGHUP);
    ASSERT_TRUE(host->nextEvent("configApplied"));

    // The events are read only after the close is printed, so the list is final. It needs at least
    // two: the opening snapshot and the one sent for the reload.
    ASSERT_TRUE(eventually([&] { return aLineHolds(outputOf("anna"), {R"("closed":true)"}); })) << outputOf("anna");
    const auto events = presenceEvents(outputOf("anna"));
    ASSERT_GE(events.size(), 2u) << outputOf("anna");
    EXPECT_TRUE(events.back().contains("snapshot")) << "the last event before the close is the new snapshot";
}

}  // namespace engine_host_presence_test_cases
}  // namespace rudodivo::testing
