// The server mix loop's tick over 1,000 real playout streams on 8 party
// lines, 100 of them talking (108 distinct mixes): the senders' key flags
// and frames read, then the mix. The streams are made in a shuffled order
// between allocations of other sizes, so they lie scattered as an engine's
// do after a while. Two loops over two identical sets of streams, by turns
// in one loop, each turn after a sweep of the caches (as the encodes and
// seals between two ticks leave them):
//   reading  reads every sender every tick, hinting the state of the
//            sender a few places ahead;
//   parking  the same, but leaves the silent senders parked until their
//            writers wake them (the default).
// The talkers' frames are queued between the turns, as the lanes do; the
// two loops' mixes must be equal. Counters, µs of tick-thread CPU per tick:
// readingUs, parkingUs, and readingOverParking.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "inbound/engine_playout_stream.h"
#include "mix/server_mix_loop.h"
#include "support/by_turns.h"
#include "support/cache_sweep.h"
#include "support/party_line_routing.h"
#include "support/speech_like_signal.h"

namespace rudodivo {
namespace {

constexpr int readsBenchConsoles = 1000;
constexpr int readsBenchTalkers = 100;
constexpr int readsBenchLines = 8;
constexpr size_t readsBenchFrameSamples = 960;
constexpr int readsBenchSpeechFrames = 25;

struct ReadsBenchRig {
    ServerMixLoop loop{testing::partyLineRouting(readsBenchConsoles, readsBenchLines), false};
    std::vector<std::shared_ptr<EnginePlayoutStream>> streams;
    int64_t frame = 0;
    double lastSum = 0;

    void attachAll()
    {
        for (int u = 0; u < readsBenchConsoles; ++u) {
            loop.attach(testing::partyLineConsoleName(u), streams[static_cast<size_t>(u)]);
            if (u < readsBenchTalkers)
                loop.setTalkSlots(testing::partyLineConsoleName(u), 0x001);
        }
    }

    // The talkers' next frame, each talker a frame apart in the speech.
    void queue(const std::vector<std::vector<float>>& speech)
    {
        for (size_t u = 0; u < readsBenchTalkers; ++u) {
            const auto& samples = speech[(u + static_cast<size_t>(frame)) % speech.size()];
            streams[u]->enqueue(samples, frame * static_cast<int64_t>(readsBenchFrameSamples),
                                static_cast<double>(frame) * 0.02, true, SenderPlayout::FrameQuality::stream);
        }
        ++frame;
    }

    void tick()
    {
        const std::span<const ServerMixLoop::ChannelFrame> none;
        double sum = 0;
        for (const auto& mix : loop.tick(none, none))
            sum += static_cast<double>(mix.signature % 1000) + mix.samples[0] + mix.samples[959];
        lastSum = sum;
    }
};

void BM_SenderReads(benchmark::State& state)
{
    const std::vector<float> signal = testing::speechLikeSignal(readsBenchFrameSamples * readsBenchSpeechFrames);
    std::vector<std::vector<float>> speech;
    for (size_t f = 0; f < readsBenchSpeechFrames; ++f)
        speech.emplace_back(signal.begin() + static_cast<std::ptrdiff_t>(f * readsBenchFrameSamples),
                            signal.begin() + static_cast<std::ptrdiff_t>((f + 1) * readsBenchFrameSamples));
    ReadsBenchRig reading;
    ReadsBenchRig parking;
    reading.loop.setParkSilentSenders(false);
    // Both sets of streams made in one shuffled order between other allocations.
    std::vector<int> order(readsBenchConsoles);
    for (int u = 0; u < readsBenchConsoles; ++u)
        order[static_cast<size_t>(u)] = u;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    reading.streams.resize(readsBenchConsoles);
    parking.streams.resize(readsBenchConsoles);
    std::vector<std::unique_ptr<char[]>> between;
    for (const int u : order) {
        reading.streams[static_cast<size_t>(u)] = std::make_shared<EnginePlayoutStream>();
        between.push_back(std::make_unique<char[]>(200 + static_cast<size_t>(u % 7) * 300));
        parking.streams[static_cast<size_t>(u)] = std::make_shared<EnginePlayoutStream>();
        between.push_back(std::make_unique<char[]>(200 + static_cast<size_t>(u % 5) * 500));
    }
    reading.attachAll();
    parking.attachAll();
    // The playouts fill to their depth before the timing.
    for (int warm = 0; warm < 50; ++warm) {
        reading.queue(speech);
        parking.queue(speech);
        reading.tick();
        parking.tick();
    }
    testing::CacheSweep sweep;
    reading.queue(speech);
    parking.queue(speech);
    const auto nanos = testing::timeByTurnsEachPrepared(
        state, [&] { reading.tick(); }, [&] { parking.tick(); },
        [&] {
            if (reading.lastSum != parking.lastSum)
                throw std::runtime_error("the parking loop mixed otherwise than the reading one");
            reading.queue(speech);
            parking.queue(speech);
        },
        [&] { sweep.run(); });
    testing::reportTurns(state, nanos, static_cast<double>(state.iterations()),
                         {"readingUs", "parkingUs", "readingOverParking"}, 1000);
}
BENCHMARK(BM_SenderReads)->Unit(benchmark::kMicrosecond)->Iterations(3000);

}  // namespace
}  // namespace rudodivo
