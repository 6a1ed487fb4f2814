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
//   crowd of strangers leaves room for the consoles that belong.
// Known hosts' checks run on two threads of their own, strangers' on two
// others that give way to them (credential_check_lanes.h), so a known host's
// check waits only behind other known hosts' checks, never behind a
// stranger's derivation; a stranger's behind at most the strangers' seven
// others and the known hosts' checks.
//
// A plain value for one thread (the control queue); no lock.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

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

    enum class Verdict {
        admitted,
        hostBusy,    // the host already has perHostLimit checks
        budgetFull,  // budget checks are already under way or waiting
    };

    // What admit() would answer now, counting nothing.
    Verdict verdict(const std::string& host, bool known) const;
    // Counts a check of `host` when it may run; `known`: a console has
    // signed in from it before.
    Verdict admit(const std::string& host, bool known);
    // A check of `host`, admitted as known or not, has been answered.
    void finished(const std::string& host, bool known);

    std::size_t underWay() const { return underWay_; }

private:
    std::map<std::string, int, std::less<>> byHost_;
    std::size_t underWay_ = 0;
    std::size_t strangersUnderWay_ = 0;
};

}  // namespace rudodivo
