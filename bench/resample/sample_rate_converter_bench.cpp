// Cost of the sample-rate converter per 10 ms block, and of making one.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "resample/soxr_resampler.h"

namespace {

using rudodivo::SoxrResampler;

// Setup stays outside the timed loop, so one converter runs through all iterations and only the
// process calls are measured.
void convert(benchmark::State& state, int64_t sourceRate, int64_t targetRate)
{
    // The block follows the source rate: 480 frames at 48000, 441 at 44100, with no remainder at
    // the rates used below.
    const int64_t block = sourceRate / 100;  // 10 ms
    auto resampler = SoxrResampler::create(sourceRate, targetRate, block);
    std::vector<float> in(static_cast<size_t>(block));
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(0.5 * std::sin(0.13 * double(i)));
    std::vector<float> out(static_cast<size_t>(resampler->maxOutputFrames()));
    int64_t produced = 0;
    for (auto _ : state) {
        // The same input block is fed each time, and the returned counts are summed because the
        // average is reported below.
        produced += resampler->process(in.data(), block, out.data(), static_cast<int64_t>(out.size()));
        benchmark::ClobberMemory();
    }
    state.counters["outPerBlock"] = static_cast<double>(produced) / static_cast<double>(state.iterations());
    // Items are input frames, so rates with different targets compare by what they consume.
    state.SetItemsProcessed(state.iterations() * block);
}

void BM_Convert48kTo44k1Per10ms(benchmark::State& state)
{
    convert(state, 48000, 44100);
}
void BM_Convert44k1To48kPer10ms(benchmark::State& state)
{
    convert(state, 44100, 48000);
}
void BM_Convert96kTo48kPer10ms(benchmark::State& state)
{
    convert(state, 96000, 48000);
}
void BM_Convert48kTo16kPer10ms(benchmark::State& state)
{
    convert(state, 48000, 16000);
}

void BM_CreateConverter(benchmark::State& state)
{
    const int64_t maxInput = state.range(0);
    // The temporary result dies at the end of each statement, so destruction is timed along with
    // creation.
    for (auto _ : state)
        benchmark::DoNotOptimize(SoxrResampler::create(44100, 48000, maxInput));
}

}  // namespace

BENCHMARK(BM_Convert48kTo44k1Per10ms);
BENCHMARK(BM_Convert44k1To48kPer10ms);
BENCHMARK(BM_Convert96kTo48kPer10ms);
BENCHMARK(BM_Convert48kTo16kPer10ms);
BENCHMARK(BM_CreateConverter)->Arg(960)->Arg(4096);
