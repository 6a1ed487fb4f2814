// The period search the splicer runs per loud block, for 100 talkers with a
// 440 Hz tone at read positions all round the ring, against the search that
// reads the ring one sample at a time through its index (the previous form,
// kept here as the baseline). Both search the same rings in one loop, by
// turns (the order turning round), must find the same cuts, and count their
// own thread CPU time. Counters: ns per search of each and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "playout/period_cut.h"
#include "support/by_turns.h"

namespace rudodivo {
namespace {

constexpr int talkers = 100;
constexpr int ringFrames = 48000;
constexpr int blockFrames = 960;
constexpr int maxCut = 960;
constexpr double toneHz = 440;

PeriodCut perSampleSearch(ContinuousPlayoutBuffer& buffer, int cutLimit)
{
    if (cutLimit < minPeriodFrames)
        return {};
    const int64_t n = std::min<int64_t>(buffer.readableAhead(), cutLimit + blockFrames);
    if (n < 2)
        return {};
    const int64_t r = wholeFrameOf(buffer.readPosition());
    int at = -1;
    float previous = buffer.sampleAt(r);
    for (int64_t k = 1; k < n; ++k) {
        const float current = buffer.sampleAt(r + k);
        const bool risingCrossing = previous <= 0 && current > 0;
        previous = current;
        if (!risingCrossing)
            continue;
        if (at < 0) {
            if (k > blockFrames - 1)
                return {};
            at = static_cast<int>(k);
            continue;
        }
        const int length = static_cast<int>(k) - at;
        if (length < minPeriodFrames)
            continue;
        return length <= cutLimit ? PeriodCut{at, length} : PeriodCut{};
    }
    return {};
}

struct ToneRing {
    ContinuousPlayoutBuffer buffer{1, ringFrames};
    int64_t written = 0;

    explicit ToneRing(int talker)
    {
        // Each talker's ring starts at its own place so the searches cross
        // the ring's end at different offsets.
        const int64_t start = static_cast<int64_t>(talker) * 479;
        buffer.setReadPosition(start);
        written = start;
        buffer.writeAtPosition(
            start, [](int) { return nullptr; }, 0, 1);
        fill(talker);
    }

    // Keeps three blocks ahead of the reader.
    void fill(int talker)
    {
        const int64_t reader = wholeFrameOf(buffer.readPosition());
        std::vector<float> block(blockFrames);
        while (written < reader + 3 * blockFrames) {
            for (int i = 0; i < blockFrames; ++i) {
                const double t = static_cast<double>(written + i) / 48000.0;
                block[static_cast<size_t>(i)] =
                    static_cast<float>(0.5 * std::sin(6.283185307179586 * toneHz * t + talker));
            }
            buffer.writeAtPosition(
                written, [&](int) { return block.data(); }, blockFrames, 1);
            written += blockFrames;
        }
    }
};

void BM_PeriodSearchAgainstPerSample(benchmark::State& state)
{
    std::vector<std::unique_ptr<ToneRing>> rings;
    for (int t = 0; t < talkers; ++t)
        rings.push_back(std::make_unique<ToneRing>(t));
    std::vector<PeriodCut> runs(talkers);
    std::vector<PeriodCut> perSample(talkers);
    const auto allRings = [&](auto search, std::vector<PeriodCut>& found) {
        for (int t = 0; t < talkers; ++t)
            found[static_cast<size_t>(t)] = search(rings[static_cast<size_t>(t)]->buffer, maxCut);
    };
    const auto nextBlock = [&] {
        if (runs != perSample)
            throw std::logic_error("the two searches found different cuts");
        for (int t = 0; t < talkers; ++t) {
            ToneRing& ring = *rings[static_cast<size_t>(t)];
            ring.buffer.setReadPosition(wholeFrameOf(ring.buffer.readPosition()) + blockFrames);
            ring.fill(t);
        }
    };
    const testing::TurnNanos nanos = testing::timeByTurns(
        state, [&] { allRings(findPeriodCut, runs); }, [&] { allRings(perSampleSearch, perSample); }, nextBlock);
    testing::reportTurns(state, nanos, static_cast<double>(state.iterations() * talkers),
                         {"runs_ns", "per_sample_ns", "runs_over_per_sample"});
}
BENCHMARK(BM_PeriodSearchAgainstPerSample);

}  // namespace
}  // namespace rudodivo
