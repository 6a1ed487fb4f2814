#pragma once

#include <cstdint>
#include <optional>

namespace rudodivo {

// How a media payload is protected. Only aes256GCM can be sealed and opened;
// none marks the clear key exchange; chaCha20Poly1305 parses but is refused
// when opened.
enum class CipherSuite : uint8_t {
    none = 0,
    aes256GCM = 1,
    chaCha20Poly1305 = 2,
};

constexpr uint8_t rawValue(CipherSuite suite) noexcept
{
    return static_cast<uint8_t>(suite);
}

constexpr std::optional<CipherSuite> cipherSuiteFromRaw(uint8_t raw) noexcept
{
    if (raw <= 2)
        return static_cast<CipherSuite>(raw);
    return std::nullopt;
}

}  // namespace rudodivo
