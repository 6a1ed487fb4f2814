#pragma once

// A private X server (Xvfb) for the few ui tests that need a real window
// system: started on a free display that Xvfb picks itself (-displayfd),
// listening on no TCP port, and stopped by its pid when the test ends.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace rudodivo::testing {

class XvfbServer {
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer() { stop(); }

    // Starts the server with one screen of `screen` ("WIDTHxHEIGHTxDEPTH");
    // false when Xvfb is missing or did not come up.
    bool start(const std::string& screen = "1280x800x24")
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                              screen.c_str(), "-nolisten",  "tcp",      nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(fds[0]);
            return false;
        }
        // Xvfb writes its display number and a newline once it accepts clients.
        char buffer[16] = {};
        std::size_t used = 0;
        while (used < sizeof buffer - 1) {
            const ssize_t n = ::read(fds[0], buffer + used, 1);
            if (n <= 0 || buffer[used] == '\n')
                break;
            ++used;
        }
        ::close(fds[0]);
        if (used == 0) {
            stop();
            return false;
        }
        display_ = ":" + std::string(buffer, used);
        return true;
    }

    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace rudodivo::testing
