#pragma once

// The running crash watchdog as the server sees it: where the installed one
// lies, whether one runs (it holds a POSIX record lock on
// "<runtime folder>/app.korvel.rudodivo.server.watchdog.lock" for its whole
// life, so the kernel names the holder and a reused PID never passes for
// it), starting one, and stopping it and waiting until it has ended.
//
// start() on the main thread; stopAndWait() blocks and runs on a background
// thread. A watchdog this process started is its child until it ends and is
// collected by stopAndWait() (or the next start()). Not copyable.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rudodivo {

class WatchdogProcess {
public:
    // The watchdog of an installed server: <prefix>/bin/rudodivo-server beside
    // <prefix>/libexec/rudodivo/rudodivo-watchdog.
    static std::filesystem::path installedWatchdogPath(const std::filesystem::path& serverExecutable);
    // This process's executable, links resolved; empty when unknown.
    static std::filesystem::path ownExecutable();

    // `runtimeDirectory` is $XDG_RUNTIME_DIR (the watchdog is started with
    // it, as it finds the server's lock there).
    WatchdogProcess(std::filesystem::path executable, std::filesystem::path runtimeDirectory);

    const std::filesystem::path& executable() const { return executable_; }

    // The PID of the watchdog that holds the lock; none when none runs.
    std::optional<pid_t> runningPid() const;

    // Starts the watchdog in a session of its own with no terminal (it
    // outlives this process) unless one runs already. Throws
    // std::runtime_error with the reason when it cannot be started.
    void start();

    // Asks the running watchdog, and any this process started that still
    // runs, to end (SIGTERM) and waits until the lock is free and they have
    // ended. Nothing when none runs. Throws std::runtime_error when they have
    // not ended within `timeout`.
    void stopAndWait(std::chrono::milliseconds timeout);

private:
    std::filesystem::path lockPath() const;
    // Collects the watchdogs this process started that have ended; the PIDs
    // of those still running.
    std::vector<pid_t> collectEnded();

    std::filesystem::path executable_;
    std::filesystem::path runtimeDirectory_;
    std::mutex startedMutex_;
    std::vector<pid_t> started_;  // children not yet collected
};

}  // namespace rudodivo
