#pragma once

// Text rules of the configuration: lengths and cuts count user-perceived
// characters (extended grapheme clusters), whitespace means spaces and tabs
// (Unicode space separators and the tab; line breaks are not whitespace),
// upper-casing is the full Unicode mapping independent of any locale, and
// two texts are equal when they are canonically equivalent.
//
// Every function takes and returns UTF-8. Ill-formed input never crashes;
// each ill-formed sequence then counts as one character.

#include <cstddef>
#include <string>
#include <string_view>

namespace rudodivo::text {

// Number of user-perceived characters.
std::size_t characterCount(std::string_view utf8);

// The first `maxCharacters` user-perceived characters (all of it when shorter).
std::string prefix(std::string_view utf8, std::size_t maxCharacters);

// Leading and trailing spaces and tabs removed.
std::string trimmingWhitespace(std::string_view utf8);

// Full Unicode upper-case mapping without a locale ("ß" becomes "SS").
std::string upperCased(std::string_view utf8);

// True when the two texts are canonically equivalent ("é" precomposed
// equals "e" followed by the combining acute accent).
bool canonicallyEqual(std::string_view a, std::string_view b);

// A form of the text in which canonically equivalent texts are byte-equal
// (the composed normalization form); use as a key for sets and maps.
std::string canonicalKey(std::string_view utf8);

}  // namespace rudodivo::text
