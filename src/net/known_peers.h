#pragma once

// The socket wire's table of known peers: every peer address text it has
// heard from, with the socket address it was first heard from and when, kept
// in first-heard order so that reaping walks only the peers it forgets.
//
// Changed in place: remembering or forgetting one peer costs a constant
// amount of work however many peers are known, and nothing is copied.
//
// Not thread-safe: the socket wire calls it with its lock held. A new peer
// can be prepared without the lock (prepare(), which allocates) and adopted
// with it (adopt(), which does not). First-heard times are monotonic
// seconds and must not decrease from one new peer to the next (the wire reads
// them under the same lock it remembers under); reaping relies on that order.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "net/media_wire.h"

namespace rudodivo {

class KnownPeers {
public:
    struct Peer {
        std::string name;
        sockaddr_storage address;
        double firstHeard = 0;
    };

    // One reap, carried out in slices: which anonymous peers it forgets was
    // settled when it began. Peers first heard after it began never count.
    struct Reap {
        // Anonymous peers first heard before this are forgotten (seconds).
        double cutoff = 0;
        // Anonymous peers still to forget, oldest first, to meet the cap.
        std::size_t excess = 0;
    };

private:
    using Entries = std::list<Peer>;
    struct Slot {
        Entries::iterator entry;
        // Where the wire's dual-stack socket sends to (see
        // PeerAddress::dualStackDestination), worked out once when the peer
        // is first heard rather than for every datagram sent, and kept in
        // the index so that a send's look-up reads nothing else.
        sockaddr_in6 destination;
    };
    // Keys view the entries' names.
    using Index = std::unordered_map<std::string_view, Slot>;

public:
    // A new peer's storage, made ready for adopt().
    class Newcomer {
    private:
        friend class KnownPeers;
        Entries entry;
        Index::node_type node;
    };

    // Room for `expectedPeers` without growing the index (growing it walks
    // every peer known).
    explicit KnownPeers(std::size_t expectedPeers = 0) { index_.reserve(expectedPeers); }

    // Adds `name`, heard from `address` at `now`; a known name changes
    // nothing (neither its address nor its first-heard time). True when added.
    bool remember(const std::string& name, const sockaddr_storage& address, double now);

    // The storage remember() would allocate for a new peer.
    static Newcomer prepare(const std::string& name, const sockaddr_storage& address);
    // remember() with storage from prepare(): allocates nothing. A newcomer
    // whose name is known is left as it was.
    bool adopt(Newcomer& newcomer, double now);

    bool contains(const std::string& name) const { return index_.contains(name); }

    // The socket address `name` was first heard from, or null.
    const sockaddr_storage* find(const std::string& name) const;
    // Where to send to `name` on a dual-stack IPv6 socket, or null.
    const sockaddr_in6* destination(std::string_view name) const;

    std::size_t size() const { return index_.size(); }

    // Moves on whenever an answer given before may no longer hold: a peer
    // forgotten, the table cleared, or advanceGeneration(). Never 0.
    uint64_t generation() const { return generation_; }
    // Moves the generation on without forgetting anyone: the owner retires
    // every destination it handed out (its socket was replaced).
    void advanceGeneration() { ++generation_; }

    // Peers whose names are not in `established`.
    std::size_t countAnonymous(const PeerSet& established) const;

    void clear();

    // A reap that forgets every anonymous peer first heard before `cutoff`
    // and then, oldest first, as many as keep the anonymous peers at `cap`.
    Reap planReap(double cutoff, std::size_t cap, const PeerSet& established) const;

    // Carries `reap` on, oldest peer first, forgetting at most `budget` peers
    // and calling forgotten(const Peer&) for each before it goes. Established
    // peers are passed over, however old. True when the reap is complete.
    template <class Forgotten>
    bool reapSlice(Reap& reap, const PeerSet& established, std::size_t budget, Forgotten&& forgotten)
    {
        auto peer = byAge_.begin();
        while (peer != byAge_.end()) {
            if (established.contains(peer->name)) {
                ++peer;
                continue;
            }
            if (peer->firstHeard >= reap.cutoff && reap.excess == 0) {
                return true;  // every later peer is younger still
            }
            if (budget == 0) {
                return false;
            }
            --budget;
            reap.excess -= reap.excess > 0 ? 1 : 0;
            forgotten(static_cast<const Peer&>(*peer));
            index_.erase(peer->name);
            peer = byAge_.erase(peer);
            ++generation_;
        }
        return true;
    }

private:
    Entries byAge_;  // oldest first
    Index index_;
    uint64_t generation_ = 1;
};

}  // namespace rudodivo
