#pragma once

#include <cstdint>
#include <string_view>

#include "platform/realtime_promotion.h"

namespace rudodivo::link {

// The real-time request of a worker that handles `frameCount` frames of
// 48 kHz audio per cycle: period P = frameCount / 48 kHz (at least 1 ns),
// computation P / 2 within a constraint (deadline) of 3P / 4, nanoseconds.
// For 48 frames: 1 ms, 0.5 ms, 0.75 ms.
RealtimeRequest realtimeRequestForFrames(uint32_t frameCount) noexcept;

// Promotes the calling thread at user-interactive nice value, then to
// SCHED_DEADLINE with the request for `frameCount`, else SCHED_FIFO, else
// not at all (one log line naming `threadLabel`): the platform's promotion.
RealtimeOutcome promoteCurrentThreadForFrames(uint32_t frameCount, std::string_view threadLabel);

}  // namespace rudodivo::link
