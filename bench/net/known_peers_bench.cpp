// The writer's look-up of a datagram's destination among 1,000 known peers,
// by their address texts in a shuffled order: the destination kept with the
// peer (KnownPeers::destination) next to the socket address looked up and
// converted to its dual-stack form for each datagram (find, then
// PeerAddress::dualStackDestination), in one loop that takes turns between
// the two so that machine noise falls on both alike. Before each turn the
// caches are flushed by writing a buffer larger than them, as the engine's
// other threads do between two passes of a writer (one a tick).
//
// Counters: keptNsPerLookup and convertedNsPerLookup, and their ratio.

#include <netinet/in.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/known_peers.h"
#include "net/peer_address.h"

namespace rudodivo {
namespace {

constexpr int knownPeerCount = 1000;
// Larger than the last-level cache of the machines this runs on.
constexpr std::size_t cacheFlushBytes = 64u << 20;

void flushCaches(std::vector<uint8_t>& buffer)
{
    for (std::size_t i = 0; i < buffer.size(); i += 64) {
        buffer[i] = static_cast<uint8_t>(buffer[i] + 1);
    }
    benchmark::ClobberMemory();
}

double nanosSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void BM_DestinationLookupAmongAThousandPeers(benchmark::State& state)
{
    KnownPeers peers(32'768);
    std::vector<std::string> names;
    for (int i = 0; i < knownPeerCount; ++i) {
        names.push_back("::ffff:127.0.0.1." + std::to_string(20'000 + i));
        peers.remember(names.back(), *PeerAddress::storage(names.back()), i);
    }
    std::shuffle(names.begin(), names.end(), std::mt19937(7));
    std::vector<sockaddr_in6> destinations(names.size());
    std::vector<uint8_t> flush(cacheFlushBytes, 0);
    double keptNanos = 0;
    double convertedNanos = 0;
    for (auto _ : state) {
        state.PauseTiming();
        flushCaches(flush);
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < names.size(); ++i) {
            destinations[i] = *peers.destination(names[i]);
        }
        benchmark::DoNotOptimize(destinations.data());
        keptNanos += nanosSince(start);

        state.PauseTiming();
        flushCaches(flush);
        state.ResumeTiming();
        start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < names.size(); ++i) {
            const sockaddr_storage dualStack = PeerAddress::dualStackDestination(*peers.find(names[i]));
            std::memcpy(&destinations[i], &dualStack, sizeof destinations[i]);
        }
        benchmark::DoNotOptimize(destinations.data());
        convertedNanos += nanosSince(start);
    }
    const double lookups = static_cast<double>(state.iterations()) * static_cast<double>(names.size());
    state.counters["keptNsPerLookup"] = keptNanos / lookups;
    state.counters["convertedNsPerLookup"] = convertedNanos / lookups;
    state.counters["keptOverConverted"] = convertedNanos > 0 ? keptNanos / convertedNanos : 0.0;
}

BENCHMARK(BM_DestinationLookupAmongAThousandPeers)->MinTime(0.5);

}  // namespace
}  // namespace rudodivo
