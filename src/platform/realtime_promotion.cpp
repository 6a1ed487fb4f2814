/*
 * Asks the kernel to move the calling thread into a real-time scheduling class and reports how
 * that went. promoteCurrentThreadToRealtime() tries the deadline class if asked for, then
 * fixed-priority FIFO, then FIFO once more at a lower priority when permission was the obstacle.
 * Success is silent; a switch-off and a final refusal are each logged, and both leave the thread
 * running as before.
 */
#include "platform/realtime_promotion.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/log.h"

namespace rudodivo {

namespace {

constexpr uint64_t nanosPerMicrosecond = 1000;

#ifndef SCHED_DEADLINE
#define SCHED_DEADLINE 6
#endif

// SCHED_FLAG_RESET_ON_FORK: a helper process started from the thread must
// not inherit the real-time class.
constexpr uint64_t deadlineResetOnFork = 0x01;

// The kernel's sched_attr (glibc 2.36 has no wrapper for sched_setattr).
struct KernelSchedAttr {
    // Field order and widths are the kernel's binary interface: 48 bytes without padding. The size
    // field tells the kernel which form of the structure it is given.
    uint32_t size;
    uint32_t schedPolicy;
    uint64_t schedFlags;
    int32_t schedNice;
    uint32_t schedPriority;
    uint64_t schedRuntime;
    uint64_t schedDeadline;
    uint64_t schedPeriod;
};

// The kernel accepts only computation <= constraint <= period. Since forPeriod() sets the
// constraint to half the period, a computation share above 0.5 is refused here.
bool trySchedDeadline(const RealtimeRequest& request)
{
    KernelSchedAttr attributes{};
    attributes.size = sizeof attributes;
    attributes.schedPolicy = SCHED_DEADLINE;
    attributes.schedFlags = deadlineResetOnFork;
    attributes.schedRuntime = request.computationNanos;
    attributes.schedDeadline = request.constraintNanos;
    attributes.schedPeriod = request.periodNanos;
    // The first 0 means the calling thread. errno is not kept, because a FIFO attempt follows and
    // reports its own error.
    return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
}

bool trySchedFifo(int priority, int& error)
{
    sched_param param{};
    param.sched_priority = priority;
    // Reset on fork: a helper process started from this thread must not
    // inherit real-time priority.
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) {
        return true;
    }
    // Written only on failure, and at once, before another call can change errno.
    error = errno;
    return false;
}

std::string describe(const RealtimeRequest& request)
{
    // Whole microseconds for the log; the division drops the rest, so 2900 ns reads as 2 us.
    return "period " + std::to_string(request.periodNanos / nanosPerMicrosecond) + " us, computation " +
           std::to_string(request.computationNanos / nanosPerMicrosecond) + " us, constraint " +
           std::to_string(request.constraintNanos / nanosPerMicrosecond) + " us";
}

}  // namespace

RealtimeRequest RealtimeRequest::forPeriod(uint64_t periodNanos, double computationShare)
{
    RealtimeRequest request;
    request.periodNanos = periodNanos;
    // A period of 10,000,000 ns with a share of 0.25 gives 2,500,000 ns of computation, to be done
    // within a constraint of 5,000,000 ns.
    request.computationNanos = static_cast<uint64_t>(computationShare * static_cast<double>(periodNanos));
    request.constraintNanos = periodNanos / 2;
    return request;
}

bool realtimeSwitchedOff(const char* environmentValue)
{
    // The null test must come first, as a string_view cannot be made from null. An unset variable
    // therefore leaves real-time on; the match is exact, including case.
    return environmentValue != nullptr && std::string_view(environmentValue) == tickRealtimeOffValue;
}

RealtimeOutcome promoteCurrentThreadToRealtime(const RealtimeRequest& request, std::string_view threadLabel,
                                               RealtimeChoice choice, RealtimeClass realtimeClass)
{
    if (choice == RealtimeChoice::switchedOff) {
        logLine(LogLevel::info, "audio",
                std::string(threadLabel) + " runs at normal priority: " + std::string(tickRealtimeEnvironmentVariable) +
                    "=off");
        return RealtimeOutcome::switchedOff;
    }

    if (realtimeClass == RealtimeClass::deadline && trySchedDeadline(request)) {
        return RealtimeOutcome::promoted;
    }
    int error = 0;
    bool promoted = trySchedFifo(tickRealtimePriority, error);
    // Only a permission error is worth a second try, since a lower priority does not cure other
    // failures.
    if (!promoted && error == EPERM) {
        // Without CAP_SYS_NICE the limit RLIMIT_RTPRIO may still allow a
        // lower real-time priority.
        rlimit limit{};
        // A limit of 0 allows no real-time priority, and one at or above the wanted priority would
        // not have blocked the first try. What remains is small enough for the cast to int.
        if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0 &&
            limit.rlim_cur < static_cast<rlim_t>(tickRealtimePriority)) {
            promoted = trySchedFifo(static_cast<int>(limit.rlim_cur), error);
        }
    }
    if (promoted) {
        return RealtimeOutcome::promoted;
    }
    // The reason shown is that of the last FIFO attempt, as a failed retry overwrites `error`.
    logLine(LogLevel::notice, "audio",
            std::string(threadLabel) + " runs at normal priority: real-time scheduling (" +
                (realtimeClass == RealtimeClass::deadline ? "SCHED_DEADLINE, then SCHED_FIFO, " : "SCHED_FIFO, ") +
                describe(request) + ") refused: " + std::strerror(error));
    return RealtimeOutcome::refused;
}

}  // namespace rudodivo
