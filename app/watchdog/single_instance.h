#pragma once

// One watchdog per user and build: the running watchdog holds a POSIX record
// lock on "<runtime folder>/app.korvel.rudodivo.server.watchdog.lock" for as
// long as it lives. The kernel drops it when the process ends, and the
// server asks the kernel (F_GETLK) which process holds it when it stops the
// watchdog before a quit. Called once, from the one thread.

#include <string>

namespace rudodivo::watchdog {

enum class InstanceLock {
    taken,          // this process is the one watchdog now
    heldByAnother,  // another watchdog already watches
    unavailable,    // the lock file could not be opened or locked
};

// Takes the lock on `lockPath` and keeps its descriptor open (close-on-exec,
// so relaunched servers do not inherit it) until the process ends.
InstanceLock takeInstanceLock(const std::string& lockPath);

}  // namespace rudodivo::watchdog
