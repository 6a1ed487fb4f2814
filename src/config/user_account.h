#pragma once

// An operator account of the configuration, with the shared rules for its
// display name, the reasons it cannot be enabled, and the rewriting of its
// push devices on registration.
//
// `password` is kept in the form the configuration stores it (consoles
// rely on it). Never log or print it.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/push_platform.h"
#include "base/uuid.h"
#include "config/allowed_groups.h"
#include "config/channel_grant.h"
#include "config/reference_date.h"

namespace rudodivo {

// Why an account cannot be enabled.
enum class EnableBlocker {
    userName,
    password,
};

// "user name", "password".
constexpr std::string_view rawValue(EnableBlocker blocker)
{
    return blocker == EnableBlocker::userName ? "user name" : "password";
}

struct UserAccount {
    // Characters kept of a derived display name.
    static constexpr std::size_t maxDisplayNameLength = 12;

    struct PushDevice {
        std::string kind;
        std::uint8_t platform = 0;
        std::string token;
        ReferenceDate registeredAt;

        friend bool operator==(const PushDevice& a, const PushDevice& b);
    };

    using GrantMap = std::map<Uuid, ChannelGrant>;

    Uuid id;
    std::string username;
    std::string password;
    std::string displayName;
    bool enabled = false;
    bool isAdmin = false;
    bool channelsLocked = false;
    bool settingsLocked = false;
    std::int64_t micTrimDB = 0;
    AllowedGroups allowedGroups;
    std::optional<Uuid> defaultGroupID;
    GrantMap talk;
    GrantMap listen;
    std::set<std::int64_t> allowedFeeds;
    std::optional<std::int64_t> defaultFeed;
    std::optional<std::vector<PushDevice>> pushDevices;

    UserAccount() = default;
    // Stores fields 1...15 unchanged; `pushDevices` is absent.
    UserAccount(Uuid id, std::string username, std::string password, std::string displayName, bool enabled,
                bool isAdmin, bool channelsLocked, bool settingsLocked, std::int64_t micTrimDB,
                AllowedGroups allowedGroups, std::optional<Uuid> defaultGroupID, GrantMap talk, GrantMap listen,
                std::set<std::int64_t> allowedFeeds, std::optional<std::int64_t> defaultFeed);

    // The display name derived from a user name: trimmed of spaces and
    // tabs, its first space-separated word, upper-cased, cut to 12 characters.
    static std::string displayNameFallback(std::string_view username);

    // `displayName` when not empty (untrimmed), else the fallback of `username`.
    std::string effectiveDisplayName() const;

    // Why the account cannot be enabled: userName when the trimmed user
    // name is empty, then password when the password is empty.
    std::vector<EnableBlocker> enableBlockers() const;

    // "ios", "android", "mac" or "windows".
    static std::string deviceKind(MediaDispatcher::PushPlatform platform);

    // The push devices after a registration: unchanged for an empty token,
    // otherwise exactly the one new device (earlier ones are dropped).
    static std::vector<PushDevice> devices(const std::vector<PushDevice>& current,
                                           MediaDispatcher::PushPlatform registering, std::string_view token,
                                           ReferenceDate at);

    friend bool operator==(const UserAccount& a, const UserAccount& b);
};

}  // namespace rudodivo
