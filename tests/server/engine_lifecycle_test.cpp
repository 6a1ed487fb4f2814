// Construction, stop and the port: real engines on loopback ports.

#include <gtest/gtest.h>

#include <algorithm>

#include "engine_test_support.h"
#include "net/bind_error.h"
#include "support/eventually.h"
#include "support/process_threads.h"

namespace rudodivo::testing {
namespace {

// OS names of the engine's own threads (names are cut at 15 bytes).
std::vector<std::string> engineThreads()
{
    // The dot matters: every thread whose name begins with this prefix counts, whichever engine in
    // the process it belongs to, so the tests below need earlier engines gone.
    auto names = threadsNamed("rudodivo.");
    // The searches and empty checks need no order; sorting only keeps the list steady where a
    // failure prints it.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(EngineLifecycle, RunsItsThreadsAndStopLeavesNone)
{
    // Engines of earlier tests in this process may still be on their way out.
    ASSERT_TRUE(eventually([] { return engineThreads().empty(); }));
    {
        EngineUnderTest engine;
        // Each name is spelled as the system keeps it, 15 characters long: "rudodivo.inboun" is
        // already cut, and a longer spelling would never match.
        for (const char* expected : {"rudodivo.server", "rudodivo.inboun", "rudodivo.mix.en", "rudodivo.mix.ti"}) {
            // Each name is polled for with a fresh list, so the threads need not all be up at
            // once.
            EXPECT_TRUE(eventually([&] {
                const auto names = engineThreads();
                return std::find(names.begin(), names.end(), expected) != names.end();
            })) << expected;
        }
        engine.server->stop();
        engine.server->stop();  // a second stop does nothing
    }
    EXPECT_TRUE(eventually([] { return engineThreads().empty(); }, std::chrono::seconds(5)));
}

TEST(EngineLifecycle, AnEngineReleasedWithoutStopStopsItself)
{
    {
        // Port 0 lets the system choose. The block holds the sole handle used here, so its closing
        // brace is what has to end the threads.
        auto server = UDPMediaServer::create(engineRegistry(), 0, EngineUnderTest::withRouting());
        EXPECT_NE(server->port(), 0);
    }
    EXPECT_TRUE(eventually([] { return engineThreads().empty(); }, std::chrono::seconds(5)));
}

TEST(EngineLifecycle, ATakenPortThrowsTheBindErrorAndLeavesNoThreadBehind)
{
    UdpPeer holder;  // holds 127.0.0.1:<port>
    auto options = EngineUnderTest::withRouting();
    // The holder's own address, so that both binds ask for the same address and port and the
    // second must fail.
    options.localAddress = "127.0.0.1";
    try {
        // Only a BindError is caught: another exception type leaves the test body and fails it.
        UDPMediaServer::create(engineRegistry(), holder.port(), options);
        FAIL() << "the engine bound a taken port";
    } catch (const BindError& error) {
        EXPECT_EQ(error.kind(), BindError::Kind::udpBindFailed);
        EXPECT_EQ(std::string(error.what()),
                  "UDP port " + std::to_string(holder.port()) + " could not be opened (Address already in use)");
    }
    EXPECT_TRUE(eventually([] { return engineThreads().empty(); })) << ::testing::PrintToString(engineThreads());
}

TEST(EngineLifecycle, APortCheckProbeIsEchoed)
{
    EngineUnderTest engine;
    UdpPeer peer;
    ASSERT_TRUE(peer.sendTo(engine.server->port(), bytesOf("KORVEL-PROBE-abc")));
    const auto echo = peer.receive(std::chrono::milliseconds(5000));
    ASSERT_TRUE(echo);
    EXPECT_EQ(textOf(*echo), "KORVEL-ECHO-abc");
    // Polled because the echo can reach the peer before the count is seen here.
    EXPECT_TRUE(eventually([&] { return engine.server->benchInboundPackets() == 1; }));
}

TEST(EngineLifecycle, TheListenerWireServesTheSamePort)
{
    auto options = EngineUnderTest::withRouting();
    options.wire = WireKind::listener;
    EngineUnderTest engine(options);
    // Without this check, an echo from another wire would pass as well.
    EXPECT_EQ(engine.server->wireKind(), WireKind::listener);
    UdpPeer peer;
    ASSERT_TRUE(peer.sendTo(engine.server->port(), bytesOf("KORVEL-PROBE-xyz")));
    const auto echo = peer.receive(std::chrono::milliseconds(5000));
    ASSERT_TRUE(echo);
    EXPECT_EQ(textOf(*echo), "KORVEL-ECHO-xyz");
}

TEST(EngineLifecycle, TheSocketWireReportsNoRebindWait)
{
    EngineUnderTest engine;
    EXPECT_EQ(engine.server->lastRebindWaitSeconds(), 0.0);
    EXPECT_FALSE(engine.server->lastRebindWaitTimedOut());
    EXPECT_EQ(engine.server->discoveryFailure(), "");
    EXPECT_FALSE(engine.server->isAdvertising());
}

TEST(EngineLifecycle, TheSocketCountTimerCountsTheEnginesSockets)
{
    EngineUnderTest engine;
    // A timer fills the figure in, hence the wait; it is a lower bound, so further sockets pass
    // too.
    EXPECT_TRUE(eventually([&] { return engine.server->lastSocketCount() >= 1; }));
}

TEST(EngineLifecycle, TimeoutReasonHasNoSpaceBeforeTheSeconds)
{
    // The reaping test in the housekeeping file expects this same text in SessionEnded, so a new
    // wording has to change both.
    EXPECT_EQ(UDPMediaServer::timeoutReason(), "timeout (15s no keepalive)");
}

}  // namespace
}  // namespace rudodivo::testing
