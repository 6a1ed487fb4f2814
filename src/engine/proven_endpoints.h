#pragma once

// The endpoints (address and port, the wire's peer address text) consoles
// signed in from: a granted login notes its endpoint, as does a live
// session's packet from a new one (the console roamed there) and, now and
// then, housekeeping for every live session. A console that signed in from
// an endpoint received the engine's key-exchange answer there and sealed its
// login with it, which nobody who merely sends datagrams with the endpoint's
// host as their source can do; anyone can send from the host's other ports,
// and a flood of key exchanges from them must not stand in the way of a
// console that keeps its socket.
//
// A note lasts memorySeconds, like its host's (KnownHosts). At most
// hostCapacity endpoints of one host are held (a site's consoles behind one
// address): a host noting another one at that many forgets its own noted
// longest ago, so one host's sign-ins from fresh ports push out no other
// host's endpoints. A full table forgets the expired notes, then the quarter
// noted longest ago, as the table of hosts does.
//
// Part of the media dispatcher: no lock of its own; times are seconds of the
// engine clock, passed in (a restored note may be older than the clock's
// start, so negative).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text_key_map.h"
#include "engine/addresses_by_host.h"
#include "engine/signed_in_hosts.h"

namespace rudodivo {

class ProvenEndpoints {
public:
    static constexpr double memorySeconds = SignedInHosts::memorySeconds;
    static constexpr size_t capacity = 4096;
    // A site's consoles behind one address; one host's sign-ins from fresh
    // ports, however many, hold no more.
    static constexpr size_t hostCapacity = 64;

    void note(std::string_view endpoint, double now);
    bool contains(std::string_view endpoint, double now) const;
    // When the endpoint was last noted, expired or not; none when it is not
    // held.
    std::optional<double> notedAt(std::string_view endpoint) const;
    size_t size() const { return notedAt_.size(); }
    // Endpoints of the endpoint's host held.
    size_t ofHost(std::string_view endpoint) const { return byHost_.of(endpoint); }
    // Calls `visit(endpoint, notedAt)` for every note held, expired or not,
    // in no particular order.
    template <class Visit>
    void forEach(Visit visit) const
    {
        for (const auto& [endpoint, at] : notedAt_)
            visit(endpoint, at);
    }

private:
    // Room for a new endpoint of `endpoint`'s host.
    void makeRoom(std::string_view endpoint, double now);

    TextKeyMap<double> notedAt_;
    AddressesByHost byHost_;
    uint64_t lastStamp_ = 0;
};

}  // namespace rudodivo
