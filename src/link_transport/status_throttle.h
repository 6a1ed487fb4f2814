#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link_transport/recent_key_table.h"
#include "platform/lock.h"

namespace rudodivo::link {

// Which status lines of the transport may go out now: at most one per
// throttle key per interval, and once-only keys. Keys carry what peers send
// (stream IDs, source indexes), so at most maxKeys of each kind are kept:
// a new key takes the place of the one touched longest ago once that one is
// quiet (its interval passed, or a once-only key unseen for
// onceKeyQuietSeconds); while every kept key is busy, a line with a new key
// is held back and counted, so a flood of distinct keys gives at most
// maxKeys lines per interval instead of one line each.
//
// Shared by every thread that reports (queue, receive thread, the
// prepared-audio sender), so each call takes the object's own lock briefly.
// Times in seconds.
class StatusThrottle {
public:
    // A console reports a handful of conditions at once; hundreds of
    // distinct ones are a peer inventing stream IDs.
    static constexpr size_t maxKeys = 256;
    static constexpr double onceKeyQuietSeconds = 5.0;

    // True (and `now` stored for the key) when the key was never reported
    // or its last report is at least `interval` old.
    bool admit(const std::string& key, double now, double interval);
    // True the first time a key is seen until clear() (or until it was
    // quiet and made room for another).
    bool admitOnce(const std::string& key, double now);
    void clear();

    // Lines held back because every kept key was busy.
    uint64_t heldBackCount();
    // Keys forgotten to make room for others.
    uint64_t forgottenKeyCount();

private:
    struct Report {
        double at = 0;
        double interval = 0;
    };

    Lock lock_;
    RecentKeyTable<std::string, Report> lastReports_{maxKeys};
    RecentKeyTable<std::string, double> reportedOnce_{maxKeys};  // time last seen
    uint64_t heldBack_ = 0;
};

}  // namespace rudodivo::link
