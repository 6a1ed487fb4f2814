#include "crypto/aes_gcm_key.h"

#include "base/cache_prefetch.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <climits>
#include <stdexcept>
#include <utility>

namespace rudodivo {
namespace {

// The library's cipher context structure is a little under 200 bytes
// (OpenSSL 3.0: the cipher, IVs, buffers, then the provider's state
// pointer at its end); a hint beyond it costs a wasted line, no fault.
constexpr size_t libraryContextBytes = 192;
// The provider's AES-GCM state (key schedule, GHASH table, counters) is
// allocated when the constructor sets the key, just after the context, and
// the allocator usually places it right behind it: about 960 bytes, all of
// which a seal touches. Hinting them is a guess that costs 15 hints when
// wrong, and saves a chain of misses per seal when right.
constexpr size_t providerStateBytes = 960;
constexpr size_t hintedContextBytes = libraryContextBytes + providerStateBytes;
constexpr size_t cacheLineBytes = 64;

bool fitsInt(size_t n) noexcept
{
    return n <= static_cast<size_t>(INT_MAX);
}

// Puts the packet's nonce into a context that keeps its key. Passing the IV
// to EVP_CipherInit_ex costs a round of parameter lookups (the IV length,
// the init parameters) on every call; the GCM implementation's "fixed IV"
// parameter with the whole-IV length (-1) copies the 12 bytes and nothing
// else, and the next update starts the packet with them. A provider that
// refuses the parameter gets the IV through the init call.
bool setNonce(EVP_CIPHER_CTX* ctx, const AesGcmKey::Nonce& nonce) noexcept
{
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_IV_FIXED, const_cast<uint8_t*>(nonce.data()),
                                          static_cast<size_t>(-1)),
        OSSL_PARAM_construct_end(),
    };
    return EVP_CIPHER_CTX_set_params(ctx, params) == 1 ||
           EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), -1) == 1;
}

// The tag as a parameter, read after sealing or set before the last step of
// opening: the control call builds the same parameter after a few more checks.
std::array<OSSL_PARAM, 2> tagParams(uint8_t* tag) noexcept
{
    return {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, AesGcmKey::tagBytes),
            OSSL_PARAM_construct_end()};
}

}  // namespace

AesGcmKey::AesGcmKey(const SecretBytes<keyBytes>& key, Use use) : key_(key), use_(use), ctx_(EVP_CIPHER_CTX_new())
{
    if (ctx_ == nullptr)
        throw std::runtime_error("cipher context unavailable");
    const int ok = use == Use::seal ? EVP_EncryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, key_.data(), nullptr)
                                    : EVP_DecryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, key_.data(), nullptr);
    if (ok != 1) {
        EVP_CIPHER_CTX_free(ctx_);
        throw std::runtime_error("AES-256-GCM unavailable");
    }
}

AesGcmKey::AesGcmKey(AesGcmKey&& other) noexcept
    : key_(other.key_), use_(other.use_), ctx_(std::exchange(other.ctx_, nullptr))
{
}

AesGcmKey& AesGcmKey::operator=(AesGcmKey&& other) noexcept
{
    if (this != &other) {
        EVP_CIPHER_CTX_free(ctx_);
        key_ = other.key_;
        use_ = other.use_;
        ctx_ = std::exchange(other.ctx_, nullptr);
    }
    return *this;
}

AesGcmKey::~AesGcmKey()
{
    EVP_CIPHER_CTX_free(ctx_);
}

void AesGcmKey::prefetchContext() const noexcept
{
    // A seal reads and writes the context's first and last lines (the
    // cipher, the IV length, the pointer to the provider's state), not only
    // the one the pointer names, and then the provider's state, which
    // usually lies right behind: all of it, a line at a time.
    const char* const bytes = reinterpret_cast<const char*>(ctx_);
    for (size_t offset = 0; offset < hintedContextBytes; offset += cacheLineBytes)
        prefetchForWrite(bytes + offset);
    prefetchForWrite(bytes + hintedContextBytes - 1);
}

bool AesGcmKey::seal(const Nonce& nonce, std::span<const uint8_t> aad, std::span<const uint8_t> plaintext,
                     std::span<uint8_t> out) noexcept
{
    if (ctx_ == nullptr || use_ != Use::seal || out.size() < plaintext.size() + tagBytes ||
        !fitsInt(plaintext.size()) || !fitsInt(aad.size())) {
        return false;
    }
    int length = 0;
    if (!setNonce(ctx_, nonce))
        return false;
    if (!aad.empty() && EVP_EncryptUpdate(ctx_, nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1) {
        return false;
    }
    int written = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx_, out.data(), &length, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
            return false;
        }
        written = length;
    }
    if (EVP_EncryptFinal_ex(ctx_, out.data() + written, &length) != 1)
        return false;
    written += length;
    if (static_cast<size_t>(written) != plaintext.size())
        return false;
    return EVP_CIPHER_CTX_get_params(ctx_, tagParams(out.data() + written).data()) == 1;
}

bool AesGcmKey::open(const Nonce& nonce, std::span<const uint8_t> aad, std::span<const uint8_t> sealed,
                     std::span<uint8_t> out) noexcept
{
    if (ctx_ == nullptr || use_ != Use::open || sealed.size() < tagBytes || !fitsInt(sealed.size()) ||
        !fitsInt(aad.size())) {
        return false;
    }
    const size_t bodyBytes = sealed.size() - tagBytes;
    if (out.size() < bodyBytes)
        return false;
    uint8_t tag[tagBytes];
    for (size_t i = 0; i < tagBytes; ++i)
        tag[i] = sealed[bodyBytes + i];

    int length = 0;
    bool ok = setNonce(ctx_, nonce);
    ok =
        ok && (aad.empty() || EVP_DecryptUpdate(ctx_, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1);
    int written = 0;
    if (ok && bodyBytes > 0) {
        ok = EVP_DecryptUpdate(ctx_, out.data(), &length, sealed.data(), static_cast<int>(bodyBytes)) == 1;
        written = length;
    }
    ok = ok && EVP_CIPHER_CTX_set_params(ctx_, tagParams(tag).data()) == 1;
    ok = ok && EVP_DecryptFinal_ex(ctx_, out.data() + written, &length) == 1;
    ok = ok && static_cast<size_t>(written + length) == bodyBytes;
    if (!ok && bodyBytes > 0)
        OPENSSL_cleanse(out.data(), bodyBytes);
    return ok;
}

}  // namespace rudodivo
