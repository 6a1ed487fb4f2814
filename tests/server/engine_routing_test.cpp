// Talk, channel activity, the configuration epoch, alerts and unlatching,
// driven by consoles over loopback.

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "support/eventually.h"

namespace rudodivo::testing {
namespace {

using namespace ServerEvent;
using Parts = MediaDispatcher::UserStateParts;

// The events after the last sessionStarted, without the activity timer's
// (which may run at any time but only repeats what an action reported).
std::vector<std::string> namesOf(const std::vector<MediaServerEvent>& events)
{
    std::vector<std::string> names;
    for (const auto& event : events)
        names.push_back(eventName(event));
    return names;
}

TEST(EngineRouting, ActiveChannelsChangedPrecedesTalkChanged)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    // Without this wait the session's start could be recorded after the clear and spoil the exact
    // list compared below.
    ASSERT_TRUE(engine.events.waitFor<SessionStarted>());
    engine.events.clear();
    anna->sendUserState(Parts{.talkMask = 1, .configEpoch = 0});
    // TalkChanged comes second, so once it is here the channel event before it has been recorded
    // as well.
    ASSERT_TRUE(engine.events.waitFor<TalkChanged>());
    const auto events = engine.events.events();
    ASSERT_EQ(namesOf(events), (std::vector<std::string>{"activeChannelsChanged", "talkChanged"}));
    EXPECT_EQ(std::get<ActiveChannelsChanged>(events[0]).talkers, (ChannelTalkers{{routedChannel, {"anna"}}}));
    EXPECT_EQ(std::get<TalkChanged>(events[1]), (TalkChanged{"anna", true}));

    // The same mask again changes nothing and raises nothing.
    engine.events.clear();
    // The repeated mask goes out ahead of the release. Had it raised a TalkChanged, the wait below
    // would return that one, with talking true, and the list of names would be longer than two.
    anna->sendUserState(Parts{.talkMask = 1, .configEpoch = 0});
    anna->sendUserState(Parts{.talkMask = 0, .configEpoch = 0});
    const auto released = engine.events.waitFor<TalkChanged>();
    ASSERT_TRUE(released);
    EXPECT_FALSE(released->talking);
    EXPECT_EQ(namesOf(engine.events.events()), (std::vector<std::string>{"activeChannelsChanged", "talkChanged"}));
}

TEST(EngineRouting, TalkWithAStaleEpochIsIgnoredAndWithTheCurrentOneObeyed)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    ASSERT_TRUE(engine.events.waitFor<SessionStarted>());
    // Makes 7 the current epoch, so the state sent with 6 is stale and the one sent with 7 is
    // obeyed.
    engine.server->applyRouting(oneChannelRouting(), 7);
    engine.events.clear();
    anna->sendUserState(Parts{.talkMask = 1, .configEpoch = 6});
    // A keepalive round trip: once the server has answered it, the stale
    // talk (sent before it) has been handled.
    anna->send(anna->peer().keepaliveDatagram());
    // The drop counter shows that the stale state was handled and discarded. The empty event list
    // alone would also fit a datagram that had not been read yet.
    EXPECT_TRUE(eventually([&] { return engine.server->dispatcherStats().configEpochDrops == 1; }));
    EXPECT_TRUE(engine.events.events().empty());
    EXPECT_TRUE(engine.server->activeChannelTalkers().empty());

    anna->sendUserState(Parts{.talkMask = 1, .configEpoch = 7});
    const auto talk = engine.events.waitFor<TalkChanged>();
    ASSERT_TRUE(talk);
    EXPECT_TRUE(talk->talking);
}

TEST(EngineRouting, ApplyRoutingWithoutAnEpochKeepsTheCurrentOne)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    engine.server->applyRouting(oneChannelRouting(), 7);
    // Had this call reset or advanced the epoch, the talk sent with 7 would count as stale and the
    // wait for TalkChanged would fail.
    engine.server->applyRouting(oneChannelRouting(), std::nullopt);
    anna->sendUserState(Parts{.talkMask = 1, .configEpoch = 7});
    EXPECT_TRUE(engine.events.waitFor<TalkChanged>());
}

TEST(EngineRouting, ApplyRoutingThatTakesTheGrantAwayEndsTheTalk)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    anna->sendUserState(Parts{.talkMask = 1, .configEpoch = 0});
    ASSERT_TRUE(engine.events.waitFor<TalkChanged>());
    engine.events.clear();
    auto routing = oneChannelRouting();
    // Anna stays signed in with her talk mask still set; what goes is her permission to talk.
    routing.talkAllowed.erase("anna");
    engine.server->applyRouting(routing, 1);
    // The events are read straight after applyRouting() with no wait, so the test relies on the
    // talk being ended before that call returns.
    EXPECT_EQ(namesOf(engine.events.events()), (std::vector<std::string>{"activeChannelsChanged", "talkChanged"}));
    engine.events.clear();
    // Applying the same routing and epoch again finds no talk left to end, so it must stay silent.
    engine.server->applyRouting(routing, 1);
    EXPECT_TRUE(engine.events.events().empty());
}

TEST(EngineRouting, UnlatchAllClearsTalkAndTellsEveryConsole)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    auto bert = engine.signedIn("bert", bertPassword);
    anna->sendUserState(Parts{.talkMask = 1, .configEpoch = 0});
    ASSERT_TRUE(engine.events.waitFor<TalkChanged>());
    engine.events.clear();
    // Bert gives the command while anna is the one talking. Her release is reported before the
    // command itself, so an owner handling adminUnlatchAll has already seen the talk end.
    bert->sendUserState(Parts{.adminCommand = MediaDispatcher::AdminCommand::unlatchAll});
    ASSERT_TRUE(engine.events.waitFor<AdminUnlatchAll>());
    EXPECT_EQ(namesOf(engine.events.events()),
              (std::vector<std::string>{"activeChannelsChanged", "talkChanged", "adminUnlatchAll"}));
    // Bert, who gave the command, gets the cleared mask just as anna does.
    for (auto* console : {anna.get(), bert.get()}) {
        const auto reply = console->nextNotice();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->payload, MediaDispatcher::userStatePayload({.talkMask = 0, .configEpoch = 0}));
    }
}

// Alerts pass once per pair every 5 s of the engine clock.
TEST(EngineRouting, OneCallersAlertsToOneTargetPassAtFiveSecondsNotBefore)
{
    // The test moves this clock by hand, so the five seconds pass without waiting.
    auto clock = std::make_shared<ManualClock>(1'000'000'000);
    auto options = EngineUnderTest::withRouting();
    options.clock = clock;
    EngineUnderTest engine(options);
    auto anna = engine.signedIn("anna", annaPassword);
    auto dina = engine.signedIn("dina", dinaPassword);
    // ASSERT_TRUE needs a function that returns nothing. Inside this lambda it leaves the lambda
    // alone, and the test carries on.
    const auto expectAlert = [&] {
        const auto reply = dina->nextNotice();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->payload, MediaDispatcher::alertPayload("anna"));
    };

    anna->sendUserState(Parts{.alertUser = "dina"});
    expectAlert();
    clock->advance(std::chrono::milliseconds(4900));
    anna->sendUserState(Parts{.alertUser = "dina"});
    const auto limited = engine.events.waitFor<AlertRateLimited>();
    ASSERT_TRUE(limited);
    // The target comes first and the caller second.
    EXPECT_EQ(*limited, (AlertRateLimited{"dina", "anna"}));
    // 4900 + 100 puts this attempt exactly 5000 ms after the alert that passed. The refused
    // attempt at 4900 must not restart the interval, or this one would be refused as well.
    clock->advance(std::chrono::milliseconds(100));
    anna->sendUserState(Parts{.alertUser = "dina"});
    expectAlert();
}

TEST(EngineRouting, AnAlertToAUserWithoutASessionAsksTheOwnerToWakeThem)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    anna->sendUserState(Parts{.alertUser = "dina"});
    const auto offline = engine.events.waitFor<AlertOfflineUser>();
    ASSERT_TRUE(offline);
    // The origin carries the caller's session as well as the name, which ties the request to the
    // login that made it.
    EXPECT_EQ(*offline, (AlertOfflineUser{"dina", SessionCommandOrigin{"anna", anna->peer().sessionID()}}));
}

TEST(EngineRouting, PrivateTalkTellsTheTargetWhoTalksToIt)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    auto dina = engine.signedIn("dina", dinaPassword);
    anna->sendUserState(Parts{.privateTalkTarget = "dina"});
    auto reply = dina->nextNotice();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, MediaDispatcher::privateFromPayload("anna"));
    // Anna's console goes away: dina hears that nobody talks to her privately.
    // Until then the engine repeats who does, every second.
    engine.server->kick("anna");
    // Skips repeats that were sent before the kick took effect. A missing notice also ends the
    // loop, and the assertion after it then fails.
    do
        reply = dina->nextNotice();
    while (reply && reply->payload == MediaDispatcher::privateFromPayload("anna"));
    ASSERT_TRUE(reply);
    // An empty name is how the console is told that nobody is talking to it privately any more.
    EXPECT_EQ(reply->payload, MediaDispatcher::privateFromPayload(""));
}

}  // namespace
}  // namespace rudodivo::testing
