#pragma once

// How many inbound lanes the engine runs for an expected number of
// concurrent sessions: more lanes only where there are sessions to spread,
// and never more than the processors left over by the tick and encode
// threads (two), at least one.

#include <algorithm>

namespace rudodivo {

// Up to 100 sessions one lane keeps up; up to 250 four; beyond that eight.
inline int inboundLaneTier(int sessionsHint)
{
    if (sessionsHint <= 100)
        return 1;
    if (sessionsHint <= 250)
        return 4;
    return 8;
}

inline int inboundLaneCount(int sessionsHint, int activeProcessors)
{
    return std::max(1, std::min(inboundLaneTier(sessionsHint), activeProcessors - 2));
}

}  // namespace rudodivo
