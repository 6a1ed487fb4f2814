#include "watchdog/server_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace rudodivo {

namespace {

// The watchdog tests the lock by taking it for a moment, so a busy lock is
// tried again before it counts as another server: 25 tries 10 ms apart
// outlast any such probe by far.
constexpr int busyAttempts = 25;
constexpr long busyPauseNanoseconds = 10'000'000;

void pause()
{
    timespec pause{0, busyPauseNanoseconds};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Whether the lock was taken; false with errno EWOULDBLOCK when it is busy.
bool tryLock(int fd)
{
    for (int attempt = 0; attempt < busyAttempts; ++attempt) {
        if (attempt > 0) {
            pause();
        }
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK) {
            return false;
        }
    }
    errno = EWOULDBLOCK;
    return false;
}

}  // namespace

ServerLock::Result ServerLock::acquire(const std::string& runtimeDir, std::string_view identifier)
{
    Result result;
    if (runtimeDir.empty()) {
        result.error = "no runtime folder (XDG_RUNTIME_DIR is not set)";
        return result;
    }
    const std::string path = lockFilePath(runtimeDir, identifier);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        result.error = "cannot open " + path + ": " + std::strerror(errno);
        return result;
    }
    ServerLock lock(fd);
    if (!tryLock(fd)) {
        if (errno == EWOULDBLOCK) {
            result.status = ServerLockStatus::heldByAnother;
        } else {
            result.error = "cannot lock " + path + ": " + std::strerror(errno);
        }
        return result;
    }
    result.status = ServerLockStatus::acquired;
    result.lock = std::move(lock);
    return result;
}

ServerLock::ServerLock(ServerLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ServerLock& ServerLock::operator=(ServerLock&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ServerLock::~ServerLock()
{
    // Closing the only descriptor of the open file releases the flock.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace rudodivo
