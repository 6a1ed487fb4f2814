/*
 * Seals and opens the packets of one session. The constructor turns the X25519 secret into two
 * keys, one per direction, and each packet's nonce is built from direction, class, stream and
 * sequence. Sealing takes a sequence the caller already drew and changes no per-stream state;
 * opening authenticates first and only then consults the replay window. The throwing and
 * vector-returning forms all end in trySeal or tryOpen. Key objects sit behind a shared pointer,
 * so a seal-only share can use them under the same lock.
 */
#include "crypto/session_crypto.h"

#include <algorithm>
#include <mutex>

#include "base/big_endian_reader.h"
#include "base/cache_prefetch.h"
#include "crypto/hkdf.h"

namespace rudodivo {
namespace {

// Both ends must derive with the same salt and info bytes; a change on one side alone gives it
// other keys, and packets between the two no longer authenticate.
constexpr uint8_t kdfSalt[] = {'W', 'M', 'P', 'X', '-', 'r', '8'};
constexpr uint8_t clientToServerInfo[] = {'c', '2', 's'};
constexpr uint8_t serverToClientInfo[] = {'s', '2', 'c'};
// Room reserved by the deriving constructor, so the first four streams cause no reallocation in
// either list.
constexpr size_t initialStreamCapacity = 4;

SecretBytes<SessionCrypto::keyBytes> deriveKey(const SecretBytes<32>& sharedSecret, std::span<const uint8_t> info)
{
    SecretBytes<SessionCrypto::keyBytes> key;
    hkdfSha256(sharedSecret.span(), kdfSalt, info, key.mutableSpan());
    return key;
}

// Linear search, null when the key is absent. The pointer goes stale once an emplace_back on the
// same vector reallocates.
template <class T>
T* findStream(std::vector<std::pair<uint32_t, T>>& map, uint32_t key) noexcept
{
    for (auto& entry : map) {
        if (entry.first == key)
            return &entry.second;
    }
    return nullptr;
}

}  // namespace

// The mutex makes this type immovable; holding it through a shared pointer lets SessionCrypto
// still be moved and lets shares use the same lock.
struct SessionCrypto::Keys {
    Keys(const SecretBytes<keyBytes>& send, const SecretBytes<keyBytes>& receive)
        : sealKey(send, AesGcmKey::Use::seal), openKey(receive, AesGcmKey::Use::open)
    {
    }

    std::mutex sealLock;  // sealing may come from several threads; the context is not shareable
    AesGcmKey sealKey;
    AesGcmKey openKey;
};

SessionCrypto::SessionCrypto(const X25519PrivateKey& privateKey, std::span<const uint8_t> peerPublicKey, bool isServer)
    : sendDirection_(isServer ? Direction::serverToClient : Direction::clientToServer)
{
    const SecretBytes<32> shared = privateKey.sharedSecret(peerPublicKey);
    const SecretBytes<keyBytes> c2s = deriveKey(shared, clientToServerInfo);
    const SecretBytes<keyBytes> s2c = deriveKey(shared, serverToClientInfo);
    // Keys takes the sending key first. The server sends with s2c and receives with c2s, the
    // client the reverse, so one side's seal key is the other's open key.
    keys_ = isServer ? std::make_shared<Keys>(s2c, c2s) : std::make_shared<Keys>(c2s, s2c);
    replayWindows_.reserve(initialStreamCapacity);
    sendSequences_.reserve(initialStreamCapacity);
}

SessionCrypto::SessionCrypto(std::shared_ptr<Keys> keys, Direction direction, StreamMap<ReplayWindow> windows,
                             StreamMap<uint64_t> sequences) noexcept
    : keys_(std::move(keys)),
      sendDirection_(direction),
      replayWindows_(std::move(windows)),
      sendSequences_(std::move(sequences))
{
}

// Moving leaves the source with null keys_. trySeal and tryOpen report that as a failure, whereas
// clone(), sendKey() and receiveKey() dereference keys_ and need a value that has keys.
SessionCrypto::SessionCrypto(SessionCrypto&&) noexcept = default;
SessionCrypto& SessionCrypto::operator=(SessionCrypto&&) noexcept = default;
SessionCrypto::~SessionCrypto() = default;

// Builds new key objects, hence a separate cipher context and lock. The sequences are copied too:
// if the next one is 7, both values hand out 7 under the same key, so only one of them may go on
// sealing.
SessionCrypto SessionCrypto::clone() const
{
    auto keys = std::make_shared<Keys>(sendKey(), receiveKey());
    return SessionCrypto(std::move(keys), sendDirection_, replayWindows_, sendSequences_);
}

SessionCrypto SessionCrypto::sealOnlyShare() const noexcept
{
    return SessionCrypto(keys_, sendDirection_, {}, {});
}

SessionCrypto::Direction SessionCrypto::receiveDirection() const noexcept
{
    return sendDirection_ == Direction::serverToClient ? Direction::clientToServer : Direction::serverToClient;
}

// The reference points into the shared Keys and is valid only while some value still holds them.
const SecretBytes<SessionCrypto::keyBytes>& SessionCrypto::sendKey() const noexcept
{
    return keys_->sealKey.key();
}
const SecretBytes<SessionCrypto::keyBytes>& SessionCrypto::receiveKey() const noexcept
{
    return keys_->openKey.key();
}

uint64_t SessionCrypto::nextSendSequence(CryptoStreamClass streamClass, uint8_t streamID)
{
    const uint32_t key = streamKey(streamClass, streamID);
    if (uint64_t* next = findStream(sendSequences_, key))
        return (*next)++;
    // The list stores the sequence to hand out next. A new stream stores 1 and returns 0; the
    // following call returns 1 and stores 2.
    sendSequences_.emplace_back(key, 1);
    return 0;
}

void SessionCrypto::prefetchSealKeys() const noexcept
{
    if (!keys_)
        return;
    // The key object may straddle two lines: its first and its last byte.
    const AesGcmKey* key = &keys_->sealKey;
    // Hinted for writing because taking the lock modifies it, while the key object is only read.
    prefetchForWrite(&keys_->sealLock);
    prefetchForRead(key);
    prefetchForRead(reinterpret_cast<const char*>(key + 1) - 1);
}

void SessionCrypto::prefetchSealContext() const noexcept
{
    if (keys_)
        keys_->sealKey.prefetchContext();
}

void SessionCrypto::prefetchOpenKeys() const noexcept
{
    if (!keys_)
        return;
    const AesGcmKey* key = &keys_->openKey;
    prefetchForRead(key);
    prefetchForRead(reinterpret_cast<const char*>(key + 1) - 1);
    // Hinted for writing because an accepted packet updates its window; this covers the start of
    // the list, where the earliest streams lie.
    prefetchForWrite(replayWindows_.data());
}

void SessionCrypto::prefetchOpenContext() const noexcept
{
    if (keys_)
        keys_->openKey.prefetchContext();
}

// Example: serverToClient, control, stream 5, sequence 0x100000002 gives the bytes 01 01 05 00, 00
// 00 00 01, 00 00 00 02. The sequence's high half fills only the low 32 bits of the first word, so
// it cannot run into the stream id.
SessionCrypto::Nonce SessionCrypto::nonce(Direction direction, CryptoStreamClass streamClass, uint8_t streamID,
                                          uint64_t sequence) noexcept
{
    // Direction, class, stream, a zero byte and the sequence's high half,
    // then its low half: two whole-word stores, so that the caller's
    // word-sized reads of the nonce are served from them without a stall.
    const uint64_t firstWord = static_cast<uint64_t>(rawValue(direction)) << 56 |
                               static_cast<uint64_t>(rawValue(streamClass)) << 48 |
                               static_cast<uint64_t>(streamID) << 40 | sequence >> 32;
    Nonce nonce;
    storeBigEndian64(nonce.data(), firstWord);
    storeBigEndian32(nonce.data() + 8, static_cast<uint32_t>(sequence));
    return nonce;
}

CryptoResult SessionCrypto::trySeal(std::span<const uint8_t> payload, CryptoStreamClass streamClass, uint8_t streamID,
                                    uint64_t sequence, std::span<const uint8_t> headerAAD,
                                    std::span<uint8_t> out) const noexcept
{
    if (!keys_)
        return CryptoResult::failure(CryptoError::Kind::sealFailed);
    // Held for the whole seal, because the context carries the nonce and running state between the
    // library calls.
    std::lock_guard guard(keys_->sealLock);
    return sealWith(keys_->sealKey, sendDirection_, payload, streamClass, streamID, sequence, headerAAD, out);
}

// Takes no lock, so the caller must keep other threads off `key` meanwhile. It fails when `key`
// was made for opening or `out` is shorter than the payload plus tag.
CryptoResult SessionCrypto::sealWith(AesGcmKey& key, Direction direction, std::span<const uint8_t> payload,
                                     CryptoStreamClass streamClass, uint8_t streamID, uint64_t sequence,
                                     std::span<const uint8_t> headerAAD, std::span<uint8_t> out) noexcept
{
    if (!key.seal(nonce(direction, streamClass, streamID, sequence), headerAAD, payload, out))
        return CryptoResult::failure(CryptoError::Kind::sealFailed);
    return CryptoResult::success(payload.size() + tagBytes);
}

size_t SessionCrypto::seal(std::span<const uint8_t> payload, CryptoStreamClass streamClass, uint8_t streamID,
                           uint64_t sequence, std::span<const uint8_t> headerAAD, std::span<uint8_t> out) const
{
    return trySeal(payload, streamClass, streamID, sequence, headerAAD, out).valueOrThrow();
}

std::vector<uint8_t> SessionCrypto::seal(std::span<const uint8_t> payload, CryptoStreamClass streamClass,
                                         uint8_t streamID, uint64_t sequence, std::span<const uint8_t> headerAAD) const
{
    std::vector<uint8_t> out(payload.size() + tagBytes);
    seal(payload, streamClass, streamID, sequence, headerAAD, out);
    return out;
}

CryptoResult SessionCrypto::tryOpen(std::span<const uint8_t> sealed, CryptoStreamClass streamClass, uint8_t streamID,
                                    uint64_t sequence, std::span<const uint8_t> headerAAD,
                                    std::span<uint8_t> out) noexcept
{
    if (!keys_ || sealed.size() < tagBytes)
        return CryptoResult::failure(CryptoError::Kind::openFailed);
    // Uses the receive direction, which is the peer's send direction, to rebuild the nonce the
    // peer sealed with.
    const Nonce n = nonce(receiveDirection(), streamClass, streamID, sequence);
    if (!keys_->openKey.open(n, headerAAD, sealed, out))
        return CryptoResult::failure(CryptoError::Kind::openFailed);

    // Only an authentic packet may move the window.
    const uint32_t key = streamKey(streamClass, streamID);
    // Were the window moved before authentication, a forged sequence 1000 arriving at highest 10
    // would make the genuine 11 to 936 look too old.
    ReplayWindow* window = findStream(replayWindows_, key);
    if (window == nullptr) {
        try {
            // The pointer comes from the new entry itself, after any reallocation. A fresh window
            // accepts whatever sequence comes first, so a stream need not start at 0.
            window = &replayWindows_.emplace_back(key, ReplayWindow{}).second;
        } catch (...) {
            return CryptoResult::failure(CryptoError::Kind::openFailed);
        }
    }
    const size_t plaintextBytes = sealed.size() - tagBytes;
    if (!window->accept(sequence)) {
        // The duplicate was authentic, so its plaintext is already in `out` and is cleared before
        // the failure is reported.
        std::fill_n(out.begin(), plaintextBytes, uint8_t{0});
        return CryptoResult::failure(CryptoError::Kind::replayed);
    }
    return CryptoResult::success(plaintextBytes);
}

size_t SessionCrypto::open(std::span<const uint8_t> sealed, CryptoStreamClass streamClass, uint8_t streamID,
                           uint64_t sequence, std::span<const uint8_t> headerAAD, std::span<uint8_t> out)
{
    return tryOpen(sealed, streamClass, streamID, sequence, headerAAD, out).valueOrThrow();
}

std::vector<uint8_t> SessionCrypto::open(std::span<const uint8_t> sealed, CryptoStreamClass streamClass,
                                         uint8_t streamID, uint64_t sequence, std::span<const uint8_t> headerAAD)
{
    // Checked before the subtraction: with 10 bytes, 10 - 16 would wrap around to an enormous
    // vector size.
    if (sealed.size() < tagBytes)
        throw CryptoError::openFailed();
    std::vector<uint8_t> out(sealed.size() - tagBytes);
    open(sealed, streamClass, streamID, sequence, headerAAD, out);
    return out;
}

// Returns a copy, so later packets do not alter what the caller holds.
std::optional<ReplayWindow> SessionCrypto::replayWindow(CryptoStreamClass streamClass, uint8_t streamID) const
{
    const uint32_t key = streamKey(streamClass, streamID);
    for (const auto& entry : replayWindows_) {
        if (entry.first == key)
            return entry.second;
    }
    return std::nullopt;
}

}  // namespace rudodivo
