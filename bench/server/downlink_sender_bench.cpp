// The downlink sender's work per listener: one tick of 1,000 listeners over
// 108 distinct mixes (as at the capacity goal), encoded, sealed, given FEC
// parity and handed to a wire that keeps the datagrams, next to the tick's
// Opus encodes alone (108 encoders with the downlink's settings, the same
// frames). The two run by turns in one loop; what the sender spends beyond
// the encodes is its per-listener work: counters senderUs and encodesUs per
// tick, and perListenerNs = (sender - encodes) / listeners.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/lock.h"
#include "server/bench_telemetry.h"
#include "server/downlink_encoder_continuity.h"
#include "server/downlink_sender.h"
#include "server/encode_job.h"
#include "support/fake_downlink_sessions.h"
#include "support/speech_like_signal.h"

namespace {

constexpr uint64_t benchListeners = 1000;
constexpr uint64_t benchMixes = 108;
constexpr size_t benchFrameSamples = 960;

// Leaves the datagrams in the batch, as a wire that copies them out does.
class KeepingWire final : public rudodivo::DownlinkBatchWire {
public:
    void sendBatch(std::vector<rudodivo::OutboundDatagram>& batch) override { benchmark::DoNotOptimize(batch.data()); }
};

// Mix m is heard by listeners m+1, m+1+108, ...; each mix its own signal,
// moving on by one frame per tick.
void fillBenchTick(rudodivo::EncodeJobBatch& batch, const std::vector<float>& signal, uint64_t tick)
{
    batch.clear();
    const size_t frames = signal.size() / benchFrameSamples;
    for (uint64_t m = 0; m < benchMixes; ++m) {
        rudodivo::EncodeJob& job = batch.add();
        const size_t frame = (tick + m * 7) % frames;
        const auto begin = signal.begin() + static_cast<std::ptrdiff_t>(frame * benchFrameSamples);
        job.pcm.assign(begin, begin + static_cast<std::ptrdiff_t>(benchFrameSamples));
        for (uint64_t id = 1 + m; id <= benchListeners; id += benchMixes)
            job.members.push_back(id);
    }
}

void BM_DownlinkSenderPerListener(benchmark::State& state)
{
    rudodivo::testing::FakeDownlinkSessions sessions;
    for (uint64_t id = 1; id <= benchListeners; ++id)
        sessions.add(id);
    rudodivo::Lock netLock;
    KeepingWire wire;
    rudodivo::SystemClock clock;
    rudodivo::BenchTelemetry telemetry{clock, false};
    rudodivo::DownlinkSender sender{sessions, netLock, wire, telemetry, clock, 1};

    std::vector<rudodivo::OpusEncoder> encoders;
    for (uint64_t m = 0; m < benchMixes; ++m) {
        std::optional<rudodivo::OpusEncoder> encoder = rudodivo::makeDownlinkEncoder();
        if (!encoder) {
            state.SkipWithError("no Opus encoder");
            return;
        }
        encoders.push_back(std::move(*encoder));
    }
    std::vector<uint8_t> packet(1500);
    const std::vector<float> signal = rudodivo::testing::speechLikeSignal(benchFrameSamples * 50);
    rudodivo::EncodeJobBatch batch;

    std::chrono::nanoseconds senderTime{};
    std::chrono::nanoseconds encodesTime{};
    uint64_t tick = 0;
    for (auto _ : state) {
        ++tick;
        fillBenchTick(batch, signal, tick);
        const bool senderFirst = tick % 2 == 0;  // neither always runs on a warm cache
        for (int turn = 0; turn < 2; ++turn) {
            const bool runSender = (turn == 0) == senderFirst;
            const auto start = std::chrono::steady_clock::now();
            if (runSender) {
                sender.encodeSealAndSend(batch.jobs(), tick);
            } else {
                for (size_t m = 0; m < encoders.size(); ++m) {
                    benchmark::DoNotOptimize(encoders[m].encode(batch.jobs()[m].pcm.data(),
                                                                static_cast<int32_t>(benchFrameSamples), packet.data(),
                                                                static_cast<int32_t>(packet.size())));
                }
            }
            (runSender ? senderTime : encodesTime) += std::chrono::steady_clock::now() - start;
        }
    }
    const double ticks = static_cast<double>(tick);
    state.counters["senderUs"] = static_cast<double>(senderTime.count()) / ticks / 1000.0;
    state.counters["encodesUs"] = static_cast<double>(encodesTime.count()) / ticks / 1000.0;
    state.counters["perListenerNs"] =
        static_cast<double>((senderTime - encodesTime).count()) / ticks / static_cast<double>(benchListeners);
    if (sender.counters().sent != static_cast<int64_t>(tick * benchListeners))
        state.SkipWithError("a listener missed a frame");
}

}  // namespace

// Whole multiples of 8 ticks: every FEC group completes the same share.
BENCHMARK(BM_DownlinkSenderPerListener)->Iterations(400)->Unit(benchmark::kMillisecond);
