/*
 * Builds tickets as two unpadded URL-safe Base64 parts joined by a dot: the claims, then the
 * signature. TestSigningKey::ticket() signs the claims' raw bytes, not their encoded text, and
 * passes both to makeTicket(). As makeTicket() checks nothing, a test can also pair claims with a
 * signature made over other bytes. A failing OpenSSL call in the key class surfaces as
 * std::runtime_error.
 */
#pragma once

// Helpers shared by the ticket, registry and control-plane tests: Ed25519 key pairs
// made in memory, ticket texts built from claims JSON, and run-a-command.

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "support/run_command.h"

namespace rudodivo::test {

// A view, not a copy: the text must outlive the span.
inline std::span<const uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Standard Base64 turned into the URL-safe alphabet without padding.
inline std::string base64Url(std::span<const uint8_t> bytes)
{
    // A 64-byte signature encodes to 88 characters, two of them padding, which leaves 86.
    std::string text = base64Encode(bytes);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return text;
}

inline std::string makeTicket(std::string_view claimsJson, std::span<const uint8_t> signature)
{
    return base64Url(bytesOf(claimsJson)) + "." + base64Url(signature);
}

// Names go in unescaped, so a quote or backslash in them changes the JSON. The field order matters
// to a signature, which covers these exact bytes.
inline std::string claimsJson(std::string_view username, std::string_view production, int64_t expiresAtMillis,
                              int64_t version = 1, int64_t issuedAtMillis = 1'700'000'000'000)
{
    return std::string("{\"v\":") + std::to_string(version) + ",\"production\":\"" + std::string(production) +
           "\",\"username\":\"" + std::string(username) + "\",\"issuedAt\":" + std::to_string(issuedAtMillis) +
           ",\"expiresAt\":" + std::to_string(expiresAtMillis) + "}";
}

inline std::chrono::system_clock::time_point atMillis(int64_t millis)
{
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis));
}

// An Ed25519 key pair held in memory.
class TestSigningKey {
public:
    TestSigningKey()
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY* key = nullptr;
        // Evaluation stops at the first failure. Freeing a null context does nothing, so one error
        // path serves all three cases.
        if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
            EVP_PKEY_CTX_free(ctx);
            throw std::runtime_error("Ed25519 key generation failed");
        }
        EVP_PKEY_CTX_free(ctx);
        key_.reset(key);
    }

    // The key pair of a 32-byte private seed (an engine identity's seed).
    explicit TestSigningKey(std::span<const uint8_t> seed)
    {
        // OpenSSL returns null for a seed that is not 32 bytes long.
        key_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
        if (!key_) {
            throw std::runtime_error("not an Ed25519 seed");
        }
    }

    // Keeps the standard alphabet and padding, unlike the parts of a ticket.
    std::string publicKeyBase64() const
    {
        std::array<uint8_t, 32> raw{};
        size_t length = raw.size();
        if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1 || length != raw.size()) {
            throw std::runtime_error("cannot read the public key");
        }
        return base64Encode(raw);
    }

    std::vector<uint8_t> sign(std::span<const uint8_t> message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::vector<uint8_t> signature(64);
        size_t length = signature.size();
        // The digest type stays null because Ed25519 hashes internally. It also needs the one-shot
        // EVP_DigestSign, with the whole message in one call.
        if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
            throw std::runtime_error("signing failed");
        }
        signature.resize(length);
        return signature;
    }

    std::string ticket(std::string_view claims) const { return makeTicket(claims, sign(bytesOf(claims))); }

private:
    // The deleter is a function pointer, so it has to be given here even while the key is null.
    // Sole ownership makes the class movable but not copyable.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

using testing::CommandOutput;
using testing::runCommand;

}  // namespace rudodivo::test
