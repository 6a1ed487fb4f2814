// The engine's events in the model: journal entries, the control plane's
// presence inputs and the set of users whose audio went silent. The cases
// that edit the configuration or wake a device go to their own operations.

#include <type_traits>
#include <variant>

#include "model/server_model.h"

namespace rudodivo {

// Turns events that deliverEngineEvent() has let through into journal entries, presence updates
// and changes to the model. append() counts the event and picks a path by its type: account edits,
// push registration and offline alerts go to their own operations, audio liveness goes to
// noteMediaAlive(), and the rest goes to appendSessionEvent(). The last two share the control
// plane, which they tell about presence, and the set of silent users, which they keep in step with
// audio and session changes.
void ServerModel::append(const MediaServerEvent& event)
{
    // An admin command refused in deliverEngineEvent() does not reach this count.
    ++deliveredEngineEvents_;
    std::visit(
        [this, &event](const auto& e) {
            using Case = std::decay_t<decltype(e)>;
            // The chain is resolved at compile time for each alternative of the variant, so a
            // branch needs to compile only for its own event type.
            if constexpr (std::is_same_v<Case, ServerEvent::AdminUserConfig>) {
                applyAdminUserConfig(e.target, e.command, e.param, e.origin.username);
            } else if constexpr (std::is_same_v<Case, ServerEvent::AdminUserPassword>) {
                changePassword(e.target, e.password, e.origin.username);
            } else if constexpr (std::is_same_v<Case, ServerEvent::PushTokenRegistered>) {
                registerPushDevice(e.origin.username, e.platform, e.token);
            } else if constexpr (std::is_same_v<Case, ServerEvent::AlertOfflineUser>) {
                alertOfflineUser(e.target, e.origin.username);
            } else if constexpr (std::is_same_v<Case, ServerEvent::MediaAliveChanged>) {
                noteMediaAlive(e.user, e.alive);
            } else {
                // Hands over the whole variant instead of the unpacked case, because
                // appendSessionEvent() does its own selection with get_if. A type that matches
                // nothing there is counted but leaves no other trace.
                appendSessionEvent(event);
            }
        },
        event);
}

// The cases that only journal and feed presence.
void ServerModel::appendSessionEvent(const MediaServerEvent& event)
{
    // May be null, so presence calls are guarded one by one; the journal entries do not depend on
    // it.
    const std::shared_ptr<ControlPlaneServer> presence = state_.controlPlane.get();
    if (const auto* started = std::get_if<ServerEvent::SessionStarted>(&event)) {
        appendLog(LogCategory::sessions, "SESSION STARTED", LogTone::neutral, started->user + " connected");
        if (presence) {
            presence->presenceSessionStarted(started->user);
        }
    } else if (const auto* ended = std::get_if<ServerEvent::SessionEnded>(&event)) {
        appendLog(LogCategory::sessions, "SESSION ENDED", LogTone::neutral,
                  ended->user + " disconnected · reason: " + ended->reason);
        if (presence) {
            presence->presenceSessionEnded(ended->user);
        }
        // Without this a user who left while silent would stay marked as silent. Erasing a name
        // that is not in the set changes nothing.
        state_.mediaSilentUsernames.modify([&](std::set<std::string>& names) { names.erase(ended->user); });
    } else if (const auto* rejected = std::get_if<ServerEvent::LoginRejected>(&event)) {
        appendLog(LogCategory::loginRejections, "LOGIN REJECTED", LogTone::red,
                  "Rejected · " + rejected->reason + " · \u201C" + rejected->username + "\u201D");
    } else if (const auto* talk = std::get_if<ServerEvent::TalkChanged>(&event)) {
        // Talk and channel activity feed presence without a journal entry.
        if (presence) {
            presence->presenceTalkChanged(talk->user, talk->talking);
        }
    } else if (const auto* active = std::get_if<ServerEvent::ActiveChannelsChanged>(&event)) {
        if (presence) {
            presence->presenceActivityChanged(active->talkers);
        }
    } else if (const auto* unlatch = std::get_if<ServerEvent::AdminUnlatchAll>(&event)) {
        appendLog(LogCategory::sessions, "UNLATCH ALL", LogTone::neutral,
                  unlatch->origin.username + " cleared every latched talk from their console");
    } else if (const auto* alertAll = std::get_if<ServerEvent::AdminAlertAll>(&event)) {
        appendLog(LogCategory::sessions, "ALERT ALL", LogTone::neutral,
                  alertAll->origin.username + " sounded the alert on every connected console");
    } else if (const auto* refused = std::get_if<ServerEvent::AdminCommandRefused>(&event)) {
        appendLog(LogCategory::sessions, "ADMIN REFUSED", LogTone::amber,
                  refused->user + " sent an admin command without the admin role");
    } else if (const auto* limited = std::get_if<ServerEvent::AlertRateLimited>(&event)) {
        appendLog(LogCategory::sessions, "ALERT", LogTone::amber,
                  limited->by + " called " + limited->target + " again too soon — not sent");
    }
}

// Presence is told first, then the set of silent users is updated, then the change is journalled.
// Repeating the same state leaves the set as it is but writes another journal line, so the method
// relies on being called for changes only.
void ServerModel::noteMediaAlive(const std::string& user, bool alive)
{
    if (const std::shared_ptr<ControlPlaneServer> presence = state_.controlPlane.get()) {
        presence->presenceMediaChanged(user, alive);
    }
    if (alive) {
        state_.mediaSilentUsernames.modify([&](std::set<std::string>& names) { names.erase(user); });
        appendLog(LogCategory::sessions, "AUDIO RESTORED", LogTone::neutral, user + "'s audio is flowing again");
    } else {
        state_.mediaSilentUsernames.modify([&](std::set<std::string>& names) { names.insert(user); });
        appendLog(LogCategory::sessions, "AUDIO SILENT", LogTone::amber,
                  user + "'s audio went silent — they may not be heard (3 s watchdog)");
    }
}

}  // namespace rudodivo
