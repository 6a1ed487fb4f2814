// The mix's two hottest sample loops in one tick of 1,000 listeners, 100
// talkers and 8 party lines: every talker's frame added into its line's bus
// (addScaled, 100 frames) and the 108 distinct mixes combined from the buses
// (combineListener, with the priority and private ramps of some). The kernels
// the CPU was found to run (AVX2 where it has it) against the baseline ones,
// by turns in one loop; the outputs must agree bit for bit. Counters: us per
// tick of each and their ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "mix/mix_kernels.h"
#include "support/by_turns.h"

namespace rudodivo {
namespace {

using mixkernels::KernelSet;
constexpr std::size_t setFrame = mixkernels::frameSamples;
constexpr int setTalkers = 100;
constexpr int setLines = 8;
constexpr int setMixes = 108;

std::vector<float> wave(int k, float amplitude)
{
    std::vector<float> frame(setFrame);
    for (std::size_t i = 0; i < setFrame; ++i)
        frame[i] = amplitude * std::sin(0.001f * static_cast<float>((k + 3) * static_cast<int>(i)));
    return frame;
}

struct SetRig {
    std::vector<std::vector<float>> talkers;
    std::vector<float> zeros = std::vector<float>(setFrame, 0.0f);
    std::vector<float> rampDown = wave(1, 0.5f);
    std::vector<float> rampUp = wave(2, 0.5f);

    SetRig()
    {
        for (int t = 0; t < setTalkers; ++t)
            talkers.push_back(wave(t + 10, 0.2f));
    }

    // One tick on `set`: the buses into `buses`, the mixes into `mixes`.
    void tick(KernelSet set, std::vector<std::vector<float>>& buses, std::vector<std::vector<float>>& mixes) const
    {
        for (auto& bus : buses)
            std::memset(bus.data(), 0, setFrame * sizeof(float));
        for (int t = 0; t < setTalkers; ++t)
            mixkernels::addScaled(buses[static_cast<std::size_t>(t % setLines)].data(),
                                  talkers[static_cast<std::size_t>(t)].data(), 0.8f, set);
        for (int m = 0; m < setMixes; ++m) {
            const std::size_t line = static_cast<std::size_t>(m % setLines);
            const float* own = m < setTalkers ? talkers[static_cast<std::size_t>(m)].data() : zeros.data();
            const mixkernels::ListenerTerms terms{zeros.data(),
                                                  buses[line].data(),
                                                  zeros.data(),
                                                  buses[(line + 1) % setLines].data(),
                                                  zeros.data(),
                                                  own,
                                                  0.8f,
                                                  zeros.data(),
                                                  0.0f,
                                                  nullptr,
                                                  m % 9 == 0 ? rampDown.data() : nullptr,
                                                  0.5f,
                                                  m % 13 == 0 ? rampUp.data() : nullptr,
                                                  1.0f};
            mixkernels::combineListener(mixes[static_cast<std::size_t>(m)].data(), terms, set);
        }
    }
};

void BM_MixKernelSetsAgainstBaseline(benchmark::State& state)
{
    const SetRig rig;
    const auto frames = [](int count) {
        return std::vector<std::vector<float>>(static_cast<std::size_t>(count), std::vector<float>(setFrame));
    };
    auto selectedBuses = frames(setLines);
    auto baselineBuses = frames(setLines);
    auto selectedMixes = frames(setMixes);
    auto baselineMixes = frames(setMixes);
    const KernelSet selected = mixkernels::selectedKernelSet();
    const testing::TurnNanos nanos = testing::timeByTurns(
        state, [&] { rig.tick(selected, selectedBuses, selectedMixes); },
        [&] { rig.tick(KernelSet::baseline, baselineBuses, baselineMixes); },
        [&] {
            for (int m = 0; m < setMixes; ++m) {
                const auto k = static_cast<std::size_t>(m);
                if (std::memcmp(selectedMixes[k].data(), baselineMixes[k].data(), setFrame * sizeof(float)) != 0)
                    throw std::logic_error("the two kernel sets mixed differently");
            }
        });
    testing::reportTurns(state, nanos, static_cast<double>(state.iterations()),
                         {"selected_us", "baseline_us", "selected_over_baseline"}, 1000.0);
    state.counters["avx2"] = selected == KernelSet::avx2 ? 1 : 0;
}
BENCHMARK(BM_MixKernelSetsAgainstBaseline);

}  // namespace
}  // namespace rudodivo
