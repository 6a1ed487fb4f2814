// Key-exchange floods against the dispatcher, on an injected clock: one host
// from many ports, many hosts within their shares, one host filling the
// pending table. Each leaves the others' key exchanges answered, and every
// refusal is counted.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dispatch_test_support.h"

namespace rudodivo {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::annaPassword;
using testing::bertPassword;
using testing::signedInConsole;

struct Flood {
    int sent = 0;
    int answered = 0;
};

// Key exchanges from `addressAt(n)` for n from 0, `perSecond` of them a
// second from `from` until `until`.
template <class AddressAt>
Flood flood(MediaDispatchEngine& engine, AddressAt addressAt, int perSecond, double from, double until)
{
    ConsolePeer console;
    const Bytes exchange = console.keyExchangeDatagram();
    Flood result;
    for (int n = 0; from + static_cast<double>(n) / perSecond < until; ++n) {
        result.answered +=
            static_cast<int>(engine.handle(exchange, addressAt(n), from + static_cast<double>(n) / perSecond).size());
        ++result.sent;
    }
    return result;
}

// Key exchanges from `addressAt(n)` for n from 0, `perSecond` of them a
// second from `from` on, sent as far as the test moves the time.
template <class AddressAt>
class RunningFlood {
public:
    RunningFlood(MediaDispatchEngine& engine, AddressAt addressAt, int perSecond, double from)
        : engine_(engine), addressAt_(addressAt), perSecond_(perSecond), from_(from)
    {
    }

    // Sends those due before `until`.
    void runUntil(double until)
    {
        for (; from_ + static_cast<double>(next_) / perSecond_ < until; ++next_)
            engine_.handle(exchange_, addressAt_(next_), from_ + static_cast<double>(next_) / perSecond_);
    }

private:
    MediaDispatchEngine& engine_;
    AddressAt addressAt_;
    const int perSecond_;
    const double from_;
    const Bytes exchange_ = ConsolePeer().keyExchangeDatagram();
    int next_ = 0;
};

// A console at `address` signs in as `user` while `flood` runs, as consoles
// do: its key exchange at `start`, and again after each second without a
// reply, until `until`. The seconds from its first key exchange to the
// reply; none when no reply came. A reply is followed by a login, which
// must be granted.
template <class Flood>
std::optional<double> signInDuring(MediaDispatchEngine& engine, Flood& flood, const std::string& address,
                                   const std::string& user, const std::string& password, double start, double until)
{
    ConsolePeer console;
    for (double now = start; now < until; now += 1) {
        flood.runUntil(now);
        const auto actions = engine.handle(console.keyExchangeDatagram(), address, now);
        if (actions.empty())
            continue;
        console.acceptKeyExchange(testing::sentDatagram(actions, 0, address));
        const auto login = engine.handle(console.loginDatagram(user, password), address, now);
        std::optional<ConsolePeer::LoginResultReply> reply;
        for (const auto& action : login) {
            if (const auto* send = std::get_if<DispatchAction::Send>(&action); send && send->to == address)
                reply = console.acceptLoginResult(send->datagram);
        }
        EXPECT_TRUE(reply && reply->status == MediaDispatcher::LoginStatus::ok) << user << " did not sign in";
        return now - start;
    }
    return std::nullopt;
}

// A host of 10.0.0.0/24 (index 2 to 253).
std::string neighbour(int index, int port)
{
    return "10.0.0." + std::to_string(index) + ":" + std::to_string(port);
}

// 10,000 networks of one host each, 11.0.0.1 to 11.39.15.1, in turn.
std::string networkOfTenThousand(int n)
{
    const int network = n % 10'000;
    return "11." + std::to_string(network / 256) + "." + std::to_string(network % 256) + ".1:4000";
}

int64_t keyExchangeRefusals(const MediaDispatchStats& stats)
{
    return stats.keyExchangeHostRateDrops + stats.keyExchangeNetworkShareDrops + stats.keyExchangeBudgetDrops +
           stats.keyExchangePendingDrops + stats.handshakeTableFullDrops;
}

TEST(KeyExchangeFlood, OneHostFromAThousandPortsIsAnsweredItsRateAndHoldsSixteen)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    // 5,000 a second for two seconds from 1,024 ports of one host.
    const auto port = [](int n) { return "10.9.0.1:" + std::to_string(20000 + n % 1024); };
    const Flood sent = flood(engine, port, 5000, 1.0, 3.0);
    // A depth of 10, then 20 a second (the ports it holds entries for may
    // renew them).
    EXPECT_LE(sent.answered, 10 + 20 * 2);
    EXPECT_EQ(engine.pendingHandshakeCount(), 16u);
    // Past sixteen, each newcomer took the place of the host's oldest.
    EXPECT_EQ(engine.stats().keyExchangesDisplaced, sent.answered - 16);
    EXPECT_EQ(engine.stats().keyExchangePendingDrops, 0);
    const MediaDispatchStats stats = engine.stats();
    EXPECT_EQ(stats.keyExchangesAnswered, sent.answered);
    EXPECT_EQ(keyExchangeRefusals(stats), sent.sent - sent.answered);
    EXPECT_EQ(stats.rateLimitDrops, sent.sent - sent.answered);
    // A console of another host signs in at once.
    signedInConsole(engine, "10.8.0.1:40000", "anna", annaPassword, 3.0);
}

TEST(KeyExchangeFlood, AThousandHostsWithinTheirRatesLeaveANewcomerAnswered)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    // 1,000 hosts of four networks, 5 a second each from a new port every
    // time, for 10 s: 50,000 key exchanges.
    const auto attacker = [](int n) {
        const int host = n % 1000;
        return "10.20." + std::to_string(host / 250) + "." + std::to_string(host % 250 + 1) + ":" +
               std::to_string(10000 + n / 1000);
    };
    const Flood sent = flood(engine, attacker, 5000, 1.0, 11.0);
    // The strangers' budget bounds the answers (and so the key arithmetic
    // and the replies to unverified addresses): 100 a second after a depth
    // of 100.
    EXPECT_LE(sent.answered, 100 + 100 * 10);
    EXPECT_EQ(keyExchangeRefusals(engine.stats()), sent.sent - sent.answered);
    EXPECT_LT(engine.pendingHandshakeCount(), MediaDispatchEngine::maxPendingHandshakes);
    // A console of a network not seen before signs in, and then a second
    // console of its host.
    signedInConsole(engine, "10.30.0.1:40000", "anna", annaPassword, 11.0);
    signedInConsole(engine, "10.30.0.1:40001", "bert", bertPassword, 11.0);
}

TEST(KeyExchangeFlood, OneHostAt450ASecondFromFreshPortsCannotFillTheTable)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    const auto freshPort = [](int n) { return "10.9.0.1:" + std::to_string(1000 + n); };
    const Flood sent = flood(engine, freshPort, 450, 1.0, 21.0);
    EXPECT_LE(engine.pendingHandshakeCount(), 16u);
    EXPECT_GT(engine.stats().keyExchangesDisplaced, 0);
    EXPECT_EQ(keyExchangeRefusals(engine.stats()), sent.sent - sent.answered);
    signedInConsole(engine, "10.8.0.1:40000", "anna", annaPassword, 21.0);
}

TEST(KeyExchangeFlood, FiveSignedInHostsFromAThousandPortsEachHoldAShareOfTheTable)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    const auto host = [](int h) { return "10.8.0." + std::to_string(h + 1); };
    for (int h = 0; h < 5; ++h)
        signedInConsole(engine, host(h) + ":40000", "anna", annaPassword, 1.0);
    // Key exchanges with each host's address from 1,000 fresh ports, 250 a
    // second (all a signed-in host's rate admits).
    for (int n = 0; n < 1000; ++n) {
        for (int h = 0; h < 5; ++h)
            engine.handle(ConsolePeer().keyExchangeDatagram(), host(h) + ":" + std::to_string(20000 + n),
                          2.0 + n / 250.0);
    }
    EXPECT_EQ(engine.stats().keyExchangesAnswered, 5 + 5000);
    EXPECT_EQ(engine.pendingHandshakeCount(), 5u * 512);
    EXPECT_EQ(engine.stats().handshakeTableFullDrops, 0);
    // A console of a new host and one more of a flooded host sign in.
    signedInConsole(engine, "10.9.0.1:40000", "bert", bertPassword, 6.0);
    signedInConsole(engine, host(0) + ":40001", "anna", annaPassword, 6.0);
}

TEST(KeyExchangeFlood, AHostThatSignedInIsAnsweredWhenTheStrangersBudgetIsSpent)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    signedInConsole(engine, "10.8.0.1:40000", "anna", annaPassword, 1.0);
    // 200 new networks at one moment spend the budget's depth of 100.
    ConsolePeer stranger;
    const Bytes exchange = stranger.keyExchangeDatagram();
    for (int n = 0; n < 200; ++n)
        engine.handle(exchange, "10.40." + std::to_string(n) + ".1:4000", 2.0);
    EXPECT_EQ(engine.stats().keyExchangeBudgetDrops, 100);
    // A stranger of yet another network is refused now ...
    EXPECT_TRUE(engine.handle(exchange, "10.50.0.1:4000", 2.0).empty());
    EXPECT_EQ(engine.stats().keyExchangeBudgetDrops, 101);
    // ... while a second console of anna's host signs in.
    signedInConsole(engine, "10.8.0.1:40001", "bert", bertPassword, 2.0);
}

TEST(KeyExchangeFlood, FiftyHostsOfTheConsolesOwnNetworkLeaveANewConsoleThereItsTurn)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    signedInConsole(engine, "10.0.0.1:40000", "anna", annaPassword, 1.0);
    // 2,000 key exchanges a second from 50 hosts of the consoles' own /24
    // (40 a second each, from 16 ports each), from 1 s on.
    const auto fifty = [](int n) { return neighbour(100 + n % 50, 20000 + n / 50 % 16); };
    RunningFlood flood(engine, fifty, 2000, 1.0);
    // A new console of the /24, sending once a second, is answered at once:
    // the fifty take their turns, each a share of the network's like its
    // own, and leave the newcomer room.
    EXPECT_EQ(signInDuring(engine, flood, neighbour(77, 40000), "bert", bertPassword, 5.0, 20.0), 0.0);
    flood.runUntil(20.0);
    EXPECT_GT(engine.stats().keyExchangeHostRateDrops, 0);
}

TEST(KeyExchangeFlood, FiftyHostsOfAStrangersNetworkLeaveANewConsoleThereItsTurn)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    // As above in a network no console has signed in from.
    const auto fifty = [](int n) { return neighbour(100 + n % 50, 20000 + n / 50 % 16); };
    RunningFlood flood(engine, fifty, 2000, 1.0);
    EXPECT_EQ(signInDuring(engine, flood, neighbour(77, 40000), "bert", bertPassword, 5.0, 20.0), 0.0);
}

TEST(KeyExchangeFlood, TenThousandNetworksLeaveTheConsolesNetworkItsShare)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    signedInConsole(engine, "10.0.0.1:40000", "anna", annaPassword, 1.0);
    // 5,000 key exchanges a second from 10,000 /24s, more than the table
    // of networks holds, from 1 s on.
    RunningFlood flood(engine, networkOfTenThousand, 5000, 1.0);
    // A new console of the consoles' /24 and a console of a host that has
    // signed in are answered at once.
    EXPECT_EQ(signInDuring(engine, flood, neighbour(77, 40000), "bert", bertPassword, 5.0, 20.0), 0.0);
    EXPECT_EQ(signInDuring(engine, flood, neighbour(1, 40001), "anna", annaPassword, 8.0, 20.0), 0.0);
    // The flood's answers are bounded by the strangers' budget.
    flood.runUntil(20.0);
    EXPECT_LE(engine.stats().keyExchangesAnswered, 2 + 100 + 100 * 19);
}

TEST(KeyExchangeFlood, AfterARestartTheHostsConsolesSignedInFromAndTheirNetworksAreStillKnown)
{
    MediaDispatchEngine before = testing::makeDispatcher();
    signedInConsole(before, "10.0.0.1:40000", "anna", annaPassword, 100.0);
    EXPECT_EQ(before.knownHosts().notes(200.0), (std::vector<KnownHosts::Note>{{"10.0.0.1", 100.0}}));
    // The next run, its clock at 0 an hour after that sign-in, is given the
    // note; 10,000 networks flood it from 1 s on.
    MediaDispatchEngine after = testing::makeDispatcher();
    after.restoreKnownHosts(KnownHosts::Notes{{{"10.0.0.1", -3600.0}}, {}}, 0.0);
    RunningFlood flood(after, networkOfTenThousand, 5000, 1.0);
    // The console's host and a new console of its network are answered at
    // once.
    EXPECT_EQ(signInDuring(after, flood, neighbour(1, 40001), "anna", annaPassword, 5.0, 20.0), 0.0);
    EXPECT_EQ(signInDuring(after, flood, neighbour(77, 40000), "bert", bertPassword, 6.0, 20.0), 0.0);
}

TEST(KeyExchangeFlood, AConsoleSignedInForMoreThanADayIsStillKnownAfterARestart)
{
    MediaDispatchEngine before = testing::makeDispatcher();
    signedInConsole(before, "10.0.0.1:40000", "anna", annaPassword, 100.0);
    // The console stays signed in for 25 hours (to 89,800 s); housekeeping
    // notes its host every 5 minutes and saves the notes whenever they
    // changed.
    KnownHosts::Notes saved;
    uint64_t savedChanges = 0;
    for (double now = 100.0; now < 90'000.0; now += 300.0) {
        before.noteLiveSessionHosts(now);
        if (before.knownHosts().changes() > savedChanges) {
            savedChanges = before.knownHosts().changes();
            saved = before.knownHosts().kept(now);
        }
    }
    // The last save is at most an hour old, so the next run (its clock at 0
    // a minute after 89,800 s) knows the host and the console's endpoint.
    EXPECT_EQ(saved, (KnownHosts::Notes{{{"10.0.0.1", 86'500.0}}, {{"10.0.0.1:40000", 86'500.0}}}));
    MediaDispatchEngine after = testing::makeDispatcher();
    for (std::vector<KnownHosts::Note>* notes : {&saved.hosts, &saved.endpoints}) {
        for (KnownHosts::Note& note : *notes)
            note.at -= 89'860.0;
    }
    after.restoreKnownHosts(saved, 0.0);
    EXPECT_TRUE(after.knownHosts().knowsHost("10.0.0.1", 0.0));
    EXPECT_TRUE(after.knownHosts().knowsEndpoint("10.0.0.1:40000", 0.0));
}

// 4,000 key exchanges a second with 10.8.0.1's address, from 1,000 of its
// ports (not the consoles').
std::string forgedFromAThousandPorts(int n)
{
    return "10.8.0.1:" + std::to_string(20000 + n % 1000);
}

TEST(KeyExchangeFlood, AConsoleThatKeepsItsSocketSignsInAtOnceWhileItsAddressIsForgedFromAThousandPorts)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    const std::string console = "10.8.0.1:40000";
    signedInConsole(engine, console, "anna", annaPassword, 1.0);
    RunningFlood flood(engine, forgedFromAThousandPorts, 4000, 1.0);
    // The console signs in again from its socket once a second (each sign-in
    // displacing the one before), and is answered at its first key exchange
    // every time: 4,000 a second spend its host's rate, not its own lane.
    // Its key exchanges come half-way between two of its host's tokens,
    // each of which a forged one, 0.25 ms apart, takes as soon as it is there.
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(signInDuring(engine, flood, console, "anna", annaPassword, 2.002 + n, 30.0), 0.0) << n;
    flood.runUntil(12.0);
    EXPECT_EQ(engine.stats().keyExchangesOwnLane, 10);
    // 44,000 forged, of which at most the host's depth of 250 and 250 a
    // second for 11 s were answered.
    EXPECT_LE(engine.stats().keyExchangesAnswered, 1 + 10 + 250 + 250 * 11);
    EXPECT_GE(engine.stats().keyExchangeHostRateDrops, 44'000 - 250 - 250 * 11);
}

TEST(KeyExchangeFlood, AfterARestartAConsoleThatKeptItsSocketSignsInAtOnceWhileItsAddressIsForged)
{
    MediaDispatchEngine before = testing::makeDispatcher();
    signedInConsole(before, "10.8.0.1:40000", "anna", annaPassword, 100.0);
    EXPECT_EQ(before.knownHosts().kept(200.0), (KnownHosts::Notes{{{"10.8.0.1", 100.0}}, {{"10.8.0.1:40000", 100.0}}}));
    // The next run, its clock at 0 an hour after that sign-in, is given the
    // notes, and the flood starts at once.
    MediaDispatchEngine after = testing::makeDispatcher();
    after.restoreKnownHosts(KnownHosts::Notes{{{"10.8.0.1", -3600.0}}, {{"10.8.0.1:40000", -3600.0}}}, 0.0);
    RunningFlood flood(after, forgedFromAThousandPorts, 4000, 0.0);
    EXPECT_EQ(signInDuring(after, flood, "10.8.0.1:40000", "anna", annaPassword, 2.002, 20.0), 0.0);
    EXPECT_EQ(signInDuring(after, flood, "10.8.0.1:40000", "anna", annaPassword, 3.002, 20.0), 0.0);
}

TEST(KeyExchangeFlood, AConsoleThatRoamedIsAnsweredAtOnceFromItsNewPortWhileItsAddressIsForged)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    ConsolePeer anna = signedInConsole(engine, "10.8.0.1:40000", "anna", annaPassword, 1.0);
    // Its router gave it another port: its keepalive, sealed with the
    // session's keys, moves the session there.
    engine.handle(anna.keepaliveDatagram(), "10.8.0.1:40002", 1.5);
    ASSERT_EQ(engine.stats().roams, 1);
    RunningFlood flood(engine, forgedFromAThousandPorts, 4000, 1.5);
    EXPECT_EQ(signInDuring(engine, flood, "10.8.0.1:40002", "anna", annaPassword, 3.002, 20.0), 0.0);
    EXPECT_EQ(engine.stats().keyExchangesOwnLane, 1);
}

}  // namespace
}  // namespace rudodivo
