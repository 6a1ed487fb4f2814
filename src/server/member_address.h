#pragma once

// A downlink member's peer address as the sender keeps it with the member's
// session from tick to tick: its own copy of the text, and the wire's route
// to the peer (see net/peer_route.h) that the member's datagrams carry.
//
// The engine's address is compared with the copy whenever it may have
// changed, since a console that roams keeps its session while its address
// changes in place: unless it is the same object as last time, with the
// same nonzero version (see DownlinkMember::addressVersion). The copy is
// taken again only when it differs, and the route goes with the old text.
// A route of another generation than the wire's is resolved
// again, so a steady member set never has the wire look its peer up.
//
// Thread: one thread at a time (the sender's encode thread).

#include <cstdint>
#include <string>

#include "net/peer_route.h"

namespace rudodivo {

class MemberAddress {
public:
    // The member's address this tick: compared with the text held, and
    // copied only when it differs (the route goes with the old text). Not
    // even compared when it is the object followed last time, with the same
    // nonzero `version`, whose text then has not changed.
    void follow(const std::string& address, uint64_t version = 0)
    {
        if (version != 0 && &address == source_ && version == sourceVersion_)
            return;
        if (text_ != address) {
            text_.assign(address);
            route_ = {};
        }
        source_ = &address;
        sourceVersion_ = version;
    }

    // Compares the next address followed, whatever object it is: the holder
    // now serves another session. The text and its route stay, and hold
    // while the text is the same.
    void unfollow()
    {
        source_ = nullptr;
        sourceVersion_ = 0;
    }

    // Whether the route must be resolved again for a wire whose routes are of
    // `generation` now (0: the wire keeps none, nothing to resolve).
    bool routeStale(uint64_t generation) const { return generation != 0 && route_.generation != generation; }
    // The wire's route for text().
    void setRoute(const PeerRoute& route) { route_ = route; }

    const std::string& text() const { return text_; }
    const PeerRoute& route() const { return route_; }

private:
    // The object and version last followed (compared, never read): first,
    // as all a steady follow() reads.
    const std::string* source_ = nullptr;
    uint64_t sourceVersion_ = 0;
    std::string text_;
    PeerRoute route_;
};

}  // namespace rudodivo
