// The abuse trials' sign-in probes hold their sockets as the consoles they
// stand for: a known console signs in again and again over the one socket
// it keeps (across a pause for a restart of the host too), where each of its
// sign-ins used to open a new one, so the server never saw an endpoint
// come back; a console on a new socket each time comes from a new port
// every time. The real host answers the kept socket's later key exchanges
// from that endpoint's own lane. A sign-in over a kept socket passes over a
// late answer to an earlier one that waits there.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <set>
#include <string>
#include <vector>

#include "abuse/console_socket.h"
#include "abuse/legit_sign_in.h"
#include "abuse/sign_in_probe.h"
#include "server/engine_host_process.h"

namespace rudodivo::testing {
namespace {

// A stand-in for the host's media port that answers nothing and notes where
// each datagram came from, in the order they came.
class SilentMediaPort {
public:
    SilentMediaPort() : socket_("127.0.0.1", AF_INET) {}

    uint16_t port() const
    {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&bound), &length);
        return ntohs(bound.sin_port);
    }

    // The sender of the next datagram ("127.0.0.1:40123"), or "" when none
    // comes within `patience`.
    std::string nextSender(std::chrono::milliseconds patience = std::chrono::seconds(10)) const
    {
        pollfd ready{socket_.fd(), POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(patience.count())) <= 0)
            return {};
        uint8_t buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        if (recvfrom(socket_.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length) < 0)
            return {};
        char host[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(from.sin_port));
    }

    // The senders of the next `count` datagrams.
    std::vector<std::string> nextSenders(size_t count) const
    {
        std::vector<std::string> senders;
        for (size_t i = 0; i < count; ++i)
            senders.push_back(nextSender());
        return senders;
    }

    // The senders of what waits now.
    std::vector<std::string> waitingSenders() const
    {
        std::vector<std::string> senders;
        for (auto sender = nextSender(std::chrono::milliseconds(0)); !sender.empty();
             sender = nextSender(std::chrono::milliseconds(0)))
            senders.push_back(sender);
        return senders;
    }

private:
    ConsoleSocket socket_;
};

std::string hostOf(const std::string& sender)
{
    return sender.substr(0, sender.find(':'));
}

// Every try sends its key exchange once and waits 150 ms for an answer that
// never comes (a step goes again only after a second).
SignInProbe silentProbe(const SilentMediaPort& port, SignInProbe::Sockets sockets)
{
    const AttackTarget target{"127.0.0.1", port.port(), "", {"anna", "bert"}, "alpha-1"};
    return SignInProbe(target, {"anna", "bert"}, [](int) { return std::string("127.0.0.1"); },
                       {std::chrono::milliseconds(50), sockets, std::chrono::milliseconds(150)});
}

TEST(AbuseSignInProbe, AKnownConsoleSignsInAgainFromTheEndpointItKeptAcrossAPause)
{
    SilentMediaPort port;
    SignInProbe probe = silentProbe(port, SignInProbe::Sockets::keptPerConsole);
    probe.start();
    std::vector<std::string> senders = port.nextSenders(3);
    probe.pause();
    for (const auto& waiting : port.waitingSenders())
        senders.push_back(waiting);
    probe.start();
    for (const auto& next : port.nextSenders(2))
        senders.push_back(next);
    probe.stop();
    for (const auto& waiting : port.waitingSenders())
        senders.push_back(waiting);

    // anna's and bert's consoles take turns, each from the one port it kept.
    ASSERT_GE(senders.size(), 5U);
    EXPECT_NE(senders[0], senders[1]);
    for (size_t i = 0; i < senders.size(); ++i) {
        EXPECT_EQ(hostOf(senders[i]), "127.0.0.1") << i;
        EXPECT_EQ(senders[i], senders[i % 2]) << i;
    }
    EXPECT_EQ(std::set<std::string>(senders.begin(), senders.end()).size(), 2U);
    ASSERT_FALSE(probe.tries().empty());
    EXPECT_EQ(probe.tries().front().source, "127.0.0.1");
    EXPECT_EQ(probe.tries().front().outcome.failure, "no key-exchange reply");
}

TEST(AbuseSignInProbe, AConsoleOnANewSocketEachTimeSignsInFromANewPortEachTime)
{
    SilentMediaPort port;
    SignInProbe probe = silentProbe(port, SignInProbe::Sockets::newForEachSignIn);
    probe.start();
    std::vector<std::string> senders = port.nextSenders(4);
    probe.stop();

    for (const auto& sender : senders)
        EXPECT_EQ(hostOf(sender), "127.0.0.1") << sender;
    // Each socket is closed before the next opens, and the system picks a
    // port at random among some 28,000, so one may come back by chance
    // (once in some 5,000 runs); two kept sockets would give 2.
    EXPECT_GE(std::set<std::string>(senders.begin(), senders.end()).size(), 3U);
}

class AbuseSignInOverAKeptSocket : public EngineHost {};

// The host knows the console by the endpoint it signed in from: every
// later key exchange over the kept socket is answered from that endpoint's
// own lane (4 at once, then 2 a second), which a console on a new socket
// each time never reaches.
TEST_F(AbuseSignInOverAKeptSocket, OneAccountSignsInTimeAfterTimeOverTheOneSocketTheHostKnows)
{
    startHost();
    const AttackTarget target{"127.0.0.1", port, engineKey, {"anna"}, "alpha-1"};
    SignInProbe probe(target, {"anna"}, [](int) { return std::string("127.0.0.1"); },
                      {std::chrono::milliseconds(400), SignInProbe::Sockets::keptPerConsole});
    // Each sign-in of the second on displaces the session of the one before
    // it, whose notice comes to the same socket.
    for (int round = 0; round < 20 && probe.tries().size() < 4; ++round) {
        probe.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        probe.stop();
    }
    ASSERT_GE(probe.tries().size(), 4U);
    for (const auto& attempt : probe.tries())
        EXPECT_TRUE(attempt.outcome.signedIn) << attempt.outcome.failure;

    host->signal(SIGUSR1);
    const auto status = host->nextEvent("status");
    ASSERT_TRUE(status);
    EXPECT_GE((*status)["media"]["keyExchangesOwnLane"].get<int64_t>(), 3) << status->dump();
}

TEST_F(AbuseSignInOverAKeptSocket, ALateAnswerToAnEarlierKeyExchangeIsPassedOver)
{
    startHost();
    const ConsoleSocket socket("127.0.0.1", AF_INET);
    const SocketAddress server = numericSocketAddress("127.0.0.1", port);
    // An earlier console's key exchange over the socket, whose answer waits
    // there unread when the next sign-in begins.
    const ConsolePeer earlier;
    const auto exchange = earlier.keyExchangeDatagram();
    ASSERT_EQ(sendto(socket.fd(), exchange.data(), exchange.size(), 0, server.address(), server.length),
              static_cast<ssize_t>(exchange.size()));
    pollfd ready{socket.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10'000), 1);

    ConsolePeer later;
    const SignInOutcome outcome = signIn(socket.fd(), later, {server, "anna", "alpha-1", engineKey});
    EXPECT_TRUE(outcome.signedIn);
    EXPECT_EQ(outcome.failure, "");
}

// The engine's signature is still checked: when the only answers are
// ones that do not verify, the sign-in names that as its failure.
TEST_F(AbuseSignInOverAKeptSocket, AnAnswerThatDoesNotVerifyIsNamedWhenNoOtherCame)
{
    startHost();
    const ConsoleSocket socket("127.0.0.1", AF_INET);
    ConsolePeer console;
    // 32 zero bytes: a key that signed nothing of the host's.
    SignInRequest request{numericSocketAddress("127.0.0.1", port), "anna", "alpha-1",
                          "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", std::chrono::milliseconds(1500)};
    const SignInOutcome outcome = signIn(socket.fd(), console, request);
    EXPECT_FALSE(outcome.signedIn);
    EXPECT_EQ(outcome.failure, "engine signature does not verify");
}

}  // namespace
}  // namespace rudodivo::testing
