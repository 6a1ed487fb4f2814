#pragma once

// The host under attack: rudodivo-enginehost started as a child process on
// the cores given (the attack tool runs on others), its JSON lines read from
// its standard output on a thread of their own. status() asks for the
// host's counters (SIGUSR1) and waits for the line; stop() ends it with
// SIGTERM and waits for it (SIGKILL after 10 s); restart() stops it and
// starts it again on the same port, as an operator restarts a server: the
// engine key stays (it is the configuration's), and so do the hosts
// consoles signed in from when the launch names a file for them (the
// server keeps them in its data folder); sessions and counters are gone.
//
// Threads: every call on the trial's thread, except pid(), which any thread
// may read (a sampler follows the host across a restart).

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace rudodivo {

struct HostLaunch {
    std::string binary;
    std::string configPath;
    // Where the host keeps the hosts consoles signed in from, so that they
    // are still known after a restart, as the server keeps them; none: the
    // host forgets them when it ends.
    std::optional<std::string> knownHostsPath;
    // The address the host binds (its media and control ports).
    std::string bindAddress = "127.0.0.1";
    // Cores to pin the host to ("0,1"), none: wherever the system likes.
    std::optional<std::string> cores;
    // Where the host's standard error goes.
    std::string stderrPath = "/dev/null";
};

class HostProcess {
public:
    // Starts the host and waits for its engineStarted line; throws
    // std::runtime_error when it does not start.
    explicit HostProcess(const HostLaunch& launch);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    pid_t pid() const { return pid_.load(std::memory_order_acquire); }
    uint16_t port() const { return port_; }
    const std::string& engineKey() const { return engineKey_; }

    // The host's status line; none when it did not answer within 5 s.
    std::optional<nlohmann::json> status();
    // Ends the host; its exit status (none when it had to be killed).
    std::optional<int> stop();
    // Stops the host and starts it again on its port; throws
    // std::runtime_error when it does not start, or starts with another
    // engine key.
    void restart();

private:
    // Starts the host on `port` (0: one of the system's choosing) and waits
    // for its engineStarted line.
    void start(uint16_t port);
    void readLines();
    // The next line with "event" equal to `name`, waiting up to `patience`.
    std::optional<nlohmann::json> awaitEvent(const std::string& name, std::chrono::milliseconds patience);

    const HostLaunch launch_;
    const std::vector<int> cores_;
    std::atomic<pid_t> pid_{-1};
    int out_ = -1;
    uint16_t port_ = 0;
    std::string engineKey_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<nlohmann::json> lines_;  // (mutex_)
    bool ended_ = false;                // (mutex_) the host closed its output
    std::thread reader_;
    bool stopped_ = false;
};

// The cores of a list such as "0,1" or "2-4"; throws std::invalid_argument.
std::vector<int> parseCoreList(const std::string& text);
// Pins the calling thread (and the threads it makes later) to `cores`.
void pinToCores(const std::vector<int>& cores);

}  // namespace rudodivo
