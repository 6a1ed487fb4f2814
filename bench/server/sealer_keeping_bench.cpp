// The downlink's sealers over a tick of 1,000 listeners, each sealing one
// 120-byte frame with its own session keys: sealers kept by the member's
// place of the tick (made again whenever another session takes the place)
// against sealers kept by session (SessionSealerTable, with each place's
// hint). The places are shuffled once before the first tick (listeners
// lie in no particular order in memory, as an engine's do after a while);
// then argument 0: a steady tick, every listener in the place it had;
// argument 1: a regroup tick, the places shuffled anew every tick, as when
// a key press moves listeners between mixes. The second argument sweeps
// that many MiB through the caches before every turn (0: none), so that
// both ways meet their sealers cold, as after a tick's encodes. Both ways
// seal the same
// frames with the same sequences; their datagrams must be byte for byte
// the same. They run by turns in one loop on the calling thread (the encode
// thread's work, nothing on other threads). Counters: CPU time per tick in
// µs, byPlaceUs and bySessionUs, and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "crypto/session_crypto.h"
#include "crypto/session_sealer.h"
#include "server/session_sealer_table.h"
#include "support/by_turns.h"
#include "support/cache_sweep.h"
#include "support/fresh_sessions.h"

namespace rudodivo {
namespace {

constexpr size_t keepingListeners = 1000;
constexpr size_t keepingPayloadBytes = 120;
constexpr size_t keepingHeaderBytes = 32;
constexpr size_t keepingSealedBytes = keepingPayloadBytes + SessionCrypto::tagBytes;

// One tick's seals: listener order[p] in place p.
struct KeepingTick {
    std::vector<size_t> order;
    uint64_t sequence = 0;
    std::array<uint8_t, keepingPayloadBytes> payload{};
    std::array<uint8_t, keepingHeaderBytes> header{};
};

bool sealKeepingFrame(SessionSealer& sealer, const KeepingTick& tick, std::span<uint8_t> out)
{
    return sealer.trySeal(tick.payload, CryptoStreamClass::control, 0, tick.sequence, tick.header, out).ok();
}

// As the sender kept them before: one sealer per place, made again when
// the session in the place has other keys.
class SealersByPlace {
public:
    explicit SealersByPlace(const std::vector<SessionCrypto>& sessions)
        : sessions_(sessions), places_(sessions.size()), out_(sessions.size() * keepingSealedBytes)
    {
    }
    void run(const KeepingTick& tick)
    {
        for (size_t p = 0; p < tick.order.size(); ++p) {
            const SessionCrypto& session = sessions_[tick.order[p]];
            std::optional<SessionSealer>& sealer = places_[p];
            if (!sealer || !sealer->sealsFor(session))
                sealer.emplace(session);
            ok_ = sealKeepingFrame(*sealer, tick, outOf(p)) && ok_;
        }
    }
    std::span<uint8_t> outOf(size_t place) { return {out_.data() + place * keepingSealedBytes, keepingSealedBytes}; }
    const std::vector<uint8_t>& out() const { return out_; }
    bool ok() const { return ok_; }

private:
    const std::vector<SessionCrypto>& sessions_;
    std::vector<std::optional<SessionSealer>> places_;
    std::vector<uint8_t> out_;
    bool ok_ = true;
};

// As the sender keeps them now: by session, each place with its hint.
class SealersBySession {
public:
    explicit SealersBySession(const std::vector<SessionCrypto>& sessions)
        : sessions_(sessions),
          hints_(sessions.size(), SessionSealerTable::noEntry),
          out_(sessions.size() * keepingSealedBytes)
    {
    }
    void run(const KeepingTick& tick)
    {
        table_.beginTick();
        for (size_t p = 0; p < tick.order.size(); ++p) {
            const size_t listener = tick.order[p];
            const auto entry = table_.book(listener + 1, sessions_[listener], hints_[p]);
            ok_ = sealKeepingFrame(table_.sealer(entry), tick,
                                   {out_.data() + p * keepingSealedBytes, keepingSealedBytes}) &&
                  ok_;
        }
        table_.release();
    }
    const std::vector<uint8_t>& out() const { return out_; }
    bool ok() const { return ok_; }

private:
    const std::vector<SessionCrypto>& sessions_;
    SessionSealerTable table_;
    std::vector<SessionSealerTable::Entry> hints_;
    std::vector<uint8_t> out_;
    bool ok_ = true;
};

void BM_SealersKeptByPlaceOrBySession(benchmark::State& state)
{
    const bool regroup = state.range(0) != 0;
    const size_t sweepBytes = static_cast<size_t>(state.range(1)) << 20;
    std::optional<testing::CacheSweep> sweep;
    if (sweepBytes != 0)
        sweep.emplace(sweepBytes);
    const std::vector<SessionCrypto> sessions = testing::freshServerSessions(keepingListeners);
    SealersByPlace byPlace(sessions);
    SealersBySession bySession(sessions);
    KeepingTick tick;
    tick.order.resize(keepingListeners);
    for (size_t i = 0; i < keepingListeners; ++i)
        tick.order[i] = i;
    std::mt19937_64 random(3);
    std::generate(tick.payload.begin(), tick.payload.end(), [&] { return static_cast<uint8_t>(random()); });
    std::shuffle(tick.order.begin(), tick.order.end(), random);
    // Both ways' first tick, untimed: every sealer made and its context set up.
    byPlace.run(tick);
    bySession.run(tick);

    bool agree = true;
    const auto nanos = testing::timeByTurnsEachPrepared(
        state, [&] { byPlace.run(tick); }, [&] { bySession.run(tick); },
        [&] {
            agree = agree && byPlace.ok() && bySession.ok() && byPlace.out() == bySession.out();
            ++tick.sequence;
            if (regroup)
                std::shuffle(tick.order.begin(), tick.order.end(), random);
        },
        [&] {
            if (sweep)
                sweep->run();
        });
    if (!agree)
        state.SkipWithError("the two ways' datagrams differ");
    testing::reportTurns(state, nanos, static_cast<double>(state.iterations()),
                         {"byPlaceUs", "bySessionUs", "byPlaceOverBySession"}, 1000);
}

BENCHMARK(BM_SealersKeptByPlaceOrBySession)
    ->ArgNames({"regroup", "sweepMiB"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 32})
    ->Args({1, 32})
    ->Iterations(1000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rudodivo
