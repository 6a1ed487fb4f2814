// Sealed audio and parity datagrams of a console, opened by the dispatcher
// and handed to the inbound lanes as work, played into the mix.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "dispatch_test_support.h"
#include "engine/inbound_work_for_action.h"
#include "support/uplink_simulation.h"

namespace rudodivo {
namespace {

using namespace rudodivo::testing;

// Samples in one frame, the unit in which the test below measures lengths and offsets.
constexpr int frameSamples = 960;
const std::string annaMediaAddress = "192.0.2.10:50000";

// What the dispatcher made of one datagram, as lane work.
std::vector<InboundMediaWork> laneWork(const InboundSessionRegistry& registry, MediaDispatchEngine::Actions actions)
{
    std::vector<InboundMediaWork> work;
    for (auto& action : actions) {
        std::optional<InboundMediaWork> item;
        // The action is moved from, which is why the list is taken by value. Actions of other
        // kinds leave the item empty and add no work, and the rest keep their order.
        if (auto* audio = std::get_if<DispatchAction::EnqueueAudio>(&action)) {
            item = inboundMediaWork(registry, std::move(*audio));
        } else if (auto* parity = std::get_if<DispatchAction::FecUplinkParity>(&action)) {
            item = inboundMediaWork(registry, std::move(*parity));
        }
        if (item) {
            work.push_back(std::move(*item));
        }
    }
    return work;
}

TEST(InboundMediaDispatch, ASealedToneComesOutOfTheMixAt440HzAndItsLevel)
{
    MediaDispatchEngine dispatcher = makeDispatcher();
    ConsolePeer console = signedInConsole(dispatcher, annaMediaAddress, "anna", annaPassword, 0.0);
    // The simulation gets the session ID the dispatcher granted, because work is made only when
    // user and session both match the registry.
    UplinkSimulation simulation("anna", {"bert"}, std::nullopt, console.sessionID());
    // The route must be set before the run. It holds references to the console, the dispatcher and
    // the simulation itself, so all three have to outlive the run.
    simulation.route = [&](const SentPacket& packet, std::uint64_t) {
        const auto datagram = packet.parity ? console.parityDatagram(packet.payload)
                                            : console.audioDatagram(packet.frameNumber, packet.payload, packet.keyed);
        return laneWork(simulation.registry, dispatcher.handle(datagram, annaMediaAddress, packet.arrivalSeconds));
    };
    const int frames = 150;
    const UplinkRun run =
        simulation.run(ConsoleVoice::tone(440, 0.1f, frames), UplinkNetwork{0.005, 0.01, 0.02, false, 5});

    // Every audio packet the network didn't lose must have reached the session, so none was
    // refused on the way.
    EXPECT_EQ(simulation.talkerSession().snapshot().arrivedFrames, run.sentAudio - run.lostAudio);
    const auto span = audibleSpan(run.heard);
    // Stops the test here, as the span is dereferenced below.
    ASSERT_TRUE(span.has_value());
    // 150 frames of 960 samples are 144,000, give or take two frames, 1,920 samples.
    EXPECT_NEAR(static_cast<double>(span->length()), frames * frameSamples, 2 * frameSamples);
    // Skips the first 5 frames and measures the next 100, so neither the start nor the end of the
    // tone blurs the result.
    const auto steady = std::span<const float>(run.heard).subspan(span->begin + 5 * frameSamples, 100 * frameSamples);
    EXPECT_NEAR(toneFrequencyHz(steady), 440.0, 1.0);
    // An amplitude of 0.1 is 20 * log10(0.1) = -20 dB against full scale.
    EXPECT_NEAR(sineLevelDBFS(steady), -20.0, 1.0);
}

TEST(InboundMediaDispatch, AudioOfAnotherUsersSessionMakesNoWork)
{
    InboundSessionRegistry registry;
    registry.insert(InboundMediaSession::start("anna", 7));
    // Session 7 belongs to anna, so bert's name with the right number must make no work. Changing
    // only the name then makes it pass.
    DispatchAction::EnqueueAudio audio{"bert", 7, {0xF8, 0x01}, 0, 0.0, true};
    EXPECT_FALSE(inboundMediaWork(registry, audio).has_value());
    audio.user = "anna";
    EXPECT_TRUE(inboundMediaWork(registry, audio).has_value());
    // The reverse case: the right user with session 8, which isn't registered.
    EXPECT_FALSE(inboundMediaWork(registry, DispatchAction::FecUplinkParity{"anna", 8, {1, 2, 3}, 0.0}).has_value());
    EXPECT_TRUE(inboundMediaWork(registry, DispatchAction::FecUplinkParity{"anna", 7, {1, 2, 3}, 0.0}).has_value());
}

}  // namespace
}  // namespace rudodivo
