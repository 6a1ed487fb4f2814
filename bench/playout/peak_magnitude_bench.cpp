// The block peak a playout read takes of every run it copies (960 samples
// per talker and tick), for 100 talkers' blocks of a tone, against the
// running maximum one sample at a time (the previous form, kept here as the
// baseline). Both take the same blocks by turns in one loop (the order
// turning round), must give the same bits, and count their own thread CPU
// time. Counters: ns per block of each and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "playout/peak_magnitude.h"
#include "support/by_turns.h"

namespace rudodivo {
namespace {

constexpr int peakTalkers = 100;
constexpr int peakBlockFrames = 960;

float runningPeak(const float* samples, int count, float floor)
{
    float peak = floor;
    for (int k = 0; k < count; ++k)
        peak = std::max(peak, std::fabs(samples[k]));
    return peak;
}

void BM_PeakMagnitudeAgainstRunningMaximum(benchmark::State& state)
{
    std::vector<std::vector<float>> blocks;
    for (int t = 0; t < peakTalkers; ++t) {
        std::vector<float> block(peakBlockFrames);
        for (int i = 0; i < peakBlockFrames; ++i)
            block[static_cast<size_t>(i)] =
                static_cast<float>((0.1 + 0.004 * t) * std::sin(6.283185307179586 * (300.0 + 7.0 * t) * i / 48000.0));
        blocks.push_back(block);
    }
    std::vector<float> lanes(peakTalkers);
    std::vector<float> running(peakTalkers);
    const auto allBlocks = [&](auto peak, std::vector<float>& found) {
        for (int t = 0; t < peakTalkers; ++t)
            found[static_cast<size_t>(t)] = peak(blocks[static_cast<size_t>(t)].data(), peakBlockFrames, 0.0f);
        benchmark::DoNotOptimize(found.data());
    };
    const testing::TurnNanos nanos = testing::timeByTurns(
        state, [&] { allBlocks(peakMagnitude, lanes); }, [&] { allBlocks(runningPeak, running); },
        [&] {
            if (std::memcmp(lanes.data(), running.data(), sizeof(float) * lanes.size()) != 0)
                throw std::logic_error("the two peaks differ");
        });
    testing::reportTurns(state, nanos, static_cast<double>(state.iterations() * peakTalkers),
                         {"lanes_ns", "running_ns", "lanes_over_running"});
}
BENCHMARK(BM_PeakMagnitudeAgainstRunningMaximum);

}  // namespace
}  // namespace rudodivo
