#pragma once

// Whether the media port answers a key exchange, decided before any key
// arithmetic: every answer costs a fresh key, a key agreement and two
// signatures (about 0.15 ms) under the network lock, and sends a reply 2.86
// times the size of the request to an address nobody has verified yet.
//
// Each host has a standing:
// - a host from which a console has signed in (KnownHosts, or one with a
//   live session) has a rate of its own, high enough for a site's consoles
//   all coming back at once and for a load test's sign-ins;
// - a stranger of a known network (no console has signed in from the host,
//   but one has from its /24 or /64): the venue's own network, where a new
//   console turns up;
// - any other stranger.
// The strangers of each of the two standings pass their own StrangerShares:
// the host's turn within its network's share, the network's fair share of
// the standing's budget, and the budget. So strangers from networks no
// console has signed in from, however many, take no room from the venue's
// own networks, and a host flooding from a network takes only its turn.
//
// Anyone on a console's network can send with the console's address, and
// from any port: a host's own rate is shared by everyone sending with its
// address. What such a sender cannot do is receive there. So an endpoint
// (address and port) a console signed in from (KnownHosts) has a small
// lane of its own, asked first: a console that keeps its socket is
// answered from it whatever the host's other ports send, unless the sender
// knows (or sweeps) that very port; with the lane dry, the endpoint stands
// with its host.
//
// A refused key exchange costs nothing but the look-ups: nothing is made,
// stored or sent.
//
// Part of the media dispatcher: no lock of its own. Hosts are abuse keys,
// networks their network keys, endpoints peer address texts; times are
// seconds of the engine clock, passed in.

#include <cstddef>
#include <string_view>

#include "engine/proven_endpoints.h"
#include "engine/recent_buckets.h"
#include "engine/stranger_shares.h"

namespace rudodivo {

class KeyExchangeAdmission {
public:
    // All strangers of one standing together: about 15 ms of key arithmetic
    // a second, and 21 kB/s of replies to unverified addresses at most.
    static constexpr double strangerBudgetPerSecond = 100;
    static constexpr double strangerBudgetDepth = 100;
    // One network's share never exceeds half the budget: a venue's consoles
    // switched on at once (strangers until their first sign-in) get in at
    // 50 a second.
    static constexpr double networkMostPerSecond = 50;
    static constexpr double networkDepth = 10;
    // One stranger host: a console sends one key exchange per sign-in and
    // another after each second without a reply.
    static constexpr double strangerHostPerSecond = 20;
    static constexpr double strangerHostDepth = 10;
    // A host that has signed in: room for a site's mass reconnect and for a
    // load test's 100 sign-ins a second from one address.
    static constexpr double signedInHostPerSecond = 250;
    static constexpr double signedInHostDepth = 250;
    // An endpoint a console signed in from: its sign-in started over and a
    // copy each second after, twice at once. One host's endpoints (at most
    // ProvenEndpoints::hostCapacity) add at most 128 a second to its rate.
    static constexpr double endpointLanePerSecond = 2;
    static constexpr double endpointLaneDepth = 4;
    // A host counts as under way this long after its last key exchange:
    // the life of a pending key exchange.
    static constexpr double activeSeconds = StrangerShares::activeSeconds;
    static constexpr size_t maxHosts = 8192;
    static constexpr size_t maxNetworks = 4096;
    // Only endpoints consoles signed in from have lanes: as many as those
    // are held, and those of endpoints forgotten within activeSeconds.
    static constexpr size_t maxEndpointLanes = 2 * ProvenEndpoints::capacity;

    static constexpr StrangerShares::Limits strangerLimits{
        strangerBudgetPerSecond, strangerBudgetDepth, networkMostPerSecond, networkDepth,
        strangerHostPerSecond,   strangerHostDepth,   maxNetworks,          maxHosts,
    };

    enum class Standing {
        signedIn,
        knownNetwork,
        stranger,
    };
    using Verdict = StrangerShares::Verdict;

    // Decides one key exchange from `host` of `network` (which only
    // strangers need); an answered one takes its tokens.
    Verdict admit(std::string_view host, std::string_view network, Standing standing, double now);
    // Takes a turn of the lane of `endpoint`, one a console signed in from
    // (the caller asks KnownHosts); false when the lane is dry.
    bool admitFromEndpointLane(std::string_view endpoint, double now);

    // The strangers of networks no console has signed in from.
    StrangerShares& strangers() { return strangers_; }

private:
    RecentBuckets endpointLanes_{maxEndpointLanes, activeSeconds};
    RecentBuckets signedInHosts_{maxHosts, activeSeconds};
    StrangerShares knownNetworkStrangers_{strangerLimits};
    StrangerShares strangers_{strangerLimits};
};

}  // namespace rudodivo
