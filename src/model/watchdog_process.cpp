#include "model/watchdog_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// How often stopAndWait() looks whether the watchdog has let go of its lock.
constexpr std::chrono::milliseconds watchdogStopPoll{10};

// This process's environment with XDG_RUNTIME_DIR replaced.
std::vector<std::string> watchdogEnvironment(const std::filesystem::path& runtimeDirectory)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with("XDG_RUNTIME_DIR=")) {
            entries.emplace_back(*entry);
        }
    }
    entries.push_back("XDG_RUNTIME_DIR=" + runtimeDirectory.string());
    return entries;
}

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
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

}  // namespace

std::filesystem::path WatchdogProcess::installedWatchdogPath(const std::filesystem::path& serverExecutable)
{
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
    const int fd = ::open(lockPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const int rc = ::fcntl(fd, F_GETLK, &probe);
    ::close(fd);
    if (rc != 0 || probe.l_type == F_UNLCK || probe.l_pid <= 0) {
        return std::nullopt;
    }
    return probe.l_pid;
}

void WatchdogProcess::collectEnded(std::optional<pid_t> ending)
{
    const std::lock_guard<std::mutex> guard(startedMutex_);
    std::erase_if(started_, [ending](pid_t child) {
        // One that is ending has let go of its lock and is about to exit, so
        // the wait is short.
        return ::waitpid(child, nullptr, child == ending ? 0 : WNOHANG) != 0;
    });
}

void WatchdogProcess::start()
{
    collectEnded(std::nullopt);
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
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = executable_.string();
    std::vector<std::string> argumentTexts{program};
    std::vector<std::string> environmentTexts = watchdogEnvironment(runtimeDirectory_);
    const std::vector<char*> arguments = watchdogPointers(argumentTexts);
    const std::vector<char*> environment = watchdogPointers(environmentTexts);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments.data(), environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("The crash watchdog could not be started: " + std::string(std::strerror(rc)));
    }
    const std::lock_guard<std::mutex> guard(startedMutex_);
    started_.push_back(pid);
}

void WatchdogProcess::stopAndWait(std::chrono::milliseconds timeout)
{
    const std::optional<pid_t> pid = runningPid();
    if (!pid) {
        collectEnded(std::nullopt);
        return;
    }
    ::kill(*pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (runningPid() == pid) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("The crash watchdog (PID " + std::to_string(*pid) + ") did not stop within " +
                                     watchdogSecondsText(timeout) + " s");
        }
        std::this_thread::sleep_for(watchdogStopPoll);
    }
    collectEnded(pid);
}

}  // namespace rudodivo
