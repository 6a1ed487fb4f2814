/*
 * Cuts one roster message to what a single viewer may see. forViewer() stamps the epoch and the
 * active channels, and for a named viewer then silences talkers out of hearing and fills in
 * account state for administrators. Talk is judged from two sources: the channel talkers the
 * engine reported, and, for someone talking on no channel, the slots of that talker's group.
 * Nothing is kept between calls.
 */
#include "control/presence_stream_view.h"

#include <algorithm>

#include "config/text_rules.h"
#include "mix/routing_snapshot_builder.h"

namespace rudodivo {
namespace {

// The first account with the name, or none.
const UserAccount* accountNamed(const AdminConfig& config, const std::string& username)
{
    const auto found = std::find_if(config.users.begin(), config.users.end(), [&](const UserAccount& account) {
        return text::canonicallyEqual(account.username, username);
    });
    // Points into config.users, so the result holds only as long as the configuration is neither
    // changed nor destroyed.
    return found != config.users.end() ? &*found : nullptr;
}

// Goes from the user name to a group id and from the id to the configured group. Null when either
// step fails, so a user whose group is no longer configured is treated like one with no group.
const GroupConfig* configuredGroup(const AdminConfig& config, const std::map<std::string, Uuid>& groupOfUser,
                                   const std::string& username)
{
    const auto group = groupOfUser.find(username);
    if (group == groupOfUser.end())
        return nullptr;
    const auto found = std::find_if(config.groups.begin(), config.groups.end(),
                                    [&](const GroupConfig& candidate) { return candidate.id == group->second; });
    return found != config.groups.end() ? &*found : nullptr;
}

// Every entry the message carries: the snapshot's and the delta.
template <class Change>
void forEachEntry(PresenceMessage& message, Change&& change)
{
    if (message.snapshot) {
        for (PresenceEntry& entry : *message.snapshot)
            change(entry);
    }
    if (message.delta)
        change(*message.delta);
}

// What the viewer hears: the channels of their group they may listen to,
// and who talks on them.
struct ViewerHearing {
    std::set<Uuid> audibleChannels;
    std::set<std::string> heardTalkers;
    std::set<std::string> allTalkers;
};

// Empty slots and channels without a listen grant are left out of the audible set. Talkers are
// gathered from every channel all the same, so that viewerHears() can tell someone on an inaudible
// channel from someone on no channel at all.
ViewerHearing hearingOf(const GroupConfig& group, const UserAccount& account, const PresenceAudience& audience)
{
    ViewerHearing hearing;
    for (const auto& slot : group.slots) {
        if (slot && effectiveListenGrant(audience.config, account, *slot) == ChannelGrant::allowed)
            hearing.audibleChannels.insert(*slot);
    }
    for (const auto& [channel, talkers] : audience.activeChannelTalkers) {
        hearing.allTalkers.insert(talkers.begin(), talkers.end());
        if (hearing.audibleChannels.contains(channel))
            hearing.heardTalkers.insert(talkers.begin(), talkers.end());
    }
    return hearing;
}

// Whether the viewer is shown `talker` talking.
bool viewerHears(const std::string& talker, const ViewerHearing& hearing, const PresenceAudience& audience)
{
    // Asked first, because a talker may be on several channels: one who talks on A and B is in
    // both sets, and is shown talking if the viewer hears only A.
    if (hearing.heardTalkers.contains(talker))
        return true;
    if (hearing.allTalkers.contains(talker))
        return false;  // talks, but only where the viewer cannot hear
    // Talks on no channel (private talk, say): shown to viewers who share a
    // channel with the talker's group; to everyone when that group is unknown.
    const GroupConfig* group = configuredGroup(audience.config, audience.groupOfUser, talker);
    if (!group)
        return true;
    // A group that shares no audible channel with the viewer, or has only empty slots, gives
    // false, and the talker is shown silent.
    return std::any_of(group->slots.begin(), group->slots.end(),
                       [&](const auto& slot) { return slot && hearing.audibleChannels.contains(*slot); });
}

}  // namespace

PresenceMessage PresenceStreamView::forViewer(PresenceMessage message, const std::optional<std::string>& viewer,
                                              const PresenceAudience& audience)
{
    // The message came in by value, so these changes stay in this viewer's copy.
    message.configEpoch = audience.configEpoch;
    message.activeChannels = activeChannels(audience.config, audience.activeChannelTalkers, viewer);
    if (viewer) {
        filterTalk(message, *viewer, audience);
        showAccountState(message, *viewer, audience.config);
    }
    return message;
}

std::vector<int64_t> PresenceStreamView::activeChannels(const AdminConfig& config,
                                                        const PresenceChannelTalkers& talkers,
                                                        const std::optional<std::string>& viewer)
{
    std::map<Uuid, int64_t> positions;
    // If an id appears twice in the configuration, try_emplace keeps the first position.
    for (std::size_t i = 0; i < config.channels.size(); ++i)
        positions.try_emplace(config.channels[i].id, static_cast<int64_t>(i));
    std::vector<int64_t> active;
    for (const auto& [channel, names] : talkers) {
        const auto position = positions.find(channel);
        // A channel that talkers are reported on but the configuration does not list has no
        // position to send.
        if (position == positions.end())
            continue;
        // With channels A, B, C and viewer V, talkers A: {V} and C: {V, W} give [2]: A has only
        // the viewer, C has W too. Without a viewer any name counts, giving [0, 2]. An empty set
        // of names never counts.
        const bool someoneElse = std::any_of(names.begin(), names.end(),
                                             [&](const std::string& name) { return !viewer || name != *viewer; });
        if (someoneElse)
            active.push_back(position->second);
    }
    // The talkers were walked in the order of their channel ids, which says nothing about
    // positions.
    std::sort(active.begin(), active.end());
    return active;
}

void PresenceStreamView::filterTalk(PresenceMessage& message, const std::string& viewer,
                                    const PresenceAudience& audience)
{
    const GroupConfig* group = configuredGroup(audience.config, audience.groupOfUser, viewer);
    const UserAccount* account = accountNamed(audience.config, viewer);
    if (!group || !account)
        return;
    // Worked out once per message, since it depends on the viewer and not on the entry.
    const ViewerHearing hearing = hearingOf(*group, *account, audience);
    forEachEntry(message, [&](PresenceEntry& entry) {
        // Can only turn talking off: silent entries and the viewer's own entry are left as they
        // came.
        if (entry.talking && entry.username != viewer)
            entry.talking = viewerHears(entry.username, hearing, audience);
    });
}

void PresenceStreamView::showAccountState(PresenceMessage& message, const std::string& viewer,
                                          const AdminConfig& config)
{
    const UserAccount* account = accountNamed(config, viewer);
    if (!account || !account->isAdmin)
        return;
    forEachEntry(message, [&](PresenceEntry& entry) {
        // An entry whose name has no account keeps the values it came with.
        if (const UserAccount* shown = accountNamed(config, entry.username)) {
            entry.micTrimDB = shown->micTrimDB;
            entry.settingsLocked = shown->settingsLocked;
            entry.channelsLocked = shown->channelsLocked;
        }
    });
}

}  // namespace rudodivo
