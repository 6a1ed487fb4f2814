// Senders left unread while they are silent: a mix loop that parks them
// must hear and count exactly what one that reads every sender every tick
// does, and a parked sender's writer must always wake it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "inbound/engine_playout_stream.h"
#include "mix/server_mix_loop.h"

namespace rudodivo {
namespace {

constexpr int parkFrameSamples = 960;

// One frame a sender writes before a tick.
struct Write {
    std::int64_t frame = 0;  // sender frame number
    bool keyed = true;
    SenderPlayout::FrameQuality quality = SenderPlayout::FrameQuality::stream;
};

// A sender's script: what it writes before tick `t`.
struct Sender {
    std::string name;
    std::function<std::vector<Write>(int t)> writes;
};

std::vector<float> toneFrame(std::size_t sender, std::int64_t frame)
{
    std::vector<float> samples(parkFrameSamples);
    const double hz = 220.0 * static_cast<double>(sender + 1);
    for (int i = 0; i < parkFrameSamples; ++i) {
        const double n = static_cast<double>(frame * parkFrameSamples + i);
        samples[static_cast<std::size_t>(i)] = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * hz * n / 48000.0));
    }
    return samples;
}

std::vector<Sender> senderScripts()
{
    using Writes = std::vector<Write>;
    return {
        // Talks in bursts of 8 frames, 32 apart.
        {"bursts", [](int t) { return t % 40 < 8 ? Writes{{t}} : Writes{}; }},
        // A lone frame now and then: never enough to start playing.
        {"lone",
         [](int t) {
             return t % 37 == 0 ? Writes{{t, false}} : Writes{};
         }},
        // Blips of three frames, one of them again late and repaired.
        {"blips",
         [](int t) {
             if (t % 53 < 3)
                 return Writes{{t}};
             if (t % 53 == 5)
                 return Writes{{t - 4, true, SenderPlayout::FrameQuality::recovered}};
             return Writes{};
         }},
        // Bursts whose timeline jumps back and forth by 1,000 frames: the
        // playout starts again from scratch.
        {"restarts",
         [](int t) {
             const int burst = t / 60;
             return t % 60 < 6 ? Writes{{(burst % 2) * 1000 + burst * 6 + t % 60}} : Writes{};
         }},
        // Never sends.
        {"quiet", [](int) { return Writes{}; }},
        // Talks with the key down, then goes away with it still down.
        {"gone keyed", [](int t) { return t < 30 ? Writes{{t}} : Writes{}; }},
        // Two frames in one go now and then.
        {"doubles",
         [](int t) {
             if (t % 45 < 6)
                 return t % 45 == 2 ? Writes{{t}, {t + 1}} : Writes{{t + (t % 45 > 2 ? 1 : 0)}};
             return Writes{};
         }},
    };
}

struct ScriptedLoop {
    ServerMixLoop loop;
    std::vector<std::shared_ptr<EnginePlayoutStream>> streams;

    explicit ScriptedLoop(const std::vector<Sender>& senders, bool park)
    {
        loop.setParkSilentSenders(park);
        for (const Sender& sender : senders) {
            streams.push_back(std::make_shared<EnginePlayoutStream>());
            loop.attach(sender.name, streams.back());
            loop.setTalk(sender.name, true);
        }
    }

    std::map<std::string, std::vector<float>> tick(const std::vector<Sender>& senders, int t)
    {
        for (std::size_t s = 0; s < senders.size(); ++s) {
            for (const Write& write : senders[s].writes(t)) {
                streams[s]->enqueue(toneFrame(s, write.frame), write.frame * parkFrameSamples, t * 0.02, write.keyed,
                                    write.quality);
            }
        }
        return loop.tick(ServerMixLoop::ChannelFrameMap{}, ServerMixLoop::ChannelFrameMap{});
    }
};

TEST(ParkedSenders, AParkingLoopHearsAndCountsExactlyWhatAReadingLoopDoes)
{
    const std::vector<Sender> senders = senderScripts();
    ScriptedLoop parking(senders, true);
    ScriptedLoop reading(senders, false);
    std::size_t lastParked = 0;
    int parks = 0;
    int wakes = 0;
    constexpr int ticks = 600;  // a multiple of the parked senders' settling period
    for (int t = 0; t < ticks; ++t) {
        SCOPED_TRACE("tick " + std::to_string(t));
        ASSERT_EQ(parking.tick(senders, t), reading.tick(senders, t));
        EXPECT_EQ(parking.loop.benchKeyedCount(), reading.loop.benchKeyedCount());
        EXPECT_EQ(parking.loop.metricsOnTickThread(), reading.loop.metricsOnTickThread());
        if ((t + 1) % ServerMixLoop::parkedCountsTicks == 0) {
            EXPECT_EQ(parking.loop.metricsSnapshot(), reading.loop.metricsSnapshot());
        }
        const std::size_t parked = parking.loop.parkedSenderCount();
        wakes += parked < lastParked ? 1 : 0;
        parks += parked > lastParked ? 1 : 0;
        lastParked = parked;
        EXPECT_EQ(reading.loop.parkedSenderCount(), 0u);
    }
    for (std::size_t s = 0; s < senders.size(); ++s) {
        EXPECT_EQ(parking.streams[s]->diagnostics(), reading.streams[s]->diagnostics()) << senders[s].name;
    }
    // Senders parked, were woken by their writers and parked again.
    EXPECT_GE(parks, 3);
    EXPECT_GE(wakes, 2);
}

// The mix asks for a sender's key, then reads it, then may park it: a write
// that ends anywhere after the key was asked for keeps the stream unparked,
// keyed or not, since the key may not have seen it.
TEST(ParkedSenders, AWriteEndedAfterTheKeyWasAskedForKeepsTheStreamUnparked)
{
    enum class WriteAt {
        nowhere,
        betweenKeyAndRead,
        betweenReadAndPark
    };
    struct Case {
        WriteAt at;
        bool keyed;
        bool parks;
    };
    const Case cases[] = {
        {WriteAt::nowhere, false, true},
        {WriteAt::betweenKeyAndRead, true, false},
        {WriteAt::betweenKeyAndRead, false, false},
        {WriteAt::betweenReadAndPark, true, false},
        {WriteAt::betweenReadAndPark, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.at) * 2 + (c.keyed ? 1 : 0));
        EnginePlayoutStream stream;
        std::vector<float> out(parkFrameSamples);
        std::atomic<std::uint8_t> wake{0};
        const auto write = [&] {
            stream.enqueue(toneFrame(0, 0), 0, 0.0, c.keyed, SenderPlayout::FrameQuality::stream);
        };
        EXPECT_FALSE(stream.drainedKeyed());
        if (c.at == WriteAt::betweenKeyAndRead)
            write();
        // One frame is short of the playout's target: the read stays silent.
        EXPECT_TRUE(stream.readOrFlagSilence(out).silent);
        if (c.at == WriteAt::betweenReadAndPark)
            write();
        EXPECT_EQ(stream.park(wake), c.parks);
        if (c.parks) {
            write();
            EXPECT_EQ(wake.load(), 1) << "the write did not wake the parked stream";
        }
    }
}

TEST(ParkedSenders, SwitchedOffEveryParkedSenderIsReadAgainWithItsCountsSettled)
{
    const std::vector<Sender> senders = senderScripts();
    ScriptedLoop parking(senders, true);
    ScriptedLoop reading(senders, false);
    for (int t = 0; t < 20; ++t) {
        ASSERT_EQ(parking.tick(senders, t), reading.tick(senders, t));
    }
    ASSERT_GT(parking.loop.parkedSenderCount(), 0u);
    parking.loop.setParkSilentSenders(false);
    ASSERT_EQ(parking.tick(senders, 20), reading.tick(senders, 20));
    EXPECT_EQ(parking.loop.parkedSenderCount(), 0u);
    EXPECT_EQ(parking.loop.metricsSnapshot(), reading.loop.metricsSnapshot());
}

// A writer sends blips at random moments while the tick runs flat out and
// parks and wakes the sender between them: the race of writes against
// parking, for the data race detector. (Whether a write can slip past a
// park is the guard's test above; here a blip can also stop short of its
// end when the flat-out reader overtakes the writer, and the next one plays
// the rest, so the test asks only that the two sides go on meeting.)
TEST(ParkedSenders, AWriterAndTheTickKeepParkingAndWakingTheSender)
{
    constexpr int blips = 150;
    constexpr int blipFrames = 31;
    constexpr int quietTicks = 25;
    constexpr auto patience = std::chrono::seconds(5);
    ServerMixLoop loop;
    auto stream = std::make_shared<EnginePlayoutStream>();
    loop.attach("anna", stream);
    loop.attach("bert", std::make_shared<EnginePlayoutStream>());
    loop.setTalk("anna", true);

    std::atomic<int> begun{0};    // blips the writer has begun to write
    std::atomic<int> written{0};  // blips the writer has written whole
    std::atomic<int> quietAfter{0};
    std::atomic<bool> timedOut{false};
    std::thread writer([&] {
        for (int b = 0; b < blips && !timedOut; ++b) {
            // From at once to 10 ms on: often enough the sender has parked.
            std::this_thread::sleep_for(std::chrono::microseconds(1000 * (b % 11)));
            begun.store(b + 1, std::memory_order_release);
            for (int f = 0; f < blipFrames; ++f) {
                const std::int64_t frame = b * (blipFrames + 10) + f;
                // The key is released on the last frame.
                stream->enqueue(toneFrame(0, frame), frame * parkFrameSamples, static_cast<double>(frame) * 0.02,
                                f + 1 < blipFrames, SenderPlayout::FrameQuality::stream);
            }
            written.store(b + 1, std::memory_order_release);
            while (quietAfter.load(std::memory_order_acquire) < b + 1 && !timedOut) {
                std::this_thread::yield();
            }
        }
    });
    int soundingTicks = 0;
    int wakes = 0;
    int quiet = 0;
    std::size_t lastParked = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (quietAfter.load() < blips) {
        if (std::chrono::steady_clock::now() - lastProgress > patience) {
            timedOut = true;
            break;
        }
        const int blip = begun.load(std::memory_order_acquire);
        const bool whole = written.load(std::memory_order_acquire) == blip;
        bool sound = false;
        for (const auto& mix : loop.tick(std::span<const ServerMixLoop::ChannelFrame>(),
                                         std::span<const ServerMixLoop::ChannelFrame>())) {
            if (loop.userName(mix.userSlot) == "bert")
                sound = std::any_of(mix.samples, mix.samples + parkFrameSamples, [](float v) { return v != 0.0f; });
        }
        soundingTicks += sound ? 1 : 0;
        quiet = sound || !whole ? 0 : quiet + 1;
        if (whole && quiet >= quietTicks && quietAfter.load(std::memory_order_relaxed) < blip) {
            quietAfter.store(blip, std::memory_order_release);
            lastProgress = std::chrono::steady_clock::now();
        }
        const std::size_t parked = loop.parkedSenderCount();
        wakes += parked < lastParked ? 1 : 0;
        lastParked = parked;
    }
    writer.join();
    EXPECT_FALSE(timedOut);
    // Most of the blips' frames were heard, and many blips woke anna.
    EXPECT_GE(soundingTicks, blips * blipFrames / 2);
    EXPECT_GE(wakes, blips / 4);
}

}  // namespace
}  // namespace rudodivo
