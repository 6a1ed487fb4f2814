#pragma once

// A benchmark pair: one turn makes each of a set of states do its call once
// after their state has left the core's private caches, the other turn makes
// one state do as many calls with nothing in between. The turns alternate
// which goes first, and each counts its own thread CPU time; the counters
// give nanoseconds per call of each and their ratio.

#include <benchmark/benchmark.h>

#include <cstddef>

#include "support/by_turns.h"
#include "support/cache_sweep.h"

namespace rudodivo::testing {

// `cold()` and `hot()` each make `callsPerTurn` calls; `next()` runs after
// both, once per iteration (the next frame, the next sequence).
template <typename Cold, typename Hot, typename Next>
void timeColdAgainstHot(benchmark::State& state, size_t callsPerTurn, Cold cold, Hot hot, Next next)
{
    CacheSweep sweep;
    const TurnNanos nanos = timeByTurns(state, cold, hot, next, [&] { sweep.run(); });
    reportTurns(state, nanos, static_cast<double>(state.iterations() * callsPerTurn),
                {"coldNs", "hotNs", "coldOverHot"});
}

}  // namespace rudodivo::testing
