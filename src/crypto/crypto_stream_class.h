#pragma once

#include <cstdint>
#include <optional>

namespace rudodivo {

// Names one family of streams of a session; with a one-byte stream id it names
// one stream. Nonces, send sequences and replay windows are kept per stream.
enum class CryptoStreamClass : uint8_t {
    audio = 0,
    control = 1,
    feed = 2,
};

constexpr uint8_t rawValue(CryptoStreamClass value) noexcept
{
    return static_cast<uint8_t>(value);
}

constexpr std::optional<CryptoStreamClass> cryptoStreamClassFromRaw(uint8_t raw) noexcept
{
    if (raw <= 2)
        return static_cast<CryptoStreamClass>(raw);
    return std::nullopt;
}

}  // namespace rudodivo
