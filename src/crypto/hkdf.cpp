/*
 * Derives key bytes through OpenSSL's EVP_KDF interface. One overload fills a caller's buffer and
 * does the work; the other sizes a vector and passes it on. A library refusal surfaces as an
 * exception, and the owning pointers release the library objects on each path out.
 */
#include "crypto/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

namespace rudodivo {
namespace {

struct KdfFree {
    void operator()(EVP_KDF* kdf) const noexcept { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* ctx) const noexcept { EVP_KDF_CTX_free(ctx); }
};

void* mutableBytes(std::span<const uint8_t> bytes) noexcept
{
    return const_cast<uint8_t*>(bytes.data());  // OSSL_PARAM takes void*; the bytes are only read
}

}  // namespace

void hkdfSha256(std::span<const uint8_t> inputKeyMaterial, std::span<const uint8_t> salt, std::span<const uint8_t> info,
                std::span<uint8_t> out)
{
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    if (!kdf)
        throw std::runtime_error("HKDF unavailable");
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx)
        throw std::runtime_error("HKDF unavailable");

    char digest[] = "SHA256";
    // Five slots are the most used: digest, key, salt, info and the end marker. Each entry holds a
    // pointer, not a copy, so digest and the input spans must live until the derive call returns.
    OSSL_PARAM params[5];
    size_t count = 0;
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[count++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutableBytes(inputKeyMaterial), inputKeyMaterial.size());
    // An empty salt is left out altogether, and HKDF then falls back to its default.
    if (!salt.empty()) {
        params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableBytes(salt), salt.size());
    }
    params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mutableBytes(info), info.size());
    params[count] = OSSL_PARAM_construct_end();
    // The length requested is out.size(), so the caller picks the output size through the span.
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        throw std::runtime_error("HKDF derivation failed");
    }
}

std::vector<uint8_t> hkdfSha256(std::span<const uint8_t> inputKeyMaterial, std::span<const uint8_t> salt,
                                std::span<const uint8_t> info, size_t outputLength)
{
    std::vector<uint8_t> out(outputLength);
    hkdfSha256(inputKeyMaterial, salt, info, out);
    return out;
}

}  // namespace rudodivo
