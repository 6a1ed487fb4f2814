// The dispatcher's look-ups of a received datagram's session, per datagram,
// among 1,000 live sessions with 100 talking, each way next to the one it
// replaced, by turns in one loop. The caches are swept before every turn, as
// a tick's other work does between two datagrams of one console, and both
// ways must give the same answers.
//
// - BM_SessionByIdentifier: a tick's 1,400 datagrams (each console's
//   keepalive or report and four of each talker's, shuffled) find their live
//   session through the flat IdPointerIndex and through a node hash table.
//   Counters flatNsPerDatagram, nodeNsPerDatagram and their ratio.
// - BM_MediaLimit: four ticks' audio and parity of the talkers (four frames
//   and three parity datagrams each, 700 in all, shuffled) counted in their
//   session's media window through the window the session keeps
//   (DispatchRateLimits::mediaWindow, found once) and through a look-up by
//   identifier per datagram; the session itself is read either way (its keys
//   opened the datagram). Counters keptNsPerDatagram, lookedUpNsPerDatagram
//   and their ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "base/id_pointer_index.h"
#include "engine/dispatch_rate_limits.h"
#include "support/by_turns.h"
#include "support/cache_sweep.h"

namespace rudodivo {
namespace {

constexpr int liveSessionCount = 1000;
constexpr int talkerCount = 100;
constexpr int talkerDatagramsPerTick = 4;
// Four ticks of one talker: four frames and three parity datagrams.
constexpr int mediaPerTalkerAndTurn = 7;

// What the dispatcher holds of a live session: a large object of its own
// (keys, address, name), one per session.
struct Session {
    uint64_t sessionID = 0;
    DispatchRateLimits::Window* mediaWindow = nullptr;
    char rest[448] = {};
};

std::vector<std::unique_ptr<Session>> liveSessions()
{
    std::mt19937_64 random(3);
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < liveSessionCount; ++i) {
        sessions.push_back(std::make_unique<Session>());
        sessions.back()->sessionID = random();
    }
    return sessions;
}

Session& talker(const std::vector<std::unique_ptr<Session>>& sessions, int index)
{
    return *sessions[static_cast<std::size_t>(index * (liveSessionCount / talkerCount))];
}

// Times `first` and `second` by turns, each after a sweep of the caches;
// `check` runs untimed after both and returns false when they disagree.
template <class First, class Second, class Check>
testing::TurnNanos sweptTurns(benchmark::State& state, First first, Second second, Check check)
{
    testing::CacheSweep sweep;
    return testing::timeByTurnsEachPrepared(
        state, first, second,
        [&] {
            if (!check()) {
                state.SkipWithError("the two ways answered differently");
            }
        },
        [&] { sweep.run(); });
}

void BM_SessionByIdentifier(benchmark::State& state)
{
    const auto sessions = liveSessions();
    IdPointerIndex<Session> flat;
    std::unordered_map<uint64_t, Session*> nodes;
    for (const auto& session : sessions) {
        flat.insertOrAssign(session->sessionID, session.get());
        nodes[session->sessionID] = session.get();
    }
    std::vector<uint64_t> arrivals;
    for (const auto& session : sessions) {
        arrivals.push_back(session->sessionID);
    }
    for (int i = 0; i < talkerCount; ++i) {
        arrivals.insert(arrivals.end(), talkerDatagramsPerTick, talker(sessions, i).sessionID);
    }
    std::shuffle(arrivals.begin(), arrivals.end(), std::mt19937(5));
    std::vector<Session*> flatFound(arrivals.size());
    std::vector<Session*> nodeFound(arrivals.size());

    const auto byFlatIndex = [&] {
        for (std::size_t i = 0; i < arrivals.size(); ++i) {
            Session* found = flat.find(arrivals[i]);
            flatFound[i] = found;
            benchmark::DoNotOptimize(found->rest[0]);
        }
    };
    const auto byNodeTable = [&] {
        for (std::size_t i = 0; i < arrivals.size(); ++i) {
            const auto found = nodes.find(arrivals[i]);
            nodeFound[i] = found == nodes.end() ? nullptr : found->second;
            benchmark::DoNotOptimize(nodeFound[i]->rest[0]);
        }
    };
    const testing::TurnNanos nanos = sweptTurns(state, byFlatIndex, byNodeTable, [&] {
        return flatFound == nodeFound && flatFound.front()->sessionID == arrivals.front();
    });
    testing::reportTurns(state, nanos, static_cast<double>(state.iterations()) * static_cast<double>(arrivals.size()),
                         {"flatNsPerDatagram", "nodeNsPerDatagram", "flatOverNode"});
}

void BM_MediaLimit(benchmark::State& state)
{
    const auto sessions = liveSessions();
    std::vector<Session*> arrivals;
    for (int i = 0; i < talkerCount; ++i) {
        arrivals.insert(arrivals.end(), mediaPerTalkerAndTurn, &talker(sessions, i));
    }
    std::shuffle(arrivals.begin(), arrivals.end(), std::mt19937(5));

    DispatchRateLimits kept;
    DispatchRateLimits lookedUp;
    for (const auto& session : sessions) {
        lookedUp.mediaWindow(session->sessionID);
        session->mediaWindow = &kept.mediaWindow(session->sessionID);
    }
    double now = 0;
    int64_t keptExceeded = 0;
    int64_t lookedUpExceeded = 0;
    const auto countByKeptWindow = [&] {
        for (Session* session : arrivals) {
            keptExceeded += DispatchRateLimits::mediaRateExceeded(*session->mediaWindow, now) ? 1 : 0;
        }
    };
    const auto countByLookUp = [&] {
        for (Session* session : arrivals) {
            lookedUpExceeded += lookedUp.mediaRateExceeded(session->sessionID, now) ? 1 : 0;
        }
    };
    const testing::TurnNanos nanos = sweptTurns(state, countByKeptWindow, countByLookUp, [&] {
        // 0.08 s a turn: windows roll over now and then.
        now += 0.08;
        const DispatchRateLimits::Window& a = *arrivals.front()->mediaWindow;
        const DispatchRateLimits::Window& b = lookedUp.mediaWindow(arrivals.front()->sessionID);
        return keptExceeded == lookedUpExceeded && a.count == b.count && a.start == b.start;
    });
    testing::reportTurns(state, nanos, static_cast<double>(state.iterations()) * static_cast<double>(arrivals.size()),
                         {"keptNsPerDatagram", "lookedUpNsPerDatagram", "keptOverLookedUp"});
}

BENCHMARK(BM_SessionByIdentifier)->MinTime(1.0);
BENCHMARK(BM_MediaLimit)->MinTime(1.0);

}  // namespace
}  // namespace rudodivo
