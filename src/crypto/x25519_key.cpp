/*
 * Holds an X25519 private key as the sole owner of an OpenSSL EVP_PKEY. A key comes in by
 * generation or from raw bytes, changes hands by moving the pointer, and is freed on destruction.
 * Moving leaves null behind, which the public key, raw bytes and shared secret calls check for and
 * answer by throwing.
 */
#include "crypto/x25519_key.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "crypto/crypto_error.h"

namespace rudodivo {
namespace {

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

}  // namespace

X25519PrivateKey X25519PrivateKey::generate()
{
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    // Null here makes EVP_PKEY_keygen allocate the key. The returned object takes over that
    // reference and frees it.
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) {
        throw std::runtime_error("X25519 key generation failed");
    }
    return X25519PrivateKey(key);
}

X25519PrivateKey X25519PrivateKey::fromRawRepresentation(std::span<const uint8_t> raw)
{
    if (raw.size() != keyBytes)
        throw std::invalid_argument("X25519 private key must be 32 bytes");
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size());
    if (key == nullptr)
        throw std::invalid_argument("unusable X25519 private key");
    return X25519PrivateKey(key);
}

X25519PrivateKey::X25519PrivateKey(X25519PrivateKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}

X25519PrivateKey& X25519PrivateKey::operator=(X25519PrivateKey&& other) noexcept
{
    // Without this check a self-move would free the key and then go on holding the dangling
    // pointer.
    if (this != &other) {
        EVP_PKEY_free(key_);
        key_ = std::exchange(other.key_, nullptr);
    }
    return *this;
}

X25519PrivateKey::~X25519PrivateKey()
{
    EVP_PKEY_free(key_);
}

X25519PrivateKey::PublicKey X25519PrivateKey::publicKey() const
{
    PublicKey out{};
    // An in-out value: the buffer's capacity goes in and the number of bytes written comes out,
    // hence the check against keyBytes afterwards.
    size_t length = out.size();
    if (key_ == nullptr || EVP_PKEY_get_raw_public_key(key_, out.data(), &length) != 1 || length != keyBytes) {
        throw std::runtime_error("X25519 public key unavailable");
    }
    return out;
}

SecretBytes<X25519PrivateKey::keyBytes> X25519PrivateKey::rawRepresentation() const
{
    SecretBytes<keyBytes> out;
    size_t length = keyBytes;
    if (key_ == nullptr || EVP_PKEY_get_raw_private_key(key_, out.data(), &length) != 1 || length != keyBytes) {
        throw std::runtime_error("X25519 private key unavailable");
    }
    return out;
}

SecretBytes<X25519PrivateKey::keyBytes> X25519PrivateKey::sharedSecret(std::span<const uint8_t> peerPublicKey) const
{
    if (peerPublicKey.size() != keyBytes || key_ == nullptr)
        throw CryptoError::badPeerKey();
    // Owned by a smart pointer so that the throws below release it too.
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), peerPublicKey.size()));
    if (!peer)
        throw CryptoError::badPeerKey();
    PkeyCtx ctx(EVP_PKEY_CTX_new(key_, nullptr));
    SecretBytes<keyBytes> secret;
    size_t length = keyBytes;
    // The order is fixed by OpenSSL: init, then the peer, then derive. The chain stops at the
    // first failure, and whichever step fails, the caller sees the same badPeerKey.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != keyBytes) {
        throw CryptoError::badPeerKey();
    }
    return secret;
}

}  // namespace rudodivo
