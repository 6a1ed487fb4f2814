#pragma once

#include <string>
#include <string_view>

#include <unicode/unistr.h>

namespace rudodivo::link::unicode_text {

// Text helpers of the link's name and reason checks, on ICU. Texts are UTF-8
// (ill-formed bytes become U+FFFD). Pure; any thread.

// The text with every White_Space code point (spaces, tabs, line breaks,
// U+0085, U+2028, U+2029, …) removed from both ends.
icu::UnicodeString trimmed(const icu::UnicodeString& text);
std::string trimmedUTF8(std::string_view utf8);

// `utf8` in canonical composed form (NFC), then trimmed.
icu::UnicodeString composedAndTrimmed(std::string_view utf8);

// Equality and containment under full Unicode case folding.
bool equalIgnoringCase(const icu::UnicodeString& a, const icu::UnicodeString& b);
bool containsIgnoringCase(std::string_view utf8Text, std::string_view utf8Needle);

}  // namespace rudodivo::link::unicode_text
