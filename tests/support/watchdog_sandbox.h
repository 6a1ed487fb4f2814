#pragma once

// An install tree in a scratch folder for the watchdog's tests: a copy of the
// watchdog at <prefix>/libexec/rudodivo/rudodivo-watchdog, the stand-in server
// at <prefix>/bin/rudodivo-server, a private runtime folder, and the files in
// which the watchdog's lines and the stand-ins' PIDs end up. The test process
// becomes a child subreaper, so the servers a watchdog started stay its
// descendants; every one of them is ended by PID when the sandbox goes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_directory.h"

namespace rudodivo::testing {

class WatchdogSandbox {
public:
    WatchdogSandbox()
    {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        std::filesystem::create_directories(prefix() / "libexec" / "rudodivo");
        std::filesystem::create_directories(prefix() / "bin");
        std::filesystem::create_directory(runtimeDir());
        std::filesystem::permissions(runtimeDir(), std::filesystem::perms::owner_all);
    }
    WatchdogSandbox(const WatchdogSandbox&) = delete;
    WatchdogSandbox& operator=(const WatchdogSandbox&) = delete;
    ~WatchdogSandbox()
    {
        // The watchdog first, so it starts nothing more; its servers then
        // pass to this process, which ends and reaps them.
        endChild(watchdog_);
        for (pid_t pid : started_) {
            endChild(pid);
        }
        for (auto children = ownChildren(); !children.empty(); children = ownChildren()) {
            for (pid_t pid : children) {
                endChild(pid);
            }
        }
    }

    std::filesystem::path prefix() const { return scratch_.path() / "prefix"; }
    std::filesystem::path runtimeDir() const { return scratch_.path() / "run"; }
    std::filesystem::path installedWatchdog() const { return prefix() / "libexec" / "rudodivo" / "rudodivo-watchdog"; }
    std::filesystem::path installedServer() const { return prefix() / "bin" / "rudodivo-server"; }
    std::filesystem::path logPath() const { return scratch_.path() / "watchdog.log"; }
    std::filesystem::path markerPath() const { return scratch_.path() / "marker"; }

    // Copies the built executable to `to` (a copy, as /proc/self/exe resolves links).
    static void install(const std::string& from, const std::filesystem::path& to)
    {
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    }

    // Environment of every process started here; `extra` adds "NAME=value" entries.
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> entries{"XDG_RUNTIME_DIR=" + runtimeDir().string(), "KORVEL_LOG_STDERR=1",
                                         "STAND_IN_MARKER=" + markerPath().string(), "PATH=/usr/bin:/bin"};
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    }

    // Starts `program` with `arguments`, its standard error appended to the log.
    pid_t start(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& env)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath().c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        std::vector<std::string> argvText{program};
        argvText.insert(argvText.end(), arguments.begin(), arguments.end());
        const std::vector<char*> argv = pointers(argvText);
        const std::vector<char*> envp = pointers(env);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            return -1;
        }
        started_.push_back(pid);
        return pid;
    }

    pid_t startWatchdog(const std::vector<std::string>& arguments, const std::vector<std::string>& extra = {})
    {
        watchdog_ = start(installedWatchdog().string(), arguments, environment(extra));
        return watchdog_;
    }

    std::string log() const { return contents(logPath()); }

    std::vector<pid_t> recordedPids() const
    {
        std::vector<pid_t> pids;
        std::istringstream lines(contents(markerPath()));
        for (long pid = 0; lines >> pid;) {
            pids.push_back(static_cast<pid_t>(pid));
        }
        return pids;
    }

    // Waits for a child of this test to end; its wait status, or -1.
    static int reap(pid_t pid)
    {
        int status = 0;
        return ::waitpid(pid, &status, 0) == pid ? status : -1;
    }

    // 'Z' for a zombie, '\0' when the process is gone (reaped). A process
    // reaped between the open and the read fails the read with ESRCH, which
    // the stream reports by throwing: that too means gone.
    static char processState(pid_t pid)
    {
        std::string text;
        try {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
            return '\0';
        }
        const auto close = text.rfind(')');
        return close == std::string::npos || close + 2 >= text.size() ? '\0' : text[close + 2];
    }

private:
    static std::string contents(const std::filesystem::path& path)
    {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    static std::vector<char*> pointers(const std::vector<std::string>& texts)
    {
        std::vector<char*> result;
        for (const std::string& text : texts) {
            result.push_back(const_cast<char*>(text.c_str()));
        }
        result.push_back(nullptr);
        return result;
    }

    // Kills and reaps a child of this process; nothing for one already reaped.
    static void endChild(pid_t pid)
    {
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // The living children of this process (any of its threads).
    static std::vector<pid_t> ownChildren()
    {
        std::vector<pid_t> pids;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::istringstream children(contents(task.path() / "children"));
            for (long pid = 0; children >> pid;) {
                pids.push_back(static_cast<pid_t>(pid));
            }
        }
        return pids;
    }

    ScratchDirectory scratch_;
    pid_t watchdog_ = -1;
    std::vector<pid_t> started_;
};

}  // namespace rudodivo::testing
