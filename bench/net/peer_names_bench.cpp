// The reader's naming of received datagrams after their senders, per
// datagram: a tick's worth of datagrams in (1,000 consoles, 100 of them
// talking: each console's keepalive or listener report and four datagrams of
// each talker's, 1,400 in all, shuffled) named in batches of 32 as the socket
// wire's reader does, by the flat table of names (PeerNameTable, its slots
// fetched ahead for the whole batch) and by a node hash table keyed the same
// way, one after the other by turns in one loop. The caches are swept before
// every turn (a tick's worth of other work comes between two of the reader's
// batches from one console), and both ways must give every datagram the same
// name. Where the state has left the shared cache too, fetching the batch's
// slots ahead pays most.
//
// Counters: flatNsPerDatagram and nodeNsPerDatagram, and their ratio.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/peer_name_table.h"
#include "support/by_turns.h"
#include "support/cache_sweep.h"

namespace rudodivo {
namespace {

constexpr int consoleCount = 1000;
constexpr int talkerCount = 100;
constexpr int datagramsPerTalker = 4;
constexpr std::size_t readerBatch = 32;
// As the wire's table of known peers is sized.
constexpr std::size_t nodeTableRoom = 32'768;

// The node table the reader used before: one allocated node per sender.
struct NodeHash {
    std::size_t operator()(const PeerKey& key) const noexcept
    {
        uint64_t h = key.a * 0x9E3779B97F4A7C15ull;
        h ^= key.b + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h ^= (static_cast<uint64_t>(key.family) << 16 | key.port) + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};
struct NodeName {
    std::string name;
    uint64_t confirmedAt = 0;
};
using NodeTable = std::unordered_map<PeerKey, NodeName, NodeHash>;

sockaddr_storage consoleAddress(int console)
{
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<uint16_t>(20'000 + console));
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &in6.sin6_addr);
    sockaddr_storage storage{};
    std::memcpy(&storage, &in6, sizeof in6);
    return storage;
}

void BM_NamingATicksDatagramsFromAThousandConsoles(benchmark::State& state)
{
    PeerNameTable flat;
    NodeTable nodes;
    nodes.reserve(nodeTableRoom);
    std::vector<sockaddr_storage> senders;
    for (int console = 0; console < consoleCount; ++console) {
        senders.push_back(consoleAddress(console));
        const PeerKey key = PeerKey::of(senders.back());
        std::string name = "::ffff:127.0.0.1." + std::to_string(20'000 + console);
        nodes.emplace(key, NodeName{name, 1});
        PeerNameTable::Room room(flat.grownSlotCount());
        flat.insert(key, name, 1, room);
    }
    std::vector<int> arrivals;
    for (int console = 0; console < consoleCount; ++console) {
        arrivals.push_back(console);
    }
    for (int talker = 0; talker < talkerCount; ++talker) {
        for (int i = 0; i < datagramsPerTalker; ++i) {
            arrivals.push_back(talker * (consoleCount / talkerCount));
        }
    }
    std::shuffle(arrivals.begin(), arrivals.end(), std::mt19937(7));
    // As the reader receives them: each batch's senders in recvmmsg's array.
    std::vector<sockaddr_storage> received;
    for (int console : arrivals) {
        received.push_back(senders[static_cast<std::size_t>(console)]);
    }
    std::vector<std::string> flatNames(received.size(), std::string(64, ' '));
    std::vector<std::string> nodeNames(received.size(), std::string(64, ' '));
    const uint64_t generation = 1;

    const auto nameByFlatTable = [&] {
        std::array<PeerKey, readerBatch> keys;
        for (std::size_t start = 0; start < received.size(); start += readerBatch) {
            const std::size_t count = std::min(readerBatch, received.size() - start);
            for (std::size_t i = 0; i < count; ++i) {
                keys[i] = PeerKey::of(received[start + i]);
            }
            for (std::size_t i = 0; i < count; ++i) {
                flat.prefetch(keys[i]);
            }
            for (std::size_t i = 0; i < count; ++i) {
                PeerNameTable::Entry* hit = flat.find(keys[i]);
                if (hit != nullptr && hit->confirmedAt == generation) {
                    flatNames[start + i].assign(hit->name);
                }
            }
        }
    };
    const auto nameByNodeTable = [&] {
        for (std::size_t start = 0; start < received.size(); start += readerBatch) {
            const std::size_t count = std::min(readerBatch, received.size() - start);
            for (std::size_t i = 0; i < count; ++i) {
                const auto hit = nodes.find(PeerKey::of(received[start + i]));
                if (hit != nodes.end() && hit->second.confirmedAt == generation) {
                    nodeNames[start + i].assign(hit->second.name);
                }
            }
        }
    };

    testing::CacheSweep sweep(static_cast<size_t>(state.range(0)) << 20);
    const testing::TurnNanos nanos = testing::timeByTurnsEachPrepared(
        state, nameByFlatTable, nameByNodeTable,
        [&] {
            if (flatNames != nodeNames || flatNames.front().front() != ':') {
                state.SkipWithError("the two tables named a datagram differently");
            }
        },
        [&] { sweep.run(); });
    testing::reportTurns(state, nanos, static_cast<double>(state.iterations()) * static_cast<double>(received.size()),
                         {"flatNsPerDatagram", "nodeNsPerDatagram", "flatOverNode"});
}

// The sweep's size in MiB: the private caches' (the state still in the shared
// cache, as between two ticks), and more than the shared cache's (the
// state in memory, as on a host whose other work crowds the shared cache).
BENCHMARK(BM_NamingATicksDatagramsFromAThousandConsoles)->Arg(4)->Arg(64)->MinTime(1.0);

}  // namespace
}  // namespace rudodivo
