#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/secret_bytes.h"

using EVP_PKEY = struct evp_pkey_st;

namespace rudodivo {

// An X25519 private key (move-only; the secret never leaves except through
// rawRepresentation()).
class X25519PrivateKey {
public:
    static constexpr size_t keyBytes = 32;
    using PublicKey = std::array<uint8_t, keyBytes>;

    // A fresh random key; throws std::runtime_error if the system has no randomness.
    static X25519PrivateKey generate();
    // A key from its raw 32 bytes; throws std::invalid_argument for another length.
    static X25519PrivateKey fromRawRepresentation(std::span<const uint8_t> raw);

    X25519PrivateKey(X25519PrivateKey&& other) noexcept;
    X25519PrivateKey& operator=(X25519PrivateKey&& other) noexcept;
    X25519PrivateKey(const X25519PrivateKey&) = delete;
    X25519PrivateKey& operator=(const X25519PrivateKey&) = delete;
    ~X25519PrivateKey();

    PublicKey publicKey() const;
    SecretBytes<keyBytes> rawRepresentation() const;

    // The shared secret with a peer's raw public key. Throws CryptoError
    // badPeerKey when the key is not 32 bytes, or when the agreement fails
    // (a low-order peer point gives an all-zero secret, which is refused).
    SecretBytes<keyBytes> sharedSecret(std::span<const uint8_t> peerPublicKey) const;

private:
    explicit X25519PrivateKey(EVP_PKEY* key) noexcept : key_(key) {}
    EVP_PKEY* key_;
};

}  // namespace rudodivo
