#include "server/housekeeping_schedule.h"

namespace rudodivo {

HousekeepingSchedule::Tasks HousekeepingSchedule::tasksOf(uint64_t pass)
{
    return Tasks{true, pass % sweepEveryPasses == 0, pass % reapEveryPasses == 0};
}

std::set<uint64_t> HousekeepingSchedule::keepalivesDue(std::span<const uint64_t> sessionIDs,
                                                       std::unordered_map<uint64_t, uint64_t>& lastDownlinkTick,
                                                       uint64_t lastPublishedTick)
{
    const std::set<uint64_t> live(sessionIDs.begin(), sessionIDs.end());
    std::erase_if(lastDownlinkTick, [&](const auto& entry) { return !live.contains(entry.first); });
    std::set<uint64_t> due;
    for (const uint64_t id : live) {
        const auto found = lastDownlinkTick.find(id);
        if (found == lastDownlinkTick.end() || lastPublishedTick - found->second > keepaliveAfterTicks)
            due.insert(id);
    }
    return due;
}

}  // namespace rudodivo
