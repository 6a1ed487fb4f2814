#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>

namespace rudodivo {

// Failure of key agreement, sealing or opening. Carries no user-visible text;
// callers count these or map them to outcomes of their own.
class CryptoError final : public std::exception {
public:
    enum class Kind : uint8_t {
        badPeerKey,    // the peer's public key, or a key-exchange field, is unusable
        sealFailed,    // a nonce cannot be formed or encryption fails
        openFailed,    // too short, not authentic, or not splittable into body and tag
        replayed,      // authentic, but already seen or older than the window
        unknownSuite,  // not sealed with AES-256-GCM, or another crypto version
    };

    explicit CryptoError(Kind kind) noexcept : kind_(kind) {}

    static CryptoError badPeerKey() noexcept { return CryptoError(Kind::badPeerKey); }
    static CryptoError sealFailed() noexcept { return CryptoError(Kind::sealFailed); }
    static CryptoError openFailed() noexcept { return CryptoError(Kind::openFailed); }
    static CryptoError replayed() noexcept { return CryptoError(Kind::replayed); }
    static CryptoError unknownSuite() noexcept { return CryptoError(Kind::unknownSuite); }

    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override;

    friend bool operator==(const CryptoError& a, const CryptoError& b) noexcept { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

// Outcome of the non-throwing seal and open calls (for receive paths where a
// flood of forged or duplicated datagrams must stay cheap): the number of bytes
// written, or the error.
class CryptoResult {
public:
    static CryptoResult success(size_t byteCount) noexcept { return CryptoResult(byteCount, std::nullopt); }
    static CryptoResult failure(CryptoError::Kind kind) noexcept { return CryptoResult(0, kind); }

    bool ok() const noexcept { return !error_; }
    explicit operator bool() const noexcept { return ok(); }
    size_t byteCount() const noexcept { return byteCount_; }
    std::optional<CryptoError::Kind> error() const noexcept { return error_; }
    // The byte count, or throws the CryptoError.
    size_t valueOrThrow() const
    {
        if (error_)
            throw CryptoError(*error_);
        return byteCount_;
    }

private:
    CryptoResult(size_t byteCount, std::optional<CryptoError::Kind> error) noexcept
        : byteCount_(byteCount), error_(error)
    {
    }

    size_t byteCount_;
    std::optional<CryptoError::Kind> error_;
};

}  // namespace rudodivo
