#pragma once

// What one presence stream's viewer is shown of a roster message: the
// configuration epoch, the channels on which someone other than the viewer
// talks, talkers the viewer cannot hear on their current group shown as
// silent, and (for administrators only) every user's microphone trim and
// locks. Policy only: pure functions of the message and of the control
// plane's state, which the caller reads under its lock.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "config/admin_config.h"
#include "control_messages/presence_message.h"

namespace rudodivo {

// Who talks on which channel, as the engine last reported it (operators'
// user names and the bridge and program pseudo-talkers).
using PresenceChannelTalkers = std::map<Uuid, std::set<std::string>>;

// The control plane's state a stream's message is cut from.
struct PresenceAudience {
    const AdminConfig& config;
    uint64_t configEpoch = 0;
    const PresenceChannelTalkers& activeChannelTalkers;
    // The group each online user's console shows.
    const std::map<std::string, Uuid>& groupOfUser;
};

struct PresenceStreamView {
    PresenceStreamView() = delete;

    // The message as `viewer` receives it (without a viewer: the epoch and
    // every talking channel, nothing filtered).
    static PresenceMessage forViewer(PresenceMessage message, const std::optional<std::string>& viewer,
                                     const PresenceAudience& audience);

    // Positions in the configuration's channel list, ascending, of the
    // channels on which someone other than the viewer talks. No listen
    // grant plays a part.
    static std::vector<int64_t> activeChannels(const AdminConfig& config, const PresenceChannelTalkers& talkers,
                                               const std::optional<std::string>& viewer);

    // Talking entries of other users whom the viewer cannot hear on the
    // viewer's group become silent. Nothing changes when the viewer has no
    // known group, the group is not configured or the viewer has no account.
    static void filterTalk(PresenceMessage& message, const std::string& viewer, const PresenceAudience& audience);

    // For an administrator viewer: every entry with an account carries its
    // micTrimDB, settingsLocked and channelsLocked. Nothing for others.
    static void showAccountState(PresenceMessage& message, const std::string& viewer, const AdminConfig& config);
};

}  // namespace rudodivo
