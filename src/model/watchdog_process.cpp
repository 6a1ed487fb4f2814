/*
 * Finds, starts and stops the watchdog using two sources: the lock file, which names a running
 * watchdog whoever started it, and the list of children this process spawned and has not yet
 * collected. Starting checks the lock first and records the new child; stopping polls both sources
 * until neither names a process. The mutex guards only the child list, as starting and stopping
 * may run on different threads.
 */
#include "model/watchdog_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "watchdog/lock_file_path.h"

extern char** environ;

namespace rudodivo {

namespace {

// How often stopAndWait() looks whether the watchdog has ended.
constexpr std::chrono::milliseconds watchdogStopPoll{10};

// This process's environment with XDG_RUNTIME_DIR replaced.
std::vector<std::string> watchdogEnvironment(const std::filesystem::path& runtimeDirectory)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // An inherited value is dropped, not just followed by the new one: with two entries of the
        // same name, a lookup commonly returns the first.
        if (!std::string_view(*entry).starts_with("XDG_RUNTIME_DIR=")) {
            entries.emplace_back(*entry);
        }
    }
    entries.push_back("XDG_RUNTIME_DIR=" + runtimeDirectory.string());
    return entries;
}

// The pointers lead into `texts`, which must stay alive and unchanged while they are used. The
// final null ends the array as exec requires.
std::vector<char*> watchdogPointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::string watchdogSecondsText(std::chrono::milliseconds duration)
{
    char text[32];
    // 5000 ms becomes "5.0".
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

}  // namespace

std::filesystem::path WatchdogProcess::installedWatchdogPath(const std::filesystem::path& serverExecutable)
{
    // Worked out from the path alone, without looking at the disk: /usr/bin/rudodivo-server gives
    // /usr/libexec/rudodivo/rudodivo-watchdog.
    return serverExecutable.parent_path().parent_path() / "libexec" / "rudodivo" / "rudodivo-watchdog";
}

std::filesystem::path WatchdogProcess::ownExecutable()
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

WatchdogProcess::WatchdogProcess(std::filesystem::path executable, std::filesystem::path runtimeDirectory)
    : executable_(std::move(executable)), runtimeDirectory_(std::move(runtimeDirectory))
{
}

std::filesystem::path WatchdogProcess::lockPath() const
{
    return lockFilePath(runtimeDirectory_.string(), watchdogIdentifier);
}

std::optional<pid_t> WatchdogProcess::runningPid() const
{
    if (runtimeDirectory_.empty()) {
        return std::nullopt;
    }
    // A missing lock file means no watchdog; O_NOFOLLOW refuses a link in its place.
    const int fd = ::open(lockPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    // Zero start and length cover the whole file, and a write lock conflicts with either kind of
    // lock, so any holder shows up.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // F_GETLK only asks and takes no lock. Closing the descriptor drops record locks this process
    // has on the file, so the server must never hold this lock itself.
    const int rc = ::fcntl(fd, F_GETLK, &probe);
    ::close(fd);
    // F_UNLCK means nobody is in the way. A PID of 0 or -1 must not get through: kill() would take
    // it for a process group or for every process it may signal.
    if (rc != 0 || probe.l_type == F_UNLCK || probe.l_pid <= 0) {
        return std::nullopt;
    }
    return probe.l_pid;
}

std::vector<pid_t> WatchdogProcess::collectEnded()
{
    const std::lock_guard<std::mutex> guard(startedMutex_);
    // waitpid() gives 0 while the child runs, its PID once collected and -1 when there is no such
    // child; the last two leave the list.
    std::erase_if(started_, [](pid_t child) { return ::waitpid(child, nullptr, WNOHANG) != 0; });
    return started_;
}

void WatchdogProcess::start()
{
    collectEnded();
    if (runtimeDirectory_.empty()) {
        throw std::runtime_error("The crash watchdog needs a runtime folder (XDG_RUNTIME_DIR is not set)");
    }
    if (runningPid()) {
        return;
    }
    if (::access(executable_.c_str(), X_OK) != 0) {
        throw std::runtime_error("The crash watchdog is not installed at " + executable_.string() + ": " +
                                 std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored signals and the signal mask survive exec. Without this reset, a SIGTERM blocked or
    // ignored here would stay so in the watchdog, and stopAndWait() would run into its timeout.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // These texts back the pointer arrays below and must live until posix_spawn() returns.
    std::string program = executable_.string();
    std::vector<std::string> argumentTexts{program};
    std::vector<std::string> environmentTexts = watchdogEnvironment(runtimeDirectory_);
    const std::vector<char*> arguments = watchdogPointers(argumentTexts);
    const std::vector<char*> environment = watchdogPointers(environmentTexts);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments.data(), environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn() returns the error number itself, so the message uses `rc` and not errno.
    if (rc != 0) {
        throw std::runtime_error("The crash watchdog could not be started: " + std::string(std::strerror(rc)));
    }
    const std::lock_guard<std::mutex> guard(startedMutex_);
    started_.push_back(pid);
}

void WatchdogProcess::stopAndWait(std::chrono::milliseconds timeout)
{
    // A watchdog started a moment ago may not hold its lock yet; it is this
    // process's child, so it is asked to end too.
    std::vector<pid_t> asked;
    // Sends one SIGTERM per PID, though the loop meets the same PID at each poll and the lock
    // holder is often a child as well.
    const auto askToEnd = [&asked](pid_t pid) {
        if (std::find(asked.begin(), asked.end(), pid) == asked.end()) {
            ::kill(pid, SIGTERM);
            asked.push_back(pid);
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Both are needed: the holder may have been started by an earlier server run and so be no
        // child of this one.
        const std::optional<pid_t> holder = runningPid();
        const std::vector<pid_t> children = collectEnded();
        if (!holder && children.empty()) {
            return;
        }
        if (holder) {
            askToEnd(*holder);
        }
        for (const pid_t child : children) {
            askToEnd(child);
        }
        // Checked after the signals, so even a zero timeout asks once before it throws.
        if (std::chrono::steady_clock::now() >= deadline) {
            // With no holder, `children` cannot be empty here, as the loop would have returned
            // above.
            const pid_t stuck = holder ? *holder : children.front();
            throw std::runtime_error("The crash watchdog (PID " + std::to_string(stuck) + ") did not stop within " +
                                     watchdogSecondsText(timeout) + " s");
        }
        std::this_thread::sleep_for(watchdogStopPoll);
    }
}

}  // namespace rudodivo
