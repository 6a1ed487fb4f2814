// The inbound lanes write while a tick thread reads, and a control thread
// posts changes to the mix loop, for 60 simulated seconds with nobody
// waiting for anybody: the data race detector's test of the inbound path
// (the TSan build runs it).

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "console_kit/console_voice.h"
#include "inbound/inbound_media_session.h"
#include "inbound/inbound_media_work.h"
#include "inbound/inbound_session_registry.h"
#include "mix/server_mix_loop.h"

namespace rudodivo {
namespace {

constexpr int lanesFrameSamples = 960;
constexpr int frames = 3000;  // 60 s

TEST(InboundConcurrency, LanesWriteWhileTheTickReadsAndChangesArePosted)
{
    // Encoded before the threads start, so the run is only the inbound path.
    ConsoleVoice voice;
    const auto tone = ConsoleVoice::tone(440, 0.1f, frames);
    std::vector<ConsoleVoice::Frame> sent;
    sent.reserve(frames);
    for (int n = 0; n < frames; ++n) {
        sent.push_back(voice.encode(
            std::span<const float>(tone).subspan(static_cast<std::size_t>(n) * lanesFrameSamples, lanesFrameSamples),
            true));
    }

    InboundSessionRegistry registry;
    InboundLaneExecutor lanes(2, 1 << 16, std::numeric_limits<std::uint64_t>::max(), InboundLaneExecutor::performing());
    ServerMixLoop mix;
    auto anna = InboundMediaSession::start("anna", 1);
    auto bert = InboundMediaSession::start("bert", 2);
    for (const auto& session : {anna, bert}) {
        registry.insert(session);
        mix.attach(session->user(), session->sharedStream());
    }
    mix.setTalk("anna", true);

    std::atomic<int> senderFrame{0};  // frames handed to the lanes so far
    std::atomic<int> tickCount{0};
    std::atomic<bool> done{false};

    // The network side: one frame and its parity per 20 ms of simulated
    // time, a flush every 10 ms, never more than two ticks ahead.
    std::thread network([&] {
        for (int n = 0; n < frames; ++n) {
            while (tickCount.load(std::memory_order_acquire) + 2 < n) {
                std::this_thread::yield();
            }
            const double now = n * 0.02;
            std::vector<InboundLaneExecutor::Job> jobs;
            if (auto work = registry.audioWork(1, "anna", sent[static_cast<std::size_t>(n)].opus,
                                               static_cast<std::int64_t>(n) * lanesFrameSamples, now, true)) {
                jobs.push_back({1, 0, std::move(*work)});
            }
            for (const auto& parity : sent[static_cast<std::size_t>(n)].parity) {
                if (auto work = registry.parityWork(1, "anna", parity, now)) {
                    jobs.push_back({1, 0, std::move(*work)});
                }
            }
            lanes.submit(std::move(jobs));
            flushExpiredUplinks(registry, lanes, now);
            flushExpiredUplinks(registry, lanes, now + 0.01);
            senderFrame.store(n + 1, std::memory_order_release);
        }
    });

    // The control side: keys, listening and a third user who comes and goes.
    std::thread control([&] {
        int round = 0;
        while (!done.load(std::memory_order_acquire)) {
            mix.setListen("bert", round % 7 != 0);
            if (round % 5 == 0) {
                mix.attach("cleo", std::make_shared<EnginePlayoutStream>());
            } else if (round % 5 == 3) {
                mix.detach("cleo");
            }
            (void)mix.metricsSnapshot();
            (void)mix.activeGroup("bert");
            (void)registry.snapshotsByUser();
            ++round;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    // The tick thread: one tick per 20 ms of simulated time, once the
    // frame of that time has been handed over (the lanes may still be busy).
    double heardEnergy = 0;
    for (int t = 0; t < frames; ++t) {
        while (senderFrame.load(std::memory_order_acquire) < t) {
            std::this_thread::yield();
        }
        const std::span<const ServerMixLoop::ChannelFrame> none;
        for (const auto& listenerMix : mix.tick(none, none)) {
            if (mix.userName(listenerMix.userSlot) == "bert") {
                for (int i = 0; i < lanesFrameSamples; ++i) {
                    heardEnergy += static_cast<double>(listenerMix.samples[i]) * listenerMix.samples[i];
                }
            }
        }
        (void)mix.activeChannelTalkers();
        (void)anna->stream().diagnostics();
        tickCount.store(t + 1, std::memory_order_release);
    }
    network.join();
    done.store(true, std::memory_order_release);
    control.join();
    lanes.shutdown();

    EXPECT_EQ(anna->snapshot().arrivedFrames, frames);
    EXPECT_EQ(mix.metricsSnapshot().ticks, frames);
    // Bert heard the tone (how much depends on how the threads met).
    EXPECT_GT(heardEnergy, 1.0);
}

}  // namespace
}  // namespace rudodivo
