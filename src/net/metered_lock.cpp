/*
 * Reads a wall clock and a thread CPU clock at both ends of a hold and folds the differences into
 * a running count and two maxima.
 */
#include "net/metered_lock.h"

#include <time.h>

#include <algorithm>

#include "platform/lock_guard.h"

namespace rudodivo {

namespace {

int64_t nanosOf(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

void MeteredLock::stamp()
{
    wallAtLock_ = nanosOf(CLOCK_MONOTONIC);
    cpuAtLock_ = nanosOf(CLOCK_THREAD_CPUTIME_ID);
}

void MeteredLock::record()
{
    // Read in the reverse order of stamp(), so the CPU interval lies inside the wall interval.
    const std::chrono::nanoseconds cpu(nanosOf(CLOCK_THREAD_CPUTIME_ID) - cpuAtLock_);
    const std::chrono::nanoseconds wall(nanosOf(CLOCK_MONOTONIC) - wallAtLock_);
    holds_.count += 1;
    // The two maxima are independent and may come from different holds.
    holds_.longestWall = std::max(holds_.longestWall, wall);
    holds_.longestCpu = std::max(holds_.longestCpu, cpu);
}

MeteredLock::Holds MeteredLock::holds()
{
    LockGuard guard(inner_);
    return holds_;
}

void MeteredLock::resetHolds()
{
    LockGuard guard(inner_);
    holds_ = Holds{};
}

}  // namespace rudodivo
