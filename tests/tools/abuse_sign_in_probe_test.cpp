// A sign-in over a socket a console keeps across its sign-ins passes over
// a late answer to an earlier one that waits there, and still names an
// answer whose signature does not verify when no other came.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>

#include "abuse/console_socket.h"
#include "abuse/legit_sign_in.h"
#include "server/engine_host_process.h"

namespace rudodivo::testing {
namespace {

class AbuseSignInOverAKeptSocket : public EngineHost {};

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
