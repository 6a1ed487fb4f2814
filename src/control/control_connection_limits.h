#pragma once

// How many control connections may be open at once, and which give way when
// the room is full. The listener asks for a slot for each connection it
// accepts and closes the connection at once when it gets none; the
// connection gives its slot back when its socket closes.
// - A host (net/host_key.h: an IPv4 address, an IPv6 /64) holds at most
//   `perHost`; past it the newcomer is refused: its own crowd.
// - Hosts no console has signed in from (strangers) hold at most the total
//   less `knownReserve`, so that the consoles that belong always find room.
// - When the room a newcomer may use is full, the oldest idle connection of
//   the stranger network (an IPv4 /24, an IPv6 /64) holding the most is
//   closed to make room: for a known host, or for a stranger whose network
//   holds at least two fewer. One network's crowd of idle, slow or
//   unfinished requests gives way to every other network and to known
//   hosts instead of shutting them out for as long as it keeps reopening,
//   while its own newcomers are refused at once, as cheaply as before. A
//   connection is idle until its whole request has come and again once it
//   is answered; only one whose holder said how to close it is ever
//   displaced, a known host's never.
//
// Threads: every operation may be called from any thread. One lock, never
// held while taking another: the known-host test runs before it is taken,
// and a displaced connection is closed after it is let go.
// Ownership: shared by the control plane server, its listener (also across
// a rebind) and every connection's slot.

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "net/host_key.h"
#include "platform/lock.h"

namespace rudodivo {

struct ControlConnectionCaps {
    // A console holds one presence stream and now and then a ping or a
    // bootstrap; a studio behind one address (NAT) has a few dozen
    // consoles, and the presence streams are capped at 8 per host anyway.
    // 64 serves that and keeps one host from taking a noticeable share of
    // the total.
    static constexpr std::size_t defaultPerHost = 64;
    // Never fewer in total than this, however small the descriptor limit.
    static constexpr std::size_t leastTotal = 16;
    // Never more in total: far beyond any real party line (the presence
    // streams are capped at 256), and 8192 idle connections cost little.
    static constexpr std::size_t mostTotal = 8192;
    // A quarter of the total is kept for hosts a console has signed in from:
    // 2,048 of 8,192, far more than a party line's consoles hold at once
    // (a presence stream each, 256 in all, and a request now and then).
    static constexpr std::size_t knownReserveDivisor = 4;

    std::size_t perHost = defaultPerHost;
    std::size_t total = mostTotal;
    // Places strangers may not take; at most `total`.
    std::size_t knownReserve = 0;

    // Half of the process's descriptors: the other half stays with the
    // media side (a socket per peer flow with the per-peer wire, the audio
    // devices, the journal and configuration files), so a flood of control
    // connections never starves a login. Between leastTotal and mostTotal,
    // a quarter kept for known hosts.
    static ControlConnectionCaps forDescriptorLimit(rlim_t limit);
    // The same for the process's current soft limit.
    static ControlConnectionCaps forThisProcess();
};

// What the control plane turned away, and how much is open. The refusals
// only grow.
struct ControlConnectionStats {
    uint64_t open = 0;
    uint64_t accepted = 0;
    // Closed at once: the host had perHost open.
    uint64_t hostCapDrops = 0;
    // Closed at once: the room was full and no idle stranger could give way.
    uint64_t totalCapDrops = 0;
    // Closed at once: the process had no descriptor left to serve it.
    uint64_t descriptorDrops = 0;
    // Idle strangers' connections closed to make room for a newcomer.
    uint64_t idleDisplaced = 0;
};

class ControlConnectionLimits final : public std::enable_shared_from_this<ControlConnectionLimits> {
    struct Place;
    using Places = std::list<Place>;

public:
    // Whether a console has signed in from `host`; asked for each newcomer.
    using KnownHostTest = std::function<bool(const HostKey& host)>;

    // One open connection's place in the count; gives it back when reset
    // or destroyed. An empty slot counts nothing.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        ~Slot() { reset(); }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        void reset();
        explicit operator bool() const { return limits_ != nullptr; }

        // How to close the connection when it is to give way to a
        // newcomer; called without any lock of the limits, it must give the
        // slot back before it returns. A slot without one never gives way.
        void setDisplace(std::function<void()> close);
        // Whether the connection's request is being answered (its whole
        // request has come and the answer has not gone out yet): such a
        // connection is not idle and never gives way.
        void setAnswering(bool answering);

    private:
        friend class ControlConnectionLimits;
        Slot(std::shared_ptr<ControlConnectionLimits> limits, Places::iterator place)
            : limits_(std::move(limits)), place_(place)
        {
        }

        std::shared_ptr<ControlConnectionLimits> limits_;
        Places::iterator place_;
    };

    static std::shared_ptr<ControlConnectionLimits> create(ControlConnectionCaps caps, KnownHostTest isKnown = nullptr);

    ControlConnectionLimits(const ControlConnectionLimits&) = delete;
    ControlConnectionLimits& operator=(const ControlConnectionLimits&) = delete;

    // A slot for a new connection from `host`, or an empty one (counted as
    // a drop) when the host is at its cap, or the room it may use is full
    // and no idle stranger gives way. Closes the connection that gives way
    // on the calling thread.
    Slot admit(const HostKey& host);

    // A pending connection was closed unserved for want of a descriptor.
    void countDescriptorDrop();

    const ControlConnectionCaps& caps() const { return caps_; }
    ControlConnectionStats stats() const;
    // Open connections of `host` (for tests and diagnostics).
    std::size_t openFrom(const HostKey& host) const;

private:
    struct Place {
        HostKey host;
        HostKey network;
        bool known = false;
        bool answering = false;
        bool displacing = false;  // chosen to give way, closing
        std::function<void()> displace;
    };
    // How many times a newcomer may make room before it is refused: a
    // connection that gives way normally frees its place at once.
    static constexpr int displaceAttempts = 2;

    ControlConnectionLimits(ControlConnectionCaps caps, KnownHostTest isKnown);

    // Under lock_.
    bool hasRoomFor(bool known) const;
    Slot placeLocked(const HostKey& host, const HostKey& network, bool known);
    // The place to give way for a newcomer from `network`; none when no
    // idle stranger may.
    std::optional<Places::iterator> giveWayLocked(const HostKey& network, bool known);
    void setNetworkSizeLocked(const HostKey& network, std::size_t before, std::size_t after);
    void release(Places::iterator place);
    void update(Places::iterator place, const std::function<void(Place&)>& change);

    const ControlConnectionCaps caps_;
    const KnownHostTest isKnown_;
    mutable Lock lock_;
    std::unordered_map<HostKey, std::size_t, HostKeyHash> openByHost_;     // (lock_)
    std::unordered_map<HostKey, Places, HostKeyHash> strangersByNetwork_;  // (lock_) oldest first
    // Stranger networks by how many connections they hold, the most last.
    std::set<std::pair<std::size_t, HostKey>> networksByOpen_;  // (lock_)
    Places knownPlaces_;                                        // (lock_)
    ControlConnectionStats stats_;                              // (lock_)
};

}  // namespace rudodivo
