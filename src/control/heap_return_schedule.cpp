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
    const auto next = nextCheck();
    if (!next || now < *next) {
        return false;
    }
    released_ = 0;
    return true;
}

std::optional<HeapReturnSchedule::Time> HeapReturnSchedule::nextCheck() const
{
    if (released_ < threshold) {
        return std::nullopt;
    }
    return std::min<Time>(last_ + settle, first_ + longest);
}

}  // namespace rudodivo
