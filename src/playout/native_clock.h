#pragma once

namespace rudodivo::NativeClock {

// Seconds of the host's monotonic clock (does not jump with the wall clock).
double nowSeconds();

}  // namespace rudodivo::NativeClock
