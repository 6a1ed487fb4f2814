#include "link_transport/status_throttle.h"

namespace rudodivo::link {

bool StatusThrottle::admit(const std::string& key, double now, double interval)
{
    std::lock_guard<Lock> guard(lock_);
    const auto found = lastReportAt_.find(key);
    const double last = found == lastReportAt_.end() ? 0 : found->second;
    if (now - last < interval) {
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
