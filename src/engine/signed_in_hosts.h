#pragma once

// The hosts from which a console has signed in: a granted login notes its
// host, and the note lasts `memorySeconds`. The media port's limits treat
// such a host as one that belongs (it proved it holds an account and
// receives at its address), ahead of strangers. At most `capacity` hosts
// are noted; a full table forgets the expired notes, then the quarter noted
// longest ago.
//
// Part of the media dispatcher: no lock of its own; hosts are abuse keys;
// times are seconds of the engine clock, passed in.

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/text_key_map.h"

namespace rudodivo {

class SignedInHosts {
public:
    // A console back after a day away is still known.
    static constexpr double memorySeconds = 24 * 60 * 60;
    static constexpr size_t capacity = 4096;

    void note(std::string_view host, double now);
    bool contains(std::string_view host, double now) const;
    // When the host was last noted, expired or not; none when it is not held.
    std::optional<double> notedAt(std::string_view host) const;
    size_t size() const { return notedAt_.size(); }
    // Calls `visit(host, notedAt)` for every note held, expired or not, in
    // no particular order.
    template <class Visit>
    void forEach(Visit visit) const
    {
        for (const auto& [host, at] : notedAt_)
            visit(host, at);
    }

private:
    void makeRoom(double now);

    TextKeyMap<double> notedAt_;
};

}  // namespace rudodivo
