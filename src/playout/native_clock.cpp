#include "playout/native_clock.h"

#include <cstdint>
#include <ctime>

namespace rudodivo::NativeClock {

double nowSeconds()
{
    // CLOCK_MONOTONIC already counts nanoseconds, so the tick-to-nanosecond
    // timebase is 1/1 and needs no cached conversion.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t nanoseconds =
        static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
    return static_cast<double>(nanoseconds) / 1e9;
}

}  // namespace rudodivo::NativeClock
