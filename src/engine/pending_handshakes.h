#pragma once

// The key exchanges that wait for a login, one per peer address text: their
// session keys and the time of the exchange. Bounded at 4,096 entries and
// pruned at most once per 5 s, so a flood of key exchanges from new
// addresses costs one filter pass per 5 s and is otherwise refused at once.
//
// Part of the media dispatcher: no lock of its own; times are seconds of the
// engine clock, passed in.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "crypto/session_crypto.h"
#include "base/text_key_map.h"

namespace rudodivo {

class PendingHandshakes {
public:
    // An entry this old or older is removed by the next prune.
    static constexpr double ttlSeconds = 15.0;
    // At this size a key exchange from a new address is refused.
    static constexpr size_t capacity = 4096;
    // A prune runs inside a key exchange at most this often.
    static constexpr double pruneIntervalSeconds = 5.0;

    struct Entry {
        SessionCrypto crypto;
        double created = 0;
        // Tells this key exchange from any earlier or later one of the same
        // address: no two entries stored by one table share it.
        uint64_t serial = 0;
    };

    // Whether a key exchange from `address` at `now` may store an entry. Runs
    // the prune that is due (at most one per interval); a full table admits
    // only an address it holds already, or room a due prune made.
    bool admit(std::string_view address, double now);
    // Stores the address's entry, replacing (and forgetting) an older one.
    void store(std::string_view address, SessionCrypto crypto, double now);
    // Keeps exactly the entries younger than ttlSeconds.
    void prune(double now);

    Entry* find(std::string_view address);
    // Removes the address's entry and hands its keys over.
    std::optional<SessionCrypto> take(std::string_view address);

    bool contains(std::string_view address) const { return entries_.find(address) != entries_.end(); }
    size_t size() const { return entries_.size(); }
    std::set<std::string> addresses() const;
    double lastPrune() const { return lastPrune_; }

private:
    bool pruneIfDue(double now);

    TextKeyMap<Entry> entries_;
    double lastPrune_ = 0;
    uint64_t lastSerial_ = 0;
};

}  // namespace rudodivo
