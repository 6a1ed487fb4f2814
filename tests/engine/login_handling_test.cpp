// Logins end to end with kit-built, really sealed datagrams: replies opened
// by the console, displacement, alert standby, refusals and signatures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch_test_support.h"

namespace rudodivo {
namespace {

using Bytes = std::vector<uint8_t>;
namespace Tag = MediaDispatcher::TLVTag;
using MediaDispatcher::LoginStatus;
using testing::annaPassword;
using testing::caseNames;
using testing::exchangedConsole;
using testing::sentDatagram;
using testing::signedInConsole;

// The number after the last dot is the port. The two addresses differ in host as well as port, so
// anything counted per host for one leaves the other alone.
const std::string firstAddress = "::ffff:10.0.0.7.40000";
const std::string secondAddress = "2001:db8::9.40000";

// gtest builds the fixture anew for each test, so every test starts with its own engine: the first
// session is 1 and the drop counts begin at 0.
class LoginHandling : public ::testing::Test {
protected:
    MediaDispatchEngine engine = testing::makeDispatcher();
};

// Follows one login through: the actions it yields, the reply as the console opens it, and what
// the engine holds afterwards.
TEST_F(LoginHandling, GrantedReplyCarriesTheRoleUnderTheNewSession)
{
    ConsolePeer console = exchangedConsole(engine, firstAddress, 1.0);
    const auto actions = engine.handle(console.loginDatagram("bert", testing::bertPassword), firstAddress, 1.0);
    ASSERT_EQ(caseNames(actions), (std::vector<std::string>{"sessionStarted", "send"}));
    // The number given to sentDatagram is an index into the actions: 0 is sessionStarted, 1 the
    // send.
    const auto reply = console.open(sentDatagram(actions, 1, firstAddress));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type(), PacketType::loginResult);
    EXPECT_EQ(reply->header.sessionID, 1u);
    EXPECT_EQ(reply->header.timestampMicros, 0u);
    EXPECT_EQ(ConsolePeer::readLoginResult(reply->payload),
              (ConsolePeer::LoginResultReply{LoginStatus::ok, "", "ADMIN"}));
    EXPECT_EQ(testing::described({actions[0]}),
              (std::vector<std::string>{R"(sessionStarted(user: "bert", sessionID: 1))"}));
    // A granted login uses up the key exchange. From here the address is reached through session
    // 1.
    EXPECT_FALSE(engine.hasPendingHandshake(firstAddress));
    EXPECT_EQ(engine.address(1), firstAddress);
}

// A login is opened only with its address's key exchange (session 0). One
// sealed with a live session's keys and sent from another address, as a
// signed-in console could forge, neither signs that address in nor uses up
// its key exchange nor counts a failure against it.
TEST_F(LoginHandling, ALoginNamingALiveSessionIsDroppedUnopened)
{
    ConsolePeer mallory = signedInConsole(engine, firstAddress, "anna", annaPassword, 1.0);
    ASSERT_NE(mallory.sessionID(), 0u);
    ConsolePeer victim = exchangedConsole(engine, secondAddress, 1.5);
    // A copy taken after both consoles are set up, so the difference below counts only the forged
    // logins.
    const auto before = engine.stats();
    // Five wrong passwords are as many failures as the login limit test below records for one
    // host. If they counted against this address, the victim's own login could be turned away.
    for (const char* secret : {"wrong", "also wrong", "still wrong", "again wrong", "last wrong"}) {
        EXPECT_TRUE(engine.handle(mallory.loginDatagram("anna", secret), secondAddress, 2.0).empty());
    }
    // The right password fares no better, since the login is dropped before its contents are read.
    // With the five above that makes 6 drops.
    EXPECT_TRUE(engine.handle(mallory.loginDatagram("bert", testing::bertPassword), secondAddress, 2.0).empty());
    EXPECT_EQ(engine.stats().cryptoDropsPreSession - before.cryptoDropsPreSession, 6u);
    EXPECT_TRUE(engine.hasPendingHandshake(secondAddress));

    // The console whose address it was still signs in, unhindered.
    const auto actions = engine.handle(victim.loginDatagram("bert", testing::bertPassword), secondAddress, 2.5);
    EXPECT_EQ(caseNames(actions), (std::vector<std::string>{"sessionStarted", "send"}));
}

TEST_F(LoginHandling, DisplacementTellsTheOldConsoleAndEndsItsSessionFirst)
{
    ConsolePeer first = signedInConsole(engine, firstAddress, "anna", annaPassword, 1.0);
    ConsolePeer second = exchangedConsole(engine, secondAddress, 2.0);
    const auto actions = engine.handle(second.loginDatagram("anna", annaPassword), secondAddress, 2.0);
    // The order matters: the notice belongs to session 1 and goes out ahead of that session's end,
    // and the old session ends before the new one starts, so anna never has two at once.
    ASSERT_EQ(caseNames(actions), (std::vector<std::string>{"send", "sessionEnded", "sessionStarted", "send"}));
    EXPECT_EQ(describe(actions[1]), R"(sessionEnded(user: "anna", sessionID: 1))");
    EXPECT_EQ(describe(actions[2]), R"(sessionStarted(user: "anna", sessionID: 2))");

    // The notice goes to the old address and opens with the old console's keys. The login result,
    // action 3, goes to the new one.
    const auto notice = first.open(sentDatagram(actions, 0, firstAddress));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->type(), PacketType::error);
    EXPECT_EQ(notice->header.sessionID, 1u);
    EXPECT_EQ(
        ConsolePeer::readError(notice->payload),
        (ConsolePeer::ErrorReply{MediaDispatcher::ErrorCode::sessionDisplaced, "You signed in on another device."}));
    EXPECT_EQ(second.acceptLoginResult(sentDatagram(actions, 3, secondAddress))->status, LoginStatus::ok);
    EXPECT_EQ(second.sessionID(), 2u);
    // Session 1's keys are gone with it, which is why the old console's keepalive below is
    // dropped. It counts under cryptoDropsOther, as it names a session other than 0.
    EXPECT_FALSE(engine.cryptoSnapshot(1));
    EXPECT_EQ(engine.authenticatedAddresses(), (std::set<std::string>{secondAddress}));
    // The old console's packets now name a session that is gone.
    EXPECT_TRUE(engine.handle(first.keepaliveDatagram(), firstAddress, 3.0).empty());
    EXPECT_EQ(engine.stats().cryptoDropsOther, 1);
}

TEST_F(LoginHandling, AlertStandbyAgainstALiveSessionIsRefusedAsForegroundActive)
{
    // The console itself is not needed again. What matters is the live session it leaves in the
    // engine.
    signedInConsole(engine, firstAddress, "anna", annaPassword, 1.0);
    ConsolePeer standby = exchangedConsole(engine, secondAddress, 2.0);
    const auto actions = engine.handle(standby.loginDatagram("anna", annaPassword, true), secondAddress, 2.0);
    // A lone send, without the loginRejected that a wrong password brings: the credentials were
    // good, and anna's running session is neither told nor ended.
    ASSERT_EQ(caseNames(actions), (std::vector<std::string>{"send"}));
    EXPECT_EQ(standby.acceptLoginResult(sentDatagram(actions, 0, secondAddress)),
              (ConsolePeer::LoginResultReply{LoginStatus::foregroundActive, "foreground session active", ""}));
    EXPECT_EQ(engine.limits().loginHostCount(), 0u);  // no failure recorded
    // The key exchange is not used up by the refusal, so the console can try again with the same
    // keys.
    EXPECT_TRUE(engine.hasPendingHandshake(secondAddress));
}

TEST_F(LoginHandling, AlertStandbyLoginIsAnsweredButStartsNoMedia)
{
    ConsolePeer standby = exchangedConsole(engine, firstAddress, 1.0);
    // The third argument asks for alert standby. The login is granted, yet no sessionStarted is
    // among the actions.
    const auto actions = engine.handle(standby.loginDatagram("anna", annaPassword, true), firstAddress, 1.0);
    ASSERT_EQ(caseNames(actions), (std::vector<std::string>{"send"}));
    EXPECT_EQ(standby.acceptLoginResult(sentDatagram(actions, 0, firstAddress))->role, "OPERATOR");
    // The standby session counts as a transport session but not as an active one, so code that
    // walks only the active sessions will miss it.
    EXPECT_TRUE(engine.activeSessions().empty());
    EXPECT_EQ(engine.transportSessions().size(), 1u);
    EXPECT_TRUE(engine.alertStandbySession("anna"));

    // An ordinary login then displaces it as an alert-standby session.
    ConsolePeer desk = exchangedConsole(engine, secondAddress, 2.0);
    const auto second = engine.handle(desk.loginDatagram("anna", annaPassword), secondAddress, 2.0);
    // Same order as when an ordinary session is displaced, with alertStandbyEnded where
    // sessionEnded would be.
    ASSERT_EQ(caseNames(second), (std::vector<std::string>{"send", "alertStandbyEnded", "sessionStarted", "send"}));
}

TEST_F(LoginHandling, RefusalsAreSealedUnderSessionZeroWithConsecutiveSequences)
{
    ConsolePeer console = exchangedConsole(engine, firstAddress, 1.0);
    std::vector<uint64_t> sequences;
    // Both names are refused with the same status and the same words, so the reply does not tell
    // one case from the other.
    for (const char* user : {"anna", "zed"}) {
        const auto actions = engine.handle(console.loginDatagram(user, "wrong"), firstAddress, 1.0);
        ASSERT_EQ(caseNames(actions), (std::vector<std::string>{"send", "loginRejected"}));
        EXPECT_EQ(describe(actions[1]),
                  std::string(R"(loginRejected(username: ")") + user + R"(", reason: "invalid username or password"))");
        const auto reply = console.open(sentDatagram(actions, 0, firstAddress));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->header.sessionID, 0u);
        EXPECT_EQ(ConsolePeer::readLoginResult(reply->payload),
                  (ConsolePeer::LoginResultReply{LoginStatus::badCredentials, "invalid username or password", ""}));
        sequences.push_back(reply->header.sequence);
    }
    // The second refusal takes the next number instead of starting at 0 again: the count belongs
    // to the key exchange, which outlives a failed try.
    EXPECT_EQ(sequences, (std::vector<uint64_t>{0, 1}));
    // The handshake stays for another try.
    EXPECT_EQ(caseNames(engine.handle(console.loginDatagram("anna", annaPassword), firstAddress, 2.0)),
              (std::vector<std::string>{"sessionStarted", "send"}));
}

TEST_F(LoginHandling, DisabledUserIsRefusedLikeAWrongPassword)
{
    ConsolePeer console = exchangedConsole(engine, firstAddress, 1.0);
    const auto actions = engine.handle(console.loginDatagram("cleo", "charlie-3"), firstAddress, 1.0);
    // Only the kinds of action are compared here. They are the two that a wrong password gives.
    EXPECT_EQ(caseNames(actions), (std::vector<std::string>{"send", "loginRejected"}));
}

TEST_F(LoginHandling, KeyExchangeSignaturesArePresentExactlyWithAnIdentityAndVerify)
{
    // The trailing underscore is there because unsigned is a keyword.
    ConsolePeer unsigned_;
    auto reply = unsigned_.acceptKeyExchange(
        sentDatagram(engine.handle(unsigned_.keyExchangeDatagram(), firstAddress, 1.0), 0, firstAddress));
    EXPECT_FALSE(reply.identitySignature);
    EXPECT_FALSE(reply.standbyAdmissionSignature);

    const EngineIdentity identity;
    // The identity applies from the next key exchange on. The same address exchanges again below,
    // though its first exchange never led to a login.
    engine.setIdentity(identity);
    ConsolePeer console;
    reply = console.acceptKeyExchange(
        sentDatagram(engine.handle(console.keyExchangeDatagram(), firstAddress, 2.0), 0, firstAddress));
    ASSERT_TRUE(reply.identitySignature);
    ASSERT_TRUE(reply.standbyAdmissionSignature);
    EXPECT_TRUE(console.identitySignatureVerifies(reply, identity.publicKeyBase64()));
    EXPECT_TRUE(console.standbyAdmissionVerifies(reply, identity.publicKeyBase64()));
    // A second identity has a key of its own, so the checks below show that verifying depends on
    // the key and does not pass for just any.
    const EngineIdentity stranger;
    EXPECT_FALSE(console.identitySignatureVerifies(reply, stranger.publicKeyBase64()));
    EXPECT_FALSE(console.standbyAdmissionVerifies(reply, stranger.publicKeyBase64()));
}

TEST_F(LoginHandling, KeyExchangeIsAnsweredEvenFromAHostOverTheLoginLimit)
{
    // All five failures fall at the moment of the key exchange, so none has had time to age.
    for (int i = 0; i < 5; ++i)
        engine.recordLoginFailure(firstAddress, 1.0);
    ConsolePeer console;
    EXPECT_EQ(caseNames(engine.handle(console.keyExchangeDatagram(), firstAddress, 1.0)),
              (std::vector<std::string>{"send"}));
}

TEST_F(LoginHandling, UnreadableKeyExchangeIsACryptoDrop)
{
    ConsolePeer console;
    Bytes datagram = console.keyExchangeDatagram();
    // Cut down to the bare header, with the length field set to match: the datagram is consistent
    // in itself but carries no key exchange.
    datagram.resize(PacketHeader::byteCount);
    datagram[28] = datagram[29] = 0;  // payload length 0
    EXPECT_TRUE(engine.handle(datagram, firstAddress, 1.0).empty());
    EXPECT_EQ(engine.stats().cryptoDrops, 1);
    EXPECT_FALSE(engine.hasPendingHandshake(firstAddress));
}

struct PayloadCase {
    const char* name;
    std::vector<TLVField> fields;
    // Empty when the login is dropped, which also means that no reply is sent.
    std::vector<std::string> actions;  // case names
    int64_t parseDrops;

    // gtest finds this by argument lookup and prints the case's name in place of its raw contents.
    friend void PrintTo(const PayloadCase& c, std::ostream* out) { *out << c.name; }
};

TLVField text(uint16_t tag, const std::string& value)
{
    return {tag, Bytes(value.begin(), value.end())};
}

// With two usernames the first counts: were it the last, bert would be tried with anna's password.
// The standby field may appear once at most and must be a single byte, so {1, 0} is dropped for
// its length and {2} for its value.
const PayloadCase payloadCases[] = {
    {"FirstUsernameCounts",
     {text(Tag::username, "anna"), text(Tag::username, "bert"), text(Tag::secret, annaPassword)},
     {"sessionStarted", "send"},
     0},
    {"NoSecretIsDropped", {text(Tag::username, "anna")}, {}, 1},
    {"NoUsernameIsDropped", {text(Tag::secret, annaPassword)}, {}, 1},
    {"StandbyOfTwoBytesIsDropped",
     {text(Tag::username, "anna"), text(Tag::secret, annaPassword), {Tag::alertStandby, {1, 0}}},
     {},
     1},
    {"StandbyOfValueTwoIsDropped",
     {text(Tag::username, "anna"), text(Tag::secret, annaPassword), {Tag::alertStandby, {2}}},
     {},
     1},
    {"StandbyTwiceIsDropped",
     {text(Tag::username, "anna"), text(Tag::secret, annaPassword), {Tag::alertStandby, {0}}, {Tag::alertStandby, {0}}},
     {},
     1},
    {"StandbyZeroIsAnOrdinaryLogin",
     {text(Tag::username, "anna"), text(Tag::secret, annaPassword), {Tag::alertStandby, {0}}},
     {"sessionStarted", "send"},
     0},
};

class LoginPayload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(LoginPayload, IsReadAsItsRulesSay)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    ConsolePeer console = exchangedConsole(engine, firstAddress, 1.0);
    // Sealed with the console's own keys, so the engine can open it. A bad payload is therefore
    // counted as a parse drop, not a crypto drop.
    const auto actions =
        engine.handle(console.sealed(PacketType::login, TLVField::encode(GetParam().fields)), firstAddress, 1.0);
    EXPECT_EQ(caseNames(actions), GetParam().actions);
    EXPECT_EQ(engine.stats().parseDrops, GetParam().parseDrops);
}

// The case name becomes part of the test's name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, LoginPayload, ::testing::ValuesIn(payloadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoginWithoutHandshake, IsACryptoDrop)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    const Bytes payload = ConsolePeer::loginPayload("anna", annaPassword);
    // Handed straight to handleLogin, past the reading of a datagram. Without a key exchange from
    // this address there are no keys to open a login with, so it is dropped whatever it says.
    EXPECT_TRUE(engine.handleLogin(payload, PacketHeader{}, firstAddress, 1.0).empty());
    EXPECT_EQ(engine.stats().cryptoDrops, 1);
}

}  // namespace
}  // namespace rudodivo
