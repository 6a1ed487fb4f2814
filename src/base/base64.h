#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rudodivo {

// Base64 (RFC 4648) with strict decoding: only the alphabet's characters, no
// whitespace or line breaks, padding exactly as the form requires, and zero
// unused bits in the last character, so every byte string has exactly one
// accepted text.

enum class Base64Padding : uint8_t {
    present,  // "=" pads the text to a multiple of four characters
    omitted,  // no "=" at all; a length of 4n+1 characters is invalid
};

// Standard alphabet (+ and /), always padded.
std::string base64Encode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

// URL- and file-name-safe alphabet (- and _); unpadded unless asked otherwise.
std::string base64UrlEncode(std::span<const uint8_t> bytes, Base64Padding padding = Base64Padding::omitted);
std::optional<std::vector<uint8_t>> base64UrlDecode(std::string_view text,
                                                    Base64Padding padding = Base64Padding::omitted);

}  // namespace rudodivo
