#include "crypto/aes_gcm_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <stdexcept>
#include <utility>

namespace rudodivo {
namespace {

bool fitsInt(size_t n) noexcept
{
    return n <= static_cast<size_t>(INT_MAX);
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

bool AesGcmKey::seal(const Nonce& nonce, std::span<const uint8_t> aad, std::span<const uint8_t> plaintext,
                     std::span<uint8_t> out) noexcept
{
    if (ctx_ == nullptr || use_ != Use::seal || out.size() < plaintext.size() + tagBytes ||
        !fitsInt(plaintext.size()) || !fitsInt(aad.size())) {
        return false;
    }
    int length = 0;
    if (EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data()) != 1)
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
    return EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagBytes), out.data() + written) == 1;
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
    bool ok = EVP_DecryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data()) == 1;
    ok =
        ok && (aad.empty() || EVP_DecryptUpdate(ctx_, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1);
    int written = 0;
    if (ok && bodyBytes > 0) {
        ok = EVP_DecryptUpdate(ctx_, out.data(), &length, sealed.data(), static_cast<int>(bodyBytes)) == 1;
        written = length;
    }
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagBytes), tag) == 1;
    ok = ok && EVP_DecryptFinal_ex(ctx_, out.data() + written, &length) == 1;
    ok = ok && static_cast<size_t>(written + length) == bodyBytes;
    if (!ok && bodyBytes > 0)
        OPENSSL_cleanse(out.data(), bodyBytes);
    return ok;
}

}  // namespace rudodivo
