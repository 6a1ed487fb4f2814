#pragma once

// Real-time scheduling of a periodic thread. A thread asks for a period, the
// share of it that it computes, and the time by which each period's work must
// be done; on Linux it gets SCHED_FIFO (which has no budget: the request's
// figures are what the thread's schedule is built around and what the log
// tells), or first SCHED_DEADLINE with those figures where it asks for that,
// and keeps its ordinary priority where the system refuses.

#include <cstdint>
#include <string>
#include <string_view>

namespace rudodivo {

// The deployment switch that keeps the tick thread at ordinary priority;
// only the exact value "off" does.
inline constexpr std::string_view tickRealtimeEnvironmentVariable = "KORVEL_TICK_RT";
inline constexpr std::string_view tickRealtimeOffValue = "off";

// The SCHED_FIFO priority asked for: above the desktop's audio servers'
// clients and below the kernel's own threaded interrupts (50).
inline constexpr int tickRealtimePriority = 40;

struct RealtimeRequest {
    uint64_t periodNanos = 0;
    uint64_t computationNanos = 0;
    uint64_t constraintNanos = 0;

    // period, share × period truncated to whole nanoseconds, period ÷ 2.
    static RealtimeRequest forPeriod(uint64_t periodNanos, double computationShare);

    friend bool operator==(const RealtimeRequest&, const RealtimeRequest&) = default;
};

enum class RealtimeOutcome {
    promoted,     // the thread now runs SCHED_FIFO
    switchedOff,  // KORVEL_TICK_RT is "off"
    refused,      // the system refused real-time scheduling
};

// Whether a value of KORVEL_TICK_RT (absent: nullptr) switches promotion off.
bool realtimeSwitchedOff(const char* environmentValue);

// Whether a thread asks for real-time scheduling: the deployment's
// KORVEL_TICK_RT.
enum class RealtimeChoice {
    promote,
    switchedOff,  // KORVEL_TICK_RT is "off"
};

// The scheduling class a thread asks for.
enum class RealtimeClass {
    fifo,      // SCHED_FIFO
    deadline,  // SCHED_DEADLINE (runtime = computation, deadline = constraint, period), else SCHED_FIFO
};

// Promotes the calling thread (reset on fork) unless `choice` is
// switchedOff. A refusal leaves the thread at its ordinary priority and
// writes one log line naming `threadLabel` and the reason.
RealtimeOutcome promoteCurrentThreadToRealtime(const RealtimeRequest& request, std::string_view threadLabel,
                                               RealtimeChoice choice = RealtimeChoice::promote,
                                               RealtimeClass realtimeClass = RealtimeClass::fifo);

}  // namespace rudodivo
