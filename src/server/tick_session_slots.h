#pragma once

// Per session of the tick's session list, in list order: its user slot in
// the mix, -1 while the mix has none. The mix never reuses a slot, so a
// session's slot, once found, holds for the session's life: when the list
// changes, the slots found so far follow their sessions by identifier and
// only the sessions without one are looked up by name again. While consoles
// sign in the list changes every tick or two, and looking every session up
// by name each time cost the tick a string hash per session.
//
// Thread: the tick's own. Storage grows with the list and is kept.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "accounts/session.h"

namespace rudodivo {

class TickSessionSlots final {
public:
    // Follows `sessions`, keeping the slots of the sessions that stay. The
    // dispatcher lists sessions by ascending identifier, which lets the
    // slots follow in one pass; in another order a session may lose its
    // slot and have it looked up again, never get another's.
    void follow(std::span<const Session> sessions)
    {
        previousIDs_.swap(ids_);
        previousSlots_.swap(slots_);
        ids_.clear();
        slots_.clear();
        size_t previous = 0;
        for (const Session& session : sessions) {
            while (previous < previousIDs_.size() && previousIDs_[previous] < session.sessionID)
                ++previous;
            const bool stays = previous < previousIDs_.size() && previousIDs_[previous] == session.sessionID;
            ids_.push_back(session.sessionID);
            slots_.push_back(stays ? previousSlots_[previous] : -1);
        }
    }

    // Session `index`'s slot, for the tick to fill in once found.
    int& slot(size_t index) { return slots_[index]; }

private:
    std::vector<uint64_t> ids_;
    std::vector<int> slots_;
    // The list before the last follow(), kept for its storage.
    std::vector<uint64_t> previousIDs_;
    std::vector<int> previousSlots_;
};

}  // namespace rudodivo
