#pragma once

// Whether the media port answers a key exchange, decided before any key
// arithmetic: every answer costs a fresh key, a key agreement and two
// signatures (about 0.15 ms) under the network lock, and sends a reply 2.86
// times the size of the request to an address nobody has verified yet.
//
// A host from which a console has signed in (SignedInHosts, or one with a
// live session) has a rate of its own, high enough for a site's consoles
// all coming back at once and for a load test's sign-ins. Every other host
// (a stranger) passes three limits, all token buckets:
// - its own rate, which also bounds the replies any one address can be sent
//   by others forging it as their source;
// - a fair share of the strangers' budget for its network (/24 or /64): the
//   budget halved, divided by the networks seen in the last activeSeconds,
//   so that the networks under way leave half the budget for a newcomer;
// - the strangers' budget, which bounds the key arithmetic and the replies
//   to unverified addresses however many hosts and networks join in.
// A refused key exchange costs nothing but the look-ups: nothing is made,
// stored or sent.
//
// Part of the media dispatcher: no lock of its own. Hosts are abuse keys;
// times are seconds of the engine clock, passed in.

#include <cstddef>
#include <string_view>

#include "base/token_bucket.h"
#include "engine/recent_buckets.h"

namespace rudodivo {

class KeyExchangeAdmission {
public:
    // All strangers together: about 15 ms of key arithmetic a second, and
    // 21 kB/s of replies to unverified addresses at most.
    static constexpr double strangerBudgetPerSecond = 100;
    static constexpr double strangerBudgetDepth = 100;
    // One network's share never exceeds half the budget: a venue's consoles
    // switched on at once (strangers until their first sign-in) get in at
    // 50 a second.
    static constexpr double networkMostPerSecond = 50;
    static constexpr double networkDepth = 10;
    // The networks under way share 1 / shareHeadroom of the budget.
    static constexpr double shareHeadroom = 2;
    // One stranger host: a console sends one key exchange per sign-in and
    // another after each second without a reply.
    static constexpr double strangerHostPerSecond = 20;
    static constexpr double strangerHostDepth = 10;
    // A host that has signed in: room for a site's mass reconnect and for a
    // load test's 100 sign-ins a second from one address.
    static constexpr double signedInHostPerSecond = 250;
    static constexpr double signedInHostDepth = 250;
    // A host or network counts as under way this long after its last key
    // exchange: the life of a pending key exchange.
    static constexpr double activeSeconds = 15;
    static constexpr size_t maxHosts = 8192;
    static constexpr size_t maxNetworks = 4096;

    enum class Verdict {
        answer,
        // The host's own rate.
        hostRate,
        // The fair share of the host's network.
        networkShare,
        // The budget of all strangers.
        budget,
    };

    // Decides one key exchange from `host`; an answered one takes its tokens.
    Verdict admit(std::string_view host, bool signedIn, double now);

    // The fair share (key exchanges a second) of one stranger network now.
    double networkShare(double now);
    size_t hostCount() const { return hosts_.size(); }
    size_t networkCount() const { return networks_.size(); }

private:
    RecentBuckets hosts_{maxHosts, activeSeconds};
    RecentBuckets networks_{maxNetworks, activeSeconds};
    TokenBucket budget_;
};

}  // namespace rudodivo
