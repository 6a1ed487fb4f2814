/*
 * Ends, authorizes and reports on the sessions held in sessions_. Each way of ending one here, be
 * it a logout, a kick, a user removed or disabled, or too long a silence, goes through
 * forgetSession() for the dispatcher's own records and registry_.logout() for the registry. The
 * resulting actions are returned for the caller to carry out. Look-ups in sessions_ see
 * alert-standby sessions too, unless they test alertStandby.
 */
#include "engine/media_dispatch_engine.h"

#include <unordered_set>

namespace rudodivo {

using namespace DispatchAction;

// Clears the session from the rate limits, the index, the map and the active sessions, and returns
// the action that reports its end. The registry is left to the caller. `entry` must point at a
// session and is invalid afterwards, so the session and its standby flag are copied first and the
// address is released before the erase.
MediaDispatchEngine::Action MediaDispatchEngine::forgetSession(std::map<uint64_t, LiveSession>::iterator entry)
{
    const Session session = entry->second.session;
    const bool standby = entry->second.alertStandby;
    limits_.releaseHost(entry->second.address);
    limits_.forgetMediaWindow(session.sessionID);
    sessionIndex_.erase(entry->first);
    sessions_.erase(entry);
    activeSessions_.erase(session.sessionID);
    ++activeSessionsVersion_;
    if (standby)
        return AlertStandbyEnded{session.username, session.sessionID};
    return SessionEnded{session.username, session.sessionID};
}

MediaDispatchEngine::Actions MediaDispatchEngine::logout(uint64_t sessionID)
{
    const auto found = sessions_.find(sessionID);
    if (found == sessions_.end())
        return {};
    Actions actions;
    actions.push_back(forgetSession(found));
    registry_.logout(sessionID);
    return actions;
}

const MediaDispatchEngine::LiveSession* MediaDispatchEngine::sessionOfUser(const std::string& username) const
{
    // A walk in order of session ID, so a user with several sessions gets the one with the lowest
    // ID. Standby sessions count as well.
    for (const auto& [id, live] : sessions_) {
        if (live.session.username == username)
            return &live;
    }
    return nullptr;
}

MediaDispatchEngine::Actions MediaDispatchEngine::kick(const std::string& username)
{
    const LiveSession* live = sessionOfUser(username);
    if (live == nullptr)
        return {};
    // Copied because logout() below destroys what `live` points to. The notice needs the session's
    // keys and address, so it is sealed before the session ends and precedes the end in the
    // actions.
    const uint64_t sessionID = live->session.sessionID;
    Actions actions;
    // A notice that cannot be sealed is skipped; the session still ends.
    if (auto notice = sealControl(PacketType::error, sessionID, kickedPayload(), sessions_.at(sessionID).crypto)) {
        actions.emplace_back(Send{std::move(*notice), live->address});
    }
    for (Action& ended : logout(sessionID))
        actions.push_back(std::move(ended));
    return actions;
}

MediaDispatchEngine::Actions MediaDispatchEngine::updateUsers(const std::vector<UserRecord>& users)
{
    registry_.updateUsers(users);
    std::unordered_set<std::string> allowed;
    for (const UserRecord& record : users) {
        if (record.enabled)
            allowed.insert(record.username);
    }
    // Names are gathered first because kick() erases from sessions_, which would break this walk.
    // A user with two sessions is listed twice, and needs to be: each kick ends one session.
    std::vector<std::string> removed;
    for (const auto& [id, live] : sessions_) {
        if (!allowed.contains(live.session.username))
            removed.push_back(live.session.username);
    }
    Actions actions;
    for (const std::string& username : removed) {
        for (Action& action : kick(username))
            actions.push_back(std::move(action));
    }
    return actions;
}

MediaDispatchEngine::Actions MediaDispatchEngine::reapStaleSessions(double now, double timeoutSeconds)
{
    Actions actions;
    for (auto entry = sessions_.begin(); entry != sessions_.end();) {
        // Taken before the erase, which invalidates `entry` but no other iterator of the map.
        const auto next = std::next(entry);
        // A session exactly at the time-out survives.
        if (now - entry->second.lastSeen > timeoutSeconds) {
            // With a 30 s time-out and a last packet at 100, the session stays at 130 and ends at
            // 130.1. Unlike a kick, this seals no notice.
            const uint64_t sessionID = entry->first;
            actions.push_back(forgetSession(entry));
            registry_.logout(sessionID);
        }
        entry = next;
    }
    return actions;
}

bool MediaDispatchEngine::isInAlertStandby(uint64_t sessionID) const
{
    // An unknown session is not in standby, so for the authorizations below the registry alone
    // decides about it.
    const auto found = sessions_.find(sessionID);
    return found != sessions_.end() && found->second.alertStandby;
}

bool MediaDispatchEngine::authorizesAdminCommand(const AdminCommandOrigin& origin) const
{
    return !isInAlertStandby(origin.sessionID) && registry_.authorizesAdminCommand(origin);
}

bool MediaDispatchEngine::authorizesSessionCommand(const SessionCommandOrigin& origin) const
{
    return !isInAlertStandby(origin.sessionID) && registry_.authorizesSessionCommand(origin);
}

bool MediaDispatchEngine::authorizesCloudPush(const SessionCommandOrigin& origin,
                                              const std::optional<std::string>& offlineTarget) const
{
    if (!registry_.authorizesSessionCommand(origin))
        return false;
    if (isInAlertStandby(origin.sessionID))
        return false;
    if (!offlineTarget)
        return true;
    if (*offlineTarget == origin.username)
        return false;
    if (!registry_.hasEnabledUser(*offlineTarget))
        return false;
    // The target must have no session at all; one in alert standby also rules out the push.
    return sessionOfUser(*offlineTarget) == nullptr;
}

std::optional<Session> MediaDispatchEngine::alertStandbySession(const std::string& username) const
{
    for (const auto& [id, live] : sessions_) {
        if (live.alertStandby && live.session.username == username)
            return live.session;
    }
    return std::nullopt;
}

std::optional<std::string> MediaDispatchEngine::address(uint64_t sessionID) const
{
    const auto found = sessions_.find(sessionID);
    if (found == sessions_.end())
        return std::nullopt;
    return found->second.address;
}

const std::string* MediaDispatchEngine::sessionAddress(uint64_t sessionID) const
{
    // Points into the live session: it follows a change of address and dangles once the session
    // ends, whereas address() hands out a copy.
    const auto found = sessions_.find(sessionID);
    return found == sessions_.end() ? nullptr : &found->second.address;
}

MediaDispatchEngine::SessionLink MediaDispatchEngine::sessionLink(uint64_t sessionID)
{
    LiveSession* live = liveSession(sessionID);
    if (live == nullptr)
        return {};
    return {&live->address, &live->crypto};
}

std::set<std::string> MediaDispatchEngine::authenticatedAddresses() const
{
    std::set<std::string> out;
    // Sessions sharing an address and port appear once.
    for (const auto& [id, live] : sessions_)
        out.insert(live.address);
    return out;
}

std::vector<MediaDispatchEngine::SessionSilence> MediaDispatchEngine::sessionSilences(double now) const
{
    std::vector<SessionSilence> out;
    out.reserve(sessions_.size());
    // The same difference that reapStaleSessions() compares with its time-out.
    for (const auto& [id, live] : sessions_)
        out.push_back({live.session, now - live.lastSeen});
    return out;
}

std::vector<Session> MediaDispatchEngine::activeSessions() const
{
    const std::span<const Session> sessions = activeSessions_.sessions();
    return {sessions.begin(), sessions.end()};
}

void MediaDispatchEngine::activeSessionsInto(std::vector<Session>& out) const
{
    activeSessions_.copyInto(out);
}

std::optional<Session> MediaDispatchEngine::activeSession(uint64_t sessionID) const
{
    const auto found = sessions_.find(sessionID);
    if (found == sessions_.end() || found->second.alertStandby)
        return std::nullopt;
    return found->second.session;
}

std::vector<Session> MediaDispatchEngine::transportSessions() const
{
    std::vector<Session> out;
    out.reserve(sessions_.size());
    for (const auto& [id, live] : sessions_)
        out.push_back(live.session);
    return out;
}

void MediaDispatchEngine::transportSessionIDsInto(std::vector<uint64_t>& out) const
{
    // Clearing keeps the vector's capacity, so a caller that reuses it avoids new allocations.
    out.clear();
    for (const auto& entry : sessions_)
        out.push_back(entry.first);
}

}  // namespace rudodivo
