#pragma once

// Which login's password check runs next, and which logins wait for one at
// all. A check costs a password derivation (≈ 50 ms) on one queue, so a few
// strangers sending wrong logins could otherwise hold every console's sign-in
// behind theirs. The rules:
// - a host (all ports of one address) has at most hostMost checks waiting or
//   running at once, one that a console signed in from before
//   knownHostMost; a login beyond is refused (hostBusy);
// - consoles known to belong (their host, or their user from their network,
//   signed in recently) wait in a lane of their own, served first, which
//   strangers never take room in;
// - strangers wait in one queue per network (/24, /64), served round robin,
//   so a network sending many logins delays a newcomer's by one check a
//   round at most;
// - at most strangerMost strangers wait: a stranger arriving at a full queue
//   takes the place of the newest login of the network that waits with the
//   most, when that network has more waiting than the arrival's would;
//   otherwise it is refused (full). knownMost bounds the known lane alike.
// Every refusal and displacement is counted.
//
// The queue holds tickets; the dispatcher keeps the logins they stand for.
// Part of the media dispatcher: no lock of its own. Hosts are abuse keys
// (abuse_key.h), networks network keys (net/host_key.h).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/text_key_map.h"

namespace rudodivo {

class LoginCheckQueue {
public:
    // Checks a stranger host may have waiting or running: one console's login
    // and one sent again after a refusal.
    static constexpr size_t hostMost = 2;
    // A host consoles signed in from (a site behind one address): below the
    // login limit's five failures, so a known host's checks still stop there.
    static constexpr size_t knownHostMost = 4;
    // Strangers waiting: 1.6 s of checks at 50 ms each, about the time a
    // console waits before it sends its login again.
    static constexpr size_t strangerMost = 32;
    static constexpr size_t knownMost = 32;

    struct Arrival {
        uint64_t ticket = 0;
        std::string host;
        std::string network;
        bool known = false;
    };

    enum class Verdict {
        queued,
        // The host has as many checks waiting or running as it may.
        hostBusy,
        // The login's lane is full and it may take no one's place.
        full,
    };

    struct Offered {
        Verdict verdict = Verdict::queued;
        // A stranger's login that gave its place to this one: dropped.
        std::optional<uint64_t> displaced;
    };

    struct Counts {
        int64_t hostBusy = 0;
        int64_t full = 0;
        int64_t displaced = 0;
    };

    Offered offer(Arrival arrival);
    // The ticket whose check runs next, now running; nothing when none waits.
    std::optional<uint64_t> next();
    // A ticket's check has ended (run, or its login dropped): its host may
    // have another.
    void finished(uint64_t ticket);

    // Checks of the host waiting or running.
    size_t hostChecks(std::string_view host) const;
    size_t waiting() const { return known_.size() + strangersWaiting_; }
    const Counts& counts() const { return counts_; }

private:
    struct Waiting {
        uint64_t ticket = 0;
        std::string host;
    };
    struct Network {
        std::string key;
        std::deque<Waiting> logins;
    };

    Offered offerStranger(Arrival arrival);
    // The network with the most strangers waiting, or nullptr.
    Network* busiestNetwork();
    Network* network(std::string_view key);
    void start(const Waiting& login);
    void release(std::string_view host);

    std::deque<Waiting> known_;
    // Networks with strangers waiting, in the order they are served next.
    std::deque<Network> networks_;
    size_t strangersWaiting_ = 0;
    TextKeyMap<size_t> checksByHost_;
    // Tickets whose check runs, with their hosts.
    std::deque<Waiting> running_;
    Counts counts_;
};

}  // namespace rudodivo
