#include "platform/serial_queue.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace rudodivo {
namespace {

// Cost of handing a small job to a serial queue, the queue running it included.
void BM_SerialQueueAsync(benchmark::State& state)
{
    SerialQueue queue("rudodivo.bench.queue");
    std::atomic<int64_t> ran{0};
    for (auto _ : state) {
        queue.async([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
    }
    queue.sync([] {});
    state.SetItemsProcessed(ran.load());
}
BENCHMARK(BM_SerialQueueAsync);

// Round trip: post a job and wait for it.
void BM_SerialQueueSyncRoundTrip(benchmark::State& state)
{
    SerialQueue queue("rudodivo.bench.queue");
    for (auto _ : state) {
        benchmark::DoNotOptimize(queue.sync([] { return 1; }));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerialQueueSyncRoundTrip);

}  // namespace
}  // namespace rudodivo
