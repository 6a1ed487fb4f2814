/*
 * Probes the lock by trying to take it without waiting; only EWOULDBLOCK counts as held, so a
 * failed open or another flock error reads as no server.
 */
#include "server_presence.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace rudodivo::watchdog {

bool serverHoldsLock(const std::string& lockPath)
{
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    const bool held = rc != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // releases the lock if the probe took it
    return held;
}

}  // namespace rudodivo::watchdog
