#pragma once

// A benchmark pair: one turn makes each of a set of states do its call once
// after their state has left the core's private caches, the other turn makes
// one state do as many calls with nothing in between. The turns alternate
// which goes first, and each counts its own thread CPU time; the counters
// give nanoseconds per call of each and their ratio.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "support/cache_sweep.h"

namespace rudodivo::testing {

inline uint64_t threadCpuNanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

// `cold()` and `hot()` each make `callsPerTurn` calls; `next()` runs after
// both, once per iteration (the next frame, the next sequence).
template <typename Cold, typename Hot, typename Next>
void timeColdAgainstHot(benchmark::State& state, size_t callsPerTurn, Cold cold, Hot hot, Next next)
{
    CacheSweep sweep;
    uint64_t coldNanos = 0;
    uint64_t hotNanos = 0;
    const auto coldTurn = [&] {
        sweep.run();
        const uint64_t t0 = threadCpuNanoseconds();
        cold();
        coldNanos += threadCpuNanoseconds() - t0;
    };
    const auto hotTurn = [&] {
        const uint64_t t0 = threadCpuNanoseconds();
        hot();
        hotNanos += threadCpuNanoseconds() - t0;
    };
    bool coldFirst = true;
    for (auto _ : state) {
        if (coldFirst) {
            coldTurn();
            hotTurn();
        } else {
            hotTurn();
            coldTurn();
        }
        coldFirst = !coldFirst;
        next();
    }
    const auto calls = static_cast<double>(state.iterations() * callsPerTurn);
    state.counters["coldNs"] = static_cast<double>(coldNanos) / calls;
    state.counters["hotNs"] = static_cast<double>(hotNanos) / calls;
    state.counters["coldOverHot"] = static_cast<double>(coldNanos) / static_cast<double>(hotNanos);
}

}  // namespace rudodivo::testing
