#pragma once

// The per-host attempt limit of the sealed control routes: each remote host
// gets `attemptLimit` attempts within any `window`. A refused attempt is not
// recorded, so an attempt is possible again as soon as the oldest recorded
// one has left the window.
//
// Times are wall-clock instants the caller reads; an instant ahead of `now`
// (the clock was set back) counts as recent.
//
// Threads: one thread (the control queue); no lock.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>

namespace rudodivo {

class HostAttemptWindow final {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Enough for a console that retries a mistyped password a few times;
    // few enough that guessing passwords stays slow.
    static constexpr std::size_t attemptLimit = 10;
    static constexpr std::chrono::seconds window{10};
    // Hosts kept before the idle ones are dropped: bounds the table's
    // memory under a flood from many source addresses.
    static constexpr std::size_t hostCapacity = 1024;

    // Records an attempt of `host` at `now` and returns false, or returns
    // true (refuse) when the host already made `attemptLimit` attempts
    // within the window.
    bool exceeded(std::string_view host, TimePoint now);

    // Hosts held (idle ones not yet pruned included).
    std::size_t hostCount() const { return hosts_.size(); }

private:
    static bool isRecent(TimePoint instant, TimePoint now) { return now - instant < window; }
    void pruneIdleHosts(TimePoint now);

    std::map<std::string, std::deque<TimePoint>, std::less<>> hosts_;
};

}  // namespace rudodivo
