// The probes' timed control requests report a request whose deadline came
// as timed out, also when the server had sent part of a 200 answer and then
// stalled: such a request used to be read as an answer, and reported as a
// ping that does not verify or a bootstrap that does not open.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "abuse/timed_control_request.h"
#include "support/ping_only_control_plane.h"
#include "support/unresponsive_tcp_servers.h"

namespace rudodivo::testing {
namespace {

constexpr auto patience = std::chrono::milliseconds(300);

// A 200 answer's head that promises more body than comes.
const std::string stalledPingAnswer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n"
                                      "Connection: close\r\n\r\n{\"protocolVersion\":1,";
const std::string stalledBootstrapAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 200\r\nConnection: close\r\n\r\nAAAA";

// Sends every request `start` and then nothing more.
ScriptedTcpServer::Script stallsWith(const std::string& start)
{
    return [start](const std::string&) { return ScriptedTcpServer::Reply{start, false}; };
}

struct Stall {
    const char* name;
    std::function<TimedControlRequest()> request;
    std::string failure;
};

class AbuseTimedControlRequest : public ::testing::TestWithParam<Stall> {};

TEST_P(AbuseTimedControlRequest, AnAnswerStalledPastTheDeadlineTimedOut)
{
    const TimedControlRequest request = GetParam().request();
    EXPECT_FALSE(request.answered);
    EXPECT_EQ(request.failure, GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AbuseTimedControlRequest,
    ::testing::Values(
        Stall{"Ping",
              [] {
                  ScriptedTcpServer server(stallsWith(stalledPingAnswer));
                  const AttackTarget target{"127.0.0.1", server.port(), "", {"anna"}, "alpha-1"};
                  return timedPing(target, "127.0.0.1", patience);
              },
              "timed out"},
        Stall{"Bootstrap",
              [] {
                  PingOnlyControlPlane server(stalledBootstrapAnswer);
                  const AttackTarget target{"127.0.0.1", server.port(), server.engineKey(), {"anna"}, "alpha-1"};
                  return timedBootstrap(target, "127.0.0.1", "anna", patience);
              },
              "timed out"},
        // The bootstrap's own ping, stalled alike.
        Stall{"BootstrapsPing",
              [] {
                  ScriptedTcpServer server(stallsWith(stalledPingAnswer));
                  const AttackTarget target{"127.0.0.1", server.port(), "", {"anna"}, "alpha-1"};
                  return timedBootstrap(target, "127.0.0.1", "anna", patience);
              },
              "ping: timed out"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AbuseTimedControlRequestAnswered, AWholeAnswerBeforeTheDeadlineIsAnswered)
{
    PingOnlyControlPlane server;
    const AttackTarget target{"127.0.0.1", server.port(), server.engineKey(), {"anna"}, "alpha-1"};
    const TimedControlRequest ping = timedPing(target, "127.0.0.1", patience);
    EXPECT_TRUE(ping.answered) << ping.failure;
    EXPECT_EQ(ping.failure, "");
}

}  // namespace
}  // namespace rudodivo::testing
