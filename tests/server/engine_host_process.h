#pragma once

// The engine host and the console tool as processes for end-to-end tests:
// a host started on a loopback port from a config.json with two accounts,
// its JSON lines read back, and consoles run as scripts against it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/admin_config.h"
#include "support/child_process.h"
#include "support/quick_password_hash.h"
#include "support/run_command.h"
#include "support/scratch_directory.h"
#include "support/test_user_account.h"

namespace rudodivo::testing {

inline const std::string hostBinary = std::string(RUDODIVO_BINARY_DIR) + "/tools/enginehost/rudodivo-enginehost";
inline const std::string consoleBinary = std::string(RUDODIVO_BINARY_DIR) + "/tools/console/rudodivo-console";

// anna (operator, "alpha-1") and bert (admin, "bravo-2").
inline AdminConfig twoAccountConfig()
{
    AdminConfig config = AdminConfig::factoryDefault();
    config.users.push_back(enabledAccount("anna", quickStoredForm("alpha-1")));
    config.users.push_back(enabledAccount("bert", quickStoredForm("bravo-2"), true));
    return config;
}

// A running host: its pid and the lines of its standard output.
class HostProcess {
public:
    explicit HostProcess(const std::vector<std::string>& arguments, const std::string& stderrFile = "/dev/null")
    {
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        EXPECT_TRUE(child_.spawn(arguments, {}, stderrFile, out[1]));
        close(out[1]);
        fd_ = out[0];
    }
    ~HostProcess()
    {
        if (child_.running())
            ::kill(child_.pid(), SIGKILL);
        (void)child_.wait(std::chrono::seconds(10));
        close(fd_);
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    pid_t pid() const { return child_.pid(); }
    void signal(int number) { ::kill(child_.pid(), number); }

    // The next JSON line, or none within `patience`.
    std::optional<nlohmann::json> nextLine(std::chrono::milliseconds patience = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (true) {
            const auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                const std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                seen_.push_back(nlohmann::json::parse(line));
                return seen_.back();
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // The next line with "event" equal to `name` (and, when given, `field`
    // equal to `value`).
    std::optional<nlohmann::json> nextEvent(const std::string& name, const std::string& field = "",
                                            const nlohmann::json& value = nullptr)
    {
        while (auto line = nextLine()) {
            if ((*line)["event"] == name && (field.empty() || (*line)[field] == value))
                return line;
        }
        return std::nullopt;
    }

    // Every line read so far, in order.
    const std::vector<nlohmann::json>& seen() const { return seen_; }

    // Waits for the exit; the wait status, or none after `patience`.
    std::optional<int> waitForExit(std::chrono::milliseconds patience) { return child_.wait(patience); }

private:
    ChildProcess child_;
    int fd_ = -1;
    std::string buffer_;
    std::vector<nlohmann::json> seen_;
};

// The names of the "event" members of `lines` that name one of `names`, in order.
inline std::vector<std::string> eventNames(const std::vector<nlohmann::json>& lines,
                                           const std::vector<std::string>& names)
{
    std::vector<std::string> found;
    for (const auto& line : lines) {
        const std::string name = line.value("event", "");
        if (std::find(names.begin(), names.end(), name) != names.end())
            found.push_back(name);
    }
    return found;
}

class EngineHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(hostBinary) || !std::filesystem::exists(consoleBinary))
            GTEST_SKIP() << "the tools are not built in this configuration";
        config = (scratch.path() / "config.json").string();
        std::ofstream(config) << twoAccountConfig().encode();
    }

    std::vector<std::string> hostArguments() const
    {
        return {hostBinary, "--config", config, "--port", "0", "--no-advertise", "--bind", "127.0.0.1"};
    }

    // Starts the host (with `extra` options) and reads its port and engine
    // key.
    HostProcess& startHost(const std::vector<std::string>& extra = {})
    {
        auto arguments = hostArguments();
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        host.emplace(arguments);
        const auto started = host->nextEvent("engineStarted");
        EXPECT_TRUE(started) << "the host did not start";
        if (started) {
            port = (*started)["port"];
            engineKey = (*started)["enginePublicKey"];
        }
        return *host;
    }

    std::string consoleCommand(const std::string& steps) const
    {
        return consoleBinary + " --server 127.0.0.1:" + std::to_string(port) + " --engine-key " + engineKey + " " +
               steps;
    }

    // Runs a console to its end; its output lines.
    CommandOutput console(const std::string& steps) const { return runCommand(consoleCommand(steps)); }

    // Starts a console in the background, its output going to `name`.out in
    // the scratch folder.
    void consoleInBackground(const std::string& name, const std::string& steps) const
    {
        const std::string command = consoleCommand(steps) + " > " + outputPath(name) + " 2>&1 &";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    std::string outputPath(const std::string& name) const { return (scratch.path() / (name + ".out")).string(); }

    // What a background console has printed so far.
    std::string outputOf(const std::string& name) const
    {
        std::ifstream in(outputPath(name));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    ScratchDirectory scratch;
    std::string config;
    std::optional<HostProcess> host;
    uint16_t port = 0;
    std::string engineKey;
};

}  // namespace rudodivo::testing
