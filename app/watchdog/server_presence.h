#pragma once

// Whether a server holds its lock. Called from the watchdog's one thread.

#include <string>

namespace rudodivo::watchdog {

// True when another process holds the flock on `lockPath`. A missing file or
// a lock that can be taken means no server runs; the probe takes the lock for
// a moment only (the server retries a busy lock for longer than that).
bool serverHoldsLock(const std::string& lockPath);

}  // namespace rudodivo::watchdog
