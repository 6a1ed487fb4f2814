// The console kit's one-request TCP exchange ends by its deadline whatever
// the server does, and says which step ended it: a server that never
// answers, one that never accepts, one that nothing listens for, and one
// that sends without end.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "console_kit/control_plane_peer.h"
#include "console_kit/tcp_exchange.h"
#include "support/unresponsive_tcp_servers.h"

namespace rudodivo::testing {
namespace {

using Step = TcpExchangeEnd::Step;

// Far below the 10 s the endless server sends for.
constexpr auto exchangeDeadline = std::chrono::milliseconds(300);

TcpExchangeEnd exchangeWith(std::uint16_t port)
{
    return tcpExchangeEnd(numericSocketAddress("127.0.0.1", port), std::nullopt, ControlPlanePeer::pingRequest(),
                          std::chrono::steady_clock::now() + exchangeDeadline);
}

struct Misbehaviour {
    const char* name;
    std::function<TcpExchangeEnd()> exchange;
    Step ended;
    bool bytesCame;
};

class TcpExchangeDeadline : public ::testing::TestWithParam<Misbehaviour> {};

TEST_P(TcpExchangeDeadline, EndsAtTheStepTheServerHeldUp)
{
    const TcpExchangeEnd end = GetParam().exchange();
    EXPECT_EQ(end.step, GetParam().ended) << end.stepName();
    EXPECT_EQ(!end.bytes.empty(), GetParam().bytesCame) << end.bytes.size();
}

INSTANTIATE_TEST_SUITE_P(Servers, TcpExchangeDeadline,
                         ::testing::Values(Misbehaviour{"AcceptsAndNeverAnswers",
                                                        [] {
                                                            MuteTcpServer server;
                                                            return exchangeWith(server.port());
                                                        },
                                                        Step::timedOut, false},
                                           Misbehaviour{"NeverAccepts",
                                                        [] {
                                                            FullTcpServer server;
                                                            return exchangeWith(server.port());
                                                        },
                                                        Step::notConnected, false},
                                           Misbehaviour{"NothingListens",
                                                        [] {
                                                            ClosedTcpPort port;
                                                            return exchangeWith(port.port());
                                                        },
                                                        Step::refused, false},
                                           // Bytes are always waiting; reading them must
                                           // not outlast the deadline (it used to last until
                                           // the server closed, 10 s later).
                                           Misbehaviour{"SendsWithoutEnd",
                                                        [] {
                                                            EndlessTcpServer server;
                                                            return exchangeWith(server.port());
                                                        },
                                                        Step::timedOut, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rudodivo::testing
