// Cost of one SenderPlayout read (one 960-sample block per 20 ms tick) in
// steady state, with the writer keeping it fed on the same thread.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "playout/sender_playout.h"

namespace {

using rudodivo::SenderPlayout;
constexpr int blockSamples = SenderPlayout::frameSamples;

std::vector<float> toneFrame(int64_t k, double amplitude)
{
    std::vector<float> frame(blockSamples);
    for (int i = 0; i < blockSamples; ++i) {
        frame[static_cast<size_t>(i)] = static_cast<float>(
            amplitude * std::sin(6.283185307179586 * 440.0 * double(k * blockSamples + i) / 48000.0));
    }
    return frame;
}

// amplitude: 0.5 (loud: debt paid by period operations) or 0.001 (quiet:
// single-sample splices and draining). extraEvery: every n-th read gets a
// second frame, so the playout keeps correcting an overfull buffer.
void readBlock(benchmark::State& state, double amplitude, int extraEvery)
{
    SenderPlayout playout(1920, SenderPlayout::ClockRecovery::depthOnly, SenderPlayout::DepthPolicy::adaptive(28800),
                          std::nullopt);
    std::vector<std::vector<float>> frames;
    for (int k = 0; k < 64; ++k)
        frames.push_back(toneFrame(k, amplitude));
    std::vector<float> out(blockSamples);
    int64_t k = 0;
    auto feed = [&] {
        playout.enqueue(frames[static_cast<size_t>(k % 64)], k * blockSamples, 0, SenderPlayout::FrameQuality::stream);
        ++k;
    };
    for (int i = 0; i < 3; ++i)
        feed();
    int64_t reads = 0;
    // The writer's enqueue (about a tenth of the read, see BM_SenderPlayoutEnqueue)
    // is timed with the read: pausing the timer per iteration would cost more
    // than what it hides.
    for (auto _ : state) {
        feed();
        if (extraEvery > 0 && reads % extraEvery == 0)
            feed();
        benchmark::DoNotOptimize(playout.read(out));
        benchmark::ClobberMemory();
        ++reads;
    }
    const auto d = playout.diagnostics();
    state.counters["periodOps"] = static_cast<double>(d.periodOps);
    state.counters["concealed"] = static_cast<double>(d.concealedFrames);
    state.SetItemsProcessed(state.iterations() * blockSamples);
}

void BM_SenderPlayoutReadLoud(benchmark::State& state)
{
    readBlock(state, 0.5, 0);
}
void BM_SenderPlayoutReadQuiet(benchmark::State& state)
{
    readBlock(state, 0.001, 0);
}
void BM_SenderPlayoutReadLoudOverfull(benchmark::State& state)
{
    readBlock(state, 0.5, 20);
}

// Writer cost per frame: 40 frames written, then the reader catches up untimed.
void BM_SenderPlayoutEnqueue(benchmark::State& state)
{
    SenderPlayout playout(1920, SenderPlayout::ClockRecovery::depthOnly, SenderPlayout::DepthPolicy::adaptive(28800),
                          std::nullopt);
    const auto frame = toneFrame(0, 0.5);
    std::vector<float> out(blockSamples);
    int64_t k = 0;
    constexpr int batchSize = 40;
    for (auto _ : state) {
        for (int i = 0; i < batchSize; ++i) {
            playout.enqueue(frame, k * blockSamples, 0, SenderPlayout::FrameQuality::stream);
            ++k;
        }
        state.PauseTiming();
        for (int i = 0; i < batchSize; ++i)
            playout.read(out);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * batchSize);
}

}  // namespace

BENCHMARK(BM_SenderPlayoutReadLoud);
BENCHMARK(BM_SenderPlayoutReadQuiet);
BENCHMARK(BM_SenderPlayoutReadLoudOverfull);
BENCHMARK(BM_SenderPlayoutEnqueue);
