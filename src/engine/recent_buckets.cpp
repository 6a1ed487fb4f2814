/*
 * Finds or makes a key's bucket and stamps it as seen, after any sweep that is due has dropped the
 * keys gone quiet, so that the table's size can serve as the active count.
 */
#include "engine/recent_buckets.h"

#include <string>

#include "engine/forget_oldest_quarter.h"

namespace rudodivo {

RecentBuckets::Entry& RecentBuckets::touch(std::string_view key, double now)
{
    sweepIfDue(now);
    auto found = entries_.find(key);
    if (found == entries_.end()) {
        if (entries_.size() >= capacity_) {
            // Sweeps even when none is due, so that keys still active are forgotten only when
            // dropping expired ones frees nothing.
            sweep(now);
            if (entries_.size() >= capacity_)
                forgetOldestQuarter(entries_, [](const Entry& entry) { return entry.lastSeen; });
        }
        found = entries_.emplace(std::string(key), Entry{}).first;
    }
    found->second.lastSeen = now;
    return found->second;
}

size_t RecentBuckets::activeCount(double now)
{
    sweepIfDue(now);
    return entries_.size();
}

void RecentBuckets::sweepIfDue(double now)
{
    if (now - lastSweep_ >= sweepIntervalSeconds)
        sweep(now);
}

void RecentBuckets::sweep(double now)
{
    lastSweep_ = now;
    std::erase_if(entries_, [&](const auto& entry) { return now - entry.second.lastSeen >= activeSeconds_; });
}

}  // namespace rudodivo
