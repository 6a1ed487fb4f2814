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
//
// BM_CountingATicksMediaWithTheWindowAheadOrNot: both ways run the stages
// ahead, and a talker's datagram, once opened, is counted in its session's
// media window (DispatchRateLimits, a node of a hash table of its own); one
// way also fetches the window ahead with the keys. Counters:
// windowAheadNsPerDatagram and keysAheadNsPerDatagram, and their ratio.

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
#include "engine/dispatch_rate_limits.h"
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
    // A talker's media window (none for a console that sends no media).
    DispatchRateLimits::Window* mediaWindow = nullptr;
};

struct Way {
    std::vector<std::unique_ptr<Live>> sessions;
    IdPointerIndex<Live> index;
    DispatchRateLimits limits;
    std::size_t mediaDrops = 0;
    std::vector<std::vector<uint8_t>> opened;
    std::size_t openedCount = 0;
};

const Live* liveOf(const Way& way, const std::vector<uint8_t>& datagram)
{
    return way.index.find(loadBigEndian64(datagram.data() + sessionIDOffset));
}

// What a way fetches ahead of each datagram.
enum class Ahead {
    nothing,
    openingState,           // as MediaDispatchEngine::prefetchOpen did
    openingStateAndWindow,  // and the media window, with the keys
};

void prefetchStages(const Way& way, const std::vector<std::vector<uint8_t>>& datagrams, std::size_t i, Ahead ahead)
{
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
            if (ahead == Ahead::openingStateAndWindow && live->mediaWindow != nullptr)
                prefetchForWrite(live->mediaWindow);
        }
    }
    if (i + 1 < datagrams.size()) {
        if (const Live* live = liveOf(way, datagrams[i + 1])) {
            live->crypto.prefetchOpenContext();
        }
    }
}

void openAll(Way& way, const std::vector<std::vector<uint8_t>>& datagrams, const std::vector<uint64_t>& sequences,
             Ahead ahead)
{
    way.openedCount = 0;
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        if (ahead != Ahead::nothing)
            prefetchStages(way, datagrams, i, ahead);
        const std::vector<uint8_t>& datagram = datagrams[i];
        Live* live = way.index.find(loadBigEndian64(datagram.data() + sessionIDOffset));
        const std::span<const uint8_t> bytes(datagram);
        std::vector<uint8_t>& out = way.opened[i];
        const CryptoResult result = live->crypto.tryOpen(bytes.subspan(headerBytes), CryptoStreamClass::audio, 0,
                                                         sequences[i], bytes.first(headerBytes), out);
        if (result && live->address.size() > 0) {
            live->lastSeen += 1;
            ++way.openedCount;
            if (live->mediaWindow != nullptr &&
                DispatchRateLimits::mediaRateExceeded(*live->mediaWindow, static_cast<double>(sequences[i])))
                ++way.mediaDrops;
        }
    }
}

// A tick's datagrams and two ways of opening them, each with its own copy
// of every session's keys (and, with windows, of the talkers' media windows).
struct TickRig {
    std::vector<std::unique_ptr<SessionCrypto>> consoles;
    Way first;
    Way second;
    std::vector<int> arrivals;
    std::vector<uint64_t> nextSequence = std::vector<uint64_t>(consoleCount, 0);
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<uint64_t> sequences;
    const std::vector<uint8_t> payload = std::vector<uint8_t>(payloadBytes, 0x5A);

    explicit TickRig(bool talkersHaveWindows)
    {
        std::mt19937_64 random(3);
        for (int i = 0; i < consoleCount; ++i) {
            const X25519PrivateKey consoleKey = X25519PrivateKey::generate();
            const X25519PrivateKey engineKey = X25519PrivateKey::generate();
            consoles.push_back(std::make_unique<SessionCrypto>(consoleKey, engineKey.publicKey(), false));
            SessionCrypto engine(engineKey, consoleKey.publicKey(), true);
            const uint64_t id = random() | 1;
            first.sessions.push_back(std::make_unique<Live>(id, engine.clone()));
            second.sessions.push_back(std::make_unique<Live>(id, std::move(engine)));
            first.index.insertOrAssign(id, first.sessions.back().get());
            second.index.insertOrAssign(id, second.sessions.back().get());
        }
        for (int i = 0; i < consoleCount; ++i) {
            arrivals.push_back(i);
        }
        for (int talker = 0; talker < talkerCount; ++talker) {
            const int console = talker * (consoleCount / talkerCount);
            arrivals.insert(arrivals.end(), talkerDatagramsPerTick, console);
            for (Way* way : {&first, &second}) {
                Live& live = *way->sessions[static_cast<std::size_t>(console)];
                if (talkersHaveWindows)
                    live.mediaWindow = &way->limits.mediaWindow(live.sessionID);
            }
        }
        std::shuffle(arrivals.begin(), arrivals.end(), std::mt19937(5));
        datagrams.resize(arrivals.size());
        sequences.resize(arrivals.size());
        for (Way* way : {&first, &second}) {
            way->opened.assign(arrivals.size(), std::vector<uint8_t>(payloadBytes));
        }
        sealTurn();
    }

    // Each turn's datagrams are sealed anew (untimed): a window takes a
    // sequence once.
    void sealTurn()
    {
        for (std::size_t i = 0; i < arrivals.size(); ++i) {
            const auto console = static_cast<std::size_t>(arrivals[i]);
            std::vector<uint8_t>& datagram = datagrams[i];
            datagram.assign(headerBytes + payloadBytes + SessionCrypto::tagBytes, 0);
            storeBigEndian64(datagram.data() + sessionIDOffset, second.sessions[console]->sessionID);
            sequences[i] = nextSequence[console]++;
            consoles[console]->seal(payload, CryptoStreamClass::audio, 0, sequences[i],
                                    std::span(datagram).first(headerBytes), std::span(datagram).subspan(headerBytes));
        }
    }

    // The two ways by turns, the caches swept before each.
    void run(benchmark::State& state, Ahead firstAhead, Ahead secondAhead, const testing::TurnCounters& counters)
    {
        testing::CacheSweep sweep;
        const testing::TurnNanos nanos = testing::timeByTurnsEachPrepared(
            state, [&] { openAll(first, datagrams, sequences, firstAhead); },
            [&] { openAll(second, datagrams, sequences, secondAhead); },
            [&] {
                if (first.openedCount != arrivals.size() || second.openedCount != arrivals.size() ||
                    first.opened != second.opened || first.opened.front() != payload ||
                    first.mediaDrops != second.mediaDrops) {
                    state.SkipWithError("the two ways opened differently");
                }
                sealTurn();
            },
            [&] { sweep.run(); });
        testing::reportTurns(state, nanos,
                             static_cast<double>(state.iterations()) * static_cast<double>(arrivals.size()), counters);
    }
};

void BM_OpeningATicksDatagramsAheadOrNot(benchmark::State& state)
{
    TickRig rig(false);
    rig.run(state, Ahead::openingState, Ahead::nothing, {"aheadNsPerDatagram", "plainNsPerDatagram", "aheadOverPlain"});
}

void BM_CountingATicksMediaWithTheWindowAheadOrNot(benchmark::State& state)
{
    TickRig rig(true);
    rig.run(state, Ahead::openingStateAndWindow, Ahead::openingState,
            {"windowAheadNsPerDatagram", "keysAheadNsPerDatagram", "windowAheadOverKeysAhead"});
}

BENCHMARK(BM_OpeningATicksDatagramsAheadOrNot)->MinTime(1.0);
BENCHMARK(BM_CountingATicksMediaWithTheWindowAheadOrNot)->MinTime(1.0);

}  // namespace
}  // namespace rudodivo
