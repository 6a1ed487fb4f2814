// A readiness probe through the running engine over loopback: a probe
// client with real X25519 keys and real Opus frames, the engine's wall clock
// injected so a ticket's expiry is reached without waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/media_dispatch_engine.h"
#include "engine_test_support.h"
#include "support/probe_test_support.h"

namespace rudodivo::testing {
namespace {

using std::chrono::milliseconds;
using test::ProbeAuthority;
using test::ProbeClient;

// Each test gets its own engine, probe authority and socket. The tests share one pattern: send a
// datagram, then take the next one that arrives. Where silence is expected they send a fence and
// check that its echo comes first, which avoids waiting for a timeout.
class EngineProbeTest : public ::testing::Test {
protected:
    // The probe is configured here with the fixture's own authority, so tickets from
    // authority.ticket() are ones this engine can check.
    EngineProbeTest() : engine(optionsWithWallClock(wallMillis))
    {
        engine.server->setEngineIdentity(EngineIdentity());
        EXPECT_TRUE(engine.server->configureProbe(authority.config()));
    }

    // The lambda holds its own shared pointer to the counter, so a later setWallClock() is what
    // the engine reads next. The atomic lets the two happen on different threads.
    static UDPMediaServerOptions optionsWithWallClock(const std::shared_ptr<std::atomic<int64_t>>& millis)
    {
        UDPMediaServerOptions options = EngineUnderTest::withRouting();
        options.wallClock = [millis] { return test::atMillis(millis->load()); };
        return options;
    }

    // The offset counts from probeEpochMillis, not from the present value: 3999 and then 4000
    // moves the clock on by one millisecond.
    void setWallClock(int64_t millisAfterEpoch) { wallMillis->store(test::probeEpochMillis + millisAfterEpoch); }

    // A failed ASSERT leaves this helper but not the test, which then goes on to its next receive.
    void send(const Bytes& datagram) { ASSERT_TRUE(socket.sendTo(engine.server->port(), datagram)); }

    // The next datagram the engine sends to the probe's socket.
    std::optional<Bytes> receive() { return socket.receive(milliseconds(5000)); }

    // Sends a port-check datagram that the dispatcher echoes and returns
    // what arrives first: datagrams from one socket are taken in order, so
    // an echo arriving first shows that what was sent before got no answer.
    std::optional<Bytes> nextAfterFence(int fence)
    {
        const std::string token = std::string(MediaDispatchEngine::portCheckProbePrefix) + std::to_string(fence);
        send(Bytes(token.begin(), token.end()));
        return receive();
    }
    // A missing datagram gives false, so a fence that is itself unanswered fails the test too.
    static bool isFenceEcho(const std::optional<Bytes>& datagram, int fence)
    {
        const std::string echo = std::string(MediaDispatchEngine::portCheckEchoPrefix) + std::to_string(fence);
        return datagram && *datagram == Bytes(echo.begin(), echo.end());
    }

    // Two round trips: key exchange, then a ticket issued at the current wall time. It returns
    // false at the first missing or unaccepted reply, and the role check tells a probe's login
    // from an operator's.
    bool signIn(ProbeClient& client, const std::string& nonce, int64_t lifetimeMillis = 20'000)
    {
        send(client.keyExchange());
        const auto keys = receive();
        if (!keys || !client.acceptKeyExchange(*keys))
            return false;
        send(client.signIn(authority.ticket(wallMillis->load(), lifetimeMillis, nonce)));
        const auto reply = receive();
        if (!reply)
            return false;
        const auto result = client.peer.acceptLoginResult(*reply);
        return result && result->status == MediaDispatcher::LoginStatus::ok && result->role == "echo-probe";
    }

    ProbeAuthority authority;
    // Must stay above engine: members are initialised in declaration order, and engine's options
    // copy this pointer.
    std::shared_ptr<std::atomic<int64_t>> wallMillis = std::make_shared<std::atomic<int64_t>>(test::probeEpochMillis);
    EngineUnderTest engine;
    UdpPeer socket;
    // 64 frames that are echoed and one more that is not.
    std::vector<Bytes> tone = test::probeToneFrames(65);
};

TEST_F(EngineProbeTest, SixtyFourFramesComeBackUnderTheirSequenceWithTimestampZeroAndTheSixtyFifthDoesNot)
{
    ProbeClient client;
    ASSERT_TRUE(signIn(client, "nonce-of-sixteen-bytes"));
    for (int frame = 0; frame < 64; ++frame) {
        // Sequences run from 1000 to 1063, and the 65th frame takes 1064, so it is not refused for
        // repeating a number.
        const uint64_t sequence = 1000 + static_cast<uint64_t>(frame);
        send(client.frame(sequence, tone[frame]));
        const auto datagram = receive();
        ASSERT_TRUE(datagram) << "frame " << frame;
        const auto echo = client.peer.open(*datagram);
        ASSERT_TRUE(echo) << "frame " << frame;
        EXPECT_EQ(echo->type(), PacketType::audioFrame);
        EXPECT_EQ(echo->header.sessionID, client.peer.sessionID());
        EXPECT_EQ(echo->header.sequence, sequence);
        EXPECT_EQ(echo->header.timestampMicros, 0u);
        EXPECT_FALSE(echo->payload.empty());
    }
    send(client.frame(1064, tone[64]));
    EXPECT_TRUE(isFenceEcho(nextAfterFence(1), 1));
    // The probe never became an operator session.
    EXPECT_TRUE(engine.server->activeSessions().empty());
}

TEST_F(EngineProbeTest, AReusedTicketIsRefused)
{
    ProbeClient first;
    ASSERT_TRUE(signIn(first, "reused-nonce-0001"));
    // The next datagram received is read as the answer to the second key exchange, so the goodbye
    // must draw no reply of its own.
    send(first.goodbye());

    ProbeClient replay;
    send(replay.keyExchange());
    const auto keys = receive();
    ASSERT_TRUE(keys && replay.acceptKeyExchange(*keys));
    // This is a newly issued ticket, but its nonce was already used. The key exchange before it
    // was answered, so the refusal falls on the sign-in.
    send(replay.signIn(authority.ticket(wallMillis->load(), 20'000, "reused-nonce-0001")));
    EXPECT_TRUE(isFenceEcho(nextAfterFence(2), 2));

    // Another nonce from the same socket gets in, so the refusal did not shut out the address.
    ProbeClient fresh;
    EXPECT_TRUE(signIn(fresh, "another-nonce-0002"));
}

TEST_F(EngineProbeTest, ATicketExpiringInFourSecondsEndsTheProbeAtFourSeconds)
{
    ProbeClient client;
    ASSERT_TRUE(signIn(client, "nonce-of-sixteen-bytes", 4000));
    // The ticket was issued at offset 0 for 4000 ms, so 3999 is the last millisecond at which a
    // frame is echoed.
    setWallClock(3999);
    send(client.frame(1, tone[0]));
    const auto echo = receive();
    ASSERT_TRUE(echo);
    EXPECT_TRUE(client.peer.open(*echo));
    setWallClock(4000);
    send(client.frame(2, tone[1]));
    EXPECT_TRUE(isFenceEcho(nextAfterFence(3), 3));
}

TEST_F(EngineProbeTest, WithoutAProbeAuthorizationAProbeKeyExchangeGoesToTheDispatcher)
{
    // Takes back what the fixture's constructor configured.
    engine.server->configureProbe(std::nullopt);
    ProbeClient client;
    send(client.keyExchange());
    // The dispatcher answers it as an ordinary console's key exchange.
    const auto reply = receive();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(client.acceptKeyExchange(*reply));
    EXPECT_TRUE(engine.server->establishedPeerSet().contains(socket.wireName()));
}

}  // namespace
}  // namespace rudodivo::testing
