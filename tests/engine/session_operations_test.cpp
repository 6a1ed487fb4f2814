// Logout, kick, user updates, authorisation questions and the views of the
// dispatcher's sessions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dispatch_test_support.h"
#include "packet/media_dispatcher.h"

namespace rudodivo {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::annaPassword;
using testing::bertPassword;
using testing::caseNames;
using testing::sentDatagram;
using testing::signedInConsole;

// The two consoles sign in from different hosts, so a count kept per host, such as sessionsAtHost,
// can fall to 0 for anna while bert is still signed in.
const std::string annaSessionAddress = "::ffff:10.0.0.7.40000";
const std::string bertSessionAddress = "2001:db8::8.40000";

// Every test starts with two live sessions at 1 s: anna, an ordinary user, and bert, who may also
// give admin commands. The tests write session identifiers as plain numbers, so they depend on how
// SetUp signs the two in.
class SessionOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: identifiers are handed out in sequence, so anna's session is 1 and
        // bert's is 2 throughout the fixture.
        anna = signedInConsole(engine, annaSessionAddress, "anna", annaPassword, 1.0);
        bert = signedInConsole(engine, bertSessionAddress, "bert", bertPassword, 1.0);
    }
    // The state datagram arrives at 2 s, which also becomes the time the session was last seen;
    // the silence test counts from it. The returned actions are dropped here.
    void enterStandby(ConsolePeer& console, const std::string& address)
    {
        engine.handle(console.userStateDatagram({.alertStandby = true}), address, 2.0);
    }

    MediaDispatchEngine engine = testing::makeDispatcher();
    ConsolePeer anna;
    ConsolePeer bert;
};

TEST_F(SessionOperations, LogoutOfAnUnknownSessionDoesNothing)
{
    // No session has identifier 77, since the fixture hands out 1 and 2.
    EXPECT_TRUE(engine.logout(77).empty());
    EXPECT_EQ(engine.transportSessions().size(), 2u);
}

TEST_F(SessionOperations, LeavingAlertStandbyLogsOutAndOtherCommandsAreIgnored)
{
    enterStandby(anna, annaSessionAddress);
    EXPECT_TRUE(engine.registry().alertStandbySessionIDs().contains(1));
    // This state datagram sets echoBack and says nothing of alertStandby, so it must not be taken
    // for leaving standby. That the later alertStandby = false still reports the end of standby
    // shows the session survived it.
    EXPECT_TRUE(engine.handle(anna.userStateDatagram({.echoBack = true}), annaSessionAddress, 3.0).empty());
    EXPECT_TRUE(engine.handle(anna.audioDatagram(1, Bytes{1}, true), annaSessionAddress, 3.0).empty());
    // Audio from a standby session is turned away before it is counted as a frame received.
    EXPECT_EQ(engine.stats().audioFramesIn, 0);
    const auto actions = engine.handle(anna.userStateDatagram({.alertStandby = false}), annaSessionAddress, 3.0);
    EXPECT_EQ(testing::described(actions),
              (std::vector<std::string>{R"(alertStandbyEnded(user: "anna", sessionID: 1))"}));
    EXPECT_FALSE(engine.registry().alertStandbySessionIDs().contains(1));
    EXPECT_FALSE(engine.registry().sessions().contains(1));
    // Leaving standby ends the whole session, so its place in the host's count is given back as
    // well.
    EXPECT_EQ(engine.limits().sessionsAtHost(annaSessionAddress), 0);
}

TEST_F(SessionOperations, KickSealsTheNoticeThenEndsTheSession)
{
    EXPECT_TRUE(engine.kick("zed").empty());
    const auto actions = engine.kick("anna");
    // The notice has to come before the end: it is sealed with the session's keys, which are gone
    // once the session has ended.
    ASSERT_EQ(caseNames(actions), (std::vector<std::string>{"send", "sessionEnded"}));
    const auto notice = anna.open(sentDatagram(actions, 0, annaSessionAddress));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->type(), PacketType::error);
    EXPECT_EQ(ConsolePeer::readError(notice->payload),
              (ConsolePeer::ErrorReply{MediaDispatcher::ErrorCode::kickedByAdmin, "Signed out by the administrator."}));
    // Keys and address go together with the session. No audio was sent here, so
    // KickAfterAudioForgetsTheMediaWindow covers the case where a media window existed.
    EXPECT_FALSE(engine.cryptoSnapshot(1));
    EXPECT_FALSE(engine.address(1));
    EXPECT_EQ(engine.limits().mediaWindowCount(), 0u);
}

// The hints read a datagram's header and the session it names, and change
// nothing: short datagrams and unknown sessions included, every stage.
TEST_F(SessionOperations, FetchingAnOpenAheadChangesNothingWhateverTheDatagram)
{
    Bytes unknownSession(32, 0);
    unknownSession[15] = 77;  // session identifier 77, big-endian at byte 8
    const Bytes audio = anna.audioDatagram(1, Bytes{1}, true);
    // From nothing at all to a complete datagram: empty, 7 bytes, real audio cut to 31 bytes, 32
    // bytes naming a session that does not exist, and audio that the engine would accept.
    const std::vector<Bytes> datagrams = {
        {}, Bytes(7, 0xFF), Bytes(audio.begin(), audio.begin() + 31), unknownSession, audio};
    const MediaDispatchStats before = engine.stats();
    for (const Bytes& datagram : datagrams) {
        for (const auto stage : {MediaDispatchEngine::OpenAhead::session, MediaDispatchEngine::OpenAhead::keys,
                                 MediaDispatchEngine::OpenAhead::context}) {
            engine.prefetchOpen(datagram, stage);
        }
    }
    EXPECT_EQ(engine.stats(), before);
    // This datagram has been through all three stages, yet it is handled as if new, so no hint has
    // marked it as already received.
    const auto actions = engine.handle(audio, annaSessionAddress, 2.0);
    EXPECT_EQ(caseNames(actions), (std::vector<std::string>{"enqueueAudio"}));
}

TEST_F(SessionOperations, KickAfterAudioForgetsTheMediaWindow)
{
    // The frame is what opens a media window. Bert is signed in but silent and has none, which is
    // why the count is 1 here and 0 after the kick.
    engine.handle(anna.audioDatagram(1, Bytes{1}, true), annaSessionAddress, 2.0);
    EXPECT_EQ(engine.limits().mediaWindowCount(), 1u);
    engine.kick("anna");
    EXPECT_EQ(engine.limits().mediaWindowCount(), 0u);
}

TEST_F(SessionOperations, AnEndedSessionsDatagramsFindNoKeysAndItsUsersNextSessionIsServed)
{
    engine.kick("anna");
    // Taken after the kick, so that the difference below holds just the two datagrams that follow.
    const MediaDispatchStats before = engine.stats();
    EXPECT_TRUE(engine.handle(anna.audioDatagram(2, Bytes{1}, true), annaSessionAddress, 3.0).empty());
    EXPECT_TRUE(engine.handle(anna.keepaliveDatagram(), annaSessionAddress, 3.0).empty());
    EXPECT_EQ(engine.stats().cryptoDrops - before.cryptoDrops, 2);
    EXPECT_EQ(engine.stats().audioFramesIn, 0);

    ConsolePeer again = signedInConsole(engine, annaSessionAddress, "anna", annaPassword, 4.0);
    // The new session gets 3 and not the freed 1, so datagrams still naming the old session cannot
    // be matched to the new one.
    ASSERT_EQ(again.sessionID(), 3u);
    // Position is the frame number times 960 samples: frame 2 starts at 1920. The arrival time is
    // the 5.0 passed to handle.
    EXPECT_EQ(testing::described(engine.handle(again.audioDatagram(2, Bytes{1}, true), annaSessionAddress, 5.0)),
              (std::vector<std::string>{R"(enqueueAudio(user: "anna", sessionID: 3, opus: 1 bytes, position: 1920, )"
                                        R"(arrivalSeconds: 5, keyed: true))"}));
    // Bert's session, signed in before and untouched, is still served.
    EXPECT_EQ(caseNames(engine.handle(bert.audioDatagram(1, Bytes{1}, true), bertSessionAddress, 5.0)),
              (std::vector<std::string>{"enqueueAudio"}));
}

TEST_F(SessionOperations, UpdateUsersKicksTheDisabledAndKeepsAChangedPassword)
{
    std::vector<UserRecord> users = testing::dispatchUsers();
    // The first record is anna's and the second bert's. A new password alone leaves anna's running
    // session in place, hence no actions.
    users[0] = users[0].updated(testing::quickStoredForm("new-password"));
    EXPECT_TRUE(engine.updateUsers(users).empty());
    // The arguments left as std::nullopt keep their fields; the last one disables the user.
    users[1] = users[1].updated(std::nullopt, std::nullopt, std::nullopt, false);
    const auto actions = engine.updateUsers(users);
    ASSERT_EQ(caseNames(actions), (std::vector<std::string>{"send", "sessionEnded"}));
    EXPECT_EQ(describe(actions[1]), R"(sessionEnded(user: "bert", sessionID: 2))");
    // The list passed in replaces the old one, so a user missing from it loses the session just as
    // a disabled one does. Bert, still disabled in the list, has no session left and adds no
    // further actions.
    users.erase(users.begin());
    EXPECT_EQ(caseNames(engine.updateUsers(users)), (std::vector<std::string>{"send", "sessionEnded"}));
    EXPECT_TRUE(engine.transportSessions().empty());
}

TEST_F(SessionOperations, SessionCommandsAreAuthorisedUntilAlertStandby)
{
    const SessionCommandOrigin origin{"anna", 1};
    EXPECT_TRUE(engine.authorizesSessionCommand(origin));
    // User and session must belong together: session 2 exists, but it is bert's.
    EXPECT_FALSE(engine.authorizesSessionCommand({"anna", 2}));
    EXPECT_FALSE(engine.authorizesAdminCommand({"anna", 1}));
    EXPECT_TRUE(engine.authorizesAdminCommand({"bert", 2}));
    enterStandby(anna, annaSessionAddress);
    // The session is still open in standby; it has merely lost the right to give commands.
    EXPECT_FALSE(engine.authorizesSessionCommand(origin));
}

TEST_F(SessionOperations, CloudPushGoesOnlyToAnotherEnabledUserWithoutSession)
{
    const SessionCommandOrigin bertOrigin{"bert", 2};
    // Without a named target there is just the origin to check.
    EXPECT_TRUE(engine.authorizesCloudPush(bertOrigin, std::nullopt));
    EXPECT_FALSE(engine.authorizesCloudPush(bertOrigin, "bert"));
    EXPECT_FALSE(engine.authorizesCloudPush(bertOrigin, "anna"));  // has an ordinary session
    enterStandby(anna, annaSessionAddress);
    EXPECT_FALSE(engine.authorizesCloudPush(bertOrigin, "anna"));  // has an alert-standby session
    EXPECT_FALSE(engine.authorizesCloudPush(bertOrigin, "cleo"));  // disabled
    // Ending session 1 changes two answers: anna becomes a user without any session and so a valid
    // target, while an origin naming her old session is refused.
    engine.logout(1);
    EXPECT_TRUE(engine.authorizesCloudPush(bertOrigin, "anna"));
    EXPECT_FALSE(engine.authorizesCloudPush({"anna", 1}, std::nullopt));  // origin gone
}

TEST_F(SessionOperations, ViewsOfSessionsAddressesAndSilence)
{
    enterStandby(anna, annaSessionAddress);
    EXPECT_EQ(engine.activeSessions().size(), 1u);
    EXPECT_EQ(engine.activeSessions()[0].username, "bert");
    EXPECT_FALSE(engine.activeSession(1));
    EXPECT_TRUE(engine.activeSession(2));
    EXPECT_EQ(engine.transportSessions().size(), 2u);
    // The identifiers, alert standby included, replace what the list held.
    std::vector<uint64_t> ids{9, 9, 9};
    engine.transportSessionIDsInto(ids);
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(engine.alertStandbySession("anna")->sessionID, 1u);
    EXPECT_FALSE(engine.alertStandbySession("bert"));
    // A standby session keeps its authenticated address, although activeSessions leaves it out.
    EXPECT_EQ(engine.authenticatedAddresses(), (std::set<std::string>{annaSessionAddress, bertSessionAddress}));
    const auto silences = engine.sessionSilences(10.0);
    ASSERT_EQ(silences.size(), 2u);
    EXPECT_EQ(silences[0].silentSeconds, 8.0);  // anna, last seen entering standby at 2 s
    EXPECT_EQ(silences[1].silentSeconds, 9.0);  // bert, last seen at login at 1 s
}

// The tick copies the active sessions only when this version has moved: it
// must move on every change of the list and may stay on everything else.
TEST_F(SessionOperations, ActiveSessionsVersionMovesWithEveryChangeOfTheList)
{
    struct Step {
        const char* what;
        std::function<void()> act;
        bool moves;
    };
    // The steps share one engine and build on each other: "standby left" ends anna's session, so
    // "login" has to sign her in again. That step counts as a move although standby had already
    // taken her off the active list. At "stale" her last sign of life is 4 s, so by 100 s she has
    // been silent for 96 s, past the limit of 30.
    const std::vector<Step> steps{
        {"audio", [&] { engine.handle(anna.audioDatagram(1, Bytes{1}, true), annaSessionAddress, 2.0); }, false},
        {"echo setting", [&] { engine.handle(anna.userStateDatagram({.echoBack = true}), annaSessionAddress, 2.0); },
         false},
        {"unknown logout", [&] { engine.logout(77); }, false},
        {"nobody stale", [&] { engine.reapStaleSessions(3.0, 30.0); }, false},
        {"standby", [&] { enterStandby(anna, annaSessionAddress); }, true},
        {"standby left",
         [&] { engine.handle(anna.userStateDatagram({.alertStandby = false}), annaSessionAddress, 3.0); }, true},
        {"login", [&] { anna = signedInConsole(engine, annaSessionAddress, "anna", annaPassword, 4.0); }, true},
        {"kick", [&] { engine.kick("bert"); }, true},
        {"stale", [&] { engine.reapStaleSessions(100.0, 30.0); }, true},
    };
    for (const Step& step : steps) {
        const uint64_t before = engine.activeSessionsVersion();
        step.act();
        // Whether the version differs is what counts, not by how much: a sign-in takes several
        // datagrams and may move it more than once.
        EXPECT_EQ(engine.activeSessionsVersion() != before, step.moves) << step.what;
    }
    EXPECT_TRUE(engine.activeSessions().empty());
}

// The downlink compares a session's address text only when this version
// has moved: it must move on every change of the list and on every roam,
// which changes an address in place.
TEST_F(SessionOperations, SessionAddressesVersionMovesWithTheListAndWithEveryRoam)
{
    const std::string roamed = "::ffff:10.0.0.9.41000";
    struct Step {
        const char* what;
        std::function<void()> act;
        bool moves;
    };
    // Order matters here too. "roam back" is a roam in its own right, and it returns anna to her
    // first address before "standby" sends from there; otherwise that step would move the version
    // by roaming as well.
    const std::vector<Step> steps{
        {"keepalive", [&] { engine.handle(anna.keepaliveDatagram(), annaSessionAddress, 2.0); }, false},
        {"audio", [&] { engine.handle(anna.audioDatagram(1, Bytes{1}, true), annaSessionAddress, 2.0); }, false},
        {"roam", [&] { engine.handle(anna.keepaliveDatagram(), roamed, 2.0); }, true},
        {"keepalive after the roam", [&] { engine.handle(anna.keepaliveDatagram(), roamed, 2.0); }, false},
        {"roam back", [&] { engine.handle(anna.keepaliveDatagram(), annaSessionAddress, 2.0); }, true},
        {"standby", [&] { enterStandby(anna, annaSessionAddress); }, true},
        {"kick", [&] { engine.kick("bert"); }, true},
    };
    for (const Step& step : steps) {
        const uint64_t before = engine.sessionAddressesVersion();
        step.act();
        EXPECT_EQ(engine.sessionAddressesVersion() != before, step.moves) << step.what;
    }
}

TEST_F(SessionOperations, SealUsesSessionKeysAndTakesSequencesOnce)
{
    const Bytes payload = MediaDispatcher::alertPayload("bert");
    // The address is left out, so the engine finds keys by session identifier 1. Both calls pass
    // identical arguments, which leaves the sequence as the difference to look for.
    const auto first = engine.seal(PacketType::userState, 1, payload, std::nullopt, std::nullopt, 0, 0, PacketFlags());
    const auto second = engine.seal(PacketType::userState, 1, payload, std::nullopt, std::nullopt, 0, 0, PacketFlags());
    ASSERT_TRUE(first && second);
    const auto a = anna.open(*first);
    const auto b = anna.open(*second);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->header.sequence, a->header.sequence + 1);
    EXPECT_EQ(a->payload, payload);
    // Identifier 0 names no session, and the address in the next call has no key exchange behind
    // it, so neither call finds keys and nothing is sealed.
    EXPECT_FALSE(engine.seal(PacketType::userState, 0, payload, std::nullopt, std::nullopt, 0, 0, PacketFlags()));
    EXPECT_FALSE(engine.seal(PacketType::userState, 0, payload, "10.1.1.1:1", std::nullopt, 0, 0, PacketFlags()));
}

}  // namespace
}  // namespace rudodivo
