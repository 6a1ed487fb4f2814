// Timelines on an injected clock: the pending-handshake table, the login
// limit, the quarantine, the media limit and the reaping of silent sessions,
// for each text form the wires give a peer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dispatch_test_support.h"

namespace rudodivo {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::annaPassword;
using testing::bertPassword;
using testing::caseNames;
using testing::exchangedConsole;
using testing::sentDatagram;
using testing::signedInConsole;

// Two hosts in one text form, with a port joined as that form joins it.
struct HostForm {
    const char* name;
    std::string hostA;
    std::string hostB;
    std::string separator;
    std::string a(int port) const { return hostA + separator + std::to_string(port); }
    std::string b(int port) const { return hostB + separator + std::to_string(port); }

    friend void PrintTo(const HostForm& form, std::ostream* out) { *out << form.name; }
};

const HostForm hostForms[] = {
    {"MappedIPv4", "::ffff:10.0.0.7", "::ffff:10.0.0.8", "."},
    {"IPv6", "2001:db8::7", "2001:db8::8", "."},
    {"PlainIPv4", "10.0.0.7", "10.0.0.8", ":"},
};

class DispatchLimits : public ::testing::TestWithParam<HostForm> {
protected:
    MediaDispatchEngine engine = testing::makeDispatcher();
};

TEST_P(DispatchLimits, SixthFailedLoginWithinTenSecondsIsDroppedUnopened)
{
    const HostForm& form = GetParam();
    // Five failures from five ports of host A.
    for (int i = 0; i < 5; ++i) {
        const std::string address = form.a(40000 + i);
        ConsolePeer console = exchangedConsole(engine, address, 1.0 + i);
        const auto actions = engine.handle(console.loginDatagram("anna", "wrong"), address, 1.0 + i);
        EXPECT_EQ(caseNames(actions), (std::vector<std::string>{"send", "loginRejected"})) << i;
    }
    // The sixth, with the right password, is not even opened: no reply, no
    // rejection, so no password was checked.
    ConsolePeer sixth = exchangedConsole(engine, form.a(40005), 9.0);
    const Bytes login = sixth.loginDatagram("anna", annaPassword);
    const MediaDispatchStats before = engine.stats();
    EXPECT_TRUE(engine.handle(login, form.a(40005), 10.9).empty());
    MediaDispatchStats dropped;
    dropped.rateLimitDrops = 1;
    dropped.rateDropsLogin = 1;
    EXPECT_EQ(testing::statsDelta(engine.stats(), before), dropped);

    // Host B signs in unharmed meanwhile.
    signedInConsole(engine, form.b(40000), "bert", bertPassword, 10.9);

    // 10 s after the first failure the same packet (never opened) passes.
    const auto later = engine.handle(login, form.a(40005), 11.0);
    EXPECT_EQ(caseNames(later), (std::vector<std::string>{"sessionStarted", "send"}));
}

TEST_P(DispatchLimits, QuarantineAfter200FailuresSparesAnotherHostAndOnlyLasts)
{
    const HostForm& form = GetParam();
    // anna has a live session on host B: it must not spare host A.
    ConsolePeer anna = signedInConsole(engine, form.b(40000), "anna", annaPassword, 1.0);
    // A packet naming anna's session, sealed with other keys.
    ConsolePeer forger = exchangedConsole(engine, form.a(50000), 1.0);
    const Bytes forged = forger.sealed(PacketType::audioFrame, Bytes{1, 2, 3}, {.sessionID = anna.sessionID()});

    for (int i = 0; i < 201; ++i)
        EXPECT_TRUE(engine.handle(forged, form.a(50000 + i), 20.0 + i * 0.001).empty());
    EXPECT_EQ(engine.stats().cryptoDropsAudio, 201);
    EXPECT_EQ(engine.stats().rateDropsQuarantine, 0);

    // Host A is in quarantine for the rest of the window, from any port.
    engine.handle(forged, form.a(60000), 20.5);
    EXPECT_EQ(engine.stats().rateDropsQuarantine, 1);
    EXPECT_EQ(engine.stats().cryptoDropsAudio, 201);

    // Host B's console is unharmed: audio passes, and a login from it passes.
    EXPECT_EQ(caseNames(engine.handle(anna.audioDatagram(1, Bytes{9}, true), form.b(40000), 20.5)),
              (std::vector<std::string>{"enqueueAudio"}));
    signedInConsole(engine, form.b(40001), "bert", bertPassword, 20.5);

    // The quarantine ends with the window of the 201st failure.
    engine.handle(forged, form.a(60000), 21.0);
    EXPECT_EQ(engine.stats().rateDropsQuarantine, 1);
    EXPECT_EQ(engine.stats().cryptoDropsAudio, 202);
}

TEST_P(DispatchLimits, HostWithALiveSessionIsNeverQuarantined)
{
    const HostForm& form = GetParam();
    ConsolePeer anna = signedInConsole(engine, form.a(40000), "anna", annaPassword, 1.0);
    ConsolePeer forger = exchangedConsole(engine, form.a(50000), 1.0);
    const Bytes forged = forger.sealed(PacketType::keepalive, {}, {.sessionID = anna.sessionID()});
    for (int i = 0; i < 400; ++i)
        engine.handle(forged, form.a(50000), 2.0 + i * 0.001);
    EXPECT_EQ(engine.stats().rateDropsQuarantine, 0);
    EXPECT_EQ(engine.stats().cryptoDropsOther, 400);
}

INSTANTIATE_TEST_SUITE_P(TextForms, DispatchLimits, ::testing::ValuesIn(hostForms),
                         [](const auto& info) { return std::string(info.param.name); });

// Eight hosts that have signed in, each holding its 512 pending key
// exchanges, fill the table; `used`: a datagram sealed with each entry's keys
// has opened, as a console's would.
class FullPendingTable {
public:
    explicit FullPendingTable(bool used)
    {
        for (int h = 0; h < hosts; ++h)
            signedInConsole(engine, host(h) + ":9999", h % 2 == 0 ? "anna" : "bert",
                            h % 2 == 0 ? annaPassword : bertPassword, 1.0);
        // From 2 s on (their rate has filled up since the sign-ins), each
        // host's 512 at 256 a second, just within its rate.
        for (int i = 0; i < perHost; ++i) {
            for (int h = 0; h < hosts; ++h) {
                const double now = 2.0 + i / 256.0;
                if (!used) {
                    EXPECT_EQ(engine.handle(exchange, address(h, i), now).size(), 1u) << h << " " << i;
                    continue;
                }
                ConsolePeer console = exchangedConsole(engine, address(h, i), now);
                EXPECT_TRUE(engine.handle(console.keepaliveDatagram(), address(h, i), now).empty());
            }
        }
        EXPECT_EQ(engine.pendingHandshakeCount(), 4096u);
        EXPECT_EQ(engine.stats().cryptoDrops, 0);
    }

    static std::string host(int h) { return "10.1.0." + std::to_string(h + 1); }
    static std::string address(int h, int i) { return host(h) + ":" + std::to_string(10000 + i); }

    static constexpr int hosts = 8;
    static constexpr int perHost = 512;
    MediaDispatchEngine engine = testing::makeDispatcher();
    const Bytes exchange = ConsolePeer().keyExchangeDatagram();
};

TEST(PendingHandshakeTable, AFullTableOfUnusedKeysMakesRoomForANewHostAtTheBusiestsExpense)
{
    FullPendingTable table(/*used=*/false);
    MediaDispatchEngine& engine = table.engine;

    // A console of a host not seen before signs in at once: the oldest entry
    // of a host holding the most (all hold 512; the last in order is taken)
    // gives way.
    signedInConsole(engine, "10.2.0.1:4000", "anna", annaPassword, 10.5);
    EXPECT_EQ(engine.stats().keyExchangesDisplaced, 1);
    EXPECT_EQ(engine.stats().handshakeTableFullDrops, 0);
    EXPECT_FALSE(engine.hasPendingHandshake(FullPendingTable::address(7, 0)));
    EXPECT_TRUE(engine.hasPendingHandshake(FullPendingTable::address(7, 1)));
    EXPECT_TRUE(engine.hasPendingHandshake(FullPendingTable::address(6, 0)));
    // Its sign-in took its entry: 4,095 are left.
    EXPECT_EQ(engine.pendingHandshakeCount(), 4095u);

    // A host holding its share gains nothing from the room made: its
    // newcomers take the places of its own oldest, not of another host's.
    EXPECT_EQ(engine.handle(table.exchange, "10.1.0.1:30000", 10.6).size(), 1u);
    EXPECT_EQ(engine.handle(table.exchange, "10.1.0.1:30001", 10.6).size(), 1u);
    EXPECT_FALSE(engine.hasPendingHandshake(FullPendingTable::address(0, 0)));
    EXPECT_FALSE(engine.hasPendingHandshake(FullPendingTable::address(0, 1)));
    EXPECT_TRUE(engine.hasPendingHandshake(FullPendingTable::address(0, 2)));
    EXPECT_TRUE(engine.hasPendingHandshake(FullPendingTable::address(6, 0)));
    EXPECT_EQ(engine.stats().keyExchangesDisplaced, 3);
    EXPECT_EQ(engine.pendingHandshakeCount(), 4095u);
}

TEST(PendingHandshakeTable, AFullTableOfUsedKeysRefusesANewcomerUntilAPruneMakesRoom)
{
    FullPendingTable table(/*used=*/true);
    MediaDispatchEngine& engine = table.engine;

    // All younger than 15 s, and all used: refused although a prune is due.
    EXPECT_TRUE(engine.handle(table.exchange, "10.2.0.1:4000", 10.5).empty());
    EXPECT_EQ(engine.stats().cryptoDrops, 1);
    EXPECT_EQ(engine.stats().handshakeTableFullDrops, 1);
    EXPECT_EQ(engine.stats().keyExchangesDisplaced, 0);
    // An address already in the table is answered (its entry renewed by a
    // new exchange; a copy of the old one would keep the old entry's time).
    EXPECT_EQ(engine.handle(ConsolePeer().keyExchangeDatagram(), FullPendingTable::address(0, 7), 10.5).size(), 1u);
    // 15 s after the flood, the next due prune removes the old entries.
    EXPECT_EQ(engine.handle(table.exchange, "10.2.0.1:4000", 21.1).size(), 1u);
    EXPECT_EQ(engine.pendingHandshakeCount(), 2u);
    EXPECT_TRUE(engine.hasPendingHandshake(FullPendingTable::address(0, 7)));
}

TEST(PendingHandshakeTable, KeyExchangesForgedFromASignedInConsolesPortsLeaveItsNextConsoleSigningIn)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    signedInConsole(engine, "10.8.0.1:40000", "anna", annaPassword, 1.0);
    // Someone sends key exchanges with the console's address from fresh
    // ports, 250 a second (all its host's rate admits) for eight seconds:
    // 2,000 pending key exchanges nobody will use.
    const Bytes forged = ConsolePeer().keyExchangeDatagram();
    int port = 20000;
    const auto forge = [&](double from, double until) {
        for (double now = from; now < until; now += 1.0 / 250)
            EXPECT_EQ(engine.handle(forged, "10.8.0.1:" + std::to_string(port++), now).size(), 1u) << now;
    };
    forge(2.0, 10.0);
    EXPECT_EQ(engine.pendingHandshakeCount(), 512u);
    // A second console of the host, while the forging goes on, gets keys
    // and signs in with them half a second later.
    ConsolePeer bert = exchangedConsole(engine, "10.8.0.1:40001", 10.0);
    forge(10.004, 10.5);
    const auto actions = engine.handle(bert.loginDatagram("bert", bertPassword), "10.8.0.1:40001", 10.5);
    ASSERT_EQ(caseNames(actions), (std::vector<std::string>{"sessionStarted", "send"}));
    EXPECT_EQ(bert.acceptLoginResult(sentDatagram(actions, 1, "10.8.0.1:40001"))->status,
              MediaDispatcher::LoginStatus::ok);
    EXPECT_EQ(engine.stats().keyExchangePendingDrops, 0);
    EXPECT_EQ(engine.stats().handshakeTableFullDrops, 0);
}

TEST(PendingHandshakeTable, AKeyExchangeSentAgainGetsTheSameAnswerAndTheFirstAnswersKeysSignIn)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    const std::string address = "::ffff:10.0.0.7.40000";
    ConsolePeer console;
    const Bytes first = sentDatagram(engine.handle(console.keyExchangeDatagram(), address, 1.0), 0, address);
    // No answer within a second: the console sends its key exchange again.
    const Bytes again = sentDatagram(engine.handle(console.keyExchangeDatagram(), address, 2.0), 0, address);
    EXPECT_EQ(again, first);
    EXPECT_EQ(engine.stats().keyExchangesAnswered, 2);
    console.acceptKeyExchange(first);
    const auto actions = engine.handle(console.loginDatagram("anna", annaPassword), address, 2.1);
    ASSERT_EQ(caseNames(actions), (std::vector<std::string>{"sessionStarted", "send"}));
    ASSERT_EQ(console.acceptLoginResult(sentDatagram(actions, 1, address))->status, MediaDispatcher::LoginStatus::ok);
    const uint64_t session = console.sessionID();

    // The answer to the copy reaches the console after the sign-in and
    // leaves it as it was: its keepalive takes the control sequence after
    // the login's, which the session's replay window has not seen.
    console.acceptKeyExchange(again);
    EXPECT_EQ(console.sessionID(), session);
    engine.handle(console.keepaliveDatagram(), address, 2.2);
    EXPECT_EQ(engine.stats().cryptoDrops, 0);
}

TEST(PendingHandshakeTable, AKeyExchangeSentAgainAfterItsKeysOpenedALoginGetsFreshKeys)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    const std::string address = "::ffff:10.0.0.7.40000";
    ConsolePeer console;
    const Bytes first = sentDatagram(engine.handle(console.keyExchangeDatagram(), address, 1.0), 0, address);
    console.acceptKeyExchange(first);
    // A wrong password: the refusal is sealed with the exchange's keys, and
    // the login took the console's first control sequence.
    const auto refused = engine.handle(console.loginDatagram("anna", "wrong"), address, 1.1);
    ASSERT_FALSE(refused.empty());
    // The console starts over with the same key: answered with the same
    // keys, a console deriving them again would seal its next login with
    // the first one's key and nonce.
    const Bytes again = sentDatagram(engine.handle(console.keyExchangeDatagram(), address, 2.0), 0, address);
    EXPECT_NE(again, first);
}

TEST(PendingHandshakeTable, ALoginSealedWithEitherOfTheLastTwoKeyExchangesOpens)
{
    // A console that makes a new key for each copy of its key exchange, and
    // takes whichever answer reaches it.
    for (const int sealedWith : {0, 1}) {
        MediaDispatchEngine engine = testing::makeDispatcher();
        const std::string address = "::ffff:10.0.0.7.40000";
        ConsolePeer consoles[] = {exchangedConsole(engine, address, 1.0), exchangedConsole(engine, address, 2.0)};
        ConsolePeer& console = consoles[sealedWith];
        const auto actions = engine.handle(console.loginDatagram("anna", annaPassword), address, 3.0);
        ASSERT_EQ(caseNames(actions), (std::vector<std::string>{"sessionStarted", "send"})) << sealedWith;
        // Sealed with the keys the login came with, and those are the session's.
        EXPECT_EQ(console.acceptLoginResult(sentDatagram(actions, 1, address))->status,
                  MediaDispatcher::LoginStatus::ok);
        EXPECT_EQ(engine.handle(console.audioDatagram(0, Bytes{1}, false), address, 3.1).size(), 1u) << sealedWith;
        // The sign-in took both: the other keys open nothing more.
        EXPECT_FALSE(engine.hasPendingHandshake(address));
        ConsolePeer& other = consoles[1 - sealedWith];
        EXPECT_TRUE(engine.handle(other.loginDatagram("bert", bertPassword), address, 3.2).empty());
        EXPECT_EQ(engine.stats().cryptoDropsPreSession, 1) << sealedWith;
    }
}

TEST(PendingHandshakeTable, AThirdKeyExchangeVoidsTheFirst)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    const std::string address = "::ffff:10.0.0.7.40000";
    ConsolePeer first = exchangedConsole(engine, address, 1.0);
    ConsolePeer second = exchangedConsole(engine, address, 2.0);
    exchangedConsole(engine, address, 2.5);
    EXPECT_TRUE(engine.handle(first.loginDatagram("anna", annaPassword), address, 3.0).empty());
    EXPECT_EQ(engine.stats().cryptoDropsPreSession, 1);
    EXPECT_EQ(engine.stats().cryptoDrops, 1);
    const auto actions = engine.handle(second.loginDatagram("anna", annaPassword), address, 3.0);
    EXPECT_EQ(caseNames(actions), (std::vector<std::string>{"sessionStarted", "send"}));
}

TEST(PendingHandshakeTable, EachOfTheTwoKeptKeyExchangesExpiresOnItsOwn)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    const std::string address = "::ffff:10.0.0.7.40000";
    ConsolePeer first = exchangedConsole(engine, address, 1.0);
    ConsolePeer second = exchangedConsole(engine, address, 9.0);
    // 15 s after the first, 7 s after the second.
    engine.pruneHandshakes(16.0);
    EXPECT_TRUE(engine.handle(first.loginDatagram("anna", annaPassword), address, 16.0).empty());
    EXPECT_EQ(engine.stats().cryptoDropsPreSession, 1);
    EXPECT_EQ(caseNames(engine.handle(second.loginDatagram("anna", annaPassword), address, 16.0)),
              (std::vector<std::string>{"sessionStarted", "send"}));
}

TEST(PendingHandshakeTable, APendingHandshakeOpensLoginsUntilPruned)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    const std::string address = "::ffff:10.0.0.7.40000";
    ConsolePeer console = exchangedConsole(engine, address, 1.0);
    // 40 s later, with no key exchange since, the handshake still opens a login.
    const auto actions = engine.handle(console.loginDatagram("anna", annaPassword), address, 41.0);
    EXPECT_EQ(caseNames(actions), (std::vector<std::string>{"sessionStarted", "send"}));
}

TEST(MediaLimit, ThousandFramesPassInASecondAndTheNextIsDropped)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    const std::string address = "2001:db8::7.40000";
    ConsolePeer anna = signedInConsole(engine, address, "anna", annaPassword, 1.0);
    for (uint64_t frame = 0; frame < 1000; ++frame) {
        ASSERT_EQ(engine.handle(anna.audioDatagram(frame, Bytes{1}, false), address, 2.0 + frame * 0.0009).size(), 1u);
    }
    EXPECT_TRUE(engine.handle(anna.audioDatagram(1000, Bytes{1}, false), address, 2.95).empty());
    EXPECT_TRUE(engine.handle(anna.parityDatagram(Bytes{1}), address, 2.99).empty());
    EXPECT_EQ(engine.stats().rateDropsMedia, 2);
    EXPECT_EQ(engine.stats().rateLimitDrops, 2);
    EXPECT_EQ(engine.handle(anna.audioDatagram(1001, Bytes{1}, false), address, 3.0).size(), 1u);
    EXPECT_EQ(engine.stats().audioFramesIn, 1001);
}

TEST(Reaping, FifteenSecondsOfSilenceSurviveAndAMillisecondMoreEnds)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    const std::string address = "::ffff:10.0.0.7.40000";
    ConsolePeer anna = signedInConsole(engine, address, "anna", annaPassword, 1.0);
    engine.handle(anna.keepaliveDatagram(), address, 100.0);
    EXPECT_TRUE(engine.reapStaleSessions(115.000, MediaDispatchEngine::sessionTimeoutSeconds).empty());
    const auto ended = engine.reapStaleSessions(115.001, MediaDispatchEngine::sessionTimeoutSeconds);
    EXPECT_EQ(testing::described(ended), (std::vector<std::string>{R"(sessionEnded(user: "anna", sessionID: 1))"}));
    EXPECT_FALSE(engine.cryptoSnapshot(1));
    EXPECT_FALSE(engine.address(1));
    EXPECT_TRUE(engine.registry().sessions().empty());
    EXPECT_EQ(engine.limits().sessionsAtHost(address), 0);
}

}  // namespace
}  // namespace rudodivo
