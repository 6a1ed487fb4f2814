#include "host_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace rudodivo {
namespace {

constexpr auto startPatience = std::chrono::seconds(30);
constexpr auto statusPatience = std::chrono::seconds(5);
constexpr auto stopPatience = std::chrono::seconds(10);
// While the host is down, a console's socket on the host's address may be
// given the host's port for a moment (the ports of the host's run are in
// the range the system hands out), and the host cannot bind it: it tries
// again.
constexpr int restartAttempts = 10;
constexpr auto restartPause = std::chrono::milliseconds(200);

int numberIn(const std::string& text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value >= CPU_SETSIZE)
        throw std::invalid_argument("not a core number: \"" + text + "\"");
    return value;
}

std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0 || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

std::vector<int> parseCoreList(const std::string& text)
{
    std::vector<int> cores;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string part = text.substr(start, comma - start);
        const size_t dash = part.find('-');
        if (dash == std::string::npos) {
            cores.push_back(numberIn(part));
        } else {
            const int first = numberIn(part.substr(0, dash));
            const int last = numberIn(part.substr(dash + 1));
            for (int core = first; core <= last; ++core)
                cores.push_back(core);
        }
        start = comma + 1;
    }
    if (cores.empty())
        throw std::invalid_argument("no cores in \"" + text + "\"");
    return cores;
}

void pinToCores(const std::vector<int>& cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core : cores)
        CPU_SET(core, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        throw std::runtime_error(std::string("cannot pin to the cores given: ") + std::strerror(errno));
}

HostProcess::HostProcess(const HostLaunch& launch)
    : launch_(launch), cores_(launch.cores ? parseCoreList(*launch.cores) : std::vector<int>{})
{
    // Each trial's host begins with no known hosts (an earlier trial's
    // consoles would make its new consoles known); its restart keeps them.
    if (launch_.knownHostsPath)
        unlink(launch_.knownHostsPath->c_str());
    start(0);
}

void HostProcess::start(uint16_t port)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    std::vector<std::string> arguments{launch_.binary,       "--config",       launch_.configPath, "--port",
                                       std::to_string(port), "--no-advertise", "--bind",           launch_.bindAddress};
    if (launch_.knownHostsPath) {
        arguments.push_back("--known-hosts");
        arguments.push_back(*launch_.knownHostsPath);
    }
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child: only async-signal-safe calls until exec.
        dup2(out[1], STDOUT_FILENO);
        const int err = open(launch_.stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err >= 0)
            dup2(err, STDERR_FILENO);
        if (!cores_.empty()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int core : cores_)
                CPU_SET(core, &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    pid_.store(pid, std::memory_order_release);
    out_ = out[0];
    stopped_ = false;
    {
        std::lock_guard guard(mutex_);
        ended_ = false;
        lines_.clear();
    }
    reader_ = std::thread([this] { readLines(); });
    const auto started = awaitEvent("engineStarted", startPatience);
    if (!started) {
        stop();
        throw std::runtime_error("the host did not start (" + launch_.binary + "); its errors are in " +
                                 launch_.stderrPath);
    }
    port_ = (*started)["port"].get<uint16_t>();
    engineKey_ = (*started)["enginePublicKey"].get<std::string>();
}

void HostProcess::restart()
{
    const std::string engineKey = engineKey_;
    stop();
    for (int attempt = 1;; ++attempt) {
        try {
            start(port_);
            break;
        } catch (const std::runtime_error&) {
            if (attempt == restartAttempts)
                throw;
            std::this_thread::sleep_for(restartPause);
        }
    }
    if (engineKey_ != engineKey)
        throw std::runtime_error("the host came back with another engine key: its configuration has no identity");
}

HostProcess::~HostProcess()
{
    stop();
}

void HostProcess::readLines()
{
    std::string buffer;
    char chunk[4096];
    while (true) {
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0)
            break;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t newline;
        while ((newline = buffer.find('\n')) != std::string::npos) {
            auto line = nlohmann::json::parse(buffer.substr(0, newline), nullptr, false);
            buffer.erase(0, newline + 1);
            if (line.is_discarded())
                continue;
            std::lock_guard guard(mutex_);
            lines_.push_back(std::move(line));
            arrived_.notify_all();
        }
    }
    std::lock_guard guard(mutex_);
    ended_ = true;
    arrived_.notify_all();
}

std::optional<nlohmann::json> HostProcess::awaitEvent(const std::string& name, std::chrono::milliseconds patience)
{
    std::unique_lock guard(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        while (!lines_.empty()) {
            nlohmann::json line = std::move(lines_.front());
            lines_.pop_front();
            if (line.value("event", "") == name)
                return line;
        }
        if (ended_ || arrived_.wait_until(guard, deadline) == std::cv_status::timeout)
            return std::nullopt;
    }
}

std::optional<nlohmann::json> HostProcess::status()
{
    if (stopped_ || kill(pid(), SIGUSR1) != 0)
        return std::nullopt;
    return awaitEvent("status", statusPatience);
}

std::optional<int> HostProcess::stop()
{
    if (stopped_)
        return std::nullopt;
    stopped_ = true;
    std::optional<int> status;
    if (const pid_t pid = this->pid(); pid > 0) {
        kill(pid, SIGTERM);
        status = waitForExit(pid, stopPatience);
        if (!status) {
            kill(pid, SIGKILL);
            (void)waitForExit(pid, stopPatience);
        }
    }
    if (reader_.joinable())
        reader_.join();
    if (out_ >= 0)
        close(out_);
    out_ = -1;
    return status;
}

}  // namespace rudodivo
