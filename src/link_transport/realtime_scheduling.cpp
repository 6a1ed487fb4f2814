#include "link_transport/realtime_scheduling.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "platform/named_thread.h"
#include "platform/realtime_promotion.h"

namespace rudodivo::link {

namespace {

constexpr uint64_t linkSampleRate = 48'000;
constexpr uint64_t nanosPerSecondForSchedule = 1'000'000'000;

#ifndef SCHED_DEADLINE
#define SCHED_DEADLINE 6
#endif

// SCHED_FLAG_RESET_ON_FORK: a helper process started from this thread must
// not inherit the real-time class.
constexpr uint64_t deadlineResetOnFork = 0x01;

// The kernel's sched_attr (glibc 2.36 has no wrapper for sched_setattr).
struct KernelSchedAttr {
    uint32_t size;
    uint32_t schedPolicy;
    uint64_t schedFlags;
    int32_t schedNice;
    uint32_t schedPriority;
    uint64_t schedRuntime;
    uint64_t schedDeadline;
    uint64_t schedPeriod;
};

bool trySchedDeadline(const RealtimeWorkerSchedule& schedule)
{
    KernelSchedAttr attributes{};
    attributes.size = sizeof attributes;
    attributes.schedPolicy = SCHED_DEADLINE;
    attributes.schedFlags = deadlineResetOnFork;
    attributes.schedRuntime = schedule.computationNs;
    attributes.schedDeadline = schedule.constraintNs;
    attributes.schedPeriod = schedule.periodNs;
    return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
}

bool trySchedFifoForWorker()
{
    sched_param param{};
    param.sched_priority = tickRealtimePriority;
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

}  // namespace

RealtimeWorkerSchedule RealtimeWorkerSchedule::forFrameCount(uint32_t frameCount) noexcept
{
    RealtimeWorkerSchedule schedule;
    schedule.periodNs = std::max<uint64_t>(uint64_t{frameCount} * nanosPerSecondForSchedule / linkSampleRate, 1);
    schedule.computationNs = schedule.periodNs / 2;
    schedule.constraintNs = schedule.periodNs * 3 / 4;
    return schedule;
}

RealtimeWorkerPolicy promoteCurrentThreadForFrames(uint32_t frameCount)
{
    setCurrentThreadQoS(ThreadQoS::userInteractive);
    if (trySchedDeadline(RealtimeWorkerSchedule::forFrameCount(frameCount))) {
        return RealtimeWorkerPolicy::deadline;
    }
    if (trySchedFifoForWorker()) {
        return RealtimeWorkerPolicy::fifo;
    }
    return RealtimeWorkerPolicy::normal;
}

}  // namespace rudodivo::link
