#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "crypto/aes_gcm_key.h"
#include "crypto/crypto_error.h"
#include "crypto/crypto_stream_class.h"
#include "crypto/replay_window.h"
#include "crypto/secret_bytes.h"
#include "crypto/x25519_key.h"

namespace rudodivo {

// One side of a sealed session: two directional AES-256-GCM keys derived from
// an X25519 agreement, the next send sequence per stream and a 64-packet replay
// window per received stream.
//
// Move-only: a silent copy that hands out send sequences and is then dropped
// would make the original hand the same sequences out again, and a repeated
// AES-GCM nonce breaks the encryption. Use clone() where a copy is truly meant.
//
// Threads: seal() may run on any thread at any time (its cipher context has a
// small lock of its own). open() and nextSendSequence() change the value and
// need one thread at a time each; they touch separate state, so one thread
// opening while another takes sequences is fine.
class SessionCrypto {
public:
    enum class Direction : uint8_t {
        clientToServer = 0,
        serverToClient = 1
    };

    static constexpr uint8_t currentCryptoVersion = 1;
    static constexpr size_t keyBytes = AesGcmKey::keyBytes;
    static constexpr size_t nonceBytes = AesGcmKey::nonceBytes;
    static constexpr size_t tagBytes = AesGcmKey::tagBytes;
    using Nonce = AesGcmKey::Nonce;

    // Derives the session keys. Throws CryptoError badPeerKey for a peer key
    // that is not a usable 32-byte X25519 key.
    SessionCrypto(const X25519PrivateKey& privateKey, std::span<const uint8_t> peerPublicKey, bool isServer);

    SessionCrypto(SessionCrypto&&) noexcept;
    SessionCrypto& operator=(SessionCrypto&&) noexcept;
    SessionCrypto(const SessionCrypto&) = delete;
    SessionCrypto& operator=(const SessionCrypto&) = delete;
    ~SessionCrypto();

    // An independent copy with the same keys, sequences and windows.
    SessionCrypto clone() const;
    // A value that shares these keys (and their sealing lock) but no
    // sequences or windows: for sealing with sequences taken earlier from
    // this value, on another thread, while this value may change or go
    // away. Costs a reference count, no allocation. Its own
    // nextSendSequence() starts every stream at 0 again, so it must never
    // hand out sequences.
    SessionCrypto sealOnlyShare() const noexcept;
    // Whether both values seal with the same keys (one is a share of the
    // other, or both of a third): a share kept from an earlier call is
    // still good for this value's sequences.
    bool sharesKeysWith(const SessionCrypto& other) const noexcept { return keys_ == other.keys_; }
    // False only for a value moved from: it has no keys to seal or open with.
    bool hasKeys() const noexcept { return keys_ != nullptr; }

    Direction sendDirection() const noexcept { return sendDirection_; }
    Direction receiveDirection() const noexcept;
    const SecretBytes<keyBytes>& sendKey() const noexcept;
    const SecretBytes<keyBytes>& receiveKey() const noexcept;

    // Hands out the next sequence of the stream (0 first) and advances it.
    // Each value is handed out once; streams are independent.
    uint64_t nextSendSequence(CryptoStreamClass streamClass, uint8_t streamID);

    // Seals with a sequence taken earlier from nextSendSequence of the same
    // stream; advances nothing. Writes ciphertext then tag into `out`
    // (payload.size() + 16 bytes); no allocation.
    CryptoResult trySeal(std::span<const uint8_t> payload, CryptoStreamClass streamClass, uint8_t streamID,
                         uint64_t sequence, std::span<const uint8_t> headerAAD, std::span<uint8_t> out) const noexcept;
    // As trySeal; throws CryptoError sealFailed.
    size_t seal(std::span<const uint8_t> payload, CryptoStreamClass streamClass, uint8_t streamID, uint64_t sequence,
                std::span<const uint8_t> headerAAD, std::span<uint8_t> out) const;
    std::vector<uint8_t> seal(std::span<const uint8_t> payload, CryptoStreamClass streamClass, uint8_t streamID,
                              uint64_t sequence, std::span<const uint8_t> headerAAD) const;

    // Opens a body sealed by the peer into `out` (sealed.size() - 16 bytes),
    // authenticating headerAAD, then records the sequence in the stream's
    // replay window. Fails with openFailed (shorter than the tag, not
    // authentic) or replayed; on failure nothing changes. No allocation, except
    // once for the first packet of a stream.
    CryptoResult tryOpen(std::span<const uint8_t> sealed, CryptoStreamClass streamClass, uint8_t streamID,
                         uint64_t sequence, std::span<const uint8_t> headerAAD, std::span<uint8_t> out) noexcept;
    // As tryOpen; throws CryptoError.
    size_t open(std::span<const uint8_t> sealed, CryptoStreamClass streamClass, uint8_t streamID, uint64_t sequence,
                std::span<const uint8_t> headerAAD, std::span<uint8_t> out);
    std::vector<uint8_t> open(std::span<const uint8_t> sealed, CryptoStreamClass streamClass, uint8_t streamID,
                              uint64_t sequence, std::span<const uint8_t> headerAAD);

    // Hints for a loop that seals with many sessions' keys, whose state is
    // scattered and cold: the keys' sealing lock and key object first, and
    // some seals later (once those are in the cache) the cipher context
    // they point to. Each reads only what the step before brought in; on a
    // value without keys they do nothing.
    void prefetchSealKeys() const noexcept;
    void prefetchSealContext() const noexcept;
    // The same for a loop that opens: the opening key object and the replay
    // windows first, their cipher context later.
    void prefetchOpenKeys() const noexcept;
    void prefetchOpenContext() const noexcept;

    // Direction byte, class, stream id, 0, then the sequence big-endian.
    static Nonce nonce(Direction direction, CryptoStreamClass streamClass, uint8_t streamID,
                       uint64_t sequence) noexcept;
    // Seals as trySeal does, with `key` (a seal key of `direction`) in
    // place of this value's own: for sealers that keep a context of their own.
    static CryptoResult sealWith(AesGcmKey& key, Direction direction, std::span<const uint8_t> payload,
                                 CryptoStreamClass streamClass, uint8_t streamID, uint64_t sequence,
                                 std::span<const uint8_t> headerAAD, std::span<uint8_t> out) noexcept;
    // Class in bits 8-15, stream id in bits 0-7.
    static constexpr uint32_t streamKey(CryptoStreamClass streamClass, uint8_t streamID) noexcept
    {
        return static_cast<uint32_t>(rawValue(streamClass)) * 256u + streamID;
    }

    // The stream's replay window, or nothing before its first packet opened.
    std::optional<ReplayWindow> replayWindow(CryptoStreamClass streamClass, uint8_t streamID) const;

private:
    struct Keys;
    template <class T>
    using StreamMap = std::vector<std::pair<uint32_t, T>>;  // a session has a handful of streams

    SessionCrypto(std::shared_ptr<Keys> keys, Direction direction, StreamMap<ReplayWindow> windows,
                  StreamMap<uint64_t> sequences) noexcept;

    // Shared only by sealOnlyShare(); clone() makes its own.
    std::shared_ptr<Keys> keys_;
    Direction sendDirection_;
    StreamMap<ReplayWindow> replayWindows_;
    StreamMap<uint64_t> sendSequences_;
};

constexpr uint8_t rawValue(SessionCrypto::Direction value) noexcept
{
    return static_cast<uint8_t>(value);
}

constexpr std::optional<SessionCrypto::Direction> directionFromRaw(uint8_t raw) noexcept
{
    if (raw <= 1)
        return static_cast<SessionCrypto::Direction>(raw);
    return std::nullopt;
}

}  // namespace rudodivo
