/*
 * Books a sealer per session each tick and frees those no longer needed. A tick calls beginTick(),
 * book(), then, after sealing, release(). Bookings the hint cannot settle come here to find, rekey
 * or create an entry. Entries are recycled, never erased, so the other sessions' indices hold.
 */
#include "server/session_sealer_table.h"

#include "base/cache_prefetch.h"

namespace rudodivo {

SessionSealerTable::Entry SessionSealerTable::bookAnew(uint64_t sessionID, const SessionCrypto& session, Entry& hint)
{
    Entry entry = entryOf(sessionID, hint);
    if (entry == noEntry) {
        entry = take(sessionID, session);
    } else if (!entries_[entry].sealer->sealsFor(session)) {
        // emplace() would destroy the old sealer here, so it is moved out first.
        replaced_.push_back(std::move(*entries_[entry].sealer));
        entries_[entry].sealer.emplace(session);
    }
    markBooked(entries_[entry]);
    hint = entry;
    return entry;
}

void SessionSealerTable::prefetchEntry(Entry hint) const noexcept
{
    if (hint < entries_.size()) {
        prefetchForRead(&entries_[hint]);
        prefetchForRead(&entries_[hint].address);
    }
}

SessionSealerTable::Entry SessionSealerTable::entryOf(uint64_t sessionID, Entry hint)
{
    // A freed entry keeps its sessionID; without the held test a stale hint could name one with no
    // sealer.
    if (hint < entries_.size() && entries_[hint].held && entries_[hint].sessionID == sessionID)
        return hint;
    const Entry* found = index_.find(sessionID);
    return found != nullptr ? *found : noEntry;
}

SessionSealerTable::Entry SessionSealerTable::take(uint64_t sessionID, const SessionCrypto& session)
{
    Entry entry;
    if (free_.empty()) {
        entry = static_cast<Entry>(entries_.size());
        entries_.emplace_back();
    } else {
        entry = free_.back();
        free_.pop_back();
    }
    SessionEntry& taken = entries_[entry];
    taken.sealer.emplace(session);
    taken.sessionID = sessionID;
    taken.held = true;
    // A reused entry still has its former session's address.
    taken.address.unfollow();
    index_[sessionID] = entry;
    return entry;
}

void SessionSealerTable::release()
{
    replaced_.clear();
    // Each entry counts once a tick: 4 booked of 4 skips the scan, 3 of 4 runs it.
    if (bookedThisTick_ < index_.size())
        releaseUnbooked();
    bookedThisTick_ = 0;
}

void SessionSealerTable::releaseUnbooked()
{
    for (size_t i = 0; i < entries_.size(); ++i) {
        SessionEntry& entry = entries_[i];
        if (!entry.held || entry.bookedTick == tick_)
            continue;
        entry.held = false;
        entry.sealer.reset();
        index_.erase(entry.sessionID);
        free_.push_back(static_cast<Entry>(i));
    }
}

}  // namespace rudodivo
