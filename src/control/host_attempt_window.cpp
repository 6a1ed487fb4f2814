/*
 * Keeps the times of each host's accepted attempts and clears out the old ones when that host asks
 * again, so no host holds more than `attemptLimit` of them.
 */
#include "control/host_attempt_window.h"

#include <algorithm>

namespace rudodivo {

bool HostAttemptWindow::exceeded(std::string_view host, TimePoint now)
{
    auto entry = hosts_.find(host);
    if (entry == hosts_.end()) {
        entry = hosts_.emplace(std::string(host), std::deque<TimePoint>{}).first;
    }
    std::deque<TimePoint>& recent = entry->second;
    std::erase_if(recent, [&](TimePoint instant) { return !isRecent(instant, now); });
    const bool refused = recent.size() >= attemptLimit;
    if (!refused) {
        recent.push_back(now);
    }
    // Pruned only after the attempt is judged: the asking host then has a recent entry, recorded
    // now or earlier, and keeps its place.
    if (hosts_.size() > hostCapacity) {
        pruneIdleHosts(now);
    }
    return refused;
}

void HostAttemptWindow::pruneIdleHosts(TimePoint now)
{
    std::erase_if(hosts_, [&](const auto& entry) {
        return std::none_of(entry.second.begin(), entry.second.end(),
                            [&](TimePoint instant) { return isRecent(instant, now); });
    });
}

}  // namespace rudodivo
