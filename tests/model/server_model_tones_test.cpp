// Test tones in the model: switched per channel, refused on while locked,
// kept across a start and forgotten with their channel.

#include <gtest/gtest.h>

#include <chrono>

#include "server_model_events_test_support.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using testing::eventsConfig;
using testing::EventsModel;

// One channel is switched on and off again, the other stays on, so the final set holds the unnamed
// channel alone.
TEST(ServerModelTonesTest, ToggleTwiceWritesOnThenOffAndAnEmptyLabelIsCalledChannel)
{
    EventsModel events;
    AdminConfig config = eventsConfig(0);
    config.channels[0].label = "PROD";
    config.channels[1].label = "";
    events.start(config);
    const Uuid prod = config.channels[0].id;
    const Uuid unnamed = config.channels[1].id;

    events.model().toggleTestTone(prod);
    EXPECT_EQ(events.state().toneChannels.get(), std::set<Uuid>{prod});
    events.model().toggleTestTone(prod);
    events.model().toggleTestTone(unnamed);
    events.model().clearTestTone(prod);  // already off: nothing
    // Exactly three entries for four calls: clearing a tone that is already off writes none.
    EXPECT_EQ(events.journalWithChip("TEST TONE"),
              (std::vector<std::string>{"TEST TONE|INFO|Test tone ON · PROD", "TEST TONE|INFO|Test tone off · PROD",
                                        "TEST TONE|INFO|Test tone ON · channel"}));
    EXPECT_EQ(events.state().toneChannels.get(), std::set<Uuid>{unnamed});
}

// The lock refuses the toggle in both directions, but clearing goes through, so a tone that is
// sounding can still be silenced.
TEST(ServerModelTonesTest, WhileLockedSwitchingOnBeepsAndClearingStillSwitchesOff)
{
    EventsModel events;
    AdminConfig config = eventsConfig(0);
    config.channels[0].label = "PROD";
    events.start(config);
    const Uuid prod = config.channels[0].id;
    // Switched on before the lock, so that there is a tone to clear later.
    events.model().toggleTestTone(prod);

    events.model().interfaceLock().lockAtStart("1234");
    events.model().toggleTestTone(config.channels[1].id);
    EXPECT_EQ(events.beeps, 1);
    events.model().toggleTestTone(prod);  // switching off through the toggle is refused too
    EXPECT_EQ(events.beeps, 2);
    // Neither refused toggle changed the set: the second channel was not added and PROD was not
    // removed.
    EXPECT_EQ(events.state().toneChannels.get(), std::set<Uuid>{prod});
    events.model().clearTestTone(prod);
    EXPECT_TRUE(events.state().toneChannels->empty());
    EXPECT_EQ(events.journalWithChip("TEST TONE").back(), "TEST TONE|INFO|Test tone off · PROD");
}

TEST(ServerModelTonesTest, ToneSwitchedOnWhileRetryingAppliesOnStartAndADeletedChannelsToneIsForgotten)
{
    EventsModel events;
    testing::HeldEnginePort held;  // keeps the first starts failing
    AdminConfig config = eventsConfig(held.port());
    config.channels[0].label = "PROD";
    config.channels[1].label = "FOH";
    const Uuid prod = config.channels[0].id;
    const Uuid foh = config.channels[1].id;
    // The model takes the configuration while the port is still held, so start() fails and leaves
    // a retry pending.
    events.model().adoptLoadedConfig(config);
    events.model().start();
    // Without this the tones would be switched on in a running engine, and the case would not be
    // tested.
    ASSERT_FALSE(events.state().isRunning.get());

    events.model().toggleTestTone(prod);
    events.model().toggleTestTone(foh);
    EXPECT_EQ(events.journalWithChip("TEST TONE"),
              (std::vector<std::string>{"TEST TONE|INFO|Test tone ON · PROD", "TEST TONE|INFO|Test tone ON · FOH"}));
    // This changes the test's own copy; the model learns of the deletion when it adopts the
    // configuration again.
    config.channels.erase(config.channels.begin() + 1);  // FOH deleted meanwhile
    events.model().adoptLoadedConfig(config);

    held.release();
    // One second of manual time lets the pending retry come due, now that the port is free.
    events.fixture.main.advance(1s);
    ASSERT_TRUE(events.state().isRunning.get());
    EXPECT_EQ(events.state().toneChannels.get(), std::set<Uuid>{prod});
    // The two entries are the earlier switch-ons, so forgetting FOH's tone is not journaled
    // either.
    EXPECT_EQ(events.journalWithChip("TEST TONE").size(), 2u);  // start() journals no tone of its own

    // A failed start keeps the chosen tones, but an explicit stop forgets them.
    events.model().stop();
    EXPECT_TRUE(events.state().toneChannels->empty());
}

}  // namespace
}  // namespace rudodivo
