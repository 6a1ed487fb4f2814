#pragma once

// The bench figures of the engine's routing changes: how many were applied,
// how long each waited for the engine's locks and how long it then took
// under them. Guarded by the engine's mix lock; microseconds.

#include <algorithm>
#include <cstdint>

namespace rudodivo {

struct RoutingApplyCounters {
    int64_t applies = 0;
    uint64_t applyMicros = 0;
    uint64_t applyMax = 0;
    uint64_t waitMicros = 0;
    uint64_t waitMax = 0;

    void note(uint64_t waitedMicros, uint64_t appliedMicros)
    {
        ++applies;
        waitMicros += waitedMicros;
        waitMax = std::max(waitMax, waitedMicros);
        applyMicros += appliedMicros;
        applyMax = std::max(applyMax, appliedMicros);
    }
};

}  // namespace rudodivo
