#pragma once

// The live sessions that are not in alert standby, in ascending identifier
// order, kept in one flat array beside the dispatcher's map of live
// sessions. The engine's tick copies them whenever they change, which is
// every tick or two while consoles sign in: a walk of this array reads it
// line by line, where a walk down the map reads a large node per session,
// each a likely cache miss with thousands of sessions.
//
// Not thread-safe: the dispatcher's owner serialises every call. A change
// moves the later entries by one place (on the dispatcher's thread, with
// the session's login or end).

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "accounts/session.h"

namespace rudodivo {

class ActiveSessionList final {
public:
    // Lists `session`, or replaces the entry of its identifier.
    void put(const Session& session)
    {
        const auto at = lowerBound(session.sessionID);
        if (at != sessions_.end() && at->sessionID == session.sessionID)
            *at = session;
        else
            sessions_.insert(at, session);
    }

    // Takes the session off the list (nothing when it is not listed).
    void erase(uint64_t sessionID)
    {
        const auto at = lowerBound(sessionID);
        if (at != sessions_.end() && at->sessionID == sessionID)
            sessions_.erase(at);
    }

    std::span<const Session> sessions() const { return sessions_; }

    // The list into `out`, reusing its storage and the strings it holds.
    void copyInto(std::vector<Session>& out) const
    {
        if (out.size() > sessions_.size())
            out.resize(sessions_.size());
        for (size_t i = 0; i < sessions_.size(); ++i) {
            if (i == out.size())
                out.emplace_back();
            Session& slot = out[i];
            const Session& session = sessions_[i];
            slot.sessionID = session.sessionID;
            slot.username.assign(session.username);
            slot.role = session.role;
            slot.orgID.assign(session.orgID);
        }
    }

private:
    std::vector<Session>::iterator lowerBound(uint64_t sessionID)
    {
        return std::lower_bound(sessions_.begin(), sessions_.end(), sessionID,
                                [](const Session& session, uint64_t id) { return session.sessionID < id; });
    }

    std::vector<Session> sessions_;
};

}  // namespace rudodivo
