#include "control/stranger_check_turns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

// An instant of the wall clock, some time after its epoch.
const StrangerCheckTurns::TimePoint turnsEpoch = StrangerCheckTurns::TimePoint{} + 1'000'000s;

TEST(StrangerCheckTurns, FreePlacesGoToTheNetworksAtTheHeadOfTheLineInTheOrderTheyWereRefused)
{
    StrangerCheckTurns turns;
    // Nobody in line: any network may take a free place, none without one.
    EXPECT_TRUE(turns.mayTake("198.51.100.0/24", 1, turnsEpoch));
    EXPECT_FALSE(turns.mayTake("198.51.100.0/24", 0, turnsEpoch));

    turns.refused("10.1.1.0/24", turnsEpoch);
    turns.refused("192.0.2.0/24", turnsEpoch + 10ms);
    turns.refused("2001:db8:1:2::/64", turnsEpoch + 20ms);
    EXPECT_EQ(turns.waiting(), 3u);
    const struct {
        const char* network;
        std::size_t freePlaces;
        bool mayTake;
    } cases[] = {
        {"10.1.1.0/24", 1, true},
        {"192.0.2.0/24", 1, false},
        {"192.0.2.0/24", 2, true},
        {"2001:db8:1:2::/64", 2, false},
        {"2001:db8:1:2::/64", 3, true},
        // Not in line: only a place left over past those in line.
        {"198.51.100.0/24", 3, false},
        {"198.51.100.0/24", 4, true},
        {"10.1.1.0/24", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(turns.mayTake(c.network, c.freePlaces, turnsEpoch + 30ms), c.mayTake)
            << c.network << " " << c.freePlaces;
    }

    // The head takes its place and leaves the line; the next is at the head.
    turns.took("10.1.1.0/24");
    EXPECT_EQ(turns.waiting(), 2u);
    EXPECT_TRUE(turns.mayTake("192.0.2.0/24", 1, turnsEpoch + 40ms));
    EXPECT_FALSE(turns.mayTake("10.1.1.0/24", 1, turnsEpoch + 40ms));
    // Refused again, it is at the end of the line.
    turns.refused("10.1.1.0/24", turnsEpoch + 50ms);
    EXPECT_FALSE(turns.mayTake("10.1.1.0/24", 2, turnsEpoch + 60ms));
    EXPECT_TRUE(turns.mayTake("10.1.1.0/24", 3, turnsEpoch + 60ms));
}

TEST(StrangerCheckTurns, ANetworkRefusedAgainKeepsItsPlaceAndOneThatStoppedAskingLeavesTheLine)
{
    StrangerCheckTurns turns;
    turns.refused("10.1.1.0/24", turnsEpoch);
    turns.refused("192.0.2.0/24", turnsEpoch + 1s);
    // Asking again keeps the head of the line and is recent again.
    turns.refused("10.1.1.0/24", turnsEpoch + 2s);
    EXPECT_EQ(turns.waiting(), 2u);
    EXPECT_FALSE(turns.mayTake("192.0.2.0/24", 1, turnsEpoch + 3500ms));
    EXPECT_TRUE(turns.mayTake("10.1.1.0/24", 1, turnsEpoch + 3500ms));
    // Three seconds after its last try a network has left the line.
    EXPECT_TRUE(turns.mayTake("198.51.100.0/24", 1, turnsEpoch + 5s));
    EXPECT_EQ(turns.waiting(), 0u);
}

TEST(StrangerCheckTurns, AClockSetBackKeepsTheLine)
{
    StrangerCheckTurns turns;
    turns.refused("10.1.1.0/24", turnsEpoch);
    EXPECT_FALSE(turns.mayTake("192.0.2.0/24", 1, turnsEpoch - 1h));
    EXPECT_EQ(turns.waiting(), 1u);
}

TEST(StrangerCheckTurns, AFullLineTakesNoMoreNetworksUntilThoseThatStoppedAskingAreSweptOut)
{
    StrangerCheckTurns turns;
    for (std::size_t i = 0; i < StrangerCheckTurns::lineCapacity; ++i) {
        turns.refused("2001:db8:" + std::to_string(i) + "::/64", turnsEpoch);
    }
    EXPECT_EQ(turns.waiting(), 1024u);
    turns.refused("10.1.1.0/24", turnsEpoch + 1s);
    EXPECT_EQ(turns.waiting(), 1024u);
    // All of them stopped asking: the next refused network finds room.
    turns.refused("10.1.1.0/24", turnsEpoch + 4s);
    EXPECT_EQ(turns.waiting(), 1u);
    EXPECT_TRUE(turns.mayTake("10.1.1.0/24", 1, turnsEpoch + 4s));
}

}  // namespace
}  // namespace rudodivo
