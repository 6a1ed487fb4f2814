#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/lock.h"

namespace rudodivo::link {

// Which status lines of the transport may go out now: at most one per
// throttle key per interval, and once-only keys. Shared by every thread
// that reports (queue, receive thread, the prepared-audio sender), so each
// call takes the object's own lock briefly. Times in seconds.
class StatusThrottle {
public:
    // True (and `now` stored for the key) when the key was never reported
    // or its last report is at least `interval` old.
    bool admit(const std::string& key, double now, double interval);
    // True the first time a key is seen until clear().
    bool admitOnce(const std::string& key);
    void clear();

private:
    Lock lock_;
    std::map<std::string, double> lastReportAt_;
    std::set<std::string> reportedOnce_;
};

}  // namespace rudodivo::link
