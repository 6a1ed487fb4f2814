// Sealing and opening media packets next to a bare AES-256-GCM call through
// OpenSSL EVP on the same data (pre-keyed context, 12-byte nonce, the 32 header
// bytes as associated data), for voice (80, 160 bytes) and large (1200 bytes)
// payloads. BM_SealInterleaved runs the bare and the wrapped seal by turns in
// one loop, writing the same datagram bytes, so that noise favours neither.
// BM_ColdKeySeal seals once with each of a thousand contexts of their own
// keys after their state has left the core's private caches, as the engine
// seals to a thousand consoles each tick, against as many seals on one
// context, interleaved in one loop. BM_SealerAgainstSession seals one
// datagram for each of a thousand sessions, with cold caches, through each
// session's shared keys (SessionCrypto, its lock and key object) and through
// a SessionSealer of each (a context of its own), by turns; the datagrams
// must be the same. BM_OpenWithTheNonceInWordsOrBytes opens a batch of
// sealed datagrams by turns with the nonce made as SessionCrypto::nonce
// makes it (two whole-word stores) and as it was made before (byte by byte,
// the sequence's bytes in a loop), each way's opened bytes checked.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

#include "packet/secure_wire.h"
#include "support/by_turns.h"
#include "support/cache_sweep.h"
#include "support/cold_against_hot.h"

namespace {

using namespace rudodivo;
namespace SW = SecureWire;

constexpr size_t openBatch = 4096;

struct Sessions {
    X25519PrivateKey senderKey = X25519PrivateKey::generate();
    X25519PrivateKey receiverKey = X25519PrivateKey::generate();
    SessionCrypto sender{senderKey, receiverKey.publicKey(), true};

    SessionCrypto freshReceiver() const { return SessionCrypto(receiverKey, senderKey.publicKey(), false); }
};

Sessions& sessions()
{
    static Sessions s;
    return s;
}

std::vector<uint8_t> payloadOf(size_t n)
{
    return std::vector<uint8_t>(n, 0x5A);
}

PacketHeader::Bytes headerFor(size_t n, uint64_t sequence)
{
    return PacketHeader{
        rawValue(PacketType::audioFrame), PacketFlags::encrypted, CipherSuite::aes256GCM, 7, sequence, 0,
        static_cast<uint16_t>(n + 16)}
        .encoded();
}

class BareGcm {
public:
    explicit BareGcm(bool encrypt) : BareGcm(encrypt, sessions().sender.sendKey().data()) {}
    BareGcm(bool encrypt, const uint8_t* key) : ctx_(EVP_CIPHER_CTX_new())
    {
        if (encrypt) {
            EVP_EncryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, key, nullptr);
        } else {
            EVP_DecryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, key, nullptr);
        }
    }
    ~BareGcm() { EVP_CIPHER_CTX_free(ctx_); }
    BareGcm(const BareGcm&) = delete;
    BareGcm& operator=(const BareGcm&) = delete;

    // The cheapest way OpenSSL 3 has to start a packet on a keyed context:
    // the whole 12-byte IV as the GCM "fixed IV" parameter (length -1),
    // the tag as a parameter too.
    void setNonce(const uint8_t* nonce)
    {
        OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_IV_FIXED,
                                                                 const_cast<uint8_t*>(nonce), static_cast<size_t>(-1)),
                               OSSL_PARAM_construct_end()};
        EVP_CIPHER_CTX_set_params(ctx_, params);
    }

    void seal(const uint8_t* nonce, const uint8_t* aad, const std::vector<uint8_t>& in, uint8_t* out)
    {
        int n = 0;
        setNonce(nonce);
        EVP_EncryptUpdate(ctx_, nullptr, &n, aad, 32);
        EVP_EncryptUpdate(ctx_, out, &n, in.data(), static_cast<int>(in.size()));
        EVP_EncryptFinal_ex(ctx_, out + n, &n);
        OSSL_PARAM tag[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, out + in.size(), 16),
                            OSSL_PARAM_construct_end()};
        EVP_CIPHER_CTX_get_params(ctx_, tag);
    }

    bool open(const uint8_t* nonce, const uint8_t* aad, const uint8_t* in, size_t n, uint8_t* out)
    {
        int len = 0;
        setNonce(nonce);
        EVP_DecryptUpdate(ctx_, nullptr, &len, aad, 32);
        EVP_DecryptUpdate(ctx_, out, &len, in, static_cast<int>(n - 16));
        uint8_t tag[16];
        std::copy(in + n - 16, in + n, tag);
        OSSL_PARAM tagParam[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, 16),
                                 OSSL_PARAM_construct_end()};
        EVP_CIPHER_CTX_set_params(ctx_, tagParam);
        return EVP_DecryptFinal_ex(ctx_, out + len, &len) == 1;
    }

private:
    EVP_CIPHER_CTX* ctx_;
};

void BM_BareEvpSeal(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const auto payload = payloadOf(n);
    const auto aad = headerFor(n, 1);
    std::vector<uint8_t> out(n + 16);
    BareGcm gcm(true);
    uint64_t sequence = 0;
    for (auto _ : state) {
        const auto nonce =
            SessionCrypto::nonce(SessionCrypto::Direction::serverToClient, CryptoStreamClass::audio, 0, sequence++);
        gcm.seal(nonce.data(), aad.data(), payload, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// One console's worth of cipher contexts per round, as the engine seals them.
constexpr size_t coldKeys = 1000;

void BM_ColdKeySeal(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const auto payload = payloadOf(n);
    const auto aad = headerFor(n, 1);
    std::vector<uint8_t> out(n + 16);
    std::vector<std::unique_ptr<BareGcm>> contexts;
    for (size_t i = 0; i <= coldKeys; ++i) {
        std::array<uint8_t, 32> key{};
        for (size_t b = 0; b < key.size(); ++b)
            key[b] = static_cast<uint8_t>(i * 131 + b * 7 + (i >> 8));
        contexts.push_back(std::make_unique<BareGcm>(true, key.data()));
    }
    // The engine walks its members in mix order, not in the order their
    // contexts were allocated: no prefetcher may guess the next one.
    std::vector<size_t> order(coldKeys);
    std::iota(order.begin(), order.end(), size_t{0});
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    uint64_t sequence = 0;
    const auto sealWith = [&](BareGcm& gcm) {
        const auto nonce =
            SessionCrypto::nonce(SessionCrypto::Direction::serverToClient, CryptoStreamClass::audio, 0, sequence);
        gcm.seal(nonce.data(), aad.data(), payload, out.data());
        benchmark::DoNotOptimize(out.data());
    };
    testing::timeColdAgainstHot(
        state, coldKeys,
        [&] {
            for (const size_t i : order)
                sealWith(*contexts[i]);
        },
        [&] {
            for (size_t i = 0; i < coldKeys; ++i)
                sealWith(*contexts[coldKeys]);
        },
        [&] { ++sequence; });
}

void BM_SessionSeal(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const auto payload = payloadOf(n);
    const auto aad = headerFor(n, 1);
    std::vector<uint8_t> out(n + 16);
    const SessionCrypto& crypto = sessions().sender;
    uint64_t sequence = 0;
    for (auto _ : state) {
        const CryptoResult r = crypto.trySeal(payload, CryptoStreamClass::audio, 0, sequence++, aad, out);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_SecureWireSeal(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const auto payload = payloadOf(n);
    std::vector<uint8_t> out(SW::sealedDatagramBytes(n));
    const SessionCrypto& crypto = sessions().sender;
    uint64_t sequence = 0;
    for (auto _ : state) {
        const CryptoResult r =
            SW::trySealInto(PacketType::audioFrame, 7, sequence++, 0, payload, 0, PacketFlags{}, crypto, out);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Bare: encode the header, then one EVP seal behind it; wrapped: one
// SecureWire::trySealInto. Both write the whole datagram. They alternate in
// blocks of `sealBlock` calls, each block timed as a whole; the counters are
// ns per call and `ratio` = wrapped over bare.
void BM_SealInterleaved(benchmark::State& state)
{
    constexpr int sealBlock = 64;  // long enough that reading the clock is noise
    const size_t n = static_cast<size_t>(state.range(0));
    const auto payload = payloadOf(n);
    std::vector<uint8_t> bareOut(SW::sealedDatagramBytes(n));
    std::vector<uint8_t> wireOut(SW::sealedDatagramBytes(n));
    const SessionCrypto& crypto = sessions().sender;
    BareGcm gcm(true);
    const auto bareSeal = [&](uint64_t sequence) {
        const auto header = headerFor(n, sequence);
        std::copy(header.begin(), header.end(), bareOut.begin());
        const auto nonce =
            SessionCrypto::nonce(SessionCrypto::Direction::serverToClient, CryptoStreamClass::audio, 0, sequence);
        gcm.seal(nonce.data(), bareOut.data(), payload, bareOut.data() + header.size());
    };
    const auto wireSeal = [&](uint64_t sequence) {
        return SW::trySealInto(PacketType::audioFrame, 7, sequence, 0, payload, 0, PacketFlags{}, crypto, wireOut);
    };
    bareSeal(1);
    wireSeal(1);
    if (bareOut != wireOut) {
        state.SkipWithError("the bare seal does not write the wrapped seal's bytes");
        return;
    }
    std::chrono::nanoseconds bare{};
    std::chrono::nanoseconds wrapped{};
    uint64_t sequence = 0;
    for (auto _ : state) {
        const bool bareFirst = sequence / sealBlock % 2 == 0;  // neither always runs on a warm cache
        for (int turn = 0; turn < 2; ++turn) {
            const bool runBare = (turn == 0) == bareFirst;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < sealBlock; ++i) {
                if (runBare) {
                    bareSeal(sequence + i);
                    benchmark::DoNotOptimize(bareOut.data());
                } else {
                    benchmark::DoNotOptimize(wireSeal(sequence + i));
                }
            }
            (runBare ? bare : wrapped) += std::chrono::steady_clock::now() - start;
        }
        sequence += sealBlock;
    }
    const double calls = static_cast<double>(sequence);
    state.counters["bareNs"] = static_cast<double>(bare.count()) / calls;
    state.counters["wrappedNs"] = static_cast<double>(wrapped.count()) / calls;
    state.counters["ratio"] = static_cast<double>(wrapped.count()) / static_cast<double>(bare.count());
    state.SetBytesProcessed(static_cast<int64_t>(2 * sequence * n));
}

void BM_SealerAgainstSession(benchmark::State& state)
{
    constexpr size_t sessionCount = 1000;
    const size_t n = static_cast<size_t>(state.range(0));
    const auto payload = payloadOf(n);
    std::vector<std::unique_ptr<SessionCrypto>> listeners;
    std::vector<std::unique_ptr<SessionSealer>> sealers;
    const X25519PrivateKey peer = X25519PrivateKey::generate();
    for (size_t i = 0; i < sessionCount; ++i) {
        listeners.push_back(std::make_unique<SessionCrypto>(X25519PrivateKey::generate(), peer.publicKey(), true));
        sealers.push_back(std::make_unique<SessionSealer>(*listeners.back()));
    }
    std::vector<size_t> order(sessionCount);
    std::iota(order.begin(), order.end(), size_t{0});
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<uint8_t> sessionOut(SW::sealedDatagramBytes(n));
    std::vector<uint8_t> sealerOut(SW::sealedDatagramBytes(n));
    // The sealers set their contexts up in the sessions' order, not in the
    // order they seal in, so that neither way finds its state laid out in
    // its walk's order.
    for (auto& sealer : sealers)
        SW::trySealInto(PacketType::audioFrame, 7, 0, 0, payload, 0, PacketFlags{}, *sealer, sealerOut);
    testing::CacheSweep sweep(size_t{32} << 20);
    uint64_t sequence = 0;
    bool agree = true;
    const testing::TurnNanos nanos = testing::timeByTurnsEachPrepared(
        state,
        [&] {
            for (const size_t i : order)
                SW::trySealInto(PacketType::audioFrame, 7, sequence, 0, payload, 0, PacketFlags{}, *listeners[i],
                                sessionOut);
        },
        [&] {
            for (const size_t i : order)
                SW::trySealInto(PacketType::audioFrame, 7, sequence, 0, payload, 0, PacketFlags{}, *sealers[i],
                                sealerOut);
        },
        [&] {
            agree = agree && sessionOut == sealerOut;
            ++sequence;
        },
        [&] { sweep.run(); });
    if (!agree)
        state.SkipWithError("the sealer's datagrams differ from the session's");
    testing::reportTurns(state, nanos, static_cast<double>(state.iterations() * sessionCount),
                         {"sessionNs", "sealerNs", "sessionOverSealer"});
}

std::vector<std::vector<uint8_t>> sealedBatch(size_t n)
{
    std::vector<std::vector<uint8_t>> batch(openBatch, std::vector<uint8_t>(SW::sealedDatagramBytes(n)));
    const auto payload = payloadOf(n);
    for (size_t i = 0; i < openBatch; ++i) {
        SW::sealInto(PacketType::audioFrame, 7, i, 0, payload, 0, PacketFlags{}, sessions().sender, batch[i]);
    }
    return batch;
}

void BM_BareEvpOpen(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const auto batch = sealedBatch(n);
    std::vector<uint8_t> out(n);
    BareGcm gcm(false);
    size_t i = 0;
    for (auto _ : state) {
        const auto& d = batch[i];
        const auto nonce =
            SessionCrypto::nonce(SessionCrypto::Direction::serverToClient, CryptoStreamClass::audio, 0, i);
        benchmark::DoNotOptimize(gcm.open(nonce.data(), d.data(), d.data() + 32, d.size() - 32, out.data()));
        i = (i + 1) % openBatch;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_SecureWireOpen(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const auto batch = sealedBatch(n);
    std::vector<uint8_t> out(n);
    std::optional<SessionCrypto> receiver(sessions().freshReceiver());
    size_t i = 0;
    for (auto _ : state) {
        const auto& d = batch[i];
        const PacketHeader header = PacketHeader::parse(d);
        const CryptoResult r = SW::tryOpenInto(d, header, 0, *receiver, out);
        benchmark::DoNotOptimize(r);
        if (++i == openBatch) {
            state.PauseTiming();
            receiver.emplace(sessions().freshReceiver());  // the window has seen the whole batch
            i = 0;
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// SessionCrypto::nonce as it was: the fields byte by byte and the
// sequence's bytes in a loop, which the compiler keeps as single-byte
// stores. Out of line, as the library's is to its callers.
[[gnu::noinline]] SessionCrypto::Nonce nonceLaidOutInBytes(SessionCrypto::Direction direction,
                                                           CryptoStreamClass streamClass, uint8_t streamID,
                                                           uint64_t sequence) noexcept
{
    SessionCrypto::Nonce nonce;
    nonce[0] = static_cast<uint8_t>(direction);
    nonce[1] = rawValue(streamClass);
    nonce[2] = streamID;
    nonce[3] = 0;
    uint8_t* out = nonce.data() + 4;
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(sequence);
        sequence >>= 8;
    }
    return nonce;
}

void BM_OpenWithTheNonceInWordsOrBytes(benchmark::State& state)
{
    using Direction = SessionCrypto::Direction;
    const size_t n = static_cast<size_t>(state.range(0));
    const auto batch = sealedBatch(n);
    AesGcmKey key(sessions().freshReceiver().receiveKey(), AesGcmKey::Use::open);
    std::vector<uint8_t> wordsOut(n);
    std::vector<uint8_t> bytesOut(n);
    size_t wordsOpened = 0;
    size_t bytesOpened = 0;
    const auto openAll = [&](auto makeNonce, std::vector<uint8_t>& out, size_t& opened) {
        for (size_t i = 0; i < batch.size(); ++i) {
            const std::span<const uint8_t> d(batch[i]);
            opened += key.open(makeNonce(Direction::serverToClient, CryptoStreamClass::audio, 0, i), d.first(32),
                               d.subspan(32), out)
                          ? 1
                          : 0;
        }
    };
    const testing::TurnNanos nanos = testing::timeByTurns(
        state, [&] { openAll(SessionCrypto::nonce, wordsOut, wordsOpened); },
        [&] { openAll(nonceLaidOutInBytes, bytesOut, bytesOpened); },
        [&] {
            if (wordsOpened != bytesOpened || wordsOpened % batch.size() != 0 || wordsOut != bytesOut ||
                wordsOut != payloadOf(n))
                state.SkipWithError("the two ways opened differently");
        });
    testing::reportTurns(state, nanos, static_cast<double>(state.iterations()) * static_cast<double>(batch.size()),
                         {"wordsNsPerOpen", "bytesNsPerOpen", "wordsOverBytes"});
}

}  // namespace

BENCHMARK(BM_BareEvpSeal)->Arg(80)->Arg(160)->Arg(1200);
BENCHMARK(BM_ColdKeySeal)->Arg(160);
BENCHMARK(BM_SessionSeal)->Arg(80)->Arg(160)->Arg(1200);
BENCHMARK(BM_SecureWireSeal)->Arg(80)->Arg(160)->Arg(1200);
BENCHMARK(BM_SealInterleaved)->Arg(80)->Arg(160)->Arg(1200);
BENCHMARK(BM_SealerAgainstSession)->Arg(160)->Iterations(200);
BENCHMARK(BM_BareEvpOpen)->Arg(80)->Arg(160)->Arg(1200);
BENCHMARK(BM_OpenWithTheNonceInWordsOrBytes)->Arg(80)->Arg(160)->MinTime(1.0);
BENCHMARK(BM_SecureWireOpen)->Arg(80)->Arg(160)->Arg(1200);
