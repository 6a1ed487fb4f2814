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
//
// BM_TickAfterSignIn times the mix tick that follows such a sign-in (the
// talkers keyed and sending), the two ways by turns:
//   everyKey  the tick after the join and a rebuild of every derived table,
//             so that it keys every listener's channel set again, as every
//             tick after a sign-in used to;
//   byChange  the tick after the join alone, which keys the new user only.
// Untimed after each turn: both ticks must give every listener the same
// signature, and the console signs out of both again.
// Counters: µs per tick of each way (everyKeyUs, byChangeUs) and
// everyKeyOverByChange.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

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

// Two matrices of the same signed-in consoles, and the console that signs
// in to both next.
struct TwoSignedInMatrices {
    RoutingSnapshot snapshot = testing::partyLineRouting(joinBenchConsoles + joinBenchSignIns + 1, joinBenchLines);
    RoutingMatrix first = signedInMatrix(snapshot);
    RoutingMatrix second = signedInMatrix(snapshot);
    int next = joinBenchConsoles;
    std::string name = testing::partyLineConsoleName(next);

    // The console signs out of both, and the next one is up.
    void signOut()
    {
        first.userLeft(name);
        second.userLeft(name);
        name = testing::partyLineConsoleName(++next);
    }
};

void BM_SignInAtTwoThousand(benchmark::State& state)
{
    TwoSignedInMatrices m;
    RoutingMatrix& full = m.first;
    RoutingMatrix& byUser = m.second;
    const auto nanos = testing::timeByTurns(
        state,
        [&] {
            full.userJoined(m.name);
            full.rebuildAllDerived();
        },
        [&] { byUser.userJoined(m.name); },
        [&] {
            if (RoutingInspector(full).derivedTables() != RoutingInspector(byUser).derivedTables())
                throw std::runtime_error("the join by user left other tables than the full rebuild");
            m.signOut();
        });
    testing::reportTurns(state, nanos, static_cast<double>(state.iterations()),
                         {"fullUs", "byUserUs", "fullOverByUser"}, 1000);
}
BENCHMARK(BM_SignInAtTwoThousand)->Unit(benchmark::kMicrosecond)->Iterations(joinBenchSignIns);

// A talker's frame: a constant well above the silence floor.
constexpr float joinBenchVoice = 0.25f;

// One tick of the signed-in consoles, every talker keyed and sending.
void tickTalking(RoutingMatrix& matrix)
{
    matrix.beginTickInput();
    for (int u = 0; u < joinBenchConsoles; u += joinBenchTalkerEvery) {
        const int slot = matrix.userSlot(testing::partyLineConsoleName(u));
        std::fill_n(matrix.senderFrame(slot), RoutingMatrix::frameSamples, joinBenchVoice);
        matrix.setKeyed(slot);
    }
    matrix.mixTick();
}

std::vector<std::uint64_t> signaturesBySlot(const RoutingMatrix& matrix)
{
    std::vector<std::uint64_t> signatures;
    for (const RoutingMatrix::ListenerMix& mix : matrix.listenerMixes()) {
        const auto slot = static_cast<std::size_t>(mix.userSlot);
        signatures.resize(std::max(signatures.size(), slot + 1), 0);
        signatures[slot] = mix.signature;
    }
    return signatures;
}

void BM_TickAfterSignIn(benchmark::State& state)
{
    TwoSignedInMatrices m;
    RoutingMatrix& everyKey = m.first;
    RoutingMatrix& byChange = m.second;
    // Warmed up: the tick's storage sized and every key made once.
    tickTalking(everyKey);
    tickTalking(byChange);
    const auto nanos = testing::timeByTurnsPrepared(
        state, [&] { tickTalking(everyKey); }, [&] { tickTalking(byChange); },
        [&] {
            if (signaturesBySlot(everyKey) != signaturesBySlot(byChange))
                throw std::runtime_error("the tick keyed by change mixed otherwise than the one keying everybody");
            m.signOut();
        },
        [&] {
            everyKey.userJoined(m.name);
            everyKey.rebuildAllDerived();
        },
        [&] { byChange.userJoined(m.name); });
    testing::reportTurns(state, nanos, static_cast<double>(state.iterations()),
                         {"everyKeyUs", "byChangeUs", "everyKeyOverByChange"}, 1000);
}
BENCHMARK(BM_TickAfterSignIn)->Unit(benchmark::kMicrosecond)->Iterations(joinBenchSignIns);

}  // namespace
}  // namespace rudodivo
