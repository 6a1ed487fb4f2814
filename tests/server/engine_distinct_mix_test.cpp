// The tick encodes one mix per distinct mix, not one per listener, and
// counts both for the bench figures. Two channels carry a bridged input each
// (a tone of its own, read from a stand-in program-feed source every tick);
// five operators listen: two to the first channel only, one to the second
// only, two to both. That is three distinct mixes for five listeners.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "mix/feed_frame_source.h"
#include "support/eventually.h"

namespace rudodivo::testing {
namespace distinct_mix_test {

const std::string distinctMixPassword = "mix-pass";
const Uuid firstBridgedChannel = *Uuid::fromString("6F1C2A10-0000-4000-8000-000000000201");
const Uuid secondBridgedChannel = *Uuid::fromString("6F1C2A10-0000-4000-8000-000000000202");

// Device input 0 plays 300 Hz, input 1 plays 700 Hz, every tick.
class TwoToneInputs final : public FeedFrameSource {
public:
    bool readFrame(int, std::span<float>) override { return false; }
    bool readRawInput(int channel, std::span<float> into) override
    {
        if (channel != 0 && channel != 1)
            return false;
        double& phase = phases_[static_cast<size_t>(channel)];
        const double hz = channel == 0 ? 300.0 : 700.0;
        for (float& sample : into) {
            sample = 0.25f * static_cast<float>(std::sin(phase));
            phase += 2 * std::numbers::pi * hz / 48000.0;
        }
        phase = std::fmod(phase, 2 * std::numbers::pi);
        return true;
    }

private:
    double phases_[2] = {0, 0};  // the tick thread's only
};

// Who listens to which channel: op0 and op1 the first, op2 the second, op3
// and op4 both.
RoutingSnapshot twoBridgedChannels()
{
    RoutingSnapshot routing;
    std::vector<std::optional<Uuid>> slots(10);
    slots[0] = firstBridgedChannel;
    slots[1] = secondBridgedChannel;
    routing.groupSlots[routedGroup] = slots;
    routing.groupOrder = {routedGroup};
    int input = 0;
    for (const Uuid& channel : {firstBridgedChannel, secondBridgedChannel}) {
        routing.channelModes[channel] = ChannelMode::normal;
        routing.bridge[channel] = RoutingSnapshot::BridgeSpec(input++, 1.0f, std::nullopt, false, std::nullopt, 1.0f);
    }
    const std::vector<std::set<Uuid>> heard = {{firstBridgedChannel},
                                               {firstBridgedChannel},
                                               {secondBridgedChannel},
                                               {firstBridgedChannel, secondBridgedChannel},
                                               {firstBridgedChannel, secondBridgedChannel}};
    for (size_t u = 0; u < heard.size(); ++u) {
        const std::string name = "op" + std::to_string(u);
        routing.listenAllowed[name] = heard[u];
        routing.talkAllowed[name] = {};
        routing.groupsAllowed[name] = {routedGroup};
        routing.startupGroup[name] = routedGroup;
    }
    return routing;
}

TEST(EngineDistinctMixes, FiveListenersOfThreeDifferentMixesMakeThreeEncodeJobsPerTick)
{
    std::vector<UserRecord> users;
    for (int u = 0; u < 5; ++u) {
        const std::string name = "op" + std::to_string(u);
        users.emplace_back(name, quickStoredForm(distinctMixPassword), UserRole::operator_, name, true);
    }
    UDPMediaServerOptions options;
    options.localAddress = "127.0.0.1";
    options.routing = twoBridgedChannels();
    options.deployment.benchTelemetry = true;
    auto server =
        UDPMediaServer::create(SessionRegistry(std::move(users), "default", std::vector<std::string>{}), 0, options);
    server->setFeedSource(std::make_shared<TwoToneInputs>());

    std::vector<std::unique_ptr<LoopbackConsole>> consoles;
    for (int u = 0; u < 5; ++u) {
        consoles.push_back(std::make_unique<LoopbackConsole>(server->port()));
        const auto result = consoles.back()->signIn("op" + std::to_string(u), distinctMixPassword);
        ASSERT_TRUE(result && result->status == MediaDispatcher::LoginStatus::ok) << u;
    }

    BenchMixStats stats;
    const bool allHeard = eventually([&] {
        stats = server->benchMixStats();
        return stats.mixMembers == 5;
    });
    // The next ticks, with every listener in, keep the same count.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const BenchMixStats later = server->benchMixStats();
    server->stop();

    ASSERT_TRUE(allHeard) << stats.drops;
    EXPECT_EQ(stats.distinctMixes, 3) << stats.drops;
    EXPECT_EQ(later.distinctMixes, 3) << later.drops;
    EXPECT_EQ(later.mixMembers, 5);
    EXPECT_NE(later.drops.find(" members "), std::string::npos) << later.drops;
}

}  // namespace distinct_mix_test
}  // namespace rudodivo::testing
