#pragma once

// Which credential checks the control plane takes on. A check derives the
// password (PBKDF2, tens of milliseconds) on the control plane's check lanes,
// never on the control queue; so that one host, or a crowd of them,
// cannot make everyone else's sign-in wait behind its wrong passwords:
// - a host (net/host_key.h: an IPv6 host by its /64) has at most
//   `perHostLimit` checks under way or waiting;
// - at most `budget` checks are under way or waiting in all, of which hosts
//   no console has signed in from may hold `strangerBudget`: the check past
//   it is refused at once rather than made to wait behind the others, and a
//   crowd of strangers leaves room for the consoles that belong;
// - while the strangers' room is taken, it comes free to strangers' networks
//   in turns (stranger_check_turns.h): a network that sends wrong passwords
//   as fast as it can does not take every place that comes free, and a new
//   console that tries again gets its check once each network ahead of it
//   had its turn.
// Known hosts' checks run on two threads of their own, strangers' on two
// others that give way to them (credential_check_lanes.h), so a known host's
// check waits only behind other known hosts' checks, never behind a
// stranger's derivation; a stranger's behind at most the strangers' seven
// others and the known hosts' checks.
//
// A plain value for one thread (the control queue); no lock.

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "control/stranger_check_turns.h"

namespace rudodivo {

class CredentialCheckAdmission final {
public:
    // A console signs in once; two lets a retry follow a mistyped password
    // while the first check still runs.
    static constexpr int perHostLimit = 2;
    // Eight strangers' checks on their two threads: one that is admitted
    // starts within four derivations' time (≈ 0.4 s at 100 ms each). Known
    // hosts may use the whole budget, on their own two threads: ten known
    // consoles checked at once, the last starts within four derivations'
    // time too.
    static constexpr std::size_t budget = 10;
    static constexpr std::size_t strangerBudget = 8;

    using TimePoint = StrangerCheckTurns::TimePoint;

    enum class Verdict {
        admitted,
        hostBusy,    // the host already has perHostLimit checks
        budgetFull,  // the room is taken, or what is left is kept for others' turns
    };

    // Where a check comes from: its host and the host's network as the
    // limits key them (net/host_key.h), and whether a console has signed in
    // from the host before.
    struct Origin {
        std::string host;
        std::string network;
        bool known = false;
    };

    // Whether a check of `origin` may start at `now`, counting no check. A
    // stranger let in spends its network's turn, whatever becomes of its
    // request; one refused for want of room puts its network in line.
    Verdict verdict(const Origin& origin, TimePoint now);
    // Counts a check of `origin` that verdict() let in, in the same job on
    // the control queue; refuses it (counting nothing) only when its host or
    // the budget has no room left.
    Verdict admit(const Origin& origin);
    // A check of `origin`, admitted, has been answered.
    void finished(const Origin& origin);

    std::size_t underWay() const { return underWay_; }

private:
    // Places a stranger's check may take now.
    std::size_t strangersRoom() const;
    // What the host's and the budget's room say, turns aside.
    Verdict roomFor(const Origin& origin) const;

    std::map<std::string, int, std::less<>> byHost_;
    std::size_t underWay_ = 0;
    std::size_t strangersUnderWay_ = 0;
    StrangerCheckTurns strangerTurns_;
};

}  // namespace rudodivo
