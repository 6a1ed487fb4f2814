#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/secret_bytes.h"

using EVP_CIPHER_CTX = struct evp_cipher_ctx_st;

namespace rudodivo {

// One AES-256-GCM key with its cipher context, keyed once and reused for every
// packet (only the nonce changes per call). Neither call allocates. Not safe
// for concurrent use: one thread at a time per object. Move-only.
class AesGcmKey {
public:
    static constexpr size_t keyBytes = 32;
    static constexpr size_t nonceBytes = 12;
    static constexpr size_t tagBytes = 16;
    using Nonce = std::array<uint8_t, nonceBytes>;

    enum class Use : uint8_t {
        seal,
        open
    };

    // Throws std::runtime_error if the library cannot set up the context.
    AesGcmKey(const SecretBytes<keyBytes>& key, Use use);
    AesGcmKey(AesGcmKey&& other) noexcept;
    AesGcmKey& operator=(AesGcmKey&& other) noexcept;
    AesGcmKey(const AesGcmKey&) = delete;
    AesGcmKey& operator=(const AesGcmKey&) = delete;
    ~AesGcmKey();

    // Writes ciphertext (as long as the plaintext) then the 16-byte tag into
    // `out`, which must hold plaintext.size() + 16 bytes and may not overlap
    // the plaintext unless it starts at the same byte. False on failure.
    bool seal(const Nonce& nonce, std::span<const uint8_t> aad, std::span<const uint8_t> plaintext,
              std::span<uint8_t> out) noexcept;
    // Opens ciphertext-then-tag into `out` (at least sealed.size() - 16 bytes).
    // False when too short or not authentic; `out` is wiped then.
    bool open(const Nonce& nonce, std::span<const uint8_t> aad, std::span<const uint8_t> sealed,
              std::span<uint8_t> out) noexcept;

    const SecretBytes<keyBytes>& key() const noexcept { return key_; }
    Use use() const noexcept { return use_; }

    // Brings the cipher context's own structure toward the cache ahead of a
    // seal or open, and the bytes right behind it, where the provider's state
    // usually lies (its address is the library's own). Reads this object,
    // which should be in the cache by then.
    void prefetchContext() const noexcept;

private:
    SecretBytes<keyBytes> key_;
    Use use_;
    EVP_CIPHER_CTX* ctx_;
};

}  // namespace rudodivo
