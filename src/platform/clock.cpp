/*
 * Forwards clock readings to monotonicNanoseconds and creates the shared instance on the first
 * call to shared.
 */
#include "platform/clock.h"

#include "platform/monotonic_clock.h"

namespace rudodivo {

uint64_t SystemClock::nowNanoseconds() const
{
    return monotonicNanoseconds();
}

SystemClock& SystemClock::shared()
{
    static SystemClock* const instance = new SystemClock();
    return *instance;
}

}  // namespace rudodivo
