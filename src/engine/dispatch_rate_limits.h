#pragma once

// The three limits that protect the media port, as plain counters driven by
// the arrival times the owner passes in (nothing runs on a timer):
// - login: a host with 5 failed logins in the last 10 s has its login packets
//   dropped unopened until the oldest failure is 10 s old;
// - media: a session's audio and parity packets beyond 1,000 in a fixed
//   one-second window are dropped;
// - quarantine: a host with more than 200 authentication failures in its
//   current one-second window has its session packets dropped unopened,
//   unless it has a live session.
// Every per-host table is keyed by abuseKey() of the peer address, so all
// ports of one host share one entry.
//
// Part of the media dispatcher: no lock of its own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text_key_map.h"

namespace rudodivo {

class DispatchRateLimits {
public:
    static constexpr double loginWindowSeconds = 10.0;
    static constexpr size_t loginAttemptsPerWindow = 5;
    static constexpr int64_t mediaPacketsPerSecond = 1000;
    static constexpr int64_t authFailuresPerAddressPerSecond = 200;
    // Media and authentication-failure windows.
    static constexpr double windowSeconds = 1.0;
    // Whole-table passes at most this often (and only from a login packet).
    static constexpr double pruneIntervalSeconds = 30.0;
    // Hosts with a failure window; beyond this a new host's failures are not
    // remembered, so a flood of forged sources cannot grow the table.
    static constexpr size_t maxAuthFailureHosts = 1024;

    // Login limit: true when the host has loginAttemptsPerWindow or more
    // failures younger than loginWindowSeconds, counting `undecided` logins
    // of the host (checks not answered yet) as failures. Trims the host's
    // list and runs the due prune; does not count the attempt.
    bool loginRateExceeded(std::string_view address, double now, const std::function<bool(uint64_t)>& isLiveSession,
                           size_t undecided = 0);
    void recordLoginFailure(std::string_view address, double now);

    // A fixed one-second window of packets (media) or failures (a host's).
    struct Window {
        double start = 0;
        int64_t count = 0;
    };

    // Media limit: counts the packet in the session's window (dropped ones
    // too); true from the 1,001st packet of a window on.
    bool mediaRateExceeded(uint64_t sessionID, double now) { return mediaRateExceeded(mediaWindow(sessionID), now); }
    // The same with the session's window found before.
    static bool mediaRateExceeded(Window& window, double now);
    // The session's media window, made when it has none. It stays where it
    // is until forgetMediaWindow() drops it, or a prune while the session is
    // not live: a live session's owner may keep a pointer to it.
    Window& mediaWindow(uint64_t sessionID) { return mediaWindows_[sessionID]; }
    void forgetMediaWindow(uint64_t sessionID) { mediaWindows_.erase(sessionID); }

    void recordAuthFailure(std::string_view address, double now);
    bool addressIsFloodingAuthFailures(std::string_view address, double now) const;

    // Live sessions per host: a host with one is never quarantined.
    void retainHost(std::string_view address);
    void releaseHost(std::string_view address);
    int sessionsAtHost(std::string_view address) const;

    // Drops expired login lists and failure windows and the media windows of
    // sessions that are no longer live, at most once per pruneIntervalSeconds.
    void prune(double now, const std::function<bool(uint64_t)>& isLiveSession);

    size_t loginHostCount() const { return loginFailures_.size(); }
    size_t authFailureHostCount() const { return authFailures_.size(); }
    size_t mediaWindowCount() const { return mediaWindows_.size(); }

private:
    std::vector<double>& trimmedLoginFailures(std::string_view host, double now);

    TextKeyMap<std::vector<double>> loginFailures_;
    std::unordered_map<uint64_t, Window> mediaWindows_;
    TextKeyMap<Window> authFailures_;
    TextKeyMap<int> sessionsPerHost_;
    double lastPrune_ = 0;
};

}  // namespace rudodivo
