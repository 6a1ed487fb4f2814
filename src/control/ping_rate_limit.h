#pragma once

// The per-host limit of GET /v1/ping. Every answered ping mints a key, signs
// it and puts it in the key ring, so a host that pings without end costs a
// signature per ping and keeps the ring turning; a console pings once per
// sign-in (a few times while it looks for a server), far below the limit.
//
// Times are instants of the control plane's wall clock. The buckets count
// whole milliseconds of time that went forward, so that their sums stay
// exact: a step of the clock back adds nothing and takes nothing, and the
// time after it counts from where the clock now is (a bucket would otherwise
// stay empty until the clock passed its old high point again).
//
// Threads: one thread (the control queue); no lock.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/token_bucket.h"

namespace rudodivo {

class PingRateLimit final {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // A console's sign-in needs one ping, and a console watching the
    // server's reachability pings ten times a second; twenty a second with
    // a burst of forty leaves room for both behind one address.
    static constexpr double pingsPerSecond = 20;
    static constexpr double burst = 40;
    // The most hosts kept, also under a flood from many source addresses.
    // A new host takes the place of those whose buckets are full again
    // (forgetting them changes nothing), or else of the one closest to
    // full: forgetting a host hands it a full burst when it comes back, so
    // the host that gets one is the one that gains least from it, and a
    // host held at its rate is forgotten after every host that is not. So
    // fresh hosts, which take one ping of their burst, make room for one
    // another, and a flood of them frees no host it outlasts.
    static constexpr std::size_t hostCapacity = 1024;

    // Takes one of `host`'s tokens at `now` and returns true, or returns
    // false (refuse) when it has none left.
    bool admits(std::string_view host, TimePoint now);

    std::size_t hostCount() const { return buckets_.size(); }

private:
    // Milliseconds the clock went forward since the first instant seen.
    double millisecondsOf(TimePoint now);
    // Forgets the hosts whose buckets are full, or else the one closest to
    // full.
    void makeRoom(double now);

    std::optional<TimePoint> last_;
    std::chrono::milliseconds forward_{0};
    std::map<std::string, TokenBucket, std::less<>> buckets_;
};

}  // namespace rudodivo
