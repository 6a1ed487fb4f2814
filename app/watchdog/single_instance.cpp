/*
 * Takes a write lock without waiting and tells a lock held by another process from a file that
 * cannot be opened or locked.
 */
#include "single_instance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace rudodivo::watchdog {

InstanceLock takeInstanceLock(const std::string& lockPath)
{
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return InstanceLock::unavailable;
    }
    // Zeroed start and length cover the whole file, whatever its size.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    int rc;
    do {
        rc = ::fcntl(fd, F_SETLK, &whole);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        return InstanceLock::taken;  // the descriptor stays open for the process's life
    }
    // Read before close(), which may change errno; POSIX allows either code for a conflicting
    // lock.
    const bool busy = errno == EACCES || errno == EAGAIN;
    ::close(fd);
    return busy ? InstanceLock::heldByAnother : InstanceLock::unavailable;
}

}  // namespace rudodivo::watchdog
