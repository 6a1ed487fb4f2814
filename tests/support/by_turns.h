#pragma once

// Two ways of doing the same work, timed by turns in one benchmark loop:
// every iteration runs both, the one that goes first changing each time, and
// each counts its own thread CPU time; `after` runs untimed once both have
// (checks that they agree, moves on to the next input).

#include <benchmark/benchmark.h>

#include <cstdint>

#include "support/cold_against_hot.h"

namespace rudodivo::testing {

struct TurnNanos {
    uint64_t first = 0;
    uint64_t second = 0;
};

template <typename First, typename Second, typename After>
TurnNanos timeByTurns(benchmark::State& state, First first, Second second, After after)
{
    TurnNanos nanos;
    const auto timed = [](auto& work, uint64_t& total) {
        const uint64_t t0 = threadCpuNanoseconds();
        work();
        total += threadCpuNanoseconds() - t0;
    };
    bool firstGoesFirst = true;
    for (auto _ : state) {
        if (firstGoesFirst) {
            timed(first, nanos.first);
            timed(second, nanos.second);
        } else {
            timed(second, nanos.second);
            timed(first, nanos.first);
        }
        firstGoesFirst = !firstGoesFirst;
        after();
    }
    return nanos;
}

}  // namespace rudodivo::testing
