/*
 * Puts a ServerModel through start, failed start, retry, stop and health polling, and judges it by
 * its state and by the journal lines its sink collects. The model's timers run on the fixture's
 * manual main executor, so a retry or poll comes due only when a test calls advance. The engine
 * and the port holders use real sockets, which is why ports are picked or held at run time. A
 * configuration has to be adopted before start has any effect. Journal lines are compared as chip,
 * level and message joined by bars.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "../support/udp_test_peer.h"
#include "server_model_test_support.h"
#include "support/free_engine_port.h"
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using testing::ModelUnderTest;
using testing::startableConfig;
using testing::UdpPeer;

// googletest builds a new fixture for each test, so the journal, the manual time and the retry
// count begin afresh and no test depends on another.
class ServerModelEngineTest : public ::testing::Test {
protected:
    ServerModel& model() { return *fixture.model; }
    const ServerModelState& state() { return fixture.model->state(); }

    // Starts the engine on a port that was free a moment ago.
    bool startOnFreePort()
    {
        // The port is free only at the moment it is picked. If another program takes it before
        // start, this returns false, and callers assert on that rather than go on with a model
        // that is retrying.
        const std::uint16_t port = testing::freeEnginePort();
        model().adoptLoadedConfig(startableConfig(port));
        model().start();
        return state().isRunning.get();
    }

    ModelUnderTest fixture;
};

TEST_F(ServerModelEngineTest, HeldUdpPortFailsOnceInTheJournalRetriesAt124sThenStartsAfterFourAttempts)
{
    testing::HeldEnginePort held;  // the port the configuration names
    const std::uint16_t port = held.port();
    AdminConfig config = startableConfig(port);
    // The min keeps the resize from ever adding channels. The count is read after it, because the
    // "Engine started" entry must name the number the engine really got.
    config.channels.resize(std::min<std::size_t>(config.channels.size(), 4));
    const std::size_t channels = config.channels.size();
    model().adoptLoadedConfig(config);

    model().start();
    const std::string failure =
        "Engine start failed: UDP port " + std::to_string(port) + " could not be opened (Address already in use)";
    // The whole journal is compared, so this also proves that the first failure writes two entries
    // and no more: the error and the notice that retries follow.
    EXPECT_EQ(fixture.sink.lines(), (std::vector<std::string>{"ENGINE|ERROR|" + failure,
                                                              std::string("ENGINE|WARN|") + ServerModel::retryNotice}));
    EXPECT_EQ(state().lastError.get(), failure);
    EXPECT_EQ(model().statusLine(), "Waiting to start · retrying");

    // The delays double: 1 s, 2 s, then 4 s, which puts the retries at 1, 3 and 7 s. Stopping at
    // 999 ms shows that the first one does not come early; the counter is already 1 from the
    // failed start itself.
    fixture.main.advance(999ms);
    EXPECT_EQ(state().startRetryAttempt.get(), 1);
    fixture.main.advance(1ms);  // retry 1 at 1 s
    EXPECT_EQ(state().startRetryAttempt.get(), 2);
    fixture.main.advance(2s);  // retry 2 at 3 s
    EXPECT_EQ(state().startRetryAttempt.get(), 3);
    EXPECT_EQ(fixture.sink.entries.size(), 2u);  // the same text is journaled once

    held.release();
    // 3 s have passed, so this reaches 6.999 s, one millisecond before the third retry. The port
    // is already free, yet the model waits for its timer.
    fixture.main.advance(3999ms);
    EXPECT_FALSE(state().isRunning.get());
    fixture.main.advance(1ms);  // retry 3 at 7 s succeeds
    ASSERT_TRUE(state().isRunning.get());
    EXPECT_EQ(fixture.sink.lines().back(), "ENGINE STARTED|INFO|Engine started · 48 kHz · " + std::to_string(channels) +
                                               " channels · tcp+udp " + std::to_string(port) + " · after 4 attempts");
    EXPECT_EQ(state().boundPort.get(), port);
    // A successful start has to clear the error and the attempt count, or a later failure would
    // begin with stale values.
    EXPECT_EQ(state().lastError.get(), "");
    EXPECT_EQ(state().startRetryAttempt.get(), 0);
    EXPECT_EQ(model().statusLine(), "Running · port " + std::to_string(port) + " · 0 online");

    model().stop();
    EXPECT_EQ(fixture.sink.lines().back(), "ENGINE STOPPED|INFO|Engine stopped");
    EXPECT_FALSE(state().engine.get());
    EXPECT_FALSE(state().controlPlane.get());
}

TEST_F(ServerModelEngineTest, StartThatSucceedsAtOnceHasNoSuffixAndASecondStartDoesNothing)
{
    ASSERT_TRUE(startOnFreePort());
    // Holding the pointer keeps this engine alive, so a replacement could not be given the same
    // address and pass the comparison below.
    const auto engine = state().engine.get();
    const std::size_t entries = fixture.sink.entries.size();
    EXPECT_EQ(fixture.sink.entries.back().message.find(" · after "), std::string::npos);
    model().start();
    EXPECT_EQ(state().engine.get(), engine);
    EXPECT_EQ(fixture.sink.entries.size(), entries);
}

TEST_F(ServerModelEngineTest, StopWhileRetryingCancelsTheRetriesAndNoLaterStartHappens)
{
    testing::HeldEnginePort held;
    model().adoptLoadedConfig(startableConfig(held.port()));
    model().start();
    // The retry at 1 s fails as well, so another is waiting for 3 s when stop is called. Advancing
    // 30 s with the port released would let any surviving retry succeed and show itself.
    fixture.main.advance(1s);
    model().stop();
    EXPECT_EQ(fixture.sink.lines().back(), "ENGINE STOPPED|INFO|Engine start retries cancelled");
    held.release();
    fixture.main.advance(30s);
    EXPECT_FALSE(state().engine.get());
    EXPECT_EQ(model().statusLine(), "Stopped");

    const std::size_t entries = fixture.sink.entries.size();
    model().stop();  // nothing runs and nothing is pending
    EXPECT_EQ(fixture.sink.entries.size(), entries);
}

TEST_F(ServerModelEngineTest, MissingIdentityIsJournaledEachTimeAndNeverRetried)
{
    AdminConfig config = startableConfig(0);
    config.engineIdentitySeed.reset();
    model().adoptLoadedConfig(config);
    model().start();
    model().start();
    // The two identical entries differ from the port failure, where a repeated text is journaled
    // once. Here each call to start reports the missing identity again.
    EXPECT_EQ(fixture.sink.lines(),
              (std::vector<std::string>{"ENGINE|ERROR|Server identity is missing or unreadable",
                                        "ENGINE|ERROR|Server identity is missing or unreadable"}));
    EXPECT_FALSE(state().startRetryTask->isSet());
}

TEST_F(ServerModelEngineTest, InterfaceWithoutAddressFailsWithItsNameAndAlternatingTextsAreEachJournaled)
{
    AdminConfig config = startableConfig(0);
    config.networkInterface = "nosuch0";
    model().adoptLoadedConfig(config);
    model().start();
    EXPECT_EQ(fixture.sink.lines().front(),
              "ENGINE|ERROR|Engine start failed: Network interface nosuch0 has no IPv4 address yet");

    testing::HeldEnginePort held;
    config.networkInterface = "veth1";  // the fake scan's 127.0.0.1
    config.port = held.port();
    model().adoptLoadedConfig(config);
    // One second in, an attempt runs with the configuration adopted last, so it gets past the
    // interface and meets the held port. The text has changed and is journaled again, as the third
    // entry.
    fixture.main.advance(1s);
    EXPECT_EQ(fixture.sink.entries.size(), 4u);
    // rfind with position 0 can match only at the very beginning, so this is a "starts with" test.
    EXPECT_EQ(fixture.sink.entries[2].message.rfind("Engine start failed: UDP port ", 0), 0u);
}

TEST_F(ServerModelEngineTest, HeldTcpPortFailsTheStartAndLeavesNoUdpSocketBetweenRetries)
{
    testing::HeldEnginePort held;
    const std::uint16_t port = held.port();
    // Only the UDP half is let go. The engine can then open its UDP socket and fails afterwards on
    // TCP, which is the case where a socket could be left behind.
    held.releaseUdp();

    model().adoptLoadedConfig(startableConfig(port));
    model().start();
    // No time is advanced after this, so no retry can take the freed port before the peer below
    // tries it.
    held.releaseTcp();
    ASSERT_FALSE(fixture.sink.entries.empty());
    EXPECT_EQ(fixture.sink.entries[0].message.rfind("Engine start failed: TCP port " + std::to_string(port), 0), 0u)
        << fixture.sink.entries[0].message;
    EXPECT_FALSE(state().engine.get());
    UdpPeer udp(UdpPeer::Family::ipv4, port);  // the engine's UDP socket is gone
    EXPECT_EQ(udp.port(), port);
}

TEST_F(ServerModelEngineTest, DiscoveryFailureOfTheEngineIsOneAmberEntry)
{
    AdminConfig config = startableConfig(0);
    config.disableDiscovery = false;
    model().adoptLoadedConfig(config);
    model().start();
    // Port 0: the UDP socket takes a port the system chooses and the TCP
    // listener must get the same number, which another program may hold
    // for a moment; the model's retry then tries another.
    for (int retry = 0; retry < 3 && !state().isRunning.get(); ++retry) {
        fixture.main.advance(10s);
    }
    ASSERT_TRUE(state().isRunning.get()) << ::testing::PrintToString(fixture.sink.lines());
    const std::string failure = state().engine.get()->discoveryFailure();
    std::vector<std::string> discovery;
    for (const std::string& line : fixture.sink.lines()) {
        if (line.rfind("DISCOVERY|", 0) == 0) {
            discovery.push_back(line);
        }
    }
    // Whether advertising works depends on the machine running the test, so both outcomes are
    // accepted, and the journal has to agree with what the engine itself reports.
    if (failure.empty()) {
        EXPECT_TRUE(discovery.empty());  // an avahi-daemon took the advertisement
    } else {
        EXPECT_EQ(discovery,
                  std::vector<std::string>{"DISCOVERY|WARN|Consoles cannot find this server on the network — " +
                                           failure + ". Operators must enter the address by hand."});
    }
}

TEST_F(ServerModelEngineTest, BusyModelDefersTheStart)
{
    // No configuration has been adopted. The request is dropped, not kept for later: the flag
    // stays false and nothing is journaled.
    model().start();  // still loading: nothing
    EXPECT_FALSE(state().startAfterConfigOperation.get());
    EXPECT_TRUE(fixture.sink.entries.empty());
}

TEST_F(ServerModelEngineTest, HealthLineFromTheUsageSourceAfterPoll60PrimesAndPoll120Writes)
{
    ASSERT_TRUE(startOnFreePort());
    auto healthLines = [&] {
        std::vector<std::string> lines;
        for (const LogEntry& entry : fixture.sink.entries) {
            if (entry.chip == "HEALTH") {
                lines.push_back(entry.message);
            }
        }
        return lines;
    };
    // The first figure is CPU time in nanoseconds, the second memory in bytes. One sample gives no
    // rate, so poll 60 only sets the baseline.
    fixture.usage = ProcessUsage{2'000'000'000, 100'000'000};
    fixture.main.advance(60s);  // poll 60 takes the first sample
    EXPECT_TRUE(healthLines().empty());
    // CPU time grows from 2.0 to 2.3 s; 0.3 s over 60 s is 0.5%. 148,897,792 bytes divided by
    // 1,048,576 is exactly 142, the figure shown as MB.
    fixture.usage = ProcessUsage{2'300'000'000, 148'897'792};
    fixture.main.advance(59s);
    EXPECT_TRUE(healthLines().empty());
    fixture.main.advance(1s);  // poll 120: 0.3 s of CPU in 60 s
    EXPECT_EQ(healthLines(), (std::vector<std::string>{"CPU 0.5% of one core · RSS 142 MB · 0 online"}));

    fixture.usage.reset();  // a failed read skips that sample silently
    fixture.main.advance(60s);
    EXPECT_EQ(healthLines().size(), 1u);
}

TEST_F(ServerModelEngineTest, CallbacksOfAnEngineStoppedAndRestartedAreDropped)
{
    ASSERT_TRUE(startOnFreePort());
    // The poster is tied to the engine generation current at this moment. The restart below moves
    // the generation on, so work handed to this poster belongs to an engine that is gone.
    const ServerModel::RunPoster oldRun = model().currentRunPoster(state().engineGeneration.get());
    model().stop();
    model().start();
    ASSERT_TRUE(state().isRunning.get());
    const ServerModel::RunPoster newRun = model().currentRunPoster(state().engineGeneration.get());
    std::vector<std::string> ran;
    oldRun([&](ServerModel&) { ran.push_back("old"); });
    newRun([&](ServerModel&) { ran.push_back("new"); });
    // The order is checked only after the executor has drained, so a block from the old run would
    // have had its chance to appear.
    fixture.main.runUntilIdle();
    EXPECT_EQ(ran, std::vector<std::string>{"new"});
}

}  // namespace
}  // namespace rudodivo
