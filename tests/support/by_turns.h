#pragma once

// Two ways of doing the same work, timed by turns in one benchmark loop:
// every iteration runs both, the one that goes first changing each time, and
// each counts its own thread CPU time; `after` runs untimed once both have
// (checks that they agree, moves on to the next input).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>

namespace rudodivo::testing {

inline uint64_t threadCpuNanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

struct TurnNanos {
    uint64_t first = 0;
    uint64_t second = 0;
};

// `beforeFirst` and `beforeSecond` run untimed just before each turn of
// the first and the second way (say, to sweep the caches a way is to meet
// cold).
template <typename First, typename Second, typename After, typename BeforeFirst, typename BeforeSecond>
TurnNanos timeByTurnsPrepared(benchmark::State& state, First first, Second second, After after, BeforeFirst beforeFirst,
                              BeforeSecond beforeSecond)
{
    TurnNanos nanos;
    const auto timed = [](auto& prepare, auto& work, uint64_t& total) {
        prepare();
        const uint64_t t0 = threadCpuNanoseconds();
        work();
        total += threadCpuNanoseconds() - t0;
    };
    bool firstGoesFirst = true;
    for (auto _ : state) {
        if (firstGoesFirst) {
            timed(beforeFirst, first, nanos.first);
            timed(beforeSecond, second, nanos.second);
        } else {
            timed(beforeSecond, second, nanos.second);
            timed(beforeFirst, first, nanos.first);
        }
        firstGoesFirst = !firstGoesFirst;
        after();
    }
    return nanos;
}

// Only the first way's turns prepared.
template <typename First, typename Second, typename After, typename BeforeFirst>
TurnNanos timeByTurns(benchmark::State& state, First first, Second second, After after, BeforeFirst beforeFirst)
{
    return timeByTurnsPrepared(state, first, second, after, beforeFirst, [] {});
}

template <typename First, typename Second, typename After>
TurnNanos timeByTurns(benchmark::State& state, First first, Second second, After after)
{
    return timeByTurns(state, first, second, after, [] {});
}

// `beforeEach` run untimed just before every turn of either way (say, a
// cache sweep, so that both meet their state cold).
template <typename First, typename Second, typename After, typename BeforeEach>
TurnNanos timeByTurnsEachPrepared(benchmark::State& state, First first, Second second, After after,
                                  BeforeEach beforeEach)
{
    return timeByTurnsPrepared(state, first, second, after, beforeEach, beforeEach);
}

// The two ways' CPU time per unit of work, in nanoseconds divided by
// `nanosPerUnit` (1,000 for microseconds), and the first's over the second's.
struct TurnCounters {
    const char* first;
    const char* second;
    const char* firstOverSecond;
};

inline void reportTurns(benchmark::State& state, const TurnNanos& nanos, double units, const TurnCounters& names,
                        double nanosPerUnit = 1)
{
    state.counters[names.first] = static_cast<double>(nanos.first) / units / nanosPerUnit;
    state.counters[names.second] = static_cast<double>(nanos.second) / units / nanosPerUnit;
    state.counters[names.firstOverSecond] = static_cast<double>(nanos.first) / static_cast<double>(nanos.second);
}

}  // namespace rudodivo::testing
