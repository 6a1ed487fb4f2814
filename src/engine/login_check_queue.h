#pragma once

// Which login's password check runs next, and which logins wait for one at
// all. A check costs a password derivation (≈ 90 ms of a core) on one of the
// owner's few check workers, so a few strangers sending wrong logins could
// otherwise hold every console's sign-in behind theirs. The rules:
// - a host (all ports of one address) has at most hostMost checks waiting or
//   running at once, one that a console signed in from before
//   knownHostMost; a login beyond is refused (hostBusy);
// - an address has one login waiting or running at most: the dispatcher
//   drops a login sent again meanwhile (holdsAddress());
// - consoles known to belong (their host, or their user from their network,
//   signed in recently) wait in a lane of their own, served first, which
//   strangers never take room in; a worker may take from that lane only
//   (Serving::knownOnly), so that with one such worker a stranger's
//   derivation never stands between a known console and every worker;
// - strangers wait in one queue per network (/24, /64), served round robin,
//   so a network sending many logins delays a newcomer's by one check a
//   round at most;
// - at most strangerMost strangers wait: a stranger arriving at a full queue
//   takes the place of the newest login of the network that waits with the
//   most, when that network has more waiting than the arrival's would;
//   otherwise it is refused (full). knownMost bounds the known lane alike.
// Every refusal and displacement is counted.
//
// The queue holds the logins themselves from their arrival until their
// checks end: a login leaves it only through next() (and then finished()) or
// as the one displaced, so its host's place and its address are given back
// on every way out. Part of the media dispatcher: no lock of its own. Hosts
// are abuse keys (abuse_key.h), networks network keys (net/host_key.h),
// addresses the wire's peer address texts.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/text_key_map.h"
#include "engine/pending_login.h"

namespace rudodivo {

class LoginCheckQueue {
public:
    // Checks a stranger host may have waiting or running: one console's login
    // and one sent again after a refusal.
    static constexpr size_t hostMost = 2;
    // A host consoles signed in from (a site behind one address): below the
    // login limit's five failures, so a known host's checks still stop there.
    static constexpr size_t knownHostMost = 4;
    // Strangers waiting: about 2.9 s of checks at 90 ms each on the one
    // worker that takes strangers' checks. The last of them waits through
    // two or three of a console's resends of its login, which
    // holdsAddress() drops meanwhile.
    static constexpr size_t strangerMost = 32;
    static constexpr size_t knownMost = 32;

    // The lane a login waits in.
    enum class Lane {
        known,
        stranger
    };

    // What a worker taking a check may be given.
    enum class Serving {
        // The known lane only.
        knownOnly,
        // The known lane first, then the strangers' networks in turn.
        knownFirst,
    };

    struct Arrival {
        // Its ticket tells it from every other login; from is its address.
        PendingLogin login;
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
        std::optional<PendingLogin> displaced;
    };

    struct Counts {
        int64_t hostBusy = 0;
        int64_t full = 0;
        int64_t displaced = 0;
    };

    // Takes the login in, or refuses it (and then drops it).
    Offered offer(Arrival arrival);
    // The login whose check runs next, now running; nothing when none waits
    // that `serving` may take.
    std::optional<PendingLogin> next(Serving serving);
    // A login's check has ended (run, or its answer dropped): its host may
    // have another, its address send another.
    void finished(uint64_t ticket);

    // Checks of the host waiting or running.
    size_t hostChecks(std::string_view host) const;
    // Whether a login from the address waits or runs.
    bool holdsAddress(std::string_view address) const { return addresses_.find(address) != addresses_.end(); }
    size_t waiting() const { return known_.size() + strangersWaiting_; }
    // Logins waiting or running.
    size_t held() const { return addresses_.size(); }
    const Counts& counts() const { return counts_; }

private:
    struct Waiting {
        PendingLogin login;
        std::string host;
    };
    struct Running {
        uint64_t ticket = 0;
        std::string host;
        std::string address;
    };
    struct Network {
        std::string key;
        std::deque<Waiting> logins;
    };
    using AddressSet = std::unordered_set<std::string, TextKeyHash, std::equal_to<>>;

    Offered offerStranger(Arrival arrival);
    // The network with the most strangers waiting, or nullptr.
    Network* busiestNetwork();
    Network* network(std::string_view key);
    void hold(const Waiting& login);
    PendingLogin start(Waiting login);
    // Gives back the host's place and the address of a login leaving.
    void release(std::string_view host, std::string_view address);

    std::deque<Waiting> known_;
    // Networks with strangers waiting, in the order they are served next.
    std::deque<Network> networks_;
    size_t strangersWaiting_ = 0;
    TextKeyMap<size_t> checksByHost_;
    AddressSet addresses_;
    std::deque<Running> running_;
    Counts counts_;
};

}  // namespace rudodivo
