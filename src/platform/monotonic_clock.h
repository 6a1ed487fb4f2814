#pragma once

#include <cstdint>
#include <ctime>

namespace rudodivo {

// Nanoseconds of the monotonic clock, which does not move while the system
// sleeps or when the wall clock is set.
inline uint64_t monotonicNanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace rudodivo
