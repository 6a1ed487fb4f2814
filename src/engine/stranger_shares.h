#pragma once

// The key exchanges of the strangers of one standing (hosts no console has
// signed in from), decided by three token buckets, asked in this order:
// - the host's turn: its network's share divided among the network's hosts
//   under way, halved, so that hosts flooding from a network leave half of
//   its share to a neighbour that has just arrived, and one host takes no
//   more than any other;
// - the network's share: the budget divided among the networks under way,
//   halved, so that the networks under way leave half the budget to a
//   newcomer;
// - the budget of all of them, which bounds the key arithmetic and the
//   replies to unverified addresses however many hosts and networks join in.
// A key exchange takes a token from each bucket it passes, also when a
// later one refuses it: a host's turn (or a network's share) is spent by
// asking, so hosts that keep asking while their network's share is spent
// bank nothing for later, and the turns go round. Hosts flooding a network
// then take at most half its share between them, and its bucket keeps the
// rest for a console that asks once.
//
// A host or network is under way for activeSeconds after its last key
// exchange and is forgotten at the first sweep after that. The tables are
// bounded: a full table forgets the quarter seen longest ago (a network its
// hosts with it). Whatever a table does not hold starts with the tokens it
// would have gathered at its rate since the newest of the entries that table
// has forgotten was last seen, and at most activeSeconds' worth: never more
// than it would hold had it been remembered, so being forgotten pays no one.
// Under a flood from more networks than the table holds, it forgets networks
// seen a moment ago, and a network new to it starts all but empty; a full
// bucket for each would let the flood drain the budget.
//
// Part of the media dispatcher: no lock of its own. Hosts and networks are
// texts (an abuse key and its network's key); times are seconds of the
// engine clock, passed in; rates are key exchanges a second.

#include <cstddef>
#include <limits>
#include <string_view>

#include "base/text_key_map.h"
#include "base/token_bucket.h"

namespace rudodivo {

class StrangerShares {
public:
    struct Limits {
        double budgetPerSecond = 0;
        double budgetDepth = 0;
        // One network's share never exceeds this.
        double networkMostPerSecond = 0;
        double networkDepth = 0;
        // One host's turn never exceeds this.
        double hostMostPerSecond = 0;
        double hostDepth = 0;
        size_t maxNetworks = 0;
        // Of all networks together.
        size_t maxHosts = 0;
    };

    // A host or network is under way this long after its last key exchange:
    // the life of a pending key exchange.
    static constexpr double activeSeconds = 15;
    // Those under way share 1 / shareHeadroom of what they divide.
    static constexpr double shareHeadroom = 2;
    // Forgotten entries are swept at most this often.
    static constexpr double sweepIntervalSeconds = 1;

    enum class Verdict {
        answer,
        // The host's own rate: a stranger's turn within its network, or
        // the rate of a host that has signed in.
        hostRate,
        // The share of the host's network.
        networkShare,
        // The budget of all strangers of the standing.
        budget,
    };

    explicit StrangerShares(const Limits& limits) : limits_(limits) {}

    // Decides one key exchange from `host` of `network`, taking a token from
    // each bucket it passes.
    Verdict admit(std::string_view host, std::string_view network, double now);

    // The share of one network now.
    double networkShare(double now);
    // Networks and hosts held (under way, or not yet swept).
    size_t networkCount() const { return networks_.size(); }
    size_t hostCount() const { return hostCount_; }
    // Hosts held of one network.
    size_t hostCount(std::string_view network) const;

private:
    static constexpr double never = -std::numeric_limits<double>::infinity();

    struct Host {
        TokenBucket bucket;
        double lastSeen = 0;
    };
    struct Network {
        TokenBucket bucket;
        double lastSeen = 0;
        TextKeyMap<Host> hosts;
        // The newest last sight of the network's hosts it has forgotten.
        double hostsForgottenUpTo = never;
    };

    // The share of one network with `networks` under way, and the turn of
    // one host of a network of that share with `hosts` under way.
    double shareOf(size_t networks) const;
    double turnOf(double share, size_t hosts) const;
    Network& touchNetwork(std::string_view key, double now);
    Host& touchHost(Network& network, std::string_view key, double now);
    // What a new entry of `perSecond` and `depth` holds at `now`, when its
    // table's forgotten entries were last seen at `forgottenUpTo` at the
    // latest.
    static double startingTokens(double perSecond, double depth, double forgottenUpTo, double now);
    void sweepIfDue(double now);
    void sweep(double now);
    void forgetOldestNetworks();
    void forgetOldestHosts();

    const Limits limits_;
    TextKeyMap<Network> networks_;
    size_t hostCount_ = 0;
    TokenBucket budget_;
    double networksForgottenUpTo_ = never;
    double lastSweep_ = 0;
};

}  // namespace rudodivo
