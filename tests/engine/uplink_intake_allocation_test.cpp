// Once warmed up, the receive path of steady uplinks allocates and frees
// nothing per datagram: sealed audio and parity datagrams of 100 consoles
// go through the dispatcher's datagram entry point, become lane work in the
// intake's way and run on the inbound lanes, and the spent work is destroyed
// on the submitting thread as the intake's next submission does. Counts
// every operator new( and delete through support/counting_allocator.h,
// on every thread.

// The counting replacements are malloc/free underneath by design.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "accounts/session_registry.h"
#include "console_kit/console_peer.h"
#include "console_kit/console_voice.h"
#include "engine/inbound_work_for_action.h"
#include "engine/media_dispatch_engine.h"
#include "inbound/inbound_media_work.h"
#include "inbound/inbound_session_registry.h"
#include "support/counting_allocator.h"
#include "support/quick_password_hash.h"

namespace rudodivo {
namespace {

constexpr int intakeConsoles = 100;
// Seconds between two sign-ins: the consoles share one /24, whose strangers
// may start no more than a few key exchanges at once.
constexpr double intakeSignInSpacing = 0.1;
// The uplink starts once every console has signed in.
constexpr double intakeStart = intakeConsoles * intakeSignInSpacing;
constexpr int intakeFrameSamples = 960;
// Distinct Opus frames, cycled; a multiple of the group size, so later
// groups have the members of the first.
constexpr int intakeDistinctFrames = 40;
// Well past the FEC window's 64 sequences, two passes over the frames.
constexpr int intakeWarmRounds = 4 * intakeDistinctFrames;
constexpr int intakeCountedRounds = 40;
constexpr uint64_t intakeStaleNanos = 80'000'000;
const std::string intakePassword = "intake-1";

struct IntakeConsole {
    std::string user;
    std::string address;
    ConsolePeer peer;
    ConsoleVoice voice;
    std::shared_ptr<InboundMediaSession> session;
};

struct IntakeDatagram {
    std::vector<uint8_t> bytes;
    const std::string* from = nullptr;
};

std::vector<UserRecord> intakeUsers(const std::string& prefix)
{
    std::vector<UserRecord> users;
    for (int i = 0; i < intakeConsoles; ++i) {
        const std::string name = prefix + std::to_string(i);
        users.emplace_back(name, testing::quickStoredForm(intakePassword), UserRole::operator_, name, true);
    }
    return users;
}

struct IntakeRig {
    std::string namePrefix;
    MediaDispatchEngine dispatcher;
    InboundSessionRegistry registry;
    InboundLaneExecutor lanes;
    std::vector<std::unique_ptr<IntakeConsole>> consoles;
    std::vector<std::vector<uint8_t>> opus;
    std::vector<float> played = std::vector<float>(intakeFrameSamples);
    MediaDispatchEngine::Actions actions;
    std::size_t submitted = 0;
    long withoutWork = 0;  // media actions the registry made no work of

    IntakeRig(int laneCount, std::string prefix)
        : namePrefix(std::move(prefix)),
          dispatcher(SessionRegistry(intakeUsers(namePrefix), "default", std::vector<std::string>{})),
          lanes(laneCount, 4096, intakeStaleNanos, InboundLaneExecutor::performing())
    {
        ConsoleVoice encoder;
        const auto tone = ConsoleVoice::tone(440, 0.2f, intakeDistinctFrames);
        for (int n = 0; n < intakeDistinctFrames; ++n) {
            opus.push_back(encoder
                               .encode(std::span<const float>(tone).subspan(
                                           static_cast<std::size_t>(n) * intakeFrameSamples, intakeFrameSamples),
                                       true)
                               .opus);
        }
        for (int i = 0; i < intakeConsoles; ++i)
            consoles.push_back(signIn(i));
        // Every lane's thread has started before anything is counted.
        lanes.waitUntilIdle();
    }

    std::unique_ptr<IntakeConsole> signIn(int index)
    {
        auto console = std::make_unique<IntakeConsole>();
        console->user = namePrefix + std::to_string(index);
        console->address = "198.51.100." + std::to_string(index + 1) + ":50000";
        const double signInTime = index * intakeSignInSpacing;
        auto exchange = dispatcher.handle(console->peer.keyExchangeDatagram(), console->address, signInTime);
        EXPECT_EQ(exchange.size(), 1u);
        console->peer.acceptKeyExchange(std::get<DispatchAction::Send>(exchange.at(0)).datagram);
        for (const auto& action : dispatcher.handle(console->peer.loginDatagram(console->user, intakePassword),
                                                    console->address, signInTime)) {
            if (const auto* send = std::get_if<DispatchAction::Send>(&action))
                console->peer.acceptLoginResult(send->datagram);
        }
        EXPECT_NE(console->peer.sessionID(), 0u) << console->user << " did not sign in";
        console->session = InboundMediaSession::start(console->user, console->peer.sessionID());
        registry.insert(console->session);
        return console;
    }

    // One frame of every console and the parity it completes, sealed.
    std::vector<IntakeDatagram> nextRound()
    {
        std::vector<IntakeDatagram> round;
        for (auto& console : consoles) {
            const auto number = console->voice.nextFrameNumber();
            const auto frame = console->voice.frameOf(opus[number % intakeDistinctFrames], true);
            round.push_back({console->peer.audioDatagram(frame.number, frame.opus, frame.keyed), &console->address});
            for (const auto& parity : frame.parity)
                round.push_back({console->peer.parityDatagram(parity), &console->address});
        }
        return round;
    }

    // The intake of one round as one batch, and its run on the lanes.
    // Returns the allocations plus frees on every thread meanwhile; the
    // playout is read afterwards, outside the count, as the tick does.
    long countedIntake(const std::vector<IntakeDatagram>& round, double arrival)
    {
        const long before = testing::allocatorCalls();
        std::vector<InboundLaneExecutor::Job> jobs = lanes.takeJobVector();
        for (const auto& datagram : round) {
            actions.clear();
            dispatcher.handle(datagram.bytes, *datagram.from, arrival, actions);
            for (auto& action : actions)
                queueWork(action, jobs);
        }
        submitted += jobs.size();
        lanes.submit(std::move(jobs));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (lanes.totals().handledMedia < submitted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        const long counted = testing::allocatorCalls() - before;
        for (auto& console : consoles)
            console->session->stream().read(played);
        return counted;
    }

    void queueWork(MediaDispatchAction& action, std::vector<InboundLaneExecutor::Job>& jobs)
    {
        std::optional<InboundMediaWork> work;
        uint64_t sessionID = 0;
        if (auto* audio = std::get_if<DispatchAction::EnqueueAudio>(&action)) {
            sessionID = audio->sessionID;
            work = inboundMediaWork(registry, std::move(*audio));
        } else if (auto* parity = std::get_if<DispatchAction::FecUplinkParity>(&action)) {
            sessionID = parity->sessionID;
            work = inboundMediaWork(registry, std::move(*parity));
        }
        if (!work) {
            ++withoutWork;
            return;
        }
        jobs.push_back(InboundLaneExecutor::Job{sessionID, 0, std::move(*work)});
    }
};

TEST(UplinkIntakeAllocation, SteadyAudioAndParityDatagramsAllocateAndFreeNothingFromOpenToLane)
{
    struct Case {
        int lanes;
        const char* namePrefix;  // "op0" fits inside a std::string, "operator-console-0" does not
    };
    const Case cases[] = {{4, "op"}, {1, "op"}, {4, "operator-console-"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lanes << " lanes, " << c.namePrefix);
        IntakeRig rig(c.lanes, c.namePrefix);
        int round = 0;
        for (; round < intakeWarmRounds; ++round)
            rig.countedIntake(rig.nextRound(), intakeStart + round * 0.02);
        long counted = 0;
        std::size_t countedDatagrams = 0;
        for (; round < intakeWarmRounds + intakeCountedRounds; ++round) {
            const auto datagrams = rig.nextRound();
            countedDatagrams += datagrams.size();
            counted += rig.countedIntake(datagrams, intakeStart + round * 0.02);
        }
        // 40 frames and 30 parity (three per group of four) per console.
        EXPECT_EQ(countedDatagrams, 7000u);
        EXPECT_EQ(counted, 0);
        EXPECT_EQ(rig.withoutWork, 0);
        EXPECT_EQ(rig.dispatcher.stats().audioFramesIn, 20000);
        EXPECT_EQ(rig.lanes.totals().handledMedia, 35000u);
        EXPECT_EQ(rig.consoles.front()->session->snapshot().arrivedFrames, 200);
        EXPECT_EQ(rig.consoles.back()->session->snapshot().arrivedFrames, 200);
    }
}

}  // namespace
}  // namespace rudodivo
