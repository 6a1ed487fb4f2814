#pragma once

// The permission set the Users page copies from one account and lays onto
// others: talk and listen grants, microphone trim, allowed and default
// group and the two locks. An account's identity (id, user name, password,
// display name, enabled switch, admin flag) and its feed permissions never
// travel. Kept by the page only, never on the desktop clipboard. Pure
// values; main thread in practice.

#include <cstdint>
#include <optional>

#include "config/admin_config.h"

namespace rudodivo::ui {

struct UserClipboard {
    UserAccount::GrantMap talk;
    UserAccount::GrantMap listen;
    std::int64_t micTrimDB = 0;
    AllowedGroups allowedGroups;
    std::optional<Uuid> defaultGroupID;
    bool channelsLocked = false;
    bool settingsLocked = false;

    // The set as `source` holds it.
    static UserClipboard of(const UserAccount& source);

    // Writes the set onto `user`, keeping only what `config` still has:
    // grants of existing channels (the maps replaced whole, not merged),
    // the allowed-group list less deleted groups (`all` stays `all`), the
    // default group only when it still exists; the trim and the locks as
    // they are. Every other field of `user` keeps its value.
    void apply(UserAccount& user, const AdminConfig& config) const;
};

}  // namespace rudodivo::ui
