#pragma once

#include <cstdint>

namespace rudodivo::link {

// The real-time schedule of a worker that handles `frameCount` frames of
// 48 kHz audio per cycle: period P = frameCount / 48 kHz (at least 1 ns),
// computation P / 2 within a constraint (deadline) of 3P / 4, nanoseconds.
// For 48 frames: 1 ms, 0.5 ms, 0.75 ms.
struct RealtimeWorkerSchedule {
    uint64_t periodNs = 0;
    uint64_t computationNs = 0;
    uint64_t constraintNs = 0;

    static RealtimeWorkerSchedule forFrameCount(uint32_t frameCount) noexcept;
};

enum class RealtimeWorkerPolicy {
    deadline,  // SCHED_DEADLINE with the schedule's figures
    fifo,      // SCHED_FIFO, when the deadline class is refused
    normal,    // both refused: the thread runs at its ordinary class
};

// Promotes the calling thread: SCHED_DEADLINE (runtime = computation,
// deadline = constraint, period), else SCHED_FIFO, else nothing. A refusal
// is not an error: the thread runs on at user-interactive nice value.
RealtimeWorkerPolicy promoteCurrentThreadForFrames(uint32_t frameCount);

}  // namespace rudodivo::link
