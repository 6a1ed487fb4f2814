#pragma once

// The hosts from which a console has signed in, and their networks: a
// granted login notes its host (an abuse key) and the host's network (/24
// or /64), and each note lasts SignedInHosts::memorySeconds. The media
// port's limits treat such a host as one that belongs, and a stranger of
// such a network as one of the venue's own.
//
// The notes outlive a run of the server: its owner saves notes() now and
// then (KnownHostsFile) and gives them back to the next run with restore().
// changes() tells when the notes are worth saving again: a host noted for
// the first time, or again refreshSeconds after the note that last counted.
//
// Part of the media dispatcher: no lock of its own; times are seconds of the
// engine clock, passed in (a restored note may be older than the clock's
// start, so negative).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
        std::string host;
        double at = 0;
        friend bool operator==(const Note&, const Note&) = default;
    };

    void note(std::string_view host, double now);
    bool knowsHost(std::string_view host, double now) const { return hosts_.contains(host, now); }
    bool knowsNetwork(std::string_view network, double now) const { return networks_.contains(network, now); }

    // The hosts noted within memorySeconds of `now`, in no particular order.
    std::vector<Note> notes(double now) const;
    // Notes every host of `notes` at its time (those beyond memorySeconds
    // are left out), oldest first, so a full memory keeps the newest.
    void restore(std::vector<Note> notes, double now);
    // Only grows.
    uint64_t changes() const { return changes_; }

private:
    SignedInHosts hosts_;
    SignedInHosts networks_;
    // When each host's note last counted as a change.
    SignedInHosts countedAt_;
    uint64_t changes_ = 0;
};

}  // namespace rudodivo
