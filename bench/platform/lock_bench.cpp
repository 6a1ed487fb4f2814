#include "platform/lock.h"

#include <benchmark/benchmark.h>

namespace rudodivo {
namespace {

Lock gLock;
int64_t gCounter = 0;

// Lock, touch shared state, unlock; contended when run on several threads.
void BM_LockWithLock(benchmark::State& state)
{
    for (auto _ : state) {
        gLock.withLock([] { ++gCounter; });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockWithLock)->Threads(1)->Threads(4);

}  // namespace
}  // namespace rudodivo
