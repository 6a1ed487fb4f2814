#pragma once

// The downlink's sealers, one per session, kept from tick to tick for as
// long as the session is booked every tick and keeps its keys: a member
// that moves to another place of the tick (a regroup of the listeners, a
// talker keying or a console joining ahead of it) keeps its sealer and its
// cipher context. A sealer is made again only when its session's keys
// change. Each session's address and the wire's route to it are kept with
// its sealer, and for as long, so that a regroup looks no route up either.
//
// The sealers live in a dense array of entries, a session's at one index
// for as long as it holds a sealer (the array may grow, moving them, while
// a tick is booked, never while it is sealed); a flat table finds a
// session's entry, and each place of the tick keeps the entry it found
// last time (a hint), so that a steady member set looks nothing up.
//
// Thread: the downlink's encode thread only. book() runs under the guard of
// the sessions it is given (the network lock), because it takes a share of
// a session's keys; release() runs after the tick's seals, outside it: the
// shares of sessions gone or rekeyed (possibly the last reference to their
// key objects, and their cipher contexts) are freed there.
//
// Allocation: none while the member set is steady, nor when it regroups,
// once the arrays have reached the number of sessions; the first seal of a
// new sealer sets its cipher context up.

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "base/flat_session_table.h"
#include "crypto/session_crypto.h"
#include "crypto/session_sealer.h"
#include "server/member_address.h"

namespace rudodivo {

class SessionSealerTable final {
public:
    // An index into the dense array: names the booked session's sealer
    // until the next release(), and serves as a hint after it.
    using Entry = uint32_t;
    static constexpr Entry noEntry = std::numeric_limits<Entry>::max();

    // Starts a tick's bookings: sessions not booked from here to the
    // next release() lose their sealers there.
    void beginTick() { ++tick_; }

    // The entry of the session's sealer for this tick: the one kept while it
    // seals with `session`'s keys, a new one otherwise. `hint` is the entry
    // this place found last tick, and is set to the one found now. Inline
    // for the steady case, where the hint holds.
    Entry book(uint64_t sessionID, const SessionCrypto& session, Entry& hint)
    {
        if (hint < entries_.size()) {
            SessionEntry& kept = entries_[hint];
            if (kept.held && kept.sessionID == sessionID && kept.sealer->sealsFor(session)) {
                markBooked(kept);
                return hint;
            }
        }
        return bookAnew(sessionID, session, hint);
    }

    // The entry's sealer; the reference holds until the next book() or
    // release(), which may move the entries.
    SessionSealer& sealer(Entry entry) { return *entries_[entry].sealer; }
    const SessionSealer& sealer(Entry entry) const { return *entries_[entry].sealer; }
    // The entry's session address and route, as the sender last followed
    // and resolved them; the reference holds as the sealer's does.
    MemberAddress& address(Entry entry) { return entries_[entry].address; }
    const MemberAddress& address(Entry entry) const { return entries_[entry].address; }

    // Brings the hinted entry and its address toward the cache ahead of
    // its booking (any value, stale or none, is fine).
    void prefetchEntry(Entry hint) const noexcept;

    // Lets go of the sealers of sessions not booked since beginTick(), and
    // of those replaced for new keys.
    void release();

    // Sessions that hold a sealer.
    size_t size() const { return index_.size(); }

private:
    // What a booking reads and writes (is the hint still this session's?
    // the tick's mark) lies in the entry's first cache line, with the
    // sealer's share of the keys; kept small, for a tick that meets the
    // entries cold. A tick count wraps after 2^32 ticks (years), and an
    // entry is marked every tick or released.
    struct SessionEntry {
        uint64_t sessionID = 0;
        uint32_t bookedTick = 0;
        bool held = false;                    // false while the entry is free
        std::optional<SessionSealer> sealer;  // while held
        // Kept through a rekey. Past the first line: prefetchEntry() brings
        // the part a booking reads along with it.
        MemberAddress address;
    };

    void markBooked(SessionEntry& entry)
    {
        if (entry.bookedTick != tick_) {
            entry.bookedTick = tick_;
            ++bookedThisTick_;
        }
    }
    // book() where the hint does not hold: another session's entry, or the
    // session's keys changed.
    Entry bookAnew(uint64_t sessionID, const SessionCrypto& session, Entry& hint);
    Entry entryOf(uint64_t sessionID, Entry hint);
    Entry take(uint64_t sessionID, const SessionCrypto& session);
    void releaseUnbooked();

    std::vector<SessionEntry> entries_;
    std::vector<Entry> free_;
    FlatSessionTable<Entry> index_;
    // Sealers replaced this tick, freed by release().
    std::vector<SessionSealer> replaced_;
    uint32_t tick_ = 0;
    size_t bookedThisTick_ = 0;
};

}  // namespace rudodivo
