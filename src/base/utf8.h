#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rudodivo {

// The scalar value of the well-formed UTF-8 sequence at byte `at` of
// `bytes`, with `at` moved past it; none, and `at` left alone, for an
// ill-formed sequence (overlong, surrogate, beyond U+10FFFF, cut short) or
// at the end.
std::optional<char32_t> nextUtf8Scalar(std::string_view bytes, std::size_t& at);

// `bytes` as well-formed UTF-8: each ill-formed sequence becomes one U+FFFD
// (the maximal subpart, as the Unicode standard recommends); well-formed
// text comes back unchanged. Never fails.
std::string repairedUtf8(std::string_view bytes);
// The same for bytes read from the wire.
inline std::string repairedUtf8(std::span<const uint8_t> bytes)
{
    return repairedUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace rudodivo
