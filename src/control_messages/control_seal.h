#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "crypto/session_crypto.h"
#include "crypto/x25519_key.h"

// End-to-end sealing of control-plane request and reply bodies with the media
// protocol's session keys. A console makes a fresh X25519 key per request and
// agrees keys with the server's current control key; it seals its one request
// body and opens the reply frames the server sends back in order.
//
// Every body is sealed in the control stream class. The request is stream 0,
// sequence 0, sealed by the client; reply frame k is stream 1, sequence k,
// sealed by the server. A sealed body is the ciphertext followed by the
// 16-byte tag, nothing else. Failures are thrown as CryptoError.
namespace rudodivo::ControlSeal {

inline constexpr uint8_t requestStreamID = 0;
inline constexpr uint8_t replyStreamID = 1;
inline constexpr uint64_t requestSequence = 0;

// The console's half. No caller in the server; it defines what the server
// must accept.
class ClientSession {
public:
    // Throws CryptoError badPeerKey for a server key that is not a usable
    // 32-byte X25519 key.
    explicit ClientSession(std::span<const uint8_t> serverPublicKey);

    // The fresh key's public half, sent beside the request.
    const X25519PrivateKey::PublicKey& publicKey() const noexcept { return publicKey_; }

    // Seals the request body; changes nothing, so it is meant to be called
    // once per session (a second call reuses the request nonce). Throws
    // sealFailed.
    std::vector<uint8_t> seal(std::span<const uint8_t> body, std::span<const uint8_t> aad) const;

    // Opens the next reply frame. The reply sequence advances even when the
    // frame fails to open, so frames must be opened in the order they were
    // sealed and one failure makes every later frame fail. Throws openFailed
    // or replayed.
    std::vector<uint8_t> open(std::span<const uint8_t> sealedFrame, std::span<const uint8_t> aad);

    uint64_t openSequence() const noexcept { return openSequence_; }

private:
    X25519PrivateKey ephemeral_;
    X25519PrivateKey::PublicKey publicKey_;
    SessionCrypto crypto_;
    uint64_t openSequence_ = 0;
};

// The server's half, built for one request from the control key the console
// agreed with and the console's public key.
class ServerSession {
public:
    // Throws CryptoError badPeerKey for a client key that is not usable.
    ServerSession(const X25519PrivateKey& serverKey, std::span<const uint8_t> clientPublicKey);

    // Opens the request body. Throws openFailed (shorter than the tag, wrong
    // control key, wrong associated data) or replayed (this session opened
    // the request already).
    std::vector<uint8_t> open(std::span<const uint8_t> sealedBody, std::span<const uint8_t> aad);

    // Seals the next reply frame. The sequence advances even when sealing
    // fails, so no nonce is ever used twice. Throws sealFailed.
    std::vector<uint8_t> seal(std::span<const uint8_t> frame, std::span<const uint8_t> aad);

    uint64_t sendSequence() const noexcept { return sendSequence_; }

private:
    SessionCrypto crypto_;
    uint64_t sendSequence_ = 0;
};

}  // namespace rudodivo::ControlSeal
