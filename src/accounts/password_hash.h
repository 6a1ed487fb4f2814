#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rudodivo {

// The stored form of a derived password and the check of a presented password
// against a stored secret. The stored form is one ASCII line:
//   pbkdf2$sha256$<iterations>$<Base64 of 16 salt bytes>$<Base64 of 32 key bytes>
// (PBKDF2 with HMAC-SHA256 over the password's UTF-8 bytes). A stored secret
// without that prefix is a plain password and is compared byte for byte.
struct PasswordHash {
    PasswordHash() = delete;

    static constexpr std::string_view prefix = "pbkdf2$sha256$";
    static constexpr uint32_t iterations = 210'000;
    static constexpr uint32_t minIterations = 1;
    // Bounds the work that one stored value can demand of a login.
    static constexpr uint32_t maxIterations = 1'000'000;
    static constexpr size_t saltBytes = 16;
    static constexpr size_t keyBytes = 32;
    // A longer presented password is refused before anything else.
    static constexpr size_t maxPasswordBytes = 4096;
    // A derived form at `iterations` (of a phrase of no account; its answer is
    // never used): verifying against it spends the work of one real check, so
    // that a refusal costs the same whether or not the account exists.
    static constexpr std::string_view refusalStandIn =
        "pbkdf2$sha256$210000$cmVmdXNhbCBzdGFuZC1pbg==$uo9r2JeAC3nU1FtdTrBimkLprTUY0beAGIfdtefS7UM=";

    using DerivedKey = std::array<uint8_t, keyBytes>;

    // The stored form of a new random salt and `iterations`; the empty string
    // for an unusable password (see `isUsable`) or when the derivation fails
    // (no account can sign in with an empty stored secret).
    static std::string hash(std::string_view password);
    // The same at `count` iterations (a test's or a tool's accounts, whose
    // sign-ins need not cost a real one); the empty string also for a count
    // outside minIterations..maxIterations, which no check would accept.
    static std::string hash(std::string_view password, uint32_t count);
    static bool isHashed(std::string_view stored);
    // False at once for an unusable presented password, whatever is stored.
    static bool verify(std::string_view password, std::string_view stored);
    // Whether a password may be set or presented at all: not empty and without
    // NUL bytes. HMAC pads a short key with zero bytes, so "secret" and
    // "secret\0" would derive the same key, and "\0" the key of "".
    static bool isUsable(std::string_view password);
    static std::optional<DerivedKey> derive(std::string_view password, std::span<const uint8_t> salt,
                                            uint32_t iterations);
};

}  // namespace rudodivo
