// The engine host and the console tool as processes: the host on a loopback
// port from a config.json, consoles run as scripts against it.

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
#include <string>
#include <vector>

#include "config/admin_config.h"
#include "support/eventually.h"
#include "support/quick_password_hash.h"
#include "support/run_command.h"
#include "support/scratch_directory.h"

namespace rudodivo::testing {
namespace {

const std::string hostBinary = std::string(RUDODIVO_BINARY_DIR) + "/tools/enginehost/rudodivo-enginehost";
const std::string consoleBinary = std::string(RUDODIVO_BINARY_DIR) + "/tools/console/rudodivo-console";

// anna (operator) and bert (admin), both enabled.
std::string writeConfig(const ScratchDirectory& scratch)
{
    AdminConfig config = AdminConfig::factoryDefault();
    for (const auto& [name, password, admin] :
         {std::tuple{"anna", "alpha-1", false}, std::tuple{"bert", "bravo-2", true}}) {
        UserAccount user;
        user.id = Uuid::random();
        user.username = name;
        user.password = quickStoredForm(password);
        user.enabled = true;
        user.isAdmin = admin;
        config.users.push_back(user);
    }
    const auto path = scratch.path() / "config.json";
    std::ofstream(path) << config.encode();
    return path.string();
}

// A running host: its pid and the lines of its standard output.
class HostProcess {
public:
    explicit HostProcess(const std::vector<std::string>& arguments, const std::string& stderrFile = "/dev/null")
    {
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            const int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            std::vector<char*> argv;
            for (const auto& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        fd_ = out[0];
    }
    ~HostProcess()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(fd_);
    }

    pid_t pid() const { return pid_; }

    // The next JSON line, or none within `patience`.
    std::optional<nlohmann::json> nextLine(std::chrono::milliseconds patience = std::chrono::milliseconds(10000))
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (true) {
            const auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                const std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return nlohmann::json::parse(line);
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

    // The next line with "event" equal to `name`.
    std::optional<nlohmann::json> nextEvent(const std::string& name)
    {
        while (auto line = nextLine()) {
            if ((*line)["event"] == name)
                return line;
        }
        return std::nullopt;
    }

    // Waits for the exit; the status, or none after `patience`.
    std::optional<int> waitForExit(std::chrono::milliseconds patience)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return status;
            }
            usleep(5000);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    bool exited_ = false;
    std::string buffer_;
};

class EngineHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(hostBinary) || !std::filesystem::exists(consoleBinary))
            GTEST_SKIP() << "the tools are not built in this configuration";
        config = writeConfig(scratch);
    }

    std::vector<std::string> hostArguments() const
    {
        return {hostBinary, "--config", config, "--port", "0", "--no-advertise", "--bind", "127.0.0.1"};
    }

    CommandOutput console(uint16_t port, const std::string& steps)
    {
        return runCommand(consoleBinary + " --server 127.0.0.1:" + std::to_string(port) + " " + steps);
    }

    ScratchDirectory scratch;
    std::string config;
};

TEST_F(EngineHost, ConsolesSignInAreRefusedAndKickedAndTheHostStopsOnSigterm)
{
    HostProcess host(hostArguments());
    const auto started = host.nextEvent("engineStarted");
    ASSERT_TRUE(started);
    const uint16_t port = (*started)["port"];
    const std::string key = (*started)["enginePublicKey"];

    const auto probe = console(port, "probe abc");
    EXPECT_NE(probe.out.find(R"("echo":"KORVEL-ECHO-abc")"), std::string::npos) << probe.out;

    const auto refused = console(port, "login anna wrong-password");
    EXPECT_NE(refused.out.find(R"("message":"invalid username or password")"), std::string::npos) << refused.out;
    const auto rejected = host.nextEvent("loginRejected");
    ASSERT_TRUE(rejected);
    EXPECT_EQ((*rejected)["reason"], "invalid username or password");

    // anna stays signed in (listening) while bert kicks her.
    const std::string annaRun = consoleBinary + " --server 127.0.0.1:" + std::to_string(port) + " --engine-key " + key +
                                " login anna alpha-1 listen 2 > " + (scratch.path() / "anna.out").string() + " &";
    ASSERT_EQ(std::system(annaRun.c_str()), 0);
    const auto annaStarted = host.nextEvent("sessionStarted");
    ASSERT_TRUE(annaStarted);
    EXPECT_EQ((*annaStarted)["user"], "anna");
    const auto kick = console(port, "login bert bravo-2 kick anna listen 0.5");
    const auto ended = host.nextEvent("sessionEnded");
    ASSERT_TRUE(ended);
    EXPECT_EQ((*ended)["user"], "anna");
    EXPECT_EQ((*ended)["reason"], "disconnected by administrator");
    EXPECT_TRUE(eventually([&] {
        std::ifstream out(scratch.path() / "anna.out");
        const std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
        return text.find("Signed out by the administrator.") != std::string::npos &&
               text.find(R"("signatureVerified":true)") != std::string::npos;
    }));

    const auto stopping = std::chrono::steady_clock::now();
    kill(host.pid(), SIGTERM);
    EXPECT_TRUE(host.nextEvent("engineStopped"));
    const auto status = host.waitForExit(std::chrono::seconds(2));
    ASSERT_TRUE(status) << "the host did not exit within 2 s";
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(2));
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST_F(EngineHost, ASecondHostOnTheSamePortFailsWithTheBindError)
{
    HostProcess first(hostArguments());
    const auto started = first.nextEvent("engineStarted");
    ASSERT_TRUE(started);
    const std::string port = std::to_string(static_cast<int>((*started)["port"]));
    const auto second =
        runCommand(hostBinary + " --config " + config + " --port " + port + " --no-advertise --bind 127.0.0.1 2>&1");
    EXPECT_NE(second.out.find("UDP port " + port + " could not be opened (Address already in use)"), std::string::npos)
        << second.out;
}

TEST_F(EngineHost, UnderALowHardLimitTheLogShowsItAndTheFullHouseLine)
{
    if (runCommand("command -v prlimit").out.empty())
        GTEST_SKIP() << "prlimit is not installed";
    const std::string errors = (scratch.path() / "host.err").string();
    std::vector<std::string> arguments = {"/usr/bin/env", "KORVEL_LOG_STDERR=1", "prlimit", "--nofile=1024:2048"};
    for (const auto& argument : hostArguments())
        arguments.push_back(argument);
    HostProcess host(arguments, errors);
    ASSERT_TRUE(host.nextEvent("engineStarted"));
    kill(host.pid(), SIGTERM);
    ASSERT_TRUE(host.waitForExit(std::chrono::seconds(5)));
    std::ifstream in(errors);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("NET descriptors 1024 → 2048"), std::string::npos) << text;
    EXPECT_NE(text.find("NET descriptor limit is 2048 — too few for a full house"), std::string::npos) << text;
}

}  // namespace
}  // namespace rudodivo::testing
