#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rudodivo {

// Standard Base64 (A-Z a-z 0-9 + /, "=" padding) as the account and ticket
// checks need it. Decoding is strict: the length must be a multiple of 4,
// no character outside the alphabet is skipped (no line breaks, no spaces),
// padding may only end the text, and the unused bits before the padding must
// be zero, so that every byte string has exactly one accepted text.
struct StrictBase64 {
    StrictBase64() = delete;

    static std::string encode(std::span<const uint8_t> bytes);
    static std::optional<std::vector<uint8_t>> decode(std::string_view text);
    // The URL-safe alphabet ("-" and "_" in place of "+" and "/") with optional
    // padding; text in the standard alphabet decodes as well.
    static std::optional<std::vector<uint8_t>> decodeUrlSafe(std::string_view text);
};

}  // namespace rudodivo
