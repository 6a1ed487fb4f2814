// How late the 20 ms tick wakes while another core is kept busy: 10 s of
// ticks, once with real-time scheduling and once with KORVEL_TICK_RT=off.
// Lateness is measured against the tick grid (the best tick of the run taken
// as on time, since a wake-up is never early). Printed, not judged.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "audio/tick_thread.h"
#include "platform/monotonic_clock.h"

namespace rudodivo {
namespace {

constexpr uint64_t periodNanos = 20'000'000;
constexpr uint64_t runNanos = 10'000'000'000;
// A 10 s run at 20 ms makes about 500 ticks; the rest is headroom, and ticks past 600 are not
// recorded.
constexpr size_t maxTicks = 600;
constexpr double nanosPerMicro = 1000;

// Keeps one core busy with arithmetic the optimizer cannot drop.
class CoreLoad {
public:
    CoreLoad()
        : thread_([this] {
              double x = 1.0;
              while (!stop_.load(std::memory_order_relaxed)) {
                  for (int i = 0; i < 10'000; ++i) {
                      x = std::sqrt(x + static_cast<double>(i));
                  }
                  benchmark::DoNotOptimize(x);
              }
          })
    {
    }
    ~CoreLoad()
    {
        stop_.store(true);
        thread_.join();
    }

private:
    // Declared before thread_ because members are initialised in this order and the new thread
    // reads the flag at once.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double percentile(std::vector<double> values, double share)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // Takes the lower neighbour without interpolating: for 500 values and a share of 0.99, 0.99 *
    // 499 = 494.01 gives index 494.
    const auto index = static_cast<size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

void BM_TickJitterUnderLoad(benchmark::State& state)
{
    const bool realtime = state.range(0) != 0;
    if (realtime) {
        // A value inherited from the environment would otherwise switch this case to the other
        // one.
        unsetenv("KORVEL_TICK_RT");
    } else {
        setenv("KORVEL_TICK_RT", "off", 1);
    }
    for (auto _ : state) {
        std::array<uint64_t, maxTicks> starts{};
        std::atomic<size_t> count{0};
        TickThread tick(periodNanos, 0.5, [&] {
            const size_t index = count.load(std::memory_order_relaxed);
            if (index < maxTicks) {
                starts[index] = monotonicNanoseconds();
                // Release publishes the time written just above; the acquire load after the run
                // pairs with it, so each counted entry is complete when read.
                count.store(index + 1, std::memory_order_release);
            }
        });
        {
            // The load lives in this inner scope so that it starts before the first tick and is
            // joined only after the tick thread has been stopped.
            CoreLoad load;
            tick.start();
            std::this_thread::sleep_for(std::chrono::nanoseconds(runNanos));
            tick.stop();
        }
        const size_t ticks = count.load(std::memory_order_acquire);
        // The first tick only lays the grid, so at least one more is needed to measure anything.
        if (ticks < 2) {
            state.SkipWithError("the tick thread did not run");
            return;
        }
        // Offsets from the grid laid from the first tick; the smallest is on time.
        std::vector<double> offsets(ticks);
        for (size_t k = 0; k < ticks; ++k) {
            // The signed casts let a tick come out earlier than its slot. If tick 3 starts
            // 60'040'000 ns after the first, its offset is 60'040'000 - 60'000'000 = 40'000 ns.
            offsets[k] = static_cast<double>(static_cast<int64_t>(starts[k] - starts[0]) -
                                             static_cast<int64_t>(k * periodNanos));
        }
        // The first tick may itself be late, which makes later offsets negative. Offsets of 0,
        // -30'000 and 20'000 ns give lateness of 30, 0 and 50 us, so no result is below zero.
        const double onTime = *std::min_element(offsets.begin(), offsets.end());
        std::vector<double> lateness(ticks);
        for (size_t k = 0; k < ticks; ++k) {
            lateness[k] = (offsets[k] - onTime) / nanosPerMicro;
        }
        const double p50 = percentile(lateness, 0.5);
        const double p99 = percentile(lateness, 0.99);
        const double worst = *std::max_element(lateness.begin(), lateness.end());
        const auto missed = static_cast<double>(tick.missedDeadlines());
        state.counters["ticks"] = static_cast<double>(ticks);
        state.counters["late_p50_us"] = p50;
        state.counters["late_p99_us"] = p99;
        state.counters["late_max_us"] = worst;
        state.counters["missed"] = missed;
        std::printf("tick jitter (%s, one core loaded): %zu ticks, lateness p50 %.1f us, p99 %.1f us, max %.1f us, "
                    "missed deadlines %.0f%s\n",
                    realtime ? "real-time" : "KORVEL_TICK_RT=off", ticks, p50, p99, worst, missed,
                    missed > 0 ? " (grid re-anchored: lateness after a miss is overstated)" : "");
    }
    unsetenv("KORVEL_TICK_RT");
}

// One iteration already lasts 10 s, hence the fixed count. Real time is reported because the
// benchmark's own thread mostly sleeps and its CPU time would say little.
BENCHMARK(BM_TickJitterUnderLoad)
    ->ArgName("realtime")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace rudodivo
