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

    using DerivedKey = std::array<uint8_t, keyBytes>;

    // The stored form of a new random salt and `iterations`; the empty string
    // for an empty password or when the derivation fails (no account can sign
    // in with an empty stored secret).
    static std::string hash(std::string_view password);
    static bool isHashed(std::string_view stored);
    static bool verify(std::string_view password, std::string_view stored);
    static std::optional<DerivedKey> derive(std::string_view password, std::span<const uint8_t> salt,
                                            uint32_t iterations);
};

}  // namespace rudodivo
