#pragma once

#include <cstdint>

namespace rudodivo {

// Drop and traffic counters of the media dispatcher. Each only ever grows;
// the owner reads a copy for its diagnostic and bench lines.
struct MediaDispatchStats {
    // A header that does not parse, a length other than 32 + payload length,
    // a user-state or login payload that is no field list or lacks a field.
    int64_t parseDrops = 0;
    // An opened packet of a type that is none, or that consoles never send.
    int64_t unknownTypeSkips = 0;
    // An opened packet naming a session that is not live.
    int64_t unknownSessionDrops = 0;
    // A live session's packet from a new address, which becomes its address.
    int64_t roams = 0;
    // Any limit's drop, counted beside the limit's own counter below.
    int64_t rateLimitDrops = 0;
    // Key exchanges refused, packets without keys or that do not open, logins
    // without a pending handshake.
    int64_t cryptoDrops = 0;
    // Of the packets that did not open: those with session identifier 0 ...
    int64_t cryptoDropsPreSession = 0;
    // ... audio frames of a session ...
    int64_t cryptoDropsAudio = 0;
    // ... and every other packet of a session.
    int64_t cryptoDropsOther = 0;
    // A user-state packet whose epoch-bound commands name another epoch.
    int64_t configEpochDrops = 0;
    // Audio frames handed on, and those among them with the keyed flag.
    int64_t audioFramesIn = 0;
    int64_t audioFramesKeyed = 0;
    // Drops of the login limit, the quarantine and the media limit.
    int64_t rateDropsLogin = 0;
    int64_t rateDropsQuarantine = 0;
    int64_t rateDropsMedia = 0;
    // Logins from an address whose earlier login still waits for its password
    // check: a console sending again, whose first copy is being answered.
    int64_t loginRepeatDrops = 0;
    // Logins that needed a password check while their lane of the check
    // queue was full (LoginCheckQueue: known consoles, or strangers, whose
    // network may take no other's place).
    int64_t loginBacklogDrops = 0;
    // Password checks answered once their login's key exchange was no longer
    // kept: the answer is dropped. The key exchange is kept for its login's
    // check, so this stays 0 unless something else removed it.
    int64_t staleLoginDrops = 0;
    // Key exchanges answered (each with one reply) ...
    int64_t keyExchangesAnswered = 0;
    // ... and refused before any key arithmetic (each also in
    // rateLimitDrops): over the host's own rate, over its network's fair
    // share of the strangers' budget, over that budget, or from a host that
    // holds as many pending key exchanges as it may, all of them used.
    int64_t keyExchangeHostRateDrops = 0;
    int64_t keyExchangeNetworkShareDrops = 0;
    int64_t keyExchangeBudgetDrops = 0;
    int64_t keyExchangePendingDrops = 0;
    // Refused because the table of pending key exchanges was full and none
    // could give way (also in cryptoDrops).
    int64_t handshakeTableFullDrops = 0;
    // Logins whose check was refused because their host had as many
    // waiting or running as it may (LoginCheckQueue) ...
    int64_t loginHostBusyDrops = 0;
    // ... and queued logins that gave their place to a login of a network
    // with fewer waiting.
    int64_t loginDisplacedDrops = 0;
    // Pending key exchanges, their keys unused, whose place a key exchange
    // of their host (or, with the table full, of a host holding fewer) took.
    int64_t keyExchangesDisplaced = 0;
    // Of the key exchanges answered, those the lane of an endpoint a
    // console signed in from admitted, ahead of its host's rate.
    int64_t keyExchangesOwnLane = 0;

    friend bool operator==(const MediaDispatchStats&, const MediaDispatchStats&) = default;
};

}  // namespace rudodivo
