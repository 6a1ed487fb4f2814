/*
 * Counts the processors in the calling thread's affinity mask, or those online if that yields
 * none.
 */
#include "server/usable_processors.h"

#include <sched.h>
#include <unistd.h>

namespace rudodivo {

int usableProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0)
            return count;
    }
    // Also reached when the kernel's mask is larger than cpu_set_t, which makes the call fail.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace rudodivo
