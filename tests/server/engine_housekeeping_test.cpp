// Housekeeping against a real engine on loopback: keepalives, the liveness
// sweep and the reaping of silent sessions, on an engine clock the test
// moves and with passes the test runs itself; and the housekeeping thread.

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "support/eventually.h"

namespace rudodivo::testing {
namespace engine_housekeeping_test_cases {

using namespace ServerEvent;
using namespace std::chrono_literals;

// An engine whose clock moves only when told and whose own housekeeping
// thread waits an hour between passes.
struct ClockedEngine {
    static UDPMediaServerOptions options(const std::shared_ptr<ManualClock>& clock)
    {
        auto options = EngineUnderTest::withRouting();
        options.clock = clock;
        options.housekeepingPeriod = 1h;
        return options;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(5'000'000'000);
    EngineUnderTest engine{options(clock)};
};

// The next keepalive the console receives, skipping other replies.
std::optional<ConsolePeer::Reply> nextKeepalive(LoopbackConsole& console)
{
    for (int i = 0; i < 20; ++i) {
        auto reply = console.nextReply(2000ms);
        if (!reply)
            return std::nullopt;
        if (reply->type() == PacketType::keepalive)
            return reply;
    }
    return std::nullopt;
}

template <class T>
std::vector<T> eventsOf(const EventLog& log)
{
    std::vector<T> found;
    for (const auto& event : log.events()) {
        if (const auto* e = std::get_if<T>(&event))
            found.push_back(*e);
    }
    return found;
}

TEST(EngineHousekeeping, EveryPassSealsAKeepaliveToASessionThatHearsNoDownlink)
{
    ClockedEngine clocked;
    auto& engine = clocked.engine;
    auto anna = engine.signedIn("anna", annaPassword);
    engine.server->runHousekeepingPass(1);
    const auto first = nextKeepalive(*anna);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->header.sessionID, anna->peer().sessionID());
    EXPECT_EQ(first->header.timestampMicros, 0u);
    EXPECT_TRUE(first->payload.empty());
    engine.server->runHousekeepingPass(2);
    const auto second = nextKeepalive(*anna);
    ASSERT_TRUE(second);
    // Both on the control stream, one after the other.
    EXPECT_EQ(second->header.sequence, first->header.sequence + 1);
}

// The pass keeps its list of sessions between passes: one that signs in
// after a pass is on the list at the next.
TEST(EngineHousekeeping, ASessionSignedInBetweenPassesGetsAKeepaliveAtTheNext)
{
    ClockedEngine clocked;
    auto& engine = clocked.engine;
    auto anna = engine.signedIn("anna", annaPassword);
    engine.server->runHousekeepingPass(1);
    ASSERT_TRUE(nextKeepalive(*anna));
    auto bert = engine.signedIn("bert", bertPassword);
    engine.server->runHousekeepingPass(2);
    const auto toBert = nextKeepalive(*bert);
    ASSERT_TRUE(toBert);
    EXPECT_EQ(toBert->header.sessionID, bert->peer().sessionID());
    EXPECT_TRUE(nextKeepalive(*anna));
}

TEST(EngineHousekeeping, ASweepReportsAUserQuietForMoreThanThreeSecondsAndHeardAgain)
{
    ClockedEngine clocked;
    auto& engine = clocked.engine;
    auto anna = engine.signedIn("anna", annaPassword);
    ASSERT_TRUE(engine.events.waitFor<SessionStarted>());

    engine.server->runHousekeepingPass(5);  // alive at the first sweep: nothing
    clocked.clock->advance(3s);
    engine.server->runHousekeepingPass(10);  // exactly 3.0 s is still alive
    EXPECT_TRUE(eventsOf<MediaAliveChanged>(engine.events).empty());

    clocked.clock->advance(100ms);
    engine.server->runHousekeepingPass(15);
    engine.server->runHousekeepingPass(20);  // reported once
    EXPECT_EQ(eventsOf<MediaAliveChanged>(engine.events), (std::vector<MediaAliveChanged>{{"anna", false}}));

    anna->send(anna->peer().keepaliveDatagram());
    EXPECT_TRUE(eventually(
        [&] {
            engine.server->runHousekeepingPass(5);
            return eventsOf<MediaAliveChanged>(engine.events).size() == 2;
        },
        10s, 10ms));
    EXPECT_EQ(eventsOf<MediaAliveChanged>(engine.events),
              (std::vector<MediaAliveChanged>{{"anna", false}, {"anna", true}}));
}

TEST(EngineHousekeeping, AUserSilentAtTheFirstSweepIsReportedOnce)
{
    ClockedEngine clocked;
    auto& engine = clocked.engine;
    auto dina = engine.signedIn("dina", dinaPassword);
    clocked.clock->advance(4s);
    engine.server->runHousekeepingPass(5);
    engine.server->runHousekeepingPass(10);
    EXPECT_EQ(eventsOf<MediaAliveChanged>(engine.events), (std::vector<MediaAliveChanged>{{"dina", false}}));
}

TEST(EngineHousekeeping, ASessionSilentForFifteenSecondsIsEndedAtTheNextReaping)
{
    ClockedEngine clocked;
    auto& engine = clocked.engine;
    auto anna = engine.signedIn("anna", annaPassword);
    ASSERT_TRUE(engine.events.waitFor<SessionStarted>());
    clocked.clock->advance(14900ms);
    engine.server->runHousekeepingPass(25);
    EXPECT_TRUE(eventsOf<SessionEnded>(engine.events).empty());
    EXPECT_EQ(engine.server->activeSessions().size(), 1u);

    clocked.clock->advance(200ms);
    engine.server->runHousekeepingPass(24);  // no reaping on this pass
    EXPECT_TRUE(eventsOf<SessionEnded>(engine.events).empty());
    engine.server->runHousekeepingPass(50);
    EXPECT_EQ(eventsOf<SessionEnded>(engine.events),
              (std::vector<SessionEnded>{{"anna", anna->peer().sessionID(), "timeout (15s no keepalive)"}}));
    EXPECT_TRUE(engine.server->activeSessions().empty());
    EXPECT_FALSE(engine.server->hasMediaPath("anna"));
}

TEST(EngineHousekeeping, TheHousekeepingThreadSendsKeepalivesOnItsOwn)
{
    auto options = EngineUnderTest::withRouting();
    options.housekeepingPeriod = 20ms;
    EngineUnderTest engine(options);
    auto anna = engine.signedIn("anna", annaPassword);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(nextKeepalive(*anna)) << i;
}

}  // namespace engine_housekeeping_test_cases
}  // namespace rudodivo::testing
