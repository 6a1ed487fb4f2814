#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace rudodivo {

// One operator on the presence roster.
struct PresenceEntry {
    std::string username{};  // the roster's key, compared exactly
    std::string displayName{};
    bool online = false;                   // a media session of the user is logged in
    bool talking = false;                  // the user currently talks
    bool mediaConnected = true;            // false only while an online user's media is reported lost
    std::optional<int64_t> micTrimDB{};    // filled in from the account by the control plane
    std::optional<bool> settingsLocked{};  // likewise
    std::optional<bool> channelsLocked{};  // likewise

    // Whether the entry fits a search text: the query, trimmed of white space
    // and line breaks at both ends, is empty (also once its diacritics are
    // stripped) or is contained in the display name or else in the user name,
    // ignoring case and diacritics, with no particular locale.
    bool matches(std::string_view query) const;

    friend bool operator==(const PresenceEntry&, const PresenceEntry&) = default;
};

// JSON: the five flags and names always; the three optional fields only when
// present. Decoding wants username, displayName, online and talking;
// mediaConnected reads as true when missing. Throws DecodingError.
nlohmann::json toJson(const PresenceEntry& entry);
PresenceEntry readPresenceEntry(const nlohmann::json& value, const std::string& path);

}  // namespace rudodivo
