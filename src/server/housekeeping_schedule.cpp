/*
 * Turns a pass number into tasks by remainders, and session ids with their last downlink ticks
 * into a keepalive list. Nothing is kept between calls: the tick map is the caller's and is pruned
 * in place.
 */
#include "server/housekeeping_schedule.h"

#include <algorithm>

namespace rudodivo {

HousekeepingSchedule::Tasks HousekeepingSchedule::tasksOf(uint64_t pass)
{
    return Tasks{true, pass % sweepEveryPasses == 0, pass % reapEveryPasses == 0, pass % noteLiveHostsEveryPasses == 0,
                 pass % saveKnownHostsEveryPasses == 0};
}

void HousekeepingSchedule::keepalivesDue(std::span<const uint64_t> sessionIDs,
                                         std::unordered_map<uint64_t, uint64_t>& lastDownlinkTick,
                                         uint64_t lastPublishedTick, std::vector<uint64_t>& due)
{
    std::vector<uint64_t> ordered;
    std::span<const uint64_t> live = sessionIDs;
    if (!std::is_sorted(live.begin(), live.end())) {
        ordered.assign(live.begin(), live.end());
        std::sort(ordered.begin(), ordered.end());
        live = ordered;
    }
    // The binary search relies on `live` being sorted by now.
    std::erase_if(lastDownlinkTick,
                  [&](const auto& entry) { return !std::binary_search(live.begin(), live.end(), entry.first); });
    due.clear();
    for (const uint64_t id : live) {
        if (!due.empty() && due.back() == id)
            continue;
        const auto found = lastDownlinkTick.find(id);
        // With 110 published, an entry at 101 (9 behind) waits and one at 100 is due. An entry
        // ahead of the published tick wraps to a huge difference and is due.
        if (found == lastDownlinkTick.end() || lastPublishedTick - found->second > keepaliveAfterTicks)
            due.push_back(id);
    }
}

}  // namespace rudodivo
