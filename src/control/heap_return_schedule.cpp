/*
 * Adds up released bytes and derives from them a burst time and a trailing time: nextCheck() names
 * the earlier, and due() uses up the one that has come.
 */
#include "control/heap_return_schedule.h"

#include <algorithm>

namespace rudodivo {

void HeapReturnSchedule::released(std::size_t bytes, Time now)
{
    if (bytes == 0) {
        return;
    }
    if (released_ == 0) {
        first_ = now;
    }
    released_ += bytes;
    last_ = now;
}

bool HeapReturnSchedule::due(Time now)
{
    if (const auto burst = burstCheck(); burst && now >= *burst) {
        // A zero count also makes the next released() set first_ anew.
        released_ = 0;
        trailingAt_ = now + trailing;
        return true;
    }
    if (trailingAt_ && now >= *trailingAt_) {
        trailingAt_.reset();
        return true;
    }
    return false;
}

std::optional<HeapReturnSchedule::Time> HeapReturnSchedule::nextCheck() const
{
    const auto burst = burstCheck();
    if (burst && trailingAt_) {
        return std::min(*burst, *trailingAt_);
    }
    return burst ? burst : trailingAt_;
}

std::optional<HeapReturnSchedule::Time> HeapReturnSchedule::burstCheck() const
{
    if (released_ < threshold) {
        return std::nullopt;
    }
    // Closes from 0 s to 3 s give min(4, 10) = 4 s; if they last until 9.5 s, min(10.5, 10) gives
    // 10 s.
    return std::min<Time>(last_ + settle, first_ + longest);
}

}  // namespace rudodivo
