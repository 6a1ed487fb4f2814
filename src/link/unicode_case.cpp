/*
 * Lower-cases UTF-8 text through ICU's UTF-16 strings and trims characters from its ends without
 * copying. The trimmed results are views into the caller's text, so they live only as long as it
 * does.
 */
#include "link/unicode_case.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace rudodivo::link {

std::string lowercasedFullUnicode(std::string_view text)
{
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string_view trimmedCharacters(std::string_view text, bool (*trims)(int32_t codePoint))
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    for (int32_t next = 0; begin < length; begin = next) {
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        // Breaking here skips begin = next, so the character that stopped the scan is kept.
        if (c < 0 || !trims(c))
            break;
    }
    int32_t end = length;
    // Scans back no further than begin: "  a " gives begin 2 and end 3, and text trimmed away
    // entirely gives an empty view.
    for (int32_t previous = end; end > begin; end = previous) {
        UChar32 c = 0;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !trims(c))
            break;
    }
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::string_view trimmedUnicodeWhiteSpace(std::string_view text)
{
    return trimmedCharacters(text, [](int32_t c) { return u_isUWhiteSpace(c) != 0; });
}

}  // namespace rudodivo::link
