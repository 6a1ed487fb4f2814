// The admission of key exchanges alone, on an injected clock: each host's
// rate, each network's fair share of the strangers' budget, the budget, and
// the rate of hosts that have signed in.
#include "engine/key_exchange_admission.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace rudodivo {
namespace {

using Verdict = KeyExchangeAdmission::Verdict;
using Verdicts = std::map<Verdict, int>;

std::string host(int network, int index)
{
    return "10." + std::to_string(network / 256) + "." + std::to_string(network % 256) + "." +
           std::to_string(index + 1);
}

// Every host of `hosts` (network, index) asks `perSecond` times a second
// from `from` to `from + seconds`, both ends included; the verdicts by kind.
// Steps are binary fractions of a second, so the buckets' sums are exact.
Verdicts ask(KeyExchangeAdmission& admission, const std::vector<std::pair<int, int>>& hosts, int perSecond, double from,
             double seconds, bool signedIn = false)
{
    Verdicts verdicts;
    const int steps = static_cast<int>(seconds * perSecond);
    for (int step = 0; step <= steps; ++step) {
        const double now = from + static_cast<double>(step) / perSecond;
        for (const auto& [network, index] : hosts)
            ++verdicts[admission.admit(host(network, index), signedIn, now)];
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

TEST(KeyExchangeAdmission, HostsOfOneNetworkShareItsShare)
{
    KeyExchangeAdmission admission;
    // Four hosts of one /24, 64 a second each for 10 s: alone, the network's
    // share is half the budget, 50 a second, after a depth of 10.
    const Verdicts verdicts = ask(admission, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, 64, 0, 10);
    EXPECT_EQ(verdicts.at(Verdict::answer), 10 + 50 * 10);
    EXPECT_GT(verdicts.at(Verdict::networkShare), 0);
    EXPECT_FALSE(verdicts.contains(Verdict::budget));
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
    EXPECT_EQ(admission.admit(host(500, 0), false, 20.0), Verdict::answer);
    EXPECT_EQ(admission.admit(host(500, 0), false, 20.0), Verdict::answer);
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
            ++verdicts[admission.admit(host(network, index), false, 1.0)];
    }
    EXPECT_EQ(verdicts.at(Verdict::answer), 100);
    EXPECT_EQ(verdicts.at(Verdict::budget), 300);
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
    const Verdicts verdicts = ask(admission, {{900, 0}}, 512, 2, 2, true);
    EXPECT_EQ(verdicts.at(Verdict::answer), 250 + 250 * 2);
    EXPECT_EQ(verdicts.at(Verdict::hostRate), 1025 - 750);
}

TEST(KeyExchangeAdmission, ForgetsHostsAndNetworksUnseenForTheirLife)
{
    KeyExchangeAdmission admission;
    ask(admission, {{0, 0}, {1, 0}, {2, 0}}, 4, 0, 1);
    EXPECT_EQ(admission.networkCount(), 3u);
    EXPECT_DOUBLE_EQ(admission.networkShare(1.0), 100.0 / (2 * 3));
    // 15 s after their last key exchange, they count no more.
    EXPECT_EQ(admission.admit(host(3, 0), false, 16.0), Verdict::answer);
    EXPECT_EQ(admission.networkCount(), 1u);
    EXPECT_EQ(admission.hostCount(), 1u);
}

}  // namespace
}  // namespace rudodivo
