#include "platform/unfair_lock.h"

#include <benchmark/benchmark.h>

namespace rudodivo {
namespace {

UnfairLock gLock;
int64_t gCounter = 0;

// Lock, touch shared state, unlock; contended when run on several threads.
void BM_UnfairLockWithLock(benchmark::State& state) {
    for (auto _ : state) {
        gLock.withLock([] { ++gCounter; });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnfairLockWithLock)->Threads(1)->Threads(4);

}  // namespace
}  // namespace rudodivo
