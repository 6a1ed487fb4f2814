/*
 * Checks an Ed25519 signature through OpenSSL's EVP interface, with owning pointers freeing the
 * key and context on every return path.
 */
#include "accounts/ed25519_signature.h"

#include <openssl/evp.h>

#include <memory>

namespace rudodivo {

namespace {

constexpr std::size_t publicKeyBytes = 32;
constexpr std::size_t signatureBytes = 64;

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

bool ed25519SignatureVerifies(std::span<const uint8_t> publicKey, std::span<const uint8_t> message,
                              std::span<const uint8_t> signature)
{
    if (publicKey.size() != publicKeyBytes || signature.size() != signatureBytes) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    if (!key) {
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing and takes the whole message
    // in one call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    static const uint8_t emptyMessage = 0;
    // Success is exactly 1, since failures may be zero or negative. An empty message gets a valid
    // pointer with length 0.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            message.empty() ? &emptyMessage : message.data(), message.size()) == 1;
}

}  // namespace rudodivo
