// With bench telemetry on, the tick compares the samples of every listener
// it groups by mix signature with its group's representative and logs
// "CLUSTER MISMATCH" when they differ. Eight consoles on loopback under a
// random routing (four channels, random talk and listen rights, masks
// changed every few frames, each talker with a tone of its own, keyed or
// not) must never make it log one: equal signatures stand for equal mixes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console_kit/console_voice.h"
#include "engine_test_support.h"
#include "support/scoped_log_sink.h"

namespace rudodivo::testing {
namespace cluster_check_test {

using Parts = MediaDispatcher::UserStateParts;

constexpr int operatorCount = 8;
constexpr int channelCount = 4;
constexpr int framesSent = 150;  // 3 s
const std::string operatorPassword = "op-pass";

Uuid channelNumber(int c)
{
    return *Uuid::fromString("6F1C2A10-0000-4000-8000-00000000010" + std::to_string(c));
}

std::string operatorName(int u)
{
    return "op" + std::to_string(u);
}

// Four channels on the first slots of one group; every operator's talk and
// listen rights drawn at random (each channel allowed with probability 3/4).
RoutingSnapshot randomRouting(std::mt19937& rng)
{
    RoutingSnapshot routing;
    std::vector<std::optional<Uuid>> slots(10);
    for (int c = 0; c < channelCount; ++c) {
        routing.channelModes[channelNumber(c)] = c == 3 ? ChannelMode::priority : ChannelMode::normal;
        slots[static_cast<size_t>(c)] = channelNumber(c);
    }
    routing.groupSlots[routedGroup] = slots;
    routing.groupOrder = {routedGroup};
    for (int u = 0; u < operatorCount; ++u) {
        const std::string name = operatorName(u);
        for (int c = 0; c < channelCount; ++c) {
            if (rng() % 4 != 0)
                routing.talkAllowed[name].insert(channelNumber(c));
            if (rng() % 4 != 0)
                routing.listenAllowed[name].insert(channelNumber(c));
        }
        routing.groupsAllowed[name] = {routedGroup};
        routing.startupGroup[name] = routedGroup;
    }
    return routing;
}

TEST(EngineClusterCheck, ARandomRoutingWithTelemetryOnLogsNoClusterMismatch)
{
    std::mutex linesMutex;
    std::vector<std::string> errors;
    // Declared before the engine, so it outlives every engine thread.
    const ScopedLogSink sink([&](const LogRecord& record) {
        if (record.level == LogLevel::error || record.message.find("CLUSTER") != std::string::npos) {
            std::lock_guard guard(linesMutex);
            errors.push_back(record.message);
        }
    });

    std::mt19937 rng(20261214);
    std::vector<UserRecord> users;
    for (int u = 0; u < operatorCount; ++u)
        users.emplace_back(operatorName(u), quickStoredForm(operatorPassword), UserRole::operator_, operatorName(u),
                           true);
    UDPMediaServerOptions options;
    options.localAddress = "127.0.0.1";
    options.routing = randomRouting(rng);
    options.deployment.benchTelemetry = true;
    auto server =
        UDPMediaServer::create(SessionRegistry(std::move(users), "default", std::vector<std::string>{}), 0, options);
    ASSERT_TRUE(server->benchInstrumented());

    std::vector<std::unique_ptr<LoopbackConsole>> consoles;
    std::vector<ConsoleVoice> voices(operatorCount);
    std::vector<std::vector<float>> tones;
    for (int u = 0; u < operatorCount; ++u) {
        consoles.push_back(std::make_unique<LoopbackConsole>(server->port()));
        const auto result = consoles.back()->signIn(operatorName(u), operatorPassword);
        ASSERT_TRUE(result && result->status == MediaDispatcher::LoginStatus::ok) << operatorName(u);
        tones.push_back(ConsoleVoice::tone(300.0 + 110.0 * u, 0.2f, framesSent));
    }

    auto next = std::chrono::steady_clock::now();
    std::vector<bool> keyed(operatorCount, false);
    for (int f = 0; f < framesSent; ++f) {
        // Every ten frames each operator picks new masks and a key state.
        if (f % 10 == 0) {
            for (int u = 0; u < operatorCount; ++u) {
                keyed[static_cast<size_t>(u)] = rng() % 2 == 0;
                consoles[static_cast<size_t>(u)]->sendUserState(
                    Parts{.talkMask = static_cast<uint16_t>(keyed[static_cast<size_t>(u)] ? rng() % 16 : 0),
                          .listenMask = static_cast<uint16_t>(rng() % 16),
                          .configEpoch = 0});
            }
        }
        for (int u = 0; u < operatorCount; ++u) {
            auto& console = *consoles[static_cast<size_t>(u)];
            const auto frame = voices[static_cast<size_t>(u)].encode(
                std::span(tones[static_cast<size_t>(u)]).subspan(static_cast<size_t>(f) * 960, 960),
                keyed[static_cast<size_t>(u)]);
            console.send(console.peer().audioDatagram(frame.number, frame.opus, frame.keyed));
            for (const auto& parity : frame.parity)
                console.send(console.peer().parityDatagram(parity));
        }
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }

    const auto stats = server->benchMixStats();
    const auto counters = server->downlinkCounters();
    server->stop();

    std::cout << "encoded batches " << server->encodedBatches() << ", downlink packets " << counters.sent
              << ", mixes at the last tick " << stats.mixes << "\n";
    EXPECT_GT(counters.sent, 0);
    EXPECT_NE(stats.drops.find("clusterMismatch 0 "), std::string::npos) << stats.drops;
    std::lock_guard guard(linesMutex);
    for (const auto& line : errors)
        EXPECT_EQ(line.find("CLUSTER MISMATCH"), std::string::npos) << line;
}

}  // namespace cluster_check_test
}  // namespace rudodivo::testing
