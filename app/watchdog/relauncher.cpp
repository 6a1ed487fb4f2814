/*
 * Starts the server with posix_spawn, keeps its pid in one static variable and collects ended
 * children with waitpid. relaunch() sets that pid and reapEnded() sets it back to 0, which is how
 * relaunchedServerRunning() learns that the server ended. blockChildSignals() has to run before
 * the waits, because sigtimedwait needs SIGCHLD blocked to receive it.
 */
#include "relauncher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>

extern char** environ;

namespace rudodivo::watchdog {

namespace {

// The server started last, until it is collected; 0 when none runs.
pid_t lastRelaunched = 0;

void reapEnded()
{
    // Pending SIGCHLDs merge into one, so a single signal can stand for several ended children.
    // The loop goes on until waitpid gives 0 (children left, none ended) or -1 (no children).
    for (pid_t ended = ::waitpid(-1, nullptr, WNOHANG); ended > 0; ended = ::waitpid(-1, nullptr, WNOHANG)) {
        if (ended == lastRelaunched)
            lastRelaunched = 0;
    }
}

long millisecondsUntil(const timespec& deadline)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative: from 9.9 s to 10.2 s it is 1000 - 700 = 300. A rest
    // under 1 ms becomes 0 and ends the wait.
    return (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1'000'000;
}

sigset_t childSignal()
{
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGCHLD);
    return set;
}

}  // namespace

void blockChildSignals()
{
    const sigset_t set = childSignal();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

bool relaunch(const std::string& serverPath)
{
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) {
        return false;
    }
    // A spawned program inherits the signal mask, so without this empty one the server would start
    // with SIGCHLD blocked.
    sigset_t none;
    ::sigemptyset(&none);
    const sigset_t child = childSignal();
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &child);
    char* const arguments[] = {const_cast<char*>(serverPath.c_str()), nullptr};
    pid_t pid = 0;
    // glibc reports a failed exec (missing or not executable) here too.
    const int rc = ::posix_spawn(&pid, serverPath.c_str(), nullptr, &attributes, arguments, environ);
    ::posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return false;
    lastRelaunched = pid;
    return true;
}

bool relaunchedServerRunning()
{
    reapEnded();
    return lastRelaunched != 0;
}

void waitForChildren(long milliseconds)
{
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += (milliseconds % 1000) * 1'000'000;
    // Carries into the seconds, as tv_nsec must stay below one second: 3500 ms added to 0.7 s
    // gives 3 s and 1'200'000'000 ns, stored as 4 s and 200'000'000 ns.
    if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000;
    }
    const sigset_t set = childSignal();
    reapEnded();
    for (long left = millisecondsUntil(deadline); left > 0; left = millisecondsUntil(deadline)) {
        const timespec wait{left / 1000, (left % 1000) * 1'000'000};
        // A signal may still be pending for a child that reapEnded() already collected. It only
        // causes an empty pass, since the time left is worked out again from the fixed deadline.
        if (::sigtimedwait(&set, nullptr, &wait) == SIGCHLD) {
            reapEnded();
        }
    }
}

}  // namespace rudodivo::watchdog
