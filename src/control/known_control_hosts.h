#pragma once

// The hosts a console has signed in from through the control plane (a
// bootstrap or presence request whose credentials held), remembered a day:
// the control plane's limits put them ahead of strangers, both its credential
// checks and its room for connections. Hosts are counted by hostKeyText()
// (net/host_key.h: an IPv4 address, an IPv6 /64).
//
// Threads: any; one lock, never held while another is taken. Noted on the
// control queue, asked there and on the reactor thread.
// Times: the injected wall clock.

#include <string_view>

#include "accounts/wall_clock.h"
#include "engine/signed_in_hosts.h"
#include "platform/lock.h"

namespace rudodivo {

class KnownControlHosts final {
public:
    explicit KnownControlHosts(WallClock clock) : clock_(std::move(clock)) {}

    KnownControlHosts(const KnownControlHosts&) = delete;
    KnownControlHosts& operator=(const KnownControlHosts&) = delete;

    // A console signed in from `host` now.
    void note(std::string_view host);
    // Whether a console signed in from `host` within the memory.
    bool contains(std::string_view host) const;

private:
    double nowSeconds() const;

    const WallClock clock_;
    mutable Lock lock_;
    SignedInHosts hosts_;  // (lock_) by wall-clock seconds
};

}  // namespace rudodivo
