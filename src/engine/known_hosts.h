#pragma once

// The hosts from which a console has signed in, and their networks: a
// granted login notes its host (an abuse key) and the host's network (/24
// or /64), and each note lasts SignedInHosts::memorySeconds. The media
// port's limits treat such a host as one that belongs, and a stranger of
// such a network as one of the venue's own.
//
// Part of the media dispatcher: no lock of its own; times are seconds of the
// engine clock, passed in.

#include <string_view>

#include "engine/signed_in_hosts.h"

namespace rudodivo {

class KnownHosts {
public:
    static constexpr double memorySeconds = SignedInHosts::memorySeconds;

    void note(std::string_view host, double now);
    bool knowsHost(std::string_view host, double now) const { return hosts_.contains(host, now); }
    bool knowsNetwork(std::string_view network, double now) const { return networks_.contains(network, now); }

private:
    SignedInHosts hosts_;
    SignedInHosts networks_;
};

}  // namespace rudodivo
