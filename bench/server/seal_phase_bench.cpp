// The downlink sender's seal phase with cold caches: 1,000 listeners in 8
// branches, each with its own session state, peer address, keys and (k 8,
// m 3) FEC encoder, made in a shuffled order between allocations of other
// sizes so that they lie scattered as an engine's do after a while. Each
// tick the sender books every listener (its state found through the place
// hints kept from tick to tick, as the engine's are), seals about 375 parity
// and 1,000 audio datagrams and hands them to a wire that keeps them. Two
// senders over two identical sets of listeners (the same keys, phases and
// frames): one with the hints that bring the next listeners' state toward
// the cache and with addresses that come with a version (as the engine's
// do, which spares their comparison), one with neither; the datagrams of
// the two must be byte for byte the same. The turns alternate in one loop,
// each after a sweep of the caches, as a tick's Opus encodes leave them
// (see the arguments below). Both turns encode the same 8 frames on the
// calling thread (one encode lane), so the difference between them is the
// seal phase's. Counters: CPU time of the calling thread per tick in µs,
// plainUs and hintedUs, their difference savedUs, and the senders' own
// seal-phase wall times sealPlainUs and sealHintedUs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "crypto/session_crypto.h"
#include "crypto/x25519_key.h"
#include "fec/fec_group_encoder.h"
#include "platform/clock.h"
#include "platform/lock.h"
#include "server/bench_telemetry.h"
#include "server/downlink_sender.h"
#include "server/encode_job.h"
#include "server/engine_downlink_sessions.h"
#include "support/by_turns.h"
#include "support/cache_sweep.h"
#include "support/speech_like_signal.h"

namespace rudodivo {
namespace {

constexpr size_t sealBenchListeners = 1000;
constexpr size_t sealBenchBranches = 8;
constexpr size_t sealBenchFrameSamples = 960;
constexpr int sealBenchFecK = 8;
constexpr int sealBenchFecM = 3;

// A listener's engine-side state, each allocated on its own.
struct SealBenchListener {
    DownlinkSessionState state;
    std::string address;
    std::unique_ptr<SessionCrypto> crypto;
};

std::array<uint8_t, X25519PrivateKey::keyBytes> sealBenchKeyBytes(uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::array<uint8_t, X25519PrivateKey::keyBytes> raw{};
    for (auto& b : raw)
        b = static_cast<uint8_t>(random());
    return raw;
}

// Listeners whose state is found through the sender's hints, as the
// engine's are while its sessions stand still.
class SealBenchSessions final : public DownlinkSessions {
public:
    // With `versioned`, addresses come with a version (they never change
    // here), as the engine's do, which spares the sender their comparison.
    SealBenchSessions(const std::vector<uint64_t>& ids, uint64_t seed, bool versioned)
        : addressVersion_(versioned ? 1 : 0)
    {
        std::mt19937_64 random(seed);
        std::vector<size_t> order(ids.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        for (const size_t i : order) {
            filler_.emplace_back(64 + random() % 4096);
            auto listener = std::make_unique<SealBenchListener>();
            const uint64_t id = ids[i];
            listener->state.nextSequence = random() % 1000;
            listener->state.fec = FECGroupEncoder::make(PacketType::audioFrame, sealBenchFecK, sealBenchFecM);
            listener->address = "::ffff:10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":40000";
            const X25519PrivateKey server = X25519PrivateKey::fromRawRepresentation(sealBenchKeyBytes(id));
            const X25519PrivateKey client = X25519PrivateKey::fromRawRepresentation(sealBenchKeyBytes(~id));
            listener->crypto = std::make_unique<SessionCrypto>(server, client.publicKey(), true);
            listeners_.emplace(id, std::move(listener));
        }
    }

    DownlinkMember takeFrame(uint64_t sessionID) override
    {
        DownlinkStateHint hint;
        return takeFrame(sessionID, hint);
    }
    DownlinkMember takeFrame(uint64_t sessionID, DownlinkStateHint& hint) override
    {
        if (hint.epoch == 0 || hint.sessionID != sessionID) {
            SealBenchListener& found = *listeners_.at(sessionID);
            hint = {sessionID, 1, &found.state, true, 1, &found.address, found.crypto.get(), &*found.state.fec};
        }
        DownlinkMember member;
        member.sequence = hint.state->nextSequence++;
        member.address = hint.address;
        member.addressVersion = addressVersion_;
        member.crypto = hint.crypto;
        member.fec = hint.fec;
        return member;
    }
    DownlinkMember peekFrame(uint64_t sessionID) override
    {
        const SealBenchListener& found = *listeners_.at(sessionID);
        DownlinkMember member;
        member.sequence = found.state.nextSequence;
        member.fec = const_cast<FECGroupEncoder*>(&*found.state.fec);
        return member;
    }

private:
    uint64_t addressVersion_;
    std::unordered_map<uint64_t, std::unique_ptr<SealBenchListener>> listeners_;
    std::vector<std::vector<uint8_t>> filler_;
};

// Keeps each batch's datagrams (address and bytes) for comparison.
class SealBenchWire final : public DownlinkBatchWire {
public:
    void sendBatch(std::vector<OutboundDatagram>& batch) override
    {
        bytes.clear();
        for (const OutboundDatagram& datagram : batch) {
            bytes.insert(bytes.end(), datagram.address.begin(), datagram.address.end());
            bytes.insert(bytes.end(), datagram.datagram.begin(), datagram.datagram.end());
        }
    }
    std::vector<uint8_t> bytes;
};

// One of the two senders with its own listeners and wire.
struct SealBenchSide {
    SealBenchSide(const std::vector<uint64_t>& ids, const Clock& clock, bool versioned)
        : sessions(ids, 11, versioned), telemetry(clock, false), sender(sessions, netLock, wire, telemetry, clock, 1)
    {
    }
    SealBenchSessions sessions;
    Lock netLock;
    SealBenchWire wire;
    BenchTelemetry telemetry;
    DownlinkSender sender;
    uint64_t cpuNanos = 0;
};

void fillSealBenchTick(EncodeJobBatch& batch, const std::vector<uint64_t>& ids, const std::vector<float>& signal,
                       uint64_t tick)
{
    batch.clear();
    const size_t frames = signal.size() / sealBenchFrameSamples;
    for (size_t b = 0; b < sealBenchBranches; ++b) {
        EncodeJob& job = batch.add();
        const size_t frame = (tick + b * 5) % frames;
        const auto begin = signal.begin() + static_cast<std::ptrdiff_t>(frame * sealBenchFrameSamples);
        job.pcm.assign(begin, begin + static_cast<std::ptrdiff_t>(sealBenchFrameSamples));
        for (size_t i = b; i < ids.size(); i += sealBenchBranches)
            job.members.push_back(ids[i]);
    }
}

void BM_SealPhaseColdCaches(benchmark::State& state)
{
    std::mt19937_64 random(5);
    std::vector<uint64_t> ids(sealBenchListeners);
    for (auto& id : ids)
        id = random() | 1;
    SystemClock clock;
    SealBenchSide plain(ids, clock, false);
    SealBenchSide hinted(ids, clock, true);
    plain.sender.setPrefetchAhead(0);
    hinted.sender.setPrefetchAhead(static_cast<size_t>(state.range(0)));
    const std::vector<float> signal = testing::speechLikeSignal(sealBenchFrameSamples * 50);
    EncodeJobBatch batch;
    testing::CacheSweep sweep(static_cast<size_t>(state.range(1)) << 20);

    uint64_t tick = 0;
    bool agree = true;
    for (auto _ : state) {
        ++tick;
        fillSealBenchTick(batch, ids, signal, tick);
        const bool hintedFirst = tick % 2 == 0;  // neither always goes first
        for (int turn = 0; turn < 2; ++turn) {
            SealBenchSide& side = (turn == 0) == hintedFirst ? hinted : plain;
            sweep.run();
            const uint64_t start = testing::threadCpuNanoseconds();
            side.sender.encodeSealAndSend(batch.jobs(), tick);
            side.cpuNanos += testing::threadCpuNanoseconds() - start;
        }
        agree = agree && !plain.wire.bytes.empty() && plain.wire.bytes == hinted.wire.bytes;
    }
    if (!agree)
        state.SkipWithError("the two senders' datagrams differ");
    const double ticks = static_cast<double>(tick);
    state.counters["plainUs"] = static_cast<double>(plain.cpuNanos) / ticks / 1000.0;
    state.counters["hintedUs"] = static_cast<double>(hinted.cpuNanos) / ticks / 1000.0;
    state.counters["savedUs"] =
        (static_cast<double>(plain.cpuNanos) - static_cast<double>(hinted.cpuNanos)) / ticks / 1000.0;
    state.counters["sealPlainUs"] = static_cast<double>(plain.sender.counters().sealMicros) / ticks;
    state.counters["sealHintedUs"] = static_cast<double>(hinted.sender.counters().sealMicros) / ticks;
}

// Whole multiples of 8 ticks: every FEC group completes the same share.
// The arguments: how many listeners ahead the hinted sender looks, and the
// sweep in MiB: 4 leaves the listeners' state in the shared cache (as a
// tick's encodes do), 32 sends it to memory.
BENCHMARK(BM_SealPhaseColdCaches)
    ->Args({4, 4})
    ->Args({2, 32})
    ->Args({4, 32})
    ->Args({8, 32})
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rudodivo
