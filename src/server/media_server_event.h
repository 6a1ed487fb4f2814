#pragma once

// What the media server reports to its owner through onEvent: a session
// started or ended, a talk state or the channel activity changed, or an
// admin or console request that only the owner can carry out. The 14 cases,
// in this order, make up UDPMediaServer::Event.
//
// adminUserPassword carries a password: every text form of an event (the
// one-line description, the JSON form, a test printer) shows "<redacted>"
// in its place.

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "accounts/session.h"
#include "base/push_platform.h"
#include "base/uuid.h"
#include "engine/media_dispatch_action.h"
#include "packet/media_dispatcher.h"

namespace rudodivo::ServerEvent {

// Who talks on which channel: operators' user names, plus "\u0001bridge" and
// "\u0001ifb" for a live bridged input and an audible program.
using ChannelTalkers = std::map<Uuid, std::set<std::string>>;

// The cases the server reports as the dispatcher's action asked for them:
// the same values, one definition.
using SessionStarted = DispatchAction::SessionStarted;
using LoginRejected = DispatchAction::LoginRejected;
using AdminUnlatchAll = DispatchAction::AdminUnlatchAll;
using AdminAlertAll = DispatchAction::AdminAlertAll;
using AdminCommandRefused = DispatchAction::AdminCommandRefused;
// Raised once the executor has found the session entitled to register.
using PushTokenRegistered = DispatchAction::RegisterPushToken;

// `reason` is one of the texts of UDPMediaServer (kick, alert standby, timeout).
struct SessionEnded {
    std::string user;
    uint64_t sessionID = 0;
    std::string reason;
    friend bool operator==(const SessionEnded&, const SessionEnded&) = default;
};
struct TalkChanged {
    std::string user;
    bool talking = false;
    friend bool operator==(const TalkChanged&, const TalkChanged&) = default;
};
// The whole map, whenever it differs from the one reported before.
struct ActiveChannelsChanged {
    ChannelTalkers talkers;
    friend bool operator==(const ActiveChannelsChanged&, const ActiveChannelsChanged&) = default;
};
// An admin asks to change a user's mic trim, settings lock, channels lock or
// enabled state; the owner edits the configuration.
struct AdminUserConfig {
    std::string target;
    MediaDispatcher::AdminUserCommand command = MediaDispatcher::AdminUserCommand::setMicTrim;
    int param = 0;
    AdminCommandOrigin origin;
    friend bool operator==(const AdminUserConfig&, const AdminUserConfig&) = default;
};
// An admin asks to set a user's password. Carries a secret.
struct AdminUserPassword {
    std::string target;
    std::string password;
    AdminCommandOrigin origin;
    friend bool operator==(const AdminUserPassword&, const AdminUserPassword&) = default;
};
struct MediaAliveChanged {
    std::string user;
    bool alive = false;
    friend bool operator==(const MediaAliveChanged&, const MediaAliveChanged&) = default;
};
// No session can reach the target: the owner may wake its devices.
struct AlertOfflineUser {
    std::string target;
    SessionCommandOrigin origin;
    friend bool operator==(const AlertOfflineUser&, const AlertOfflineUser&) = default;
};
// An alert from `by` to `target` came too soon after the last one.
struct AlertRateLimited {
    std::string target;
    std::string by;
    friend bool operator==(const AlertRateLimited&, const AlertRateLimited&) = default;
};

}  // namespace rudodivo::ServerEvent

namespace rudodivo {

using MediaServerEvent =
    std::variant<ServerEvent::SessionStarted, ServerEvent::SessionEnded, ServerEvent::LoginRejected,
                 ServerEvent::TalkChanged, ServerEvent::ActiveChannelsChanged, ServerEvent::AdminUnlatchAll,
                 ServerEvent::AdminAlertAll, ServerEvent::AdminUserConfig, ServerEvent::AdminUserPassword,
                 ServerEvent::AdminCommandRefused, ServerEvent::MediaAliveChanged, ServerEvent::PushTokenRegistered,
                 ServerEvent::AlertOfflineUser, ServerEvent::AlertRateLimited>;

// The sender of adminUnlatchAll, adminAlertAll, adminUserConfig and
// adminUserPassword; none for the other cases.
std::optional<AdminCommandOrigin> adminCommandOrigin(const MediaServerEvent& event);

// The case name: "sessionStarted", "talkChanged", ...
std::string eventName(const MediaServerEvent& event);

// One line, e.g. `sessionEnded(user: "anna", sessionID: 3, reason: "...")`;
// a password shows as "<redacted>".
std::string describe(const MediaServerEvent& event);

// {"event": "<case name>", <payload members>}: user names and reasons as
// texts, session identifiers as numbers, origins as {"username",
// "sessionID"}, channel maps as {"<uuid>": [names, sorted]}, the admin
// command and push platform as their raw numbers; a password as
// "<redacted>".
nlohmann::json eventJSON(const MediaServerEvent& event);

}  // namespace rudodivo

namespace rudodivo::ServerEvent {
// Found by argument lookup for the variant: printers (GoogleTest among them)
// get the redacted text form.
inline void PrintTo(const MediaServerEvent& event, std::ostream* out)
{
    *out << describe(event);
}
}  // namespace rudodivo::ServerEvent
