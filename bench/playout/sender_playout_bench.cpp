// Cost of one SenderPlayout read (one 960-sample block per 20 ms tick) in
// steady state, with the writer keeping it fed on the same thread.
#include <chrono>
#include <cmath>
#include <memory>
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

template <class Work>
double readPathSeconds(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// amplitude: 0.5 (loud: debt paid by period operations) or 0.001 (quiet:
// single-sample splices and draining). extraEvery: every n-th read gets a
// second frame, so the playout keeps correcting an overfull buffer.
// Two playouts get the same frames: one reads by whole runs (the engine's
// path), the baseline sample by sample. Their reads are timed in turn in one
// loop (the order turning round) and must give the same bits; the feeding is
// not timed. Counters: runs_us and per_sample_us per read, and their ratio.
void readBlock(benchmark::State& state, double amplitude, int extraEvery)
{
    auto makePlayout = [] {
        return std::make_unique<SenderPlayout>(1920, SenderPlayout::ClockRecovery::depthOnly,
                                               SenderPlayout::DepthPolicy::adaptive(28800), std::nullopt);
    };
    auto runs = makePlayout();
    auto perSample = makePlayout();
    perSample->setReadPath(SenderPlayout::ReadPath::perSample);
    std::vector<std::vector<float>> frames;
    for (int k = 0; k < 64; ++k)
        frames.push_back(toneFrame(k, amplitude));
    std::vector<float> runsOut(blockSamples);
    std::vector<float> perSampleOut(blockSamples);
    int64_t k = 0;
    auto feed = [&] {
        for (SenderPlayout* playout : {runs.get(), perSample.get()}) {
            playout->enqueue(frames[static_cast<size_t>(k % 64)], k * blockSamples, 0,
                             SenderPlayout::FrameQuality::stream);
        }
        ++k;
    };
    for (int i = 0; i < 3; ++i)
        feed();
    int64_t reads = 0;
    double runsSeconds = 0;
    double perSampleSeconds = 0;
    for (auto _ : state) {
        feed();
        if (extraEvery > 0 && reads % extraEvery == 0)
            feed();
        for (int part = 0; part < 2; ++part) {
            if ((part + reads) % 2 == 0)
                runsSeconds += readPathSeconds([&] { benchmark::DoNotOptimize(runs->read(runsOut)); });
            else
                perSampleSeconds += readPathSeconds([&] { benchmark::DoNotOptimize(perSample->read(perSampleOut)); });
            benchmark::ClobberMemory();
        }
        if (runsOut != perSampleOut) {
            state.SkipWithError("the whole-run read differs from the per-sample read");
            return;
        }
        ++reads;
    }
    const auto d = runs->diagnostics();
    state.counters["periodOps"] = static_cast<double>(d.periodOps);
    state.counters["concealed"] = static_cast<double>(d.concealedFrames);
    state.counters["runs_us"] = runsSeconds / static_cast<double>(reads) * 1e6;
    state.counters["per_sample_us"] = perSampleSeconds / static_cast<double>(reads) * 1e6;
    state.counters["runs_ratio"] = runsSeconds / perSampleSeconds;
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
