#pragma once

// The hosts from which a console has signed in, their networks, and the
// endpoints (ports of those hosts) it signed in from: a granted login notes
// its host (an abuse key), the host's network (/24 or /64) and its endpoint
// (ProvenEndpoints), and each note lasts SignedInHosts::memorySeconds. The
// media port's limits treat such a host as one that belongs, a stranger of
// such a network as one of the venue's own, and such an endpoint as one a
// console receives at.
//
// The notes outlive a run of the server: its owner saves kept() now and
// then (KnownHostsFile) and gives them back to the next run with restore().
// changes() tells when the notes are worth saving again: a host or endpoint
// noted for the first time, or again refreshSeconds after its note that last
// counted.
//
// Part of the media dispatcher: no lock of its own; times are seconds of the
// engine clock, passed in (a restored note may be older than the clock's
// start, so negative).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/proven_endpoints.h"
#include "engine/signed_in_hosts.h"

namespace rudodivo {

class KnownHosts {
public:
    static constexpr double memorySeconds = SignedInHosts::memorySeconds;
    static constexpr size_t capacity = SignedInHosts::capacity;
    // A note is worth saving again once it is this old: a day's memory
    // loses at most an hour of it when the server stops without saving.
    static constexpr double refreshSeconds = 60 * 60;

    struct Note {
        // A host, or an endpoint's peer address text.
        std::string host;
        double at = 0;
        friend bool operator==(const Note&, const Note&) = default;
    };
    // What a run keeps for the next.
    struct Notes {
        std::vector<Note> hosts;
        std::vector<Note> endpoints{};
        friend bool operator==(const Notes&, const Notes&) = default;
    };

    void note(std::string_view host, double now);
    // A console signed in from `address`, a peer address text: its host,
    // network and endpoint.
    void noteSignIn(std::string_view address, double now);
    bool knowsHost(std::string_view host, double now) const { return hosts_.contains(host, now); }
    bool knowsNetwork(std::string_view network, double now) const { return networks_.contains(network, now); }
    bool knowsEndpoint(std::string_view address, double now) const { return endpoints_.contains(address, now); }

    // The hosts noted within memorySeconds of `now`, in no particular order.
    std::vector<Note> notes(double now) const;
    // The same of the endpoints.
    std::vector<Note> endpointNotes(double now) const;
    Notes kept(double now) const { return {notes(now), endpointNotes(now)}; }
    // Notes every host and endpoint of `kept` at its time (those beyond
    // memorySeconds are left out), oldest first, so a full memory keeps the
    // newest.
    void restore(Notes kept, double now);
    // Only grows.
    uint64_t changes() const { return changes_; }

private:
    void noteEndpoint(std::string_view address, double now);

    SignedInHosts hosts_;
    SignedInHosts networks_;
    ProvenEndpoints endpoints_;
    // When each host's and each endpoint's note last counted as a change.
    SignedInHosts countedAt_;
    ProvenEndpoints endpointsCountedAt_;
    uint64_t changes_ = 0;
};

}  // namespace rudodivo
