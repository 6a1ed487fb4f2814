/*
 * Decides under one lock whether a status line may go out. Both admit calls look the key up first,
 * then for a new key test whether the least recent one may be replaced. The lookup also makes a
 * refused key the most recent, so repeated keys move away from replacement.
 */
#include "link_transport/status_throttle.h"

#include <mutex>

namespace rudodivo::link {

bool StatusThrottle::admit(const std::string& key, double now, double interval)
{
    std::lock_guard<Lock> guard(lock_);
    // A key never reported passes whatever the clock reads (a machine up
    // for less than the interval still hears its first line).
    if (Report* last = lastReports_.touch(key)) {
        // Reported at 100 with interval 10, a key is refused at 105 and passes at 110.
        if (now - last->at < interval) {
            return false;
        }
        *last = Report{now, interval};
        return true;
    }
    const auto* stalest = lastReports_.leastRecent();
    // The oldest key is judged by its own stored interval, not the caller's. A full table holds at
    // least one entry, so stalest is not null here.
    if (lastReports_.full() && now - stalest->value.at < stalest->value.interval) {
        ++heldBack_;
        return false;
    }
    lastReports_.put(key, Report{now, interval});
    return true;
}

bool StatusThrottle::admitOnce(const std::string& key, double now)
{
    std::lock_guard<Lock> guard(lock_);
    // Every repeat renews the time, so a key that keeps arriving does not become quiet.
    if (double* seenAt = reportedOnce_.touch(key)) {
        *seenAt = now;
        return false;
    }
    const auto* stalest = reportedOnce_.leastRecent();
    if (reportedOnce_.full() && now - stalest->value < onceKeyQuietSeconds) {
        ++heldBack_;
        return false;
    }
    reportedOnce_.put(key, now);
    return true;
}

void StatusThrottle::clear()
{
    std::lock_guard<Lock> guard(lock_);
    lastReports_.clear();
    reportedOnce_.clear();
}

uint64_t StatusThrottle::heldBackCount()
{
    std::lock_guard<Lock> guard(lock_);
    return heldBack_;
}

uint64_t StatusThrottle::forgottenKeyCount()
{
    std::lock_guard<Lock> guard(lock_);
    return lastReports_.forgottenCount() + reportedOnce_.forgottenCount();
}

}  // namespace rudodivo::link
