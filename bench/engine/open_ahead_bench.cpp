// The opening of a tick's received datagrams, per datagram: 1,400 sealed
// datagrams (each of 1,000 consoles' keepalive or report and four of each of
// 100 talkers', shuffled) opened with their session's keys, found through a
// flat index by the identifier in the header, once with the stages the
// intake runs ahead (a datagram apart: the session object, then its opening
// keys and replay windows, then their cipher context; as
// MediaDispatchEngine::prefetchOpen does) and once without, by turns in one
// loop. Each way has its own copy of every session's keys and windows, and
// both open the same datagrams; the caches are swept before every turn (a
// tick's other work comes between two datagrams of one console). Both ways
// must open every datagram to the same bytes.
//
// Counters: aheadNsPerDatagram and plainNsPerDatagram, and their ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/big_endian_reader.h"
#include "base/cache_prefetch.h"
#include "base/id_pointer_index.h"
#include "crypto/session_crypto.h"
#include "crypto/x25519_key.h"
#include "support/by_turns.h"
#include "support/cache_sweep.h"

namespace rudodivo {
namespace {

constexpr int consoleCount = 1000;
constexpr int talkerCount = 100;
constexpr int talkerDatagramsPerTick = 4;
constexpr std::size_t headerBytes = 32;
constexpr std::size_t sessionIDOffset = 8;
constexpr std::size_t payloadBytes = 120;  // a voice frame

// The engine's side of a session as the dispatcher holds it: keys, the
// peer's address, and more of its own.
struct Live {
    Live(uint64_t id, SessionCrypto keys) : sessionID(id), crypto(std::move(keys)) {}
    uint64_t sessionID;
    char session[160] = {};
    SessionCrypto crypto;
    std::string address = "::ffff:10.0.0.7.40000";
    double lastSeen = 0;
};

struct Way {
    std::vector<std::unique_ptr<Live>> sessions;
    IdPointerIndex<Live> index;
    std::vector<std::vector<uint8_t>> opened;
    std::size_t openedCount = 0;
};

const Live* liveOf(const Way& way, const std::vector<uint8_t>& datagram)
{
    return way.index.find(loadBigEndian64(datagram.data() + sessionIDOffset));
}

void openAll(Way& way, const std::vector<std::vector<uint8_t>>& datagrams, const std::vector<uint64_t>& sequences,
             bool ahead)
{
    way.openedCount = 0;
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        if (ahead) {
            if (i + 3 < datagrams.size()) {
                if (const Live* live = liveOf(way, datagrams[i + 3])) {
                    prefetchForRead(&live->crypto);
                    prefetchForRead(&live->address);
                    prefetchForWrite(&live->lastSeen);
                }
            }
            if (i + 2 < datagrams.size()) {
                if (const Live* live = liveOf(way, datagrams[i + 2])) {
                    live->crypto.prefetchOpenKeys();
                    prefetchForRead(live->address.data());
                }
            }
            if (i + 1 < datagrams.size()) {
                if (const Live* live = liveOf(way, datagrams[i + 1])) {
                    live->crypto.prefetchOpenContext();
                }
            }
        }
        const std::vector<uint8_t>& datagram = datagrams[i];
        Live* live = way.index.find(loadBigEndian64(datagram.data() + sessionIDOffset));
        const std::span<const uint8_t> bytes(datagram);
        std::vector<uint8_t>& out = way.opened[i];
        const CryptoResult result = live->crypto.tryOpen(bytes.subspan(headerBytes), CryptoStreamClass::audio, 0,
                                                         sequences[i], bytes.first(headerBytes), out);
        if (result && live->address.size() > 0) {
            live->lastSeen += 1;
            ++way.openedCount;
        }
    }
}

void BM_OpeningATicksDatagramsAheadOrNot(benchmark::State& state)
{
    std::mt19937_64 random(3);
    std::vector<std::unique_ptr<SessionCrypto>> consoles;
    Way ahead;
    Way plain;
    for (int i = 0; i < consoleCount; ++i) {
        const X25519PrivateKey consoleKey = X25519PrivateKey::generate();
        const X25519PrivateKey engineKey = X25519PrivateKey::generate();
        consoles.push_back(std::make_unique<SessionCrypto>(consoleKey, engineKey.publicKey(), false));
        SessionCrypto engine(engineKey, consoleKey.publicKey(), true);
        const uint64_t id = random() | 1;
        ahead.sessions.push_back(std::make_unique<Live>(id, engine.clone()));
        plain.sessions.push_back(std::make_unique<Live>(id, std::move(engine)));
        ahead.index.insertOrAssign(id, ahead.sessions.back().get());
        plain.index.insertOrAssign(id, plain.sessions.back().get());
    }
    std::vector<int> arrivals;
    for (int i = 0; i < consoleCount; ++i) {
        arrivals.push_back(i);
    }
    for (int talker = 0; talker < talkerCount; ++talker) {
        arrivals.insert(arrivals.end(), talkerDatagramsPerTick, talker * (consoleCount / talkerCount));
    }
    std::shuffle(arrivals.begin(), arrivals.end(), std::mt19937(5));

    // Each turn's datagrams are sealed anew (untimed): a window takes a
    // sequence once.
    std::vector<uint64_t> nextSequence(consoleCount, 0);
    std::vector<std::vector<uint8_t>> datagrams(arrivals.size());
    std::vector<uint64_t> sequences(arrivals.size());
    const std::vector<uint8_t> payload(payloadBytes, 0x5A);
    const auto sealTurn = [&] {
        for (std::size_t i = 0; i < arrivals.size(); ++i) {
            const auto console = static_cast<std::size_t>(arrivals[i]);
            std::vector<uint8_t>& datagram = datagrams[i];
            datagram.assign(headerBytes + payloadBytes + SessionCrypto::tagBytes, 0);
            storeBigEndian64(datagram.data() + sessionIDOffset, plain.sessions[console]->sessionID);
            sequences[i] = nextSequence[console]++;
            consoles[console]->seal(payload, CryptoStreamClass::audio, 0, sequences[i],
                                    std::span(datagram).first(headerBytes), std::span(datagram).subspan(headerBytes));
        }
    };
    for (Way* way : {&ahead, &plain}) {
        way->opened.assign(arrivals.size(), std::vector<uint8_t>(payloadBytes));
    }
    sealTurn();
    testing::CacheSweep sweep;
    const testing::TurnNanos nanos = testing::timeByTurnsEachPrepared(
        state, [&] { openAll(ahead, datagrams, sequences, true); },
        [&] { openAll(plain, datagrams, sequences, false); },
        [&] {
            if (ahead.openedCount != arrivals.size() || plain.openedCount != arrivals.size() ||
                ahead.opened != plain.opened || ahead.opened.front() != payload) {
                state.SkipWithError("the two ways opened differently");
            }
            sealTurn();
        },
        [&] { sweep.run(); });
    testing::reportTurns(state, nanos, static_cast<double>(state.iterations()) * static_cast<double>(arrivals.size()),
                         {"aheadNsPerDatagram", "plainNsPerDatagram", "aheadOverPlain"});
}

BENCHMARK(BM_OpeningATicksDatagramsAheadOrNot)->MinTime(1.0);

}  // namespace
}  // namespace rudodivo
