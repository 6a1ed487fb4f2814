// rudodivo-console's steps over TCP end by --timeout with a line that says
// what did not happen in time, against servers that never answer, never
// accept, or answer the ping and then fall silent.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "base/base64.h"
#include "control_messages/bootstrap_payload.h"
#include "control_messages/control_ping.h"
#include "control_messages/engine_identity.h"
#include "support/run_command.h"
#include "support/unresponsive_tcp_servers.h"

namespace rudodivo::testing {
namespace {

const std::string consoleTool = std::string(RUDODIVO_BINARY_DIR) + "/tools/console/rudodivo-console";

// The public key of RFC 7748's first X25519 example: a control key any
// console can seal to.
constexpr uint8_t exampleControlKey[32] = {0x85, 0x20, 0xf0, 0x09, 0x89, 0x30, 0xa7, 0x54, 0x74, 0x8b, 0x7d,
                                           0xdc, 0xb4, 0x3e, 0xf7, 0x5a, 0x0d, 0xbf, 0x3a, 0x0d, 0x26, 0x38,
                                           0x1a, 0xf4, 0xeb, 0xa4, 0xa9, 0x8e, 0xaa, 0x9b, 0x4e, 0x6a};

// A control plane that answers one ping with a control key its engine key
// signed, then leaves every later connection in its queue unanswered.
class PingThenMuteServer {
public:
    PingThenMuteServer() : fd_(unresponsive_tcp_detail::listeningSocket(64))
    {
        answerer_ = std::thread([this] { answerOnePing(); });
    }
    ~PingThenMuteServer()
    {
        answerer_.join();
        ::close(fd_);
    }
    PingThenMuteServer(const PingThenMuteServer&) = delete;
    PingThenMuteServer& operator=(const PingThenMuteServer&) = delete;

    std::uint16_t port() const { return unresponsive_tcp_detail::portOf(fd_); }

private:
    void answerOnePing()
    {
        pollfd pending{fd_, POLLIN, 0};
        if (::poll(&pending, 1, 30'000) != 1)
            return;
        const int connection = ::accept(fd_, nullptr, nullptr);
        std::string head;
        char chunk[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            head.append(chunk, static_cast<size_t>(n));
        }
        const std::string body = signedPing();
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(connection);
    }

    static std::string signedPing()
    {
        const EngineIdentity identity;
        const auto signature =
            identity.signControlKey(exampleControlKey, BootstrapPayload::currentProtocolVersion, "Mute");
        return encodeControlPing({BootstrapPayload::currentProtocolVersion, "Mute", base64Encode(exampleControlKey),
                                  identity.publicKeyBase64(), signature ? base64Encode(*signature) : ""});
    }

    int fd_;
    std::thread answerer_;
};

struct ConsoleRun {
    int exitCode = -1;
    // The last line the console printed with an "error"; null when none.
    nlohmann::json errorLine;
};

// rudodivo-console with a half-second timeout; a console that hangs is
// ended after a minute (exit 124).
ConsoleRun runConsole(std::uint16_t port, const std::string& steps)
{
    const auto output = runCommand("timeout 60 " + consoleTool + " --server 127.0.0.1:" + std::to_string(port) +
                                   " --timeout 0.5 " + steps + " 2>&1");
    ConsoleRun run;
    run.exitCode = WIFEXITED(output.status) ? WEXITSTATUS(output.status) : -1;
    std::istringstream lines(output.out);
    std::string line;
    while (std::getline(lines, line)) {
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_discarded() && parsed.contains("error"))
            run.errorLine = std::move(parsed);
    }
    return run;
}

class ConsoleTcpTimeout : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(consoleTool))
            GTEST_SKIP() << "rudodivo-console is not built in this configuration";
    }
};

TEST_F(ConsoleTcpTimeout, APingToAServerThatNeverAnswersFailsAtTheTimeout)
{
    MuteTcpServer server;
    const auto run = runConsole(server.port(), "ping");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errorLine, nlohmann::json::parse(R"({"step":"ping","error":"no answer within 0.5 s"})"));
}

TEST_F(ConsoleTcpTimeout, APingToAServerThatNeverAcceptsFailsAtTheTimeout)
{
    FullTcpServer server;
    const auto run = runConsole(server.port(), "ping");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errorLine, nlohmann::json::parse(R"({"step":"ping","error":"no connection within 0.5 s"})"));
}

TEST_F(ConsoleTcpTimeout, ABootstrapWhoseServerFallsSilentAfterThePingFailsAtTheTimeout)
{
    PingThenMuteServer server;
    const auto run = runConsole(server.port(), "bootstrap anna alpha-1");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errorLine, nlohmann::json::parse(
                                 R"({"step":"bootstrap","user":"anna","status":0,"error":"no answer within 0.5 s"})"));
}

TEST_F(ConsoleTcpTimeout, APresenceStreamWhoseServerFallsSilentAfterThePingFailsAtTheTimeout)
{
    PingThenMuteServer server;
    // The stream would run for an hour: its head must come within the
    // timeout.
    const auto run = runConsole(server.port(), "presence anna alpha-1 3600");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errorLine,
              nlohmann::json::parse(R"({"step":"presence","user":"anna","error":"no answer within 0.5 s"})"));
}

}  // namespace
}  // namespace rudodivo::testing
