#pragma once

#include <string>
#include <string_view>

namespace rudodivo {

// `bytes` as well-formed UTF-8: each ill-formed sequence becomes one U+FFFD
// (the maximal subpart, as the Unicode standard recommends); well-formed
// text comes back unchanged. Never fails.
std::string repairedUtf8(std::string_view bytes);

}  // namespace rudodivo
