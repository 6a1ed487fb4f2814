#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rudodivo::link {

// UTF-8 text in lower case by the full Unicode case mapping (one character
// may become several, e.g. "İ" → "i̇"), the same in every locale. Ill-formed
// bytes become U+FFFD. Any thread.
std::string lowercasedFullUnicode(std::string_view text);

// `text` without the characters at either end for which `trims` (given a
// code point) is true; stops at an ill-formed byte.
std::string_view trimmedCharacters(std::string_view text, bool (*trims)(int32_t codePoint));

// `text` without the Unicode white-space characters (the White_Space
// property: spaces, tabs and line breaks) at either end.
std::string_view trimmedUnicodeWhiteSpace(std::string_view text);

}  // namespace rudodivo::link
