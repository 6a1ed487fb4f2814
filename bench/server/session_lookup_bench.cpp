// The per-session look-ups of a tick for 1,000 listeners in 108 groups, in a
// node map against a flat table, by turns in one loop, each turn after a
// sweep of the caches (as a tick's encodes and seals leave them):
//   BM_ReceiptLookups     the encoder continuity's pattern: each session
//                         found to mark it present, every entry walked once,
//                         each session found again to collect its stream,
//                         and each written with the tick it was encoded on;
//                         the node map's entries were made between other
//                         allocations, as an engine's are.
//   BM_DownlinkTickStamps the tick's note of who was given a job: a map
//                         entry written per member against a stamp per
//                         session in the tick's order, folded into the map
//                         once every 10 ticks (a housekeeping pass; its time
//                         is counted in the stamps' turn).
// Both ways must leave the same values. Counters: µs per tick of each way
// (nodeUs, flatUs) and nodeOverFlat.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/flat_session_table.h"
#include "server/downlink_tick_record.h"
#include "support/by_turns.h"
#include "support/cache_sweep.h"

namespace rudodivo {
namespace {

constexpr uint64_t lookupBenchSessions = 1000;
constexpr uint64_t lookupBenchGroups = 108;
// The housekeeping folds the stamps every 200 ms: every 10th tick.
constexpr uint64_t lookupBenchFoldEveryTicks = 10;

struct LookupBenchReceipt {
    std::shared_ptr<int> stream;
    uint64_t tick = 0;
    uint64_t presentTick = 0;
};

// The sessions of each group, in session order: group g holds the sessions
// s with s % 108 == g, as the grouping of 100 talkers and 8 lines spreads
// them; session identifiers count from 1.
std::vector<std::vector<uint64_t>> lookupBenchGroupsOfSessions()
{
    std::vector<std::vector<uint64_t>> groups(lookupBenchGroups);
    for (uint64_t s = 1; s <= lookupBenchSessions; ++s)
        groups[s % lookupBenchGroups].push_back(s);
    return groups;
}

// One tick of the continuity's look-ups; returns a sum of what it read.
template <class Find, class Walk, class Write>
uint64_t lookupBenchTick(const std::vector<std::vector<uint64_t>>& groups, uint64_t tick, Find find, Walk walk,
                         Write write)
{
    uint64_t sum = 0;
    for (const auto& group : groups) {
        for (const uint64_t session : group) {
            if (LookupBenchReceipt* receipt = find(session))
                receipt->presentTick = tick;
        }
    }
    walk([&](LookupBenchReceipt& receipt) { sum += receipt.presentTick == tick ? 1 : 0; });
    for (const auto& group : groups) {
        for (const uint64_t session : group) {
            if (const LookupBenchReceipt* receipt = find(session))
                sum += receipt->tick + reinterpret_cast<uintptr_t>(receipt->stream.get()) % 7;
        }
    }
    for (const auto& group : groups) {
        for (const uint64_t session : group) {
            LookupBenchReceipt& receipt = write(session);
            receipt.tick = tick;
        }
    }
    return sum;
}

void BM_ReceiptLookups(benchmark::State& state)
{
    const auto groups = lookupBenchGroupsOfSessions();
    std::vector<std::shared_ptr<int>> streams;
    for (uint64_t g = 0; g < lookupBenchGroups; ++g)
        streams.push_back(std::make_shared<int>(static_cast<int>(g)));
    std::unordered_map<uint64_t, LookupBenchReceipt> nodes;
    FlatSessionTable<LookupBenchReceipt> flat;
    std::vector<std::unique_ptr<char[]>> between;
    for (uint64_t s = 1; s <= lookupBenchSessions; ++s) {
        nodes[s] = {streams[s % lookupBenchGroups], 0, 0};
        flat[s] = {streams[s % lookupBenchGroups], 0, 0};
        between.push_back(std::make_unique<char[]>(96 + s % 5 * 64));
    }
    uint64_t tick = 1;
    uint64_t nodeSum = 0;
    uint64_t flatSum = 0;
    testing::CacheSweep sweep;
    const auto nanos = testing::timeByTurnsEachPrepared(
        state,
        [&] {
            nodeSum = lookupBenchTick(
                groups, tick,
                [&](uint64_t s) -> LookupBenchReceipt* {
                    const auto it = nodes.find(s);
                    return it == nodes.end() ? nullptr : &it->second;
                },
                [&](auto f) {
                    for (auto& [session, receipt] : nodes)
                        f(receipt);
                },
                [&](uint64_t s) -> LookupBenchReceipt& { return nodes[s]; });
        },
        [&] {
            flatSum = lookupBenchTick(
                groups, tick, [&](uint64_t s) { return flat.find(s); },
                [&](auto f) { flat.forEach([&](uint64_t, LookupBenchReceipt& receipt) { f(receipt); }); },
                [&](uint64_t s) -> LookupBenchReceipt& { return flat[s]; });
        },
        [&] {
            if (nodeSum != flatSum)
                throw std::runtime_error("the flat table read other receipts than the node map");
            ++tick;
        },
        [&] { sweep.run(); });
    testing::reportTurns(state, nanos, static_cast<double>(state.iterations()), {"nodeUs", "flatUs", "nodeOverFlat"},
                         1000);
}
BENCHMARK(BM_ReceiptLookups)->Unit(benchmark::kMicrosecond)->Iterations(3000);

void BM_DownlinkTickStamps(benchmark::State& state)
{
    const auto groups = lookupBenchGroupsOfSessions();
    std::vector<Session> sessions;
    for (uint64_t s = 1; s <= lookupBenchSessions; ++s)
        sessions.push_back(Session{s, "console-" + std::to_string(s), UserRole::guest, ""});
    std::unordered_map<uint64_t, uint64_t> perMember;
    std::unordered_map<uint64_t, uint64_t> folded;
    DownlinkTickRecord record;
    record.restart(1, sessions, folded);
    // Every session has a mix, so every one is in a group.
    const float mix = 0.0f;
    const std::vector<const float*> mixOf(sessions.size(), &mix);
    uint64_t tick = 1;
    testing::CacheSweep sweep;
    const auto nanos = testing::timeByTurnsEachPrepared(
        state,
        [&] {
            for (const auto& group : groups) {
                for (const uint64_t session : group)
                    perMember[session] = tick;
            }
        },
        [&] {
            for (size_t i = 0; i < sessions.size(); ++i) {
                if (mixOf[i] != nullptr)
                    record.stamp(i, tick);
            }
            if (tick % lookupBenchFoldEveryTicks == 0)
                record.foldInto(folded);
        },
        [&] {
            if (tick % lookupBenchFoldEveryTicks == 0 && folded != perMember)
                throw std::runtime_error("the folded stamps differ from the per-member map");
            ++tick;
        },
        [&] { sweep.run(); });
    testing::reportTurns(state, nanos, static_cast<double>(state.iterations()), {"nodeUs", "flatUs", "nodeOverFlat"},
                         1000);
}
BENCHMARK(BM_DownlinkTickStamps)->Unit(benchmark::kMicrosecond)->Iterations(3000);

}  // namespace
}  // namespace rudodivo
