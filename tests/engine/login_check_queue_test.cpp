// The order in which logins' password checks run, and which logins wait for
// none, for patterns of arrivals: strangers from one network and several,
// known consoles among them, hosts sending more than their share, and a
// full queue.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/login_check_queue.h"

namespace rudodivo {
namespace {

using CheckVerdict = LoginCheckQueue::Verdict;

// The address of the login of `ticket` from `host`: a port of its own.
std::string addressOf(const std::string& host, uint64_t ticket)
{
    return host + ":" + std::to_string(40000 + ticket);
}

LoginCheckQueue::Arrival arrivalOf(uint64_t ticket, const std::string& host, const std::string& network, bool known)
{
    PendingLogin login;
    login.ticket = ticket;
    login.from = addressOf(host, ticket);
    return {login, host, network, known};
}

std::optional<uint64_t> nextTicket(LoginCheckQueue& queue,
                                   LoginCheckQueue::Serving serving = LoginCheckQueue::Serving::knownFirst)
{
    const std::optional<PendingLogin> login = queue.next(serving);
    return login ? std::optional<uint64_t>(login->ticket) : std::nullopt;
}

// One step of a pattern: a login arriving (ticket, host, network, known),
// a check taken ("next"), one taken by a worker of the known lane
// ("nextKnown"), or a check ending ("done <ticket>").
struct Step {
    enum class Kind {
        arrive,
        next,
        nextKnown,
        done
    };
    Kind kind;
    uint64_t ticket = 0;
    std::string host;
    std::string network;
    bool known = false;

    static Step arrive(uint64_t ticket, std::string host, std::string network, bool known = false)
    {
        return {Kind::arrive, ticket, std::move(host), std::move(network), known};
    }
    static Step next() { return {Kind::next, 0, "", "", false}; }
    static Step nextKnown() { return {Kind::nextKnown, 0, "", "", false}; }
    static Step done(uint64_t ticket) { return {Kind::done, ticket, "", "", false}; }
};

struct QueueCase {
    const char* name;
    std::vector<Step> steps;
    // Tickets in the order their checks were taken, then "-" and what was
    // left waiting, taken to the end.
    std::vector<uint64_t> served;
    // Arrivals refused, as "<ticket> hostBusy" or "<ticket> full", and
    // logins that gave their place, as "<ticket> displaced".
    std::vector<std::string> dropped;

    friend void PrintTo(const QueueCase& c, std::ostream* out) { *out << c.name; }
};

// `count` strangers of the network, one host each, tickets from `first`.
std::vector<Step> strangers(uint64_t first, int count, const std::string& network)
{
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        const uint64_t ticket = first + static_cast<uint64_t>(i);
        steps.push_back(Step::arrive(ticket, "h" + std::to_string(ticket), network));
    }
    return steps;
}

template <class T>
std::vector<T> joined(std::vector<T> a, const std::vector<T>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint64_t> range(uint64_t first, uint64_t last)
{
    std::vector<uint64_t> out;
    for (uint64_t t = first; t <= last; ++t)
        out.push_back(t);
    return out;
}

const QueueCase queueCases[] = {
    {"OneNetworkIsServedInArrivalOrder",
     {Step::arrive(1, "a", "n"), Step::arrive(2, "b", "n"), Step::arrive(3, "c", "n")},
     {1, 2, 3},
     {}},
    {"NetworksTakeTurns",
     {Step::arrive(1, "a1", "A"), Step::arrive(2, "a2", "A"), Step::arrive(3, "a3", "A"), Step::arrive(4, "b1", "B"),
      Step::arrive(5, "c1", "C"), Step::arrive(6, "b2", "B")},
     {1, 4, 5, 2, 6, 3},
     {}},
    {"AKnownConsoleGoesFirst",
     {Step::arrive(1, "a1", "A"), Step::arrive(2, "a2", "A"), Step::arrive(3, "k", "K", true),
      Step::arrive(4, "b1", "B")},
     {3, 1, 4, 2},
     {}},
    {"AKnownLaneWorkerTakesNoStranger",
     {Step::arrive(1, "a1", "A"), Step::arrive(2, "k", "K", true), Step::nextKnown(), Step::nextKnown(),
      Step::arrive(3, "b1", "B"), Step::nextKnown(), Step::arrive(4, "k", "K", true), Step::nextKnown()},
     {2, 4, 1, 3},
     {}},
    {"AStrangerHostHasTwoChecksAtMost",
     {Step::arrive(1, "a", "A"), Step::arrive(2, "a", "A"), Step::arrive(3, "a", "A"), Step::next(),
      Step::arrive(4, "a", "A"), Step::done(1), Step::arrive(5, "a", "A")},
     {1, 2, 5},
     {"3 hostBusy", "4 hostBusy"}},
    {"AKnownHostHasFourChecksAtMost",
     {Step::arrive(1, "k", "K", true), Step::arrive(2, "k", "K", true), Step::arrive(3, "k", "K", true),
      Step::arrive(4, "k", "K", true), Step::arrive(5, "k", "K", true)},
     {1, 2, 3, 4},
     {"5 hostBusy"}},
    {"AFullQueueRefusesAStrangerOfTheOnlyNetwork",
     joined(strangers(1, 32, "A"), {Step::arrive(33, "h33", "A")}),
     range(1, 32),
     {"33 full"}},
    {"ANewNetworkTakesThePlaceOfTheBusiestNetworksNewest",
     joined(strangers(1, 32, "A"), {Step::arrive(33, "x", "X"), Step::arrive(34, "y", "Y")}),
     joined({1, 33, 34}, range(2, 30)),
     {"32 displaced", "31 displaced"}},
    {"NetworksEvenOutInAFullQueue",
     // 20 of A and 12 of B wait; B sends five more: it takes A's newest
     // places until both have 16, then is refused.
     joined(joined(strangers(1, 20, "A"), strangers(21, 12, "B")), strangers(41, 5, "B")),
     {1, 21, 2,  22, 3,  23, 4,  24, 5,  25, 6,  26, 7,  27, 8,  28,
      9, 29, 10, 30, 11, 31, 12, 32, 13, 41, 14, 42, 15, 43, 16, 44},
     {"20 displaced", "19 displaced", "18 displaced", "17 displaced", "45 full"}},
    {"StrangersTakeNoPlaceInTheKnownLane",
     joined(joined({Step::arrive(100, "k", "K", true)}, strangers(1, 32, "A")), {Step::arrive(33, "x", "X")}),
     joined({100, 1, 33}, range(2, 31)),
     {"32 displaced"}},
    {"AFullKnownLaneRefusesTheNextKnownConsole",
     [] {
         std::vector<Step> steps;
         for (uint64_t t = 1; t <= 33; ++t)
             steps.push_back(Step::arrive(t, "k" + std::to_string(t), "K", true));
         return steps;
     }(),
     range(1, 32),
     {"33 full"}},
};

class LoginCheckQueueOrder : public ::testing::TestWithParam<QueueCase> {};

TEST_P(LoginCheckQueueOrder, ServesAndDropsAsThePatternSays)
{
    const QueueCase& c = GetParam();
    LoginCheckQueue queue;
    std::vector<uint64_t> served;
    std::vector<std::string> dropped;
    for (const Step& step : c.steps) {
        switch (step.kind) {
        case Step::Kind::arrive: {
            const auto offered = queue.offer(arrivalOf(step.ticket, step.host, step.network, step.known));
            if (offered.displaced)
                dropped.push_back(std::to_string(offered.displaced->ticket) + " displaced");
            if (offered.verdict == CheckVerdict::hostBusy)
                dropped.push_back(std::to_string(step.ticket) + " hostBusy");
            if (offered.verdict == CheckVerdict::full)
                dropped.push_back(std::to_string(step.ticket) + " full");
            break;
        }
        case Step::Kind::next:
            if (const auto ticket = nextTicket(queue))
                served.push_back(*ticket);
            break;
        case Step::Kind::nextKnown:
            if (const auto ticket = nextTicket(queue, LoginCheckQueue::Serving::knownOnly))
                served.push_back(*ticket);
            break;
        case Step::Kind::done:
            queue.finished(step.ticket);
            break;
        }
    }
    while (const auto ticket = nextTicket(queue))
        served.push_back(*ticket);
    EXPECT_EQ(served, c.served);
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_EQ(queue.waiting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Patterns, LoginCheckQueueOrder, ::testing::ValuesIn(queueCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoginCheckQueueHosts, AHostsChecksCountUntilTheyEndAndDropsAreCounted)
{
    LoginCheckQueue queue;
    EXPECT_EQ(queue.offer(arrivalOf(1, "a", "A", false)).verdict, CheckVerdict::queued);
    EXPECT_EQ(queue.offer(arrivalOf(2, "a", "A", false)).verdict, CheckVerdict::queued);
    EXPECT_EQ(queue.hostChecks("a"), 2u);
    EXPECT_EQ(nextTicket(queue), std::optional<uint64_t>(1));
    // Running still counts; ended does not.
    EXPECT_EQ(queue.hostChecks("a"), 2u);
    queue.finished(1);
    EXPECT_EQ(queue.hostChecks("a"), 1u);
    // A ticket that is not running changes nothing.
    queue.finished(7);
    EXPECT_EQ(queue.hostChecks("a"), 1u);
    EXPECT_EQ(queue.offer(arrivalOf(3, "a", "A", false)).verdict, CheckVerdict::queued);
    EXPECT_EQ(queue.offer(arrivalOf(4, "a", "A", false)).verdict, CheckVerdict::hostBusy);
    EXPECT_EQ(queue.counts().hostBusy, 1);
    EXPECT_EQ(queue.counts().full, 0);
    EXPECT_EQ(queue.counts().displaced, 0);
}

TEST(LoginCheckQueueHosts, ALoginGivesBackItsHostsPlaceAndItsAddressOnEveryWayOut)
{
    LoginCheckQueue queue;
    for (uint64_t ticket = 1; ticket <= 32; ++ticket)
        ASSERT_EQ(queue.offer(arrivalOf(ticket, "h" + std::to_string(ticket), "A", false)).verdict,
                  CheckVerdict::queued);
    EXPECT_EQ(queue.held(), 32u);
    EXPECT_TRUE(queue.holdsAddress("h32:40032"));

    // Displaced: handed back whole, its host and address free at once.
    const auto offered = queue.offer(arrivalOf(33, "x", "X", false));
    ASSERT_TRUE(offered.displaced);
    EXPECT_EQ(offered.displaced->ticket, 32u);
    EXPECT_EQ(offered.displaced->from, "h32:40032");
    EXPECT_FALSE(queue.holdsAddress("h32:40032"));
    EXPECT_EQ(queue.hostChecks("h32"), 0u);
    EXPECT_TRUE(queue.holdsAddress("x:40033"));

    // Taken: held while its check runs, free once it has ended.
    const auto first = queue.next(LoginCheckQueue::Serving::knownFirst);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ticket, 1u);
    EXPECT_EQ(first->from, "h1:40001");
    EXPECT_TRUE(queue.holdsAddress("h1:40001"));
    EXPECT_EQ(queue.hostChecks("h1"), 1u);

    // Refused: never held.
    EXPECT_EQ(queue.offer(arrivalOf(34, "h1", "A", false)).verdict, CheckVerdict::queued);
    EXPECT_EQ(queue.offer(arrivalOf(35, "h1", "A", false)).verdict, CheckVerdict::hostBusy);
    EXPECT_FALSE(queue.holdsAddress("h1:40035"));
    EXPECT_EQ(queue.held(), 33u);
    EXPECT_EQ(queue.hostChecks("h1"), 2u);

    queue.finished(1);
    EXPECT_FALSE(queue.holdsAddress("h1:40001"));
    EXPECT_EQ(queue.hostChecks("h1"), 1u);

    while (const auto login = queue.next(LoginCheckQueue::Serving::knownFirst))
        queue.finished(login->ticket);
    EXPECT_EQ(queue.held(), 0u);
    EXPECT_EQ(queue.hostChecks("h1"), 0u);
    EXPECT_EQ(queue.hostChecks("x"), 0u);
}

}  // namespace
}  // namespace rudodivo
