// The admission of key exchanges alone, on an injected clock: each host's
// turn, each network's fair share of the strangers' budget, the budget, the
// rate of hosts that have signed in, and the strangers of networks consoles
// signed in from beside all others.
#include "engine/key_exchange_admission.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "net/host_key.h"

namespace rudodivo {
namespace {

using Verdict = KeyExchangeAdmission::Verdict;
using Standing = KeyExchangeAdmission::Standing;
using Verdicts = std::map<Verdict, int>;

std::string host(int network, int index)
{
    return "10." + std::to_string(network / 256) + "." + std::to_string(network % 256) + "." +
           std::to_string(index + 1);
}

Verdict admit(KeyExchangeAdmission& admission, const std::string& host, Standing standing, double now)
{
    return admission.admit(host, networkKeyText(host), standing, now);
}

// Every host of `hosts` (network, index) asks `perSecond` times a second
// from `from` to `from + seconds`, both ends included; the verdicts by kind.
// Steps are binary fractions of a second, so the buckets' sums are exact.
Verdicts ask(KeyExchangeAdmission& admission, const std::vector<std::pair<int, int>>& hosts, int perSecond, double from,
             double seconds, Standing standing = Standing::stranger)
{
    Verdicts verdicts;
    const int steps = static_cast<int>(seconds * perSecond);
    for (int step = 0; step <= steps; ++step) {
        const double now = from + static_cast<double>(step) / perSecond;
        for (const auto& [network, index] : hosts)
            ++verdicts[admit(admission, host(network, index), standing, now)];
    }
    return verdicts;
}

TEST(KeyExchangeAdmission, AStrangerHostGetsItsDepthThenItsRate)
{
    KeyExchangeAdmission admission;
    // 256 a second for 10 s from one host: 10 at once, then 20 a second.
    const Verdicts verdicts = ask(admission, {{0, 0}}, 256, 0, 10);
    EXPECT_EQ(verdicts.at(Verdict::answer), 10 + 20 * 10);
    EXPECT_EQ(verdicts.at(Verdict::hostRate), 2561 - 210);
    EXPECT_FALSE(verdicts.contains(Verdict::networkShare));
}

TEST(KeyExchangeAdmission, HostsOfOneNetworkTakeTurnsInItsShare)
{
    KeyExchangeAdmission admission;
    // Two hosts of one /24, 64 a second each: alone, the network's share is
    // half the budget, 50 a second, and each host's turn a quarter of that,
    // 12.5 a second. Their depths are spent within the first 8 s; over the
    // next 8 s each is answered 100 times, always refused for want of its
    // turn, never of the network's share.
    ask(admission, {{0, 0}, {0, 1}}, 64, 0, 8);
    const Verdicts verdicts = ask(admission, {{0, 0}, {0, 1}}, 64, 8 + 1.0 / 64, 8 - 1.0 / 64);
    EXPECT_EQ(verdicts.at(Verdict::answer), 2 * 100);
    EXPECT_EQ(verdicts.at(Verdict::hostRate), 2 * 512 - 200);
    EXPECT_FALSE(verdicts.contains(Verdict::networkShare));
    // A third host of the network is answered at once.
    EXPECT_EQ(admit(admission, host(0, 2), Standing::stranger, 16.0), Verdict::answer);
}

TEST(KeyExchangeAdmission, BusyNetworksLeaveANewcomerItsShare)
{
    KeyExchangeAdmission admission;
    std::vector<std::pair<int, int>> busy;
    for (int network = 0; network < 20; ++network) {
        for (int index = 0; index < 50; ++index)
            busy.push_back({network, index});
    }
    // A thousand hosts in 20 networks, 4 a second each, for 20 s.
    const Verdicts flood = ask(admission, busy, 4, 0, 20);
    // Past the first seconds the 20 networks share half the budget, 2.5 a
    // second each: well under the budget's 100 a second in all.
    EXPECT_LT(flood.at(Verdict::answer), 100 + 50 * 20 + 20 * 10);
    EXPECT_GT(flood.at(Verdict::networkShare), 0);
    // A host of a network not seen before is answered at once, twice.
    EXPECT_EQ(admit(admission, host(500, 0), Standing::stranger, 20.0), Verdict::answer);
    EXPECT_EQ(admit(admission, host(500, 0), Standing::stranger, 20.0), Verdict::answer);
}

TEST(KeyExchangeAdmission, TheBudgetHoldsWhenManyNetworksArriveAtOnce)
{
    KeyExchangeAdmission admission;
    std::vector<std::pair<int, int>> fresh;
    for (int network = 0; network < 40; ++network)
        fresh.push_back({network, 0});
    // Forty new networks, each with a full depth of 10, ask 10 times at once:
    // the budget's depth of 100 is all that is answered.
    Verdicts verdicts;
    for (int round = 0; round < 10; ++round) {
        for (const auto& [network, index] : fresh)
            ++verdicts[admit(admission, host(network, index), Standing::stranger, 1.0)];
    }
    EXPECT_EQ(verdicts.at(Verdict::answer), 100);
    // The hosts of the 38th to 40th networks, whose turn with so many
    // networks under way gathers under 10 tokens in 15 s, are refused their
    // tenth for want of it.
    EXPECT_EQ(verdicts.at(Verdict::budget), 297);
    EXPECT_EQ(verdicts.at(Verdict::hostRate), 3);
}

TEST(KeyExchangeAdmission, AHostThatSignedInHasItsOwnRateBesideTheStrangers)
{
    KeyExchangeAdmission admission;
    std::vector<std::pair<int, int>> fresh;
    for (int network = 0; network < 200; ++network)
        fresh.push_back({network, 0});
    ask(admission, fresh, 8, 0, 2);
    // The strangers' budget is spent; a host that has signed in gets its
    // depth of 250 at once and 250 a second after.
    const Verdicts verdicts = ask(admission, {{900, 0}}, 512, 2, 2, Standing::signedIn);
    EXPECT_EQ(verdicts.at(Verdict::answer), 250 + 250 * 2);
    EXPECT_EQ(verdicts.at(Verdict::hostRate), 1025 - 750);
}

TEST(KeyExchangeAdmission, ForgetsHostsAndNetworksUnseenForTheirLife)
{
    KeyExchangeAdmission admission;
    ask(admission, {{0, 0}, {1, 0}, {2, 0}}, 4, 0, 1);
    EXPECT_EQ(admission.strangers().networkCount(), 3u);
    EXPECT_EQ(admission.strangers().hostCount(), 3u);
    EXPECT_DOUBLE_EQ(admission.strangers().networkShare(1.0), 100.0 / (2 * 3));
    // 15 s after their last key exchange, they count no more.
    EXPECT_EQ(admit(admission, host(3, 0), Standing::stranger, 16.0), Verdict::answer);
    EXPECT_EQ(admission.strangers().networkCount(), 1u);
    EXPECT_EQ(admission.strangers().hostCount(), 1u);
}

TEST(KeyExchangeAdmission, StrangersOfNetworksConsolesSignedInFromHaveABudgetOfTheirOwn)
{
    KeyExchangeAdmission admission;
    // 200 new networks no console has signed in from ask at one moment:
    // the strangers' budget's depth of 100 is answered.
    Verdicts strangers;
    for (int network = 0; network < 200; ++network)
        ++strangers[admit(admission, host(network, 0), Standing::stranger, 1.0)];
    EXPECT_EQ(strangers.at(Verdict::answer), 100);
    EXPECT_EQ(strangers.at(Verdict::budget), 100);
    // New hosts of 200 networks consoles have signed in from are answered
    // from a budget the others cannot reach, alike.
    Verdicts known;
    for (int network = 300; network < 500; ++network)
        ++known[admit(admission, host(network, 1), Standing::knownNetwork, 1.0)];
    EXPECT_EQ(known.at(Verdict::answer), 100);
    EXPECT_EQ(known.at(Verdict::budget), 100);
}

TEST(KeyExchangeAdmission, AFloodFromMoreNetworksThanTheTableHoldsCannotDrainTheBudget)
{
    KeyExchangeAdmission admission;
    // 5,000 key exchanges a second from 10,000 networks (each every 2 s)
    // for 12 s. The table holds 4,096 networks: each comes back after the
    // table forgot it, and starts as poor as the networks it keeps, whose
    // shares (about 0.012 a second) gather no whole token before they are
    // forgotten. From 4 s on nothing is answered: the flood costs no key
    // arithmetic, where a full bucket for each network it brings back
    // would let it spend the whole budget.
    Verdicts lastEight;
    for (int n = 0; n < 60'000; ++n) {
        const double now = n / 5000.0;
        const Verdict verdict = admit(admission, host(n % 10'000, 0), Standing::stranger, now);
        if (now >= 4)
            ++lastEight[verdict];
    }
    EXPECT_FALSE(lastEight.contains(Verdict::answer));
    EXPECT_FALSE(lastEight.contains(Verdict::budget));
    EXPECT_LE(admission.strangers().networkCount(), KeyExchangeAdmission::maxNetworks);
}

TEST(KeyExchangeAdmission, AnEndpointsLaneAnswersFourAtOnceThenTwoASecondBesideItsHostsRate)
{
    KeyExchangeAdmission admission;
    // 16 a second for 4 s from one endpoint, both ends included.
    int answered = 0;
    for (int step = 0; step <= 64; ++step)
        answered += admission.admitFromEndpointLane("10.8.0.1:40000", step / 16.0) ? 1 : 0;
    EXPECT_EQ(answered, 4 + 2 * 4);
    EXPECT_FALSE(admission.admitFromEndpointLane("10.8.0.1:40000", 4.0));
    // Another port of the host has a lane of its own, and the host's rate
    // is untouched.
    EXPECT_TRUE(admission.admitFromEndpointLane("10.8.0.1:40001", 4.0));
    EXPECT_EQ(admit(admission, "10.8.0.1", Standing::signedIn, 4.0), Verdict::answer);
}

}  // namespace
}  // namespace rudodivo
