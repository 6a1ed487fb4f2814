// Consoles over loopback against a real engine: logins, displacement, kicks,
// admin rights, user updates.

#include <gtest/gtest.h>

#include "console_kit/console_voice.h"
#include "engine_test_support.h"
#include "support/eventually.h"

namespace rudodivo::testing {
namespace {

using namespace ServerEvent;
using Parts = MediaDispatcher::UserStateParts;

// One login is checked from several sides: the event, the media path, the session count, the
// user's group and the peer set must agree on the same user, session and address.
TEST(EngineSessions, ALoginStartsASessionWithItsMediaPath)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    const auto started = engine.events.waitFor<SessionStarted>();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->user, "anna");
    EXPECT_EQ(started->sessionID, anna->peer().sessionID());
    EXPECT_TRUE(engine.server->hasMediaPath("anna"));
    EXPECT_EQ(engine.server->inboundSessionCount(), 1u);
    ASSERT_EQ(engine.server->activeSessions().size(), 1u);
    EXPECT_EQ(engine.server->activeGroupsByUser(), (std::map<std::string, Uuid>{{"anna", routedGroup}}));
    EXPECT_TRUE(engine.server->establishedPeerSet().contains(anna->address()));
}

// The dispatcher decides a session's end (a reap, a kick) and a newer login
// of its user under the net lock, but two threads carry them out after it:
// the newer session may start first. The old session's end then leaves the
// user's media path, which is the newer session's, where it is.
TEST(EngineSessions, AnEndCarriedOutAfterTheUsersNewerSessionStartedLeavesTheNewerPath)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    ASSERT_TRUE(engine.events.waitFor<SessionStarted>());
    const uint64_t first = anna->peer().sessionID();
    // No console stands behind this identifier. Calling perform() directly carries out the start
    // and the end in a chosen order, where real threads would leave that order to chance.
    const uint64_t newer = first + 1000;  // identifiers only grow

    engine.server->perform(DispatchAction::SessionStarted{"anna", newer});
    // Ending the first session has to go by its identifier and not by the user's name alone, since
    // the name now leads to the newer session's path. The count drops to one, which is the newer
    // session.
    engine.server->perform(DispatchAction::SessionEnded{"anna", first});
    EXPECT_TRUE(engine.server->hasMediaPath("anna"));
    EXPECT_EQ(engine.server->inboundSessionCount(), 1u);
    EXPECT_EQ(engine.server->activeGroupsByUser(), (std::map<std::string, Uuid>{{"anna", routedGroup}}));

    // The newer session's own end takes the path down.
    engine.server->perform(DispatchAction::SessionEnded{"anna", newer});
    EXPECT_FALSE(engine.server->hasMediaPath("anna"));
    EXPECT_EQ(engine.server->inboundSessionCount(), 0u);
}

// A session's start carried out after its user's newer session started (the
// older login was decided first, then displaced) is dropped: the newer
// session keeps the user's media path, and its own end takes it down.
TEST(EngineSessions, AStartCarriedOutAfterTheUsersNewerSessionStartedIsDropped)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    ASSERT_TRUE(engine.events.waitFor<SessionStarted>());
    const uint64_t first = anna->peer().sessionID();
    const uint64_t newest = first + 1000;
    const uint64_t between = first + 500;

    // Builds a predicate for one session identifier. It is needed because the recorder already
    // holds anna's real login, which a plain wait for SessionStarted would accept.
    const auto startOf = [](uint64_t id) { return [id](const SessionStarted& e) { return e.sessionID == id; }; };
    engine.server->perform(DispatchAction::SessionStarted{"anna", newest});
    // Waiting here makes sure the newest start is complete before the older one is carried out,
    // which is the order under test.
    ASSERT_TRUE(engine.events.waitFor<SessionStarted>(startOf(newest)));
    engine.server->perform(DispatchAction::SessionStarted{"anna", between});
    EXPECT_EQ(engine.server->inboundSessionCount(), 2u);  // the first and the newest
    // This wait is expected to run out: it gives a wrongly reported start one second to show up.
    EXPECT_FALSE(engine.events.waitFor<SessionStarted>(startOf(between), std::chrono::seconds(1)));

    // The first session has not been ended, yet the path goes, because it belonged to the newest
    // session. Had the start in between taken the path over, this end would have left it standing.
    engine.server->perform(DispatchAction::SessionEnded{"anna", newest});
    EXPECT_FALSE(engine.server->hasMediaPath("anna"));
}

TEST(EngineSessions, AWrongPasswordIsRefusedAndReported)
{
    EngineUnderTest engine;
    auto console = engine.console();
    // signIn() hands back the server's answer even for a refusal, so the status and text can be
    // compared with what the owner's event reports.
    const auto result = console->signIn("anna", "not-her-password");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, MediaDispatcher::LoginStatus::badCredentials);
    EXPECT_EQ(result->message, "invalid username or password");
    const auto rejected = engine.events.waitFor<LoginRejected>();
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->username, "anna");
    EXPECT_EQ(rejected->reason, "invalid username or password");
    EXPECT_TRUE(engine.server->activeSessions().empty());
}

TEST(EngineSessions, ASecondLoginOfOneUserDisplacesTheFirstWithoutAnEndEvent)
{
    EngineUnderTest engine;
    auto first = engine.signedIn("anna", annaPassword);
    // Both consoles use valid credentials, so the first is pushed out by the second login and not
    // by a failed check. It learns of this through an error notice.
    auto second = engine.signedIn("anna", annaPassword);
    const auto reply = first->nextNotice();
    ASSERT_TRUE(reply);
    const auto error = ConsolePeer::readError(reply->payload);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, MediaDispatcher::ErrorCode::sessionDisplaced);
    EXPECT_EQ(error->message, "You signed in on another device.");
    const auto sessions = engine.server->activeSessions();
    ASSERT_EQ(sessions.size(), 1u);
    // The surviving session must be the second one; a count of one would also fit an engine that
    // refused the newcomer.
    EXPECT_EQ(sessions[0].sessionID, second->peer().sessionID());
    EXPECT_TRUE(eventually([&] {
        // The zero timeout makes this a look at what has been recorded so far, and eventually()
        // does the repeating. The predicate passes over the first console's start.
        return engine.events
            .waitFor<SessionStarted>([&](const SessionStarted& e) { return e.sessionID == second->peer().sessionID(); },
                                     std::chrono::seconds(0))
            .has_value();
    }));
    // Checked after the second start has been recorded. An owner following these events sees a new
    // start for anna without an end for the old session.
    for (const auto& name : engine.events.names())
        EXPECT_NE(name, "sessionEnded");
    EXPECT_TRUE(engine.server->hasMediaPath("anna"));
    // The displaced session's inbound state must be gone, while the media path now serves the
    // second session.
    EXPECT_EQ(engine.server->inboundSessionCount(), 1u);
}

TEST(EngineSessions, AnAdminsKickSignsTheUserOutAndIsReported)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    auto bert = engine.signedIn("bert", bertPassword);
    // Taken before the kick, to be compared with the session named in the end event.
    const uint64_t annaSession = anna->peer().sessionID();
    // The kick travels in an ordinary user state from bert's console. Anna reads one wording in
    // her notice, and the owner gets a different one as the reason in the event.
    bert->sendUserState(
        Parts{.adminUserCommand = MediaDispatcher::AdminUserCommand::kickUser, .adminUserTarget = "anna"});
    const auto reply = anna->nextNotice();
    ASSERT_TRUE(reply);
    const auto error = ConsolePeer::readError(reply->payload);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Signed out by the administrator.");
    const auto ended = engine.events.waitFor<SessionEnded>();
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, (SessionEnded{"anna", annaSession, "disconnected by administrator"}));
    EXPECT_FALSE(engine.server->hasMediaPath("anna"));
}

TEST(EngineSessions, AnOperatorsAdminCommandIsRefused)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    auto dina = engine.signedIn("dina", dinaPassword);
    // The same command as in the kick test above, this time from a user without admin rights.
    // Dina's session must survive, and the refusal names the sender, not the target.
    anna->sendUserState(
        Parts{.adminUserCommand = MediaDispatcher::AdminUserCommand::kickUser, .adminUserTarget = "dina"});
    const auto refused = engine.events.waitFor<AdminCommandRefused>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->user, "anna");
    EXPECT_EQ(engine.server->activeSessions().size(), 2u);
    for (const auto& name : engine.events.names())
        EXPECT_NE(name, "sessionEnded");
}

// A console's kick is authorised again when it is carried out, as every
// other admin command is: the sender's rights may have gone since it came in
// (here it never had them, or its session is no longer the one signed in).
TEST(EngineSessions, AKickIsCarriedOutOnlyForAConsoleThatMayStillGiveAdminCommands)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    auto bert = engine.signedIn("bert", bertPassword);
    // Target and command are fixed, so the origin is the one thing that differs between the
    // refused kicks and the accepted one.
    const auto kickAnna = [](AdminCommandOrigin origin) {
        return DispatchAction::AdminUserCommand{std::move(origin), "anna", MediaDispatcher::AdminUserCommand::kickUser,
                                                0};
    };
    // The text in what is printed when a check fails, to show which origin was being tried.
    struct Refused {
        const char* what;
        AdminCommandOrigin origin;
    };
    // The first origin is a live session whose user is no admin. The second has an admin's name
    // with a session identifier that is not bert's current one, so checking the name alone would
    // let it through.
    const Refused refusals[] = {
        {"an operator", {"anna", anna->peer().sessionID()}},
        {"an admin's name on another session", {"bert", bert->peer().sessionID() + 1000}},
    };
    for (const Refused& refused : refusals) {
        // Without the clear, the refusal from the first round would satisfy the wait in the
        // second.
        engine.events.clear();
        engine.server->perform(kickAnna(refused.origin));
        EXPECT_TRUE(engine.events.waitFor<AdminCommandRefused>()) << refused.what;
        EXPECT_EQ(engine.server->activeSessions().size(), 2u) << refused.what;
    }
    // The same action with bert's real session goes through, which shows that the two refusals
    // rested on the origin.
    engine.server->perform(kickAnna({"bert", bert->peer().sessionID()}));
    EXPECT_TRUE(engine.events.waitFor<SessionEnded>());
    EXPECT_EQ(engine.server->activeSessions().size(), 1u);
}

// A session's start carried out after its own end (another thread ended it
// first, a kick say) is dropped: nothing of it stays behind.
TEST(EngineSessions, AStartCarriedOutAfterItsOwnEndIsDropped)
{
    EngineUnderTest engine;
    // Nobody signs in here: the identifier exists only in the two actions below.
    const uint64_t late = 4242;
    // The engine has to remember this end although it had no such session, since that is what lets
    // it drop the start that follows. If it ignored ends of unknown sessions, the start would
    // leave a media path that no later end removes.
    engine.server->perform(DispatchAction::SessionEnded{"anna", late});
    engine.server->perform(DispatchAction::SessionStarted{"anna", late});
    EXPECT_FALSE(engine.server->hasMediaPath("anna"));
    EXPECT_EQ(engine.server->inboundSessionCount(), 0u);
}

TEST(EngineSessions, AnAdminsPasswordChangeReachesTheOwnerAndNoTextShowsIt)
{
    EngineUnderTest engine;
    auto bert = engine.signedIn("bert", bertPassword);
    bert->sendUserState(Parts{.adminSetPassword = Parts::PasswordChange{"anna", "s3cret-new"}});
    const auto change = engine.events.waitFor<AdminUserPassword>();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->target, "anna");
    // The event itself must carry the password in clear, because the owner needs it to make the
    // change. The last check covers the event's text form.
    EXPECT_EQ(change->password, "s3cret-new");
    EXPECT_EQ(change->origin, (AdminCommandOrigin{"bert", bert->peer().sessionID()}));
    // Searching for the first part of the password also catches a text that shows it cut short.
    EXPECT_EQ(describe(MediaServerEvent(*change)).find("s3cret"), std::string::npos);
}

TEST(EngineSessions, KickFromTheOwnerEndsTheSessionAndAKickOfNobodyRaisesNothing)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    // Dina has no session. Her kick comes first, so an end wrongly raised for it would normally be
    // recorded by the time anna's arrives.
    engine.server->kick("dina");
    engine.server->kick("anna");
    const auto ended = engine.events.waitFor<SessionEnded>();
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, (SessionEnded{"anna", anna->peer().sessionID(), "disconnected by administrator"}));
    int endings = 0;
    // The comparison adds 1 for each matching name. Exactly one end may be recorded, and the check
    // above shows that it is anna's.
    for (const auto& name : engine.events.names())
        endings += name == "sessionEnded";
    EXPECT_EQ(endings, 1);
}

TEST(EngineSessions, UpdateUsersEndsTheSessionsOfDisabledUsers)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    auto dina = engine.signedIn("dina", dinaPassword);
    // Starts from the engine's user list and switches off the two who are signed in, leaving the
    // other entries as they were.
    auto users = engineUsers();
    for (auto& user : users)
        if (user.username == "anna" || user.username == "dina")
            user.enabled = false;
    engine.events.clear();
    engine.server->updateUsers(users);
    std::vector<std::string> ended;
    // The events are read without a wait, so the sessions must have been ended and reported by the
    // time updateUsers() returns.
    for (const auto& event : engine.events.events())
        if (const auto* e = std::get_if<SessionEnded>(&event)) {
            EXPECT_EQ(e->reason, "disconnected by administrator");
            ended.push_back(e->user);
        }
    // Sorted because the order in which the two sessions end is not part of what is checked.
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<std::string>{"anna", "dina"}));
    EXPECT_TRUE(engine.server->activeSessions().empty());
}

TEST(EngineSessions, PushedLocksReachTheUsersConsole)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    // The two flags differ, so a payload with them swapped would not match.
    engine.server->pushLocks("anna", true, false);
    const auto reply = anna->nextNotice();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type(), PacketType::userState);
    EXPECT_EQ(reply->payload, MediaDispatcher::locksPayload(true, false));
}

}  // namespace
}  // namespace rudodivo::testing

namespace rudodivo::testing {
namespace {

// Sends a short tone the way a console does, each frame followed by whatever parity the encoder
// returned with it, and then looks at what the engine counted for the sender.
TEST(EngineSessions, AudioFramesAndParityReachTheSendersUplink)
{
    EngineUnderTest engine;
    auto anna = engine.signedIn("anna", annaPassword);
    ConsoleVoice voice;
    const auto pcm = ConsoleVoice::tone(440, 0.1f, 8);
    for (int i = 0; i < 8; ++i) {
        // Consecutive slices of 960 samples: frame 0 covers 0 to 959 and frame 7 covers 6720 to
        // 7679, so the tone must hold at least 7680 samples.
        const auto frame = voice.encode(std::span(pcm).subspan(static_cast<size_t>(i) * 960, 960), true);
        anna->send(anna->peer().audioDatagram(frame.number, frame.opus, frame.keyed));
        for (const auto& parity : frame.parity)
            anna->send(anna->peer().parityDatagram(parity));
    }
    // The datagrams are handled after send() returns, so the count is polled. The lookup uses
    // find() because anna's uplink may not be listed yet. The count must be exactly 8: parity is
    // sent too but must not count as arrived frames. If it falls short, the lane totals show
    // whether media was handled or dropped as stale.
    EXPECT_TRUE(eventually([&] {
        const auto uplinks = engine.server->uplinkSnapshots();
        const auto found = uplinks.find("anna");
        return found != uplinks.end() && found->second.arrivedFrames == 8;
    })) << "handled "
        << engine.server->laneTotals().handledMedia << ", stale " << engine.server->laneTotals().droppedStale;
    // Arrival alone does not show that the audio was usable; this checks that no frame failed to
    // decode.
    EXPECT_EQ(engine.server->uplinkSnapshots().at("anna").decodeFailFrames, 0);
}

}  // namespace
}  // namespace rudodivo::testing
