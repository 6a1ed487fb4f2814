#pragma once

// A lock a running server holds for as long as its process lives: the one
// in the user's runtime folder, so the crash watchdog can tell that it runs,
// and the one in its data folder, so a second server on that folder can
// tell. An advisory flock on "<folder>/<identifier>.lock": the kernel drops
// it when the process ends, however it ends, so a crashed server never
// leaves a stale lock and a reused PID never passes for the server.
//
// Called once, from whichever thread starts the server; the lock object owns
// the descriptor and releases the lock when destroyed or moved from.

#include <string>
#include <string_view>

#include "watchdog/lock_file_path.h"

namespace rudodivo {

enum class ServerLockStatus {
    acquired,       // this process now holds the lock
    heldByAnother,  // another process of the same identifier holds it
    unavailable,    // the lock file could not be opened (see error)
};

class ServerLock {
public:
    struct Result;

    // Takes the lock of `identifier` in `runtimeDir` ($XDG_RUNTIME_DIR, or
    // the data folder).
    static Result acquire(const std::string& runtimeDir, std::string_view identifier = serverIdentifier);

    ServerLock(ServerLock&& other) noexcept;
    ServerLock& operator=(ServerLock&& other) noexcept;
    ServerLock(const ServerLock&) = delete;
    ServerLock& operator=(const ServerLock&) = delete;
    ~ServerLock();

private:
    explicit ServerLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

struct ServerLock::Result {
    ServerLockStatus status = ServerLockStatus::unavailable;
    ServerLock lock{-1};  // holds the lock only when status is acquired
    std::string error;    // why, when status is unavailable
};

}  // namespace rudodivo
