#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rudodivo {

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
