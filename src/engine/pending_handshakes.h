#pragma once

// The key exchanges that wait for a login, one per peer address text: their
// session keys and the time of the exchange. Bounded at 4,096 entries and
// pruned at most once per 5 s, so a flood of key exchanges from new
// addresses costs one filter pass per 5 s and is otherwise refused at once.
// Each host (all ports of one address, abuse_key.h) holds at most the
// entries its caller allows it, so that no host can fill the table for the
// others: a console needs one entry, for the moment between its key
// exchange and its login.
//
// Part of the media dispatcher: no lock of its own; times are seconds of the
// engine clock, passed in.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/text_key_map.h"
#include "crypto/session_crypto.h"
#include "engine/host_counts.h"

namespace rudodivo {

class PendingHandshakes {
public:
    // An entry this old or older is removed by the next prune.
    static constexpr double ttlSeconds = 15.0;
    // At this size a key exchange from a new address is refused.
    static constexpr size_t capacity = 4096;
    // A prune runs inside a key exchange at most this often.
    static constexpr double pruneIntervalSeconds = 5.0;
    // Entries one host may hold: a host no console has signed in from yet
    // (a few consoles starting together behind one address), and one that
    // has (a site's consoles behind one address coming back at once).
    static constexpr size_t strangerHostCapacity = 16;
    static constexpr size_t signedInHostCapacity = 1024;

    enum class Room {
        available,
        // The address's host holds as many entries as it may.
        hostFull,
        // The table holds `capacity` entries, and no prune was due to free one.
        tableFull,
    };

    struct Entry {
        SessionCrypto crypto;
        double created = 0;
        // Tells this key exchange from any earlier or later one of the same
        // address: no two entries stored by one table share it.
        uint64_t serial = 0;
    };

    // Whether a key exchange from `address` at `now` may store an entry, its
    // host holding at most `hostCapacity`. Runs the prune that is due (at most
    // one per interval); an address that holds an entry already always has
    // room (its entry is replaced), any other only when its host and the
    // table have room, or a due prune made it.
    Room room(std::string_view address, size_t hostCapacity, double now);
    // Stores the address's entry, replacing (and forgetting) an older one.
    void store(std::string_view address, SessionCrypto crypto, double now);
    // Keeps exactly the entries younger than ttlSeconds.
    void prune(double now);

    Entry* find(std::string_view address);
    // Removes the address's entry and hands its keys over.
    std::optional<SessionCrypto> take(std::string_view address);

    bool contains(std::string_view address) const { return entries_.find(address) != entries_.end(); }
    size_t size() const { return entries_.size(); }
    // Entries of the address's host.
    size_t hostEntries(std::string_view address) const { return entriesPerHost_.of(address); }
    std::set<std::string> addresses() const;
    double lastPrune() const { return lastPrune_; }

private:
    bool pruneIfDue(double now);
    Room roomForNewAddress(std::string_view address, size_t hostCapacity) const;

    TextKeyMap<Entry> entries_;
    HostCounts entriesPerHost_;
    double lastPrune_ = 0;
    uint64_t lastSerial_ = 0;
};

}  // namespace rudodivo
