#include "link_transport/status_throttle.h"

namespace rudodivo::link {

bool StatusThrottle::admit(const std::string& key, double now, double interval)
{
    std::lock_guard<Lock> guard(lock_);
    // A key never reported passes whatever the clock reads (a machine up
    // for less than the interval still hears its first line).
    const auto found = lastReportAt_.find(key);
    if (found != lastReportAt_.end() && now - found->second < interval) {
        return false;
    }
    lastReportAt_[key] = now;
    return true;
}

bool StatusThrottle::admitOnce(const std::string& key)
{
    std::lock_guard<Lock> guard(lock_);
    return reportedOnce_.insert(key).second;
}

void StatusThrottle::clear()
{
    std::lock_guard<Lock> guard(lock_);
    lastReportAt_.clear();
    reportedOnce_.clear();
}

}  // namespace rudodivo::link
