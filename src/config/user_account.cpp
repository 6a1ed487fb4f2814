/*
 * Builds accounts and applies their shared rules: the shown name, what blocks enabling, and the
 * device list after a registration. Apart from the constructor, nothing here changes an account;
 * each rule returns a new value. The fallback name is worked out on each call while `displayName`
 * is empty, so it follows a changed user name.
 */
#include "config/user_account.h"

#include <utility>

#include "config/text_rules.h"

namespace rudodivo {

using MediaDispatcher::PushPlatform;

UserAccount::UserAccount(Uuid id_, std::string username_, std::string password_, std::string displayName_,
                         bool enabled_, bool isAdmin_, bool channelsLocked_, bool settingsLocked_,
                         std::int64_t micTrimDB_, AllowedGroups allowedGroups_, std::optional<Uuid> defaultGroupID_,
                         GrantMap talk_, GrantMap listen_, std::set<std::int64_t> allowedFeeds_,
                         std::optional<std::int64_t> defaultFeed_)
    : id(id_),
      username(std::move(username_)),
      password(std::move(password_)),
      displayName(std::move(displayName_)),
      enabled(enabled_),
      isAdmin(isAdmin_),
      channelsLocked(channelsLocked_),
      settingsLocked(settingsLocked_),
      micTrimDB(micTrimDB_),
      allowedGroups(std::move(allowedGroups_)),
      defaultGroupID(defaultGroupID_),
      talk(std::move(talk_)),
      listen(std::move(listen_)),
      allowedFeeds(std::move(allowedFeeds_)),
      defaultFeed(defaultFeed_)
{
}

// " maria-magdalena k" is trimmed, loses " k", becomes "MARIA-MAGDALENA" and is cut to
// "MARIA-MAGDAL". The cut comes last because upper-casing can lengthen a text ("ß" gives "SS").
std::string UserAccount::displayNameFallback(std::string_view username)
{
    // Must stay a named string: `rest` and `firstWord` are views into it.
    const std::string trimmed = text::trimmingWhitespace(username);
    // Only the space character separates words here (a tab does not).
    const std::string_view rest(trimmed);
    const std::size_t start = rest.find_first_not_of(' ');
    // Reached only when nothing is left after trimming; a blank user name gives an empty display
    // name.
    if (start == std::string_view::npos) {
        return {};
    }
    const std::size_t end = rest.find(' ', start);
    const std::string_view firstWord = rest.substr(start, end == std::string_view::npos ? end : end - start);
    return text::prefix(text::upperCased(firstWord), maxDisplayNameLength);
}

std::string UserAccount::effectiveDisplayName() const
{
    return displayName.empty() ? displayNameFallback(username) : displayName;
}

std::vector<EnableBlocker> UserAccount::enableBlockers() const
{
    std::vector<EnableBlocker> blockers;
    if (text::trimmingWhitespace(username).empty()) {
        blockers.push_back(EnableBlocker::userName);
    }
    // The password is not trimmed: a single space passes here, while a user name of spaces alone
    // is a blocker. Both blockers can be returned together.
    if (password.empty()) {
        blockers.push_back(EnableBlocker::password);
    }
    return blockers;
}

std::string UserAccount::deviceKind(MediaDispatcher::PushPlatform platform)
{
    switch (platform) {
    case PushPlatform::apnsIOSProduction:
    case PushPlatform::apnsIOSSandbox:
        return "ios";
    case PushPlatform::fcm:
        return "android";
    case PushPlatform::apnsMacProduction:
    case PushPlatform::apnsMacSandbox:
        return "mac";
    case PushPlatform::wns:
        return "windows";
    }
    // Reached only by a value outside the enumerators, which a cast from a raw byte can produce.
    return "ios";
}

// `current` is left untouched, so the caller has to store the returned list for the registration
// to take effect.
std::vector<UserAccount::PushDevice> UserAccount::devices(const std::vector<PushDevice>& current,
                                                          MediaDispatcher::PushPlatform registering,
                                                          std::string_view token, ReferenceDate at)
{
    if (token.empty()) {
        return current;
    }
    // A registration replaces every earlier device, of any platform.
    return {PushDevice{deviceKind(registering), rawValue(registering), std::string(token), at}};
}

}  // namespace rudodivo
