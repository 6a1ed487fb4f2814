// The strangers' shares with small tables, on an injected clock: a network
// or host the full table forgot comes back no richer than one it kept.
#include "engine/stranger_shares.h"

#include <gtest/gtest.h>

#include <string>

namespace rudodivo {
namespace {

using Verdict = StrangerShares::Verdict;

// A network's share is 8 a second whatever the count (the budget never
// binds), and a host's turn 4 a second divided by its network's hosts.
constexpr StrangerShares::Limits smallTables{
    .budgetPerSecond = 1000,
    .budgetDepth = 1000,
    .networkMostPerSecond = 8,
    .networkDepth = 16,
    .hostMostPerSecond = 1000,
    .hostDepth = 4,
    .maxNetworks = 4,
    .maxHosts = 4,
};

// Asks for `host` of `network` at `now` until refused; the answers.
int answersAt(StrangerShares& shares, const std::string& host, const std::string& network, double now)
{
    int answers = 0;
    while (shares.admit(host, network, now) == Verdict::answer)
        ++answers;
    return answers;
}

TEST(StrangerShares, ANetworkForgottenByAFullTableComesBackNoRicherThanOneItKept)
{
    StrangerShares shares({.budgetPerSecond = 1000,
                           .budgetDepth = 1000,
                           .networkMostPerSecond = 8,
                           .networkDepth = 4,
                           .hostMostPerSecond = 1000,
                           .hostDepth = 4,
                           .maxNetworks = 4,
                           .maxHosts = 100});
    // Each network's one host has a turn of 4 a second, and a depth of 4.
    EXPECT_EQ(answersAt(shares, "10.0.1.1", "A", 0.0), 4);
    EXPECT_EQ(answersAt(shares, "10.0.2.1", "B", 0.25), 4);
    EXPECT_EQ(answersAt(shares, "10.0.3.1", "C", 0.25), 4);
    EXPECT_EQ(answersAt(shares, "10.0.4.1", "D", 0.25), 4);
    // A fifth network makes the table forget A, seen at 0 s: it starts with
    // the half second's turn (2) it would have gathered since.
    EXPECT_EQ(answersAt(shares, "10.0.5.1", "E", 0.5), 2);
    // A, back, makes it forget B, seen at 0.25 s: no network the table does
    // not hold gets more than a quarter second's turn now (1), which C, kept
    // and empty since 0.25 s, has gathered too. A full bucket for a
    // forgotten network would answer it 4 times.
    EXPECT_EQ(answersAt(shares, "10.0.1.1", "A", 0.5), 1);
    EXPECT_EQ(answersAt(shares, "10.0.3.1", "C", 0.5), 1);
    EXPECT_EQ(shares.networkCount(), 4u);
}

TEST(StrangerShares, AHostForgottenByAFullTableComesBackNoRicherThanOneItKept)
{
    StrangerShares shares(smallTables);
    // Four hosts of one network: each starts with its depth of 4, within
    // the network's depth of 16.
    EXPECT_EQ(answersAt(shares, "10.0.0.1", "N", 0.0), 4);
    EXPECT_EQ(answersAt(shares, "10.0.0.2", "N", 0.5), 4);
    EXPECT_EQ(answersAt(shares, "10.0.0.3", "N", 0.5), 4);
    EXPECT_EQ(answersAt(shares, "10.0.0.4", "N", 0.5), 4);
    // A fifth host makes the table forget the first, seen at 0 s; with four
    // hosts under way its turn is 8 / (2 x 4) = 1 a second, so it starts
    // with the second it would have gathered since.
    EXPECT_EQ(answersAt(shares, "10.0.0.5", "N", 1.0), 1);
    // The first, back, makes it forget a host seen at 0.5 s: it starts with
    // half a second's turn, under one token. Kept, empty since 0 s, it
    // would hold one.
    EXPECT_EQ(answersAt(shares, "10.0.0.1", "N", 1.0), 0);
    EXPECT_EQ(shares.hostCount(), 4u);
    EXPECT_EQ(shares.hostCount("N"), 4u);
}

TEST(StrangerShares, NetworksAndHostsUnseenForTheirLifeAreForgottenAndComeBackFull)
{
    StrangerShares shares(smallTables);
    EXPECT_EQ(answersAt(shares, "10.0.0.1", "N", 0.0), 4);
    EXPECT_EQ(answersAt(shares, "10.0.1.1", "M", 5.0), 4);
    // At 15 s N has been unseen for its life: a new host makes the sweep
    // forget it with its host, and it comes back with its depth.
    EXPECT_EQ(answersAt(shares, "10.0.2.1", "O", 15.0), 4);
    EXPECT_EQ(shares.networkCount(), 2u);
    EXPECT_EQ(answersAt(shares, "10.0.0.1", "N", 15.0), 4);
    EXPECT_EQ(shares.hostCount(), 3u);
}

}  // namespace
}  // namespace rudodivo
