#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace rudodivo {

// Compares two secrets in time that depends only on their lengths, never on
// where they first differ.
struct SecretCompare {
    SecretCompare() = delete;

    static bool equal(std::span<const uint8_t> a, std::span<const uint8_t> b) noexcept;
    // Compares the UTF-8 bytes of two texts.
    static bool equal(std::string_view a, std::string_view b) noexcept;
};

}  // namespace rudodivo
