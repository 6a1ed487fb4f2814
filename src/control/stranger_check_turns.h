#pragma once

// Fair turns by network for the credential checks of strangers (hosts no
// console has signed in from). While the room strangers may hold is taken,
// each stranger refused for want of it puts its network (net/host_key.h: an
// IPv4 /24, an IPv6 /64) in line, once, behind the networks refused before
// it; room that comes free is kept for the networks at the head of the line,
// in their order, until each asks again and takes it. So a network sending
// wrong bootstraps as fast as it can holds one place in the line like any
// other, and a new console refused during such a spread gets a check on a
// later try, once each network ahead of it has had its turn. A network that
// has not asked again for `patience` leaves the line: room kept for one that
// went away is free again soon.
//
// A plain value for one thread (the control queue); no lock. Times are
// wall-clock instants the caller reads; one ahead of `now` (the clock was set
// back) counts as recent.

#include <chrono>
#include <cstddef>
#include <list>
#include <string>
#include <string_view>

#include "base/text_key_map.h"

namespace rudodivo {

class StrangerCheckTurns final {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // A console sends a refused request again within a second or two: three
    // seconds keep its place over a retry or two, and room kept for a
    // network that stopped asking is free again after at most that long.
    static constexpr std::chrono::seconds patience{3};
    // Networks held in line at most. Past it a refused network is not put in
    // line and takes its chances with whatever room is not kept for others;
    // room is kept for at most the strangers' few places anyway.
    static constexpr std::size_t lineCapacity = 1024;
    static constexpr std::chrono::seconds sweepInterval{1};

    // Whether `network` may take one of `freePlaces` places now: it is among
    // the first `freePlaces` networks in line, or it is not in line and
    // fewer than `freePlaces` networks are.
    bool mayTake(std::string_view network, std::size_t freePlaces, TimePoint now);
    // `network` took a place: it leaves the line.
    void took(std::string_view network);
    // `network` was refused for want of room: it joins the end of the line,
    // or keeps its place there and is recent again.
    void refused(std::string_view network, TimePoint now);

    // Networks in line (some may have stopped asking and not been dropped yet).
    std::size_t waiting() const { return line_.size(); }

private:
    struct Waiting {
        std::string network;
        TimePoint lastAsked;
    };
    using Line = std::list<Waiting>;

    static bool isRecent(TimePoint asked, TimePoint now) { return now - asked < patience; }
    // Drops every network that stopped asking; once the line is full.
    void dropStale(TimePoint now);
    // `at` leaves the line; the place after it.
    Line::iterator leave(Line::iterator at);

    Line line_;  // in the order first refused
    TextKeyMap<Line::iterator> places_;
    TimePoint lastSweep_{};
};

}  // namespace rudodivo
