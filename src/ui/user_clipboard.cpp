/*
 * Copies a set of permissions out of one account and writes it onto another, dropping references
 * that the given configuration no longer knows. of() only reads its source; the filtering happens
 * in apply(), so it follows the configuration at the time of pasting.
 */
#include "ui/user_clipboard.h"

#include <unordered_set>

namespace rudodivo::ui {

namespace {

UserAccount::GrantMap grantsOfChannels(const UserAccount::GrantMap& grants, const std::unordered_set<Uuid>& channels)
{
    UserAccount::GrantMap kept;
    for (const auto& [channel, grant] : grants) {
        if (channels.contains(channel))
            kept.emplace(channel, grant);
    }
    return kept;
}

}  // namespace

UserClipboard UserClipboard::of(const UserAccount& source)
{
    return {source.talk,           source.listen,         source.micTrimDB,     source.allowedGroups,
            source.defaultGroupID, source.channelsLocked, source.settingsLocked};
}

void UserClipboard::apply(UserAccount& user, const AdminConfig& config) const
{
    std::unordered_set<Uuid> channels;
    for (const ChannelConfig& channel : config.channels)
        channels.insert(channel.id);
    std::unordered_set<Uuid> groups;
    for (const GroupConfig& group : config.groups)
        groups.insert(group.id);

    user.talk = grantsOfChannels(talk, channels);
    user.listen = grantsOfChannels(listen, channels);
    user.micTrimDB = micTrimDB;
    user.allowedGroups = allowedGroups;
    user.allowedGroups.keepIDs([&groups](const Uuid& id) { return groups.contains(id); });
    // A default group that is gone becomes empty, and the target's earlier default is not kept.
    // Copying group A and deleting it before the paste leaves the target without a default.
    user.defaultGroupID = defaultGroupID && groups.contains(*defaultGroupID) ? defaultGroupID : std::nullopt;
    user.channelsLocked = channelsLocked;
    user.settingsLocked = settingsLocked;
}

}  // namespace rudodivo::ui
