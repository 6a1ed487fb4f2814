#pragma once

// The resident memory of this process right now (what the system holds in
// RAM for it), for tests that check memory is given back to the system, not
// only freed inside the process.

#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace rudodivo::testing {

// Bytes resident, from /proc/self/statm; 0 when it cannot be read.
inline std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t sizePages = 0;
    std::size_t residentPages = 0;
    if (!(statm >> sizePages >> residentPages)) {
        return 0;
    }
    return residentPages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace rudodivo::testing
