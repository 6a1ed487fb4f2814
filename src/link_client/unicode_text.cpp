/*
 * Trims, composes and compares text through ICU. The functions that take UTF-8 convert it with
 * fromUTF8 first, and the work is done on UnicodeString, whose indexes count UTF-16 units rather
 * than code points.
 */
#include "link_client/unicode_text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace rudodivo::link::unicode_text {
namespace {

icu::UnicodeString fromUTF8(std::string_view utf8)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

// Takes the text by value because foldCase changes it in place.
icu::UnicodeString folded(icu::UnicodeString text)
{
    text.foldCase(U_FOLD_CASE_DEFAULT);
    return text;
}

}  // namespace

icu::UnicodeString trimmed(const icu::UnicodeString& text)
{
    int32_t start = 0;
    int32_t end = text.length();
    // Both calls work in whole code points, so a surrogate pair is neither split nor tested by
    // halves.
    while (start < end && u_isUWhiteSpace(text.char32At(start)))
        start = text.moveIndex32(start, 1);
    while (end > start) {
        // `end` is exclusive, so the last code point starts one step before it. Text that is all
        // white space has start equal to end by now and comes out empty.
        const int32_t previous = text.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(text.char32At(previous)))
            break;
        end = previous;
    }
    return icu::UnicodeString(text, start, end - start);
}

std::string trimmedUTF8(std::string_view utf8)
{
    std::string result;
    trimmed(fromUTF8(utf8)).toUTF8String(result);
    return result;
}

icu::UnicodeString composedAndTrimmed(std::string_view utf8)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString text = fromUTF8(utf8);
    // If the normalizer is unavailable or fails, the text goes on uncomposed but is still trimmed.
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(text, status);
        if (U_SUCCESS(status))
            text = composed;
    }
    return trimmed(text);
}

bool equalIgnoringCase(const icu::UnicodeString& a, const icu::UnicodeString& b)
{
    return a.caseCompare(b, U_FOLD_CASE_DEFAULT) == 0;
}

bool containsIgnoringCase(std::string_view utf8Text, std::string_view utf8Needle)
{
    // Both sides must be folded alike before the search. Full folding can change lengths: "ß"
    // becomes "ss", so "STRASSE" is found in "Straße".
    return folded(fromUTF8(utf8Text)).indexOf(folded(fromUTF8(utf8Needle))) >= 0;
}

}  // namespace rudodivo::link::unicode_text
