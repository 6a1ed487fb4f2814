#include "config/text_rules.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace rudodivo::text {
namespace {

bool isAscii(std::string_view utf8)
{
    return std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whitespace of the configuration's text rules: the tab and every Unicode
// space separator; line breaks are not whitespace.
bool isWhitespace(UChar32 c)
{
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

// One character break iterator per thread, reused across calls (opening
// one loads rule data and is far costlier than a walk).
icu::BreakIterator* characterIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            made.reset();
        }
        return made;
    }();
    return iterator.get();
}

// Byte offset after the first `maxCharacters` characters of an ASCII text,
// where only a CR LF pair forms a character of two bytes.
std::size_t asciiPrefixEnd(std::string_view ascii, std::size_t maxCharacters, std::size_t* counted)
{
    std::size_t offset = 0;
    std::size_t characters = 0;
    while (offset < ascii.size() && characters < maxCharacters) {
        const bool crlf = ascii[offset] == '\r' && offset + 1 < ascii.size() && ascii[offset + 1] == '\n';
        offset += crlf ? 2 : 1;
        ++characters;
    }
    if (counted != nullptr) {
        *counted = characters;
    }
    return offset;
}

// Byte offset after the first `maxCharacters` grapheme clusters of a UTF-8
// text; also yields the number of clusters walked.
std::size_t prefixEnd(std::string_view utf8, std::size_t maxCharacters, std::size_t* counted)
{
    if (isAscii(utf8)) {
        return asciiPrefixEnd(utf8, maxCharacters, counted);
    }
    icu::BreakIterator* iterator = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    if (iterator == nullptr || U_FAILURE(status)) {
        utext_close(text);
        // Without break data, fall back to code points.
        std::size_t offset = 0;
        std::size_t characters = 0;
        while (offset < utf8.size() && characters < maxCharacters) {
            UChar32 c = 0;
            int32_t index = static_cast<int32_t>(offset);
            U8_NEXT(utf8.data(), index, static_cast<int32_t>(utf8.size()), c);
            offset = static_cast<std::size_t>(index);
            ++characters;
        }
        if (counted != nullptr) {
            *counted = characters;
        }
        return offset;
    }
    iterator->setText(text, status);
    std::size_t characters = 0;
    std::size_t offset = 0;
    int32_t boundary = iterator->first();
    while (characters < maxCharacters) {
        boundary = iterator->next();
        if (boundary == icu::BreakIterator::DONE) {
            break;
        }
        offset = static_cast<std::size_t>(boundary);
        ++characters;
    }
    // The iterator keeps its own shallow clone of the text, which still
    // points into `utf8`: point it at an empty text before returning.
    UErrorCode resetStatus = U_ZERO_ERROR;
    UText* empty = utext_openUTF8(nullptr, "", 0, &resetStatus);
    iterator->setText(empty, resetStatus);
    utext_close(empty);
    utext_close(text);
    if (counted != nullptr) {
        *counted = characters;
    }
    return std::min(offset, utf8.size());
}

}  // namespace

std::size_t characterCount(std::string_view utf8)
{
    std::size_t counted = 0;
    prefixEnd(utf8, utf8.size(), &counted);
    return counted;
}

std::string prefix(std::string_view utf8, std::size_t maxCharacters)
{
    if (utf8.size() <= maxCharacters) {
        // Never more characters than bytes.
        return std::string(utf8);
    }
    return std::string(utf8.substr(0, prefixEnd(utf8, maxCharacters, nullptr)));
}

std::string trimmingWhitespace(std::string_view utf8)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isWhitespace(c)) {
            break;
        }
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !isWhitespace(c)) {
            break;
        }
        end = previous;
    }
    return std::string(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::string upperCased(std::string_view utf8)
{
    if (isAscii(utf8)) {
        std::string result(utf8);
        for (char& c : result) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        return result;
    }
    std::string result;
    icu::StringByteSink<std::string> sink(&result, static_cast<int32_t>(utf8.size()));
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale id is the root locale: no language-specific mapping.
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())), sink, nullptr,
                              status);
    if (U_FAILURE(status)) {
        return std::string(utf8);
    }
    return result;
}

std::string canonicalKey(std::string_view utf8)
{
    if (isAscii(utf8)) {
        return std::string(utf8);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) {
        return std::string(utf8);
    }
    std::string result;
    icu::StringByteSink<std::string> sink(&result, static_cast<int32_t>(utf8.size()));
    nfc->normalizeUTF8(0, icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())), sink, nullptr, status);
    if (U_FAILURE(status)) {
        return std::string(utf8);
    }
    return result;
}

bool canonicallyEqual(std::string_view a, std::string_view b)
{
    if (a == b) {
        return true;
    }
    if (isAscii(a) && isAscii(b)) {
        return false;
    }
    return canonicalKey(a) == canonicalKey(b);
}

}  // namespace rudodivo::text
