#include "control_messages/presence_entry.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include "base/json_members.h"

namespace rudodivo {
namespace {

using json = nlohmann::json;
using json_members::readBool;
using json_members::readInteger;
using json_members::readOptional;
using json_members::readRequired;
using json_members::readString;

// White space and line breaks: the separators (Zs, Zl, Zp), tab to carriage
// return, and next line.
bool isBlankOrLineBreak(UChar32 c)
{
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    const int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

icu::UnicodeString trimmed(const icu::UnicodeString& text)
{
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && isBlankOrLineBreak(text.char32At(start)))
        start = text.moveIndex32(start, 1);
    while (end > start) {
        const int32_t before = text.moveIndex32(end, -1);
        if (!isBlankOrLineBreak(text.char32At(before)))
            break;
        end = before;
    }
    return icu::UnicodeString(text, start, end - start);
}

// Canonical decomposition without the non-spacing marks that carry the
// diacritics.
icu::UnicodeString withoutDiacritics(const icu::UnicodeString& text, const icu::Normalizer2& nfd)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString decomposed = nfd.normalize(text, status);
    if (U_FAILURE(status))
        return text;
    icu::UnicodeString out;
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            out.append(c);
    }
    return out;
}

// The form in which two texts compare without regard to case or diacritics:
// diacritics stripped, full case folding (so "ß" meets "ss"), and stripped
// once more for marks that folding brings out.
icu::UnicodeString searchKey(const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || nfd == nullptr) {
        icu::UnicodeString folded(text);
        return folded.foldCase();
    }
    icu::UnicodeString key = withoutDiacritics(text, *nfd);
    key.foldCase();
    return withoutDiacritics(key, *nfd);
}

bool containsIgnoringCaseAndDiacritics(const std::string& text, const icu::UnicodeString& queryKey)
{
    return searchKey(icu::UnicodeString::fromUTF8(text)).indexOf(queryKey) >= 0;
}

}  // namespace

bool PresenceEntry::matches(std::string_view query) const
{
    const icu::UnicodeString trimmedQuery =
        trimmed(icu::UnicodeString::fromUTF8(icu::StringPiece(query.data(), static_cast<int32_t>(query.size()))));
    const icu::UnicodeString queryKey = searchKey(trimmedQuery);
    // Checked after the diacritics are gone: a query of combining marks only
    // asks for nothing, like a blank one, and matches every entry.
    if (queryKey.isEmpty())
        return true;
    return containsIgnoringCaseAndDiacritics(displayName, queryKey) ||
           containsIgnoringCaseAndDiacritics(username, queryKey);
}

json toJson(const PresenceEntry& entry)
{
    json object = json::object();
    object["username"] = entry.username;
    object["displayName"] = entry.displayName;
    object["online"] = entry.online;
    object["talking"] = entry.talking;
    object["mediaConnected"] = entry.mediaConnected;
    if (entry.micTrimDB)
        object["micTrimDB"] = *entry.micTrimDB;
    if (entry.settingsLocked)
        object["settingsLocked"] = *entry.settingsLocked;
    if (entry.channelsLocked)
        object["channelsLocked"] = *entry.channelsLocked;
    return object;
}

PresenceEntry readPresenceEntry(const json& value, const std::string& path)
{
    json_members::requireObject(value, path);
    PresenceEntry entry;
    entry.username = readRequired(value, "username", path, readString);
    entry.displayName = readRequired(value, "displayName", path, readString);
    entry.online = readRequired(value, "online", path, readBool);
    entry.talking = readRequired(value, "talking", path, readBool);
    entry.mediaConnected = readOptional(value, "mediaConnected", path, readBool).value_or(true);
    entry.micTrimDB = readOptional(value, "micTrimDB", path, readInteger);
    entry.settingsLocked = readOptional(value, "settingsLocked", path, readBool);
    entry.channelsLocked = readOptional(value, "channelsLocked", path, readBool);
    return entry;
}

}  // namespace rudodivo
