// A stand-in for the server in the watchdog's tests: takes the server lock in
// $XDG_RUNTIME_DIR (under $STAND_IN_IDENTIFIER when set), appends its PID as
// one line to the file $STAND_IN_MARKER, and holds the lock until it is
// killed. With STAND_IN_EXIT=1 it records itself and ends at once, like a
// server that crashes on start; with STAND_IN_START_MS=<n> it waits n ms
// before it takes the lock, like a server slow to start. Exits 1 when the
// lock is held by another.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "watchdog/server_lock.h"

namespace {

std::string environment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

void recordPid(const std::string& markerPath)
{
    const int fd = ::open(markerPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    const std::string line = std::to_string(::getpid()) + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace

int main()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(environment("STAND_IN_START_MS", "0").c_str())));
    const std::string identifier = environment("STAND_IN_IDENTIFIER", std::string(rudodivo::serverIdentifier).c_str());
    auto result = rudodivo::ServerLock::acquire(environment("XDG_RUNTIME_DIR", ""), identifier);
    if (result.status != rudodivo::ServerLockStatus::acquired) {
        return 1;
    }
    recordPid(environment("STAND_IN_MARKER", "/dev/null"));
    if (environment("STAND_IN_EXIT", "") == "1") {
        return 0;
    }
    for (;;) {
        ::pause();
    }
}
