// The reader's naming of received datagrams after their senders, per
// datagram: a tick's worth of datagrams in (1,000 consoles, 100 of them
// talking: each console's keepalive or listener report and four datagrams of
// each talker's, 1,400 in all, shuffled) named in batches of 32 as the socket
// wire's reader does, two ways by turns in one loop. The caches are swept
// before every turn (a tick's worth of other work comes between two of the
// reader's batches from one console), and both ways must give every datagram
// the same name. Where the state has left the shared cache too, fetching
// ahead pays most.
//
// BM_NamingATicksDatagramsFromAThousandConsoles: the flat table of names
// (PeerNameTable, its slots fetched ahead for the whole batch) against a
// node hash table keyed the same way. Counters: flatNsPerDatagram and
// nodeNsPerDatagram, and their ratio.
//
// BM_NamingWithTheTextsFetchedAheadOrNot: the flat table's batch look-up
// (PeerNameTable::findBatch: the slots, then the names' texts, fetched
// ahead) against the slots alone fetched ahead and each name's text met
// cold as it is copied. Counters: textsAheadNsPerDatagram and
// slotsAheadNsPerDatagram, and their ratio.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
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

// The senders of a tick's datagrams as the reader receives them, and both
// tables holding every console's name (confirmed at generation 1).
struct NamingRig {
    static constexpr uint64_t generation = 1;

    PeerNameTable flat;
    NodeTable nodes;
    // As the reader receives them: each batch's senders in recvmmsg's array.
    std::vector<sockaddr_storage> received;

    NamingRig()
    {
        nodes.reserve(nodeTableRoom);
        std::vector<sockaddr_storage> senders;
        for (int console = 0; console < consoleCount; ++console) {
            senders.push_back(consoleAddress(console));
            const PeerKey key = PeerKey::of(senders.back());
            std::string name = "::ffff:127.0.0.1." + std::to_string(20'000 + console);
            nodes.emplace(key, NodeName{name, generation});
            PeerNameTable::Room room(flat.grownSlotCount());
            flat.insert(key, name, generation, room);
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
        for (int console : arrivals) {
            received.push_back(senders[static_cast<std::size_t>(console)]);
        }
    }

    // Names storage for every datagram, as the reader's batch entries are
    // (each has held a name before).
    std::vector<std::string> nameStorage() const { return {received.size(), std::string(64, ' ')}; }

    // Calls `nameBatch(keys, firstIndex)` for every batch of 32 senders.
    template <typename NameBatch>
    void forEachBatch(NameBatch nameBatch) const
    {
        std::array<PeerKey, readerBatch> keys;
        for (std::size_t start = 0; start < received.size(); start += readerBatch) {
            const std::size_t count = std::min(readerBatch, received.size() - start);
            for (std::size_t i = 0; i < count; ++i) {
                keys[i] = PeerKey::of(received[start + i]);
            }
            nameBatch(std::span<const PeerKey>(keys.data(), count), start);
        }
    }

    // The reader's naming before findBatch: the slots fetched ahead, each
    // name copied as its entry is found.
    void nameWithSlotsAhead(std::vector<std::string>& names)
    {
        forEachBatch([&](std::span<const PeerKey> keys, std::size_t start) {
            for (const PeerKey& key : keys) {
                flat.prefetch(key);
            }
            for (std::size_t i = 0; i < keys.size(); ++i) {
                PeerNameTable::Entry* hit = flat.find(keys[i]);
                if (hit != nullptr && hit->confirmedAt == generation) {
                    names[start + i].assign(hit->name);
                }
            }
        });
    }
};

// Checks after every round that both ways named every datagram alike.
void checkSameNames(benchmark::State& state, const std::vector<std::string>& first,
                    const std::vector<std::string>& second)
{
    if (first != second || first.front().front() != ':') {
        state.SkipWithError("the two ways named a datagram differently");
    }
}

void BM_NamingATicksDatagramsFromAThousandConsoles(benchmark::State& state)
{
    NamingRig rig;
    std::vector<std::string> flatNames = rig.nameStorage();
    std::vector<std::string> nodeNames = rig.nameStorage();
    const auto nameByNodeTable = [&] {
        rig.forEachBatch([&](std::span<const PeerKey> keys, std::size_t start) {
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const auto hit = rig.nodes.find(keys[i]);
                if (hit != rig.nodes.end() && hit->second.confirmedAt == NamingRig::generation) {
                    nodeNames[start + i].assign(hit->second.name);
                }
            }
        });
    };

    testing::CacheSweep sweep(static_cast<size_t>(state.range(0)) << 20);
    const testing::TurnNanos nanos = testing::timeByTurnsEachPrepared(
        state, [&] { rig.nameWithSlotsAhead(flatNames); }, nameByNodeTable,
        [&] { checkSameNames(state, flatNames, nodeNames); }, [&] { sweep.run(); });
    testing::reportTurns(state, nanos,
                         static_cast<double>(state.iterations()) * static_cast<double>(rig.received.size()),
                         {"flatNsPerDatagram", "nodeNsPerDatagram", "flatOverNode"});
}

void BM_NamingWithTheTextsFetchedAheadOrNot(benchmark::State& state)
{
    NamingRig rig;
    std::vector<std::string> aheadNames = rig.nameStorage();
    std::vector<std::string> slotNames = rig.nameStorage();
    const auto nameWithTextsAhead = [&] {
        std::array<PeerNameTable::Entry*, readerBatch> hits;
        rig.forEachBatch([&](std::span<const PeerKey> keys, std::size_t start) {
            rig.flat.findBatch(keys, std::span(hits.data(), keys.size()));
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if (hits[i] != nullptr && hits[i]->confirmedAt == NamingRig::generation) {
                    aheadNames[start + i].assign(hits[i]->name);
                }
            }
        });
    };

    testing::CacheSweep sweep(static_cast<size_t>(state.range(0)) << 20);
    const testing::TurnNanos nanos = testing::timeByTurnsEachPrepared(
        state, nameWithTextsAhead, [&] { rig.nameWithSlotsAhead(slotNames); },
        [&] { checkSameNames(state, aheadNames, slotNames); }, [&] { sweep.run(); });
    testing::reportTurns(state, nanos,
                         static_cast<double>(state.iterations()) * static_cast<double>(rig.received.size()),
                         {"textsAheadNsPerDatagram", "slotsAheadNsPerDatagram", "textsAheadOverSlotsAhead"});
}

// The sweep's size in MiB: the private caches' (the state still in the shared
// cache, as between two ticks), and more than the shared cache's (the
// state in memory, as on a host whose other work crowds the shared cache).
BENCHMARK(BM_NamingATicksDatagramsFromAThousandConsoles)->Arg(4)->Arg(64)->MinTime(1.0);
BENCHMARK(BM_NamingWithTheTextsFetchedAheadOrNot)->Arg(4)->Arg(64)->MinTime(1.0);

}  // namespace
}  // namespace rudodivo
