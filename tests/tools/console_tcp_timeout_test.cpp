// rudodivo-console's steps over TCP end by --timeout with a line that says
// what did not happen in time, against servers that never answer, never
// accept, or answer only pings.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/ping_only_control_plane.h"
#include "support/run_command.h"
#include "support/unresponsive_tcp_servers.h"

namespace rudodivo::testing {
namespace {

const std::string consoleTool = std::string(RUDODIVO_BINARY_DIR) + "/tools/console/rudodivo-console";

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

TEST_F(ConsoleTcpTimeout, ABootstrapThatIsNeverAnsweredFailsAtTheTimeout)
{
    PingOnlyControlPlane server;
    const auto run = runConsole(server.port(), "bootstrap anna alpha-1");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errorLine, nlohmann::json::parse(
                                 R"({"step":"bootstrap","user":"anna","status":0,"error":"no answer within 0.5 s"})"));
}

TEST_F(ConsoleTcpTimeout, APresenceStreamThatIsNeverAnsweredFailsAtTheTimeout)
{
    PingOnlyControlPlane server;
    // The stream would run for an hour: its head must come within the
    // timeout.
    const auto run = runConsole(server.port(), "presence anna alpha-1 3600");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errorLine,
              nlohmann::json::parse(R"({"step":"presence","user":"anna","error":"no answer within 0.5 s"})"));
}

}  // namespace
}  // namespace rudodivo::testing
