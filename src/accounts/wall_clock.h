#pragma once

#include <chrono>
#include <functional>

namespace rudodivo {

// The current wall-clock time, injected where a check compares against
// absolute dates (ticket expiry), so that tests choose the time.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

inline std::chrono::system_clock::time_point systemWallClockNow()
{
    return std::chrono::system_clock::now();
}

}  // namespace rudodivo
