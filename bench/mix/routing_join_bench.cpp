// One console signing in to a routing matrix that holds 2,000 signed-in
// consoles on 8 party lines (one in ten talking on its line), the two ways
// by turns in one loop:
//   full     the join followed by a rebuild of every derived table and of
//            the names' order from scratch, as every join used to cost (it
//            paid for that rebuild twice: once for the new name, once for
//            the join's keys);
//   byUser   the join as the matrix makes it now: the new user's tables and
//            its place in the names' order, nobody else's.
// Untimed after each turn: both matrices must hold the same tables, and the
// console signs out of both again, so every turn meets 2,000 consoles (and
// one more user slot, as slots are never reused).
// Counters: µs per sign-in of each way (fullUs, byUserUs) and fullOverByUser.

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "mix/routing_inspector.h"
#include "mix/routing_matrix.h"
#include "support/by_turns.h"
#include "support/party_line_routing.h"

namespace rudodivo {
namespace {

constexpr int joinBenchConsoles = 2000;
constexpr int joinBenchLines = 8;
constexpr int joinBenchTalkerEvery = 10;
constexpr int joinBenchSignIns = 200;
// The line of a console's group sits on its first slot.
constexpr std::uint16_t joinBenchLineSlot = 0x001;

RoutingMatrix signedInMatrix(const RoutingSnapshot& snapshot)
{
    RoutingMatrix matrix(snapshot, false);
    for (int u = 0; u < joinBenchConsoles; ++u) {
        const std::string name = testing::partyLineConsoleName(u);
        matrix.userJoined(name);
        if (u % joinBenchTalkerEvery == 0)
            matrix.setTalkSlots(name, joinBenchLineSlot);
    }
    return matrix;
}

void BM_SignInAtTwoThousand(benchmark::State& state)
{
    const RoutingSnapshot snapshot =
        testing::partyLineRouting(joinBenchConsoles + joinBenchSignIns + 1, joinBenchLines);
    RoutingMatrix full = signedInMatrix(snapshot);
    RoutingMatrix byUser = signedInMatrix(snapshot);
    int next = joinBenchConsoles;
    std::string name = testing::partyLineConsoleName(next);
    const auto nanos = testing::timeByTurns(
        state,
        [&] {
            full.userJoined(name);
            full.rebuildAllDerived();
        },
        [&] { byUser.userJoined(name); },
        [&] {
            if (RoutingInspector(full).derivedTables() != RoutingInspector(byUser).derivedTables())
                throw std::runtime_error("the join by user left other tables than the full rebuild");
            full.userLeft(name);
            byUser.userLeft(name);
            name = testing::partyLineConsoleName(++next);
        });
    testing::reportTurns(state, nanos, static_cast<double>(state.iterations()), {"fullUs", "byUserUs", "fullOverByUser"},
                         1000);
}
BENCHMARK(BM_SignInAtTwoThousand)->Unit(benchmark::kMicrosecond)->Iterations(joinBenchSignIns);

}  // namespace
}  // namespace rudodivo
