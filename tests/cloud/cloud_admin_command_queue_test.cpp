/*
 * Exercises the queue that turns admin events into signed-off requests for the cloud, one at a
 * time. A command is pending after enqueue, becomes active when next releases it, and then waits
 * for receive to report the reply; a committed one stays active until its revision is applied. The
 * queue has no clock, so every call is given the time, and next also gets the applied revision and
 * a check of the command's origin. Most cases build their own queue, so that nothing carries over
 * from the case before.
 */
#include "cloud/cloud_admin_command_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cloud_queue_test_support.h"

namespace rudodivo {
namespace {

using AdminCommand = MediaDispatcher::AdminUserCommand;

constexpr int64_t adminT0 = 1765000000000;  // 2025-12-06, in milliseconds

const AdminCommandOrigin adminAnna{"anna", 42};

// The origin can be replaced to test commands from another session; everything else about the
// event stays the same.
MediaServerEvent micTrim(const std::string& target, int param, AdminCommandOrigin origin = adminAnna)
{
    return ServerEvent::AdminUserConfig{target, AdminCommand::setMicTrim, param, std::move(origin)};
}

MediaServerEvent passwordChange(const std::string& target, const std::string& password)
{
    return ServerEvent::AdminUserPassword{target, password, adminAnna};
}

// Stand for the origin check that next calls: this one accepts every origin, the one below none.
bool adminAllowAll(const AdminCommandOrigin&)
{
    return true;
}

bool adminAllowNone(const AdminCommandOrigin&)
{
    return false;
}

// Turns the result of next into text the tests can compare: "none" when there is nothing to do,
// text starting with "send" for a request, or "finished: " and the reason.
std::string adminStep(const std::optional<CloudAdminCommandQueue::Action>& action)
{
    return testing::queueStep<CloudAdminRequest>(action);
}

// Holds a queue for tests that follow one command through several steps. Revision 7 is the applied
// revision unless a test says otherwise.
class CloudAdminQueueTest : public ::testing::Test {
protected:
    CloudAdminCommandQueue queue{"prod-1", "box-7"};

    // Releases the head against revision 7 and returns the request sent.
    CloudAdminRequest sendHead(int64_t now, int64_t applied = 7)
    {
        auto action = queue.next(now, applied, adminAllowAll);
        EXPECT_TRUE(action && std::holds_alternative<CloudAdminRequest>(*action)) << adminStep(action);
        // After a failed expectation the caller gets an empty request instead of an exception from
        // std::get, so the test goes on to report its own checks.
        return action ? std::get<CloudAdminRequest>(*action) : CloudAdminRequest{};
    }
};

// Pins the body byte for byte, so reordering its fields breaks this test. The session identifier
// is written as a string because many JSON readers keep numbers as doubles, which cannot hold 2^64
// - 1 exactly.
TEST_F(CloudAdminQueueTest, TheCommandBodyNamesEveryFieldInOrder)
{
    ASSERT_TRUE(queue.enqueue(micTrim("bert", -6, {"anna", UINT64_MAX}), adminT0));
    // Sent 10 ms after it was issued, yet issuedAt must still be the time of enqueue, from which
    // the expiry counts.
    const CloudAdminRequest request = sendHead(adminT0 + 10, 41);
    // The identifier is new for each command, so the test checks only its form, 36 characters
    // without capital hex digits, and then builds the expected body around it.
    EXPECT_EQ(request.id.size(), 36u);
    EXPECT_EQ(request.id.find_first_of("ABCDEF"), std::string::npos);
    EXPECT_EQ(request.body, "{\"id\":\"" + request.id +
                                "\",\"productionID\":\"prod-1\",\"boxID\":\"box-7\",\"expectedRevision\":41,"
                                "\"actor\":\"anna\",\"sessionID\":\"18446744073709551615\",\"target\":\"bert\","
                                "\"issuedAt\":1765000000000,\"command\":\"setMicTrim\",\"value\":-6}");
    EXPECT_EQ(request.expectedRevision, 41);
    EXPECT_EQ(request.issuedAt, adminT0);
}

TEST_F(CloudAdminQueueTest, APasswordTravelsAsAJsonString)
{
    // The quote inside the password must arrive escaped; otherwise it would end the JSON string
    // early.
    ASSERT_TRUE(queue.enqueue(passwordChange("bert", "s\"cret"), adminT0));
    const CloudAdminRequest request = sendHead(adminT0);
    EXPECT_NE(request.body.find("\"command\":\"setPassword\",\"value\":\"s\\\"cret\"}"), std::string::npos)
        << request.body;
}

// takes looks at the kind of event, while enqueue also checks its content. A password that is
// empty or too long is therefore taken but not queued, and the driver can report it instead of
// passing over it.
TEST_F(CloudAdminQueueTest, OnlyUserSettingsAndPasswordsAreTaken)
{
    struct Case {
        const char* name;
        MediaServerEvent event;
        bool taken;
        bool queued;
    };
    // The limit for a password is 64 UTF-16 units, not bytes or characters. 32 emoji are 128 bytes
    // but 64 units and fit; 33 make 66 units and do not. 64 accented letters are 128 bytes and 64
    // units.
    const std::vector<Case> cases = {
        {"mic trim", micTrim("bert", 3), true, true},
        {"settings lock", ServerEvent::AdminUserConfig{"bert", AdminCommand::setSettingsLock, 1, adminAnna}, true,
         true},
        {"channels lock", ServerEvent::AdminUserConfig{"bert", AdminCommand::setChannelsLock, 1, adminAnna}, true,
         true},
        {"disabled", ServerEvent::AdminUserConfig{"bert", AdminCommand::setDisabled, 1, adminAnna}, true, true},
        {"unlatch", ServerEvent::AdminUserConfig{"bert", AdminCommand::unlatchUser, 0, adminAnna}, false, false},
        {"kick", ServerEvent::AdminUserConfig{"bert", AdminCommand::kickUser, 0, adminAnna}, false, false},
        {"password of 64 units", passwordChange("bert", std::string(64, 'p')), true, true},
        {"password of 65 units", passwordChange("bert", std::string(65, 'p')), true, false},
        // U+1F600 is 4 UTF-8 bytes and 2 UTF-16 units.
        {"32 emoji: 64 units",
         passwordChange("bert",
                        [] {
                            std::string s;
                            for (int i = 0; i < 32; ++i)
                                s += "\xF0\x9F\x98\x80";
                            return s;
                        }()),
         true, true},
        {"33 emoji: 66 units",
         passwordChange("bert",
                        [] {
                            std::string s;
                            for (int i = 0; i < 33; ++i)
                                s += "\xF0\x9F\x98\x80";
                            return s;
                        }()),
         true, false},
        // 'é' is 2 bytes and 1 unit: 64 of them fit.
        {"64 accented letters",
         passwordChange("bert",
                        [] {
                            std::string s;
                            for (int i = 0; i < 64; ++i)
                                s += "\xC3\xA9";
                            return s;
                        }()),
         true, true},
        {"empty password", passwordChange("bert", ""), true, false},
        {"session started", ServerEvent::SessionStarted{"anna", 42}, false, false},
        {"alert all", ServerEvent::AdminAlertAll{adminAnna}, false, false},
    };
    for (const Case& c : cases) {
        CloudAdminCommandQueue fresh("prod-1", "box-7");
        EXPECT_EQ(CloudAdminCommandQueue::takes(c.event), c.taken) << c.name;
        EXPECT_EQ(fresh.enqueue(c.event, adminT0), c.queued) << c.name;
        EXPECT_EQ(fresh.count(), c.queued ? 1u : 0u) << c.name;
    }
}

// A merge drops the older intent and makes a new command, with its own identifier, value and issue
// time, so its 30 seconds start again.
TEST_F(CloudAdminQueueTest, TheSameSettingFromTheSameSessionReplacesTheNewestIntent)
{
    ASSERT_TRUE(queue.enqueue(micTrim("bert", 1), adminT0));
    const std::string firstID = queue.pending().back().id;
    ASSERT_TRUE(queue.enqueue(micTrim("bert", 2), adminT0 + 5));
    ASSERT_EQ(queue.pending().size(), 1u);
    EXPECT_EQ(std::get<int64_t>(queue.pending().back().value), 2);
    EXPECT_EQ(queue.pending().back().issuedAt, adminT0 + 5);
    EXPECT_NE(queue.pending().back().id, firstID);

    struct Case {
        const char* name;
        MediaServerEvent event;
    };
    // Each differs from the queued command in one respect, the target, the session or the command,
    // and that is enough to keep both.
    const std::vector<Case> kept = {
        {"another target", micTrim("cleo", 3)},
        {"another session", micTrim("bert", 3, {"anna", 43})},
        {"another command", ServerEvent::AdminUserConfig{"bert", AdminCommand::setDisabled, 1, adminAnna}},
    };
    for (const Case& c : kept) {
        CloudAdminCommandQueue fresh("prod-1", "box-7");
        fresh.enqueue(micTrim("bert", 1), adminT0);
        fresh.enqueue(c.event, adminT0);
        EXPECT_EQ(fresh.count(), 2u) << c.name;
    }
    // Only the newest is compared, and passwords never merge.
    CloudAdminCommandQueue fresh("prod-1", "box-7");
    // The second trim for bert comes after one for cleo, so it is added and not merged with the
    // first. With the two passwords that makes 5. Merging past cleo would change the order in
    // which commands take effect.
    fresh.enqueue(micTrim("bert", 1), adminT0);
    fresh.enqueue(micTrim("cleo", 1), adminT0);
    fresh.enqueue(micTrim("bert", 2), adminT0);
    fresh.enqueue(passwordChange("bert", "one"), adminT0);
    fresh.enqueue(passwordChange("bert", "two"), adminT0);
    EXPECT_EQ(fresh.count(), 5u);
}

TEST_F(CloudAdminQueueTest, HoldsSixtyFourCommandsCountingTheActiveOne)
{
    // user0 to user62 make 63, user63 is the 64th and last to fit, and user64 is refused.
    for (int i = 0; i < 63; ++i)
        ASSERT_TRUE(queue.enqueue(micTrim("user" + std::to_string(i), i), adminT0));
    EXPECT_TRUE(queue.enqueue(micTrim("user63", 1), adminT0));
    EXPECT_FALSE(queue.enqueue(micTrim("user64", 1), adminT0));
    // A merge replaces instead of adding, so it is taken even now.
    EXPECT_TRUE(queue.enqueue(micTrim("user63", 2), adminT0));

    // Here the first command is active, so 63 pending ones already bring the count to 64. The
    // newest is for user62, so the command for user63 cannot merge and is refused.
    CloudAdminCommandQueue busy("prod-1", "box-7");
    busy.enqueue(micTrim("first", 1), adminT0);
    ASSERT_TRUE(busy.next(adminT0, 7, adminAllowAll));
    for (int i = 0; i < 63; ++i)
        ASSERT_TRUE(busy.enqueue(micTrim("user" + std::to_string(i), i), adminT0));
    EXPECT_EQ(busy.count(), 64u);
    EXPECT_FALSE(busy.enqueue(micTrim("user63", 1), adminT0));
}

// The window reaches from 5000 ms before the issue time, which allows for a clock that was set
// back, to just under 30000 ms after it. Outside it next drops the command without sending.
TEST_F(CloudAdminQueueTest, APendingCommandIsReleasedOnlyInsideItsWindow)
{
    struct Case {
        int64_t nowMinusIssued;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {29999, "send"},
        {30000, "finished: unsent command expired or origin revoked"},
        {-5000, "send"},
        {-5001, "finished: unsent command expired or origin revoked"},
    };
    for (const Case& c : cases) {
        CloudAdminCommandQueue fresh("prod-1", "box-7");
        fresh.enqueue(micTrim("bert", 1), adminT0);
        const std::string step = adminStep(fresh.next(adminT0 + c.nowMinusIssued, 7, adminAllowAll));
        EXPECT_EQ(step.substr(0, std::string(c.expected).size()), c.expected) << c.nowMinusIssued;
    }
}

TEST_F(CloudAdminQueueTest, WithoutAnAppliedRevisionNothingIsSentButTheHeadStillExpires)
{
    // Without an applied revision there is no expectedRevision to put in the body, so the command
    // waits. Expiry is still checked, or a box that never gets a revision would keep its commands
    // for ever.
    queue.enqueue(micTrim("bert", 1), adminT0);
    EXPECT_EQ(adminStep(queue.next(adminT0 + 100, std::nullopt, adminAllowAll)), "none");
    EXPECT_EQ(queue.pending().size(), 1u);
    EXPECT_EQ(adminStep(queue.next(adminT0 + 30000, std::nullopt, adminAllowAll)),
              "finished: unsent command expired or origin revoked");
    EXPECT_EQ(queue.count(), 0u);
}

// A commit must be for the revision after the expected one. With 9007199254740990 that is 2^53 -
// 1, the last integer up to which a double is exact, so one more is refused. Negative revisions
// are refused too.
TEST_F(CloudAdminQueueTest, TheAppliedRevisionMustBeAnExactJsonInteger)
{
    struct Case {
        int64_t applied;
        bool sent;
    };
    const std::vector<Case> cases = {
        {0, true},
        {9007199254740990, true},
        {9007199254740991, false},
        {-1, false},
        {std::numeric_limits<int64_t>::max(), false},
    };
    for (const Case& c : cases) {
        CloudAdminCommandQueue fresh("prod-1", "box-7");
        fresh.enqueue(micTrim("bert", 1), adminT0);
        const std::string step = adminStep(fresh.next(adminT0, c.applied, adminAllowAll));
        if (c.sent)
            EXPECT_EQ(step.substr(0, 4), "send") << c.applied;
        else
            EXPECT_EQ(step, "finished: invalid applied command revision") << c.applied;
    }
}

// The second counts from the reply: received at 200 ms, the retry is due at 1200 and not yet at
// 1199. Identifier and body stay the same, so the receiver can tell that it is the same command
// again.
TEST_F(CloudAdminQueueTest, ARetryGoesOutAgainOneSecondLaterUnchanged)
{
    queue.enqueue(micTrim("bert", 1), adminT0);
    const CloudAdminRequest first = sendHead(adminT0);
    EXPECT_EQ(adminStep(queue.next(adminT0 + 1, 7, adminAllowAll)), "none");  // in flight
    queue.receive(first.id, CloudAdminReply::retry(), adminT0 + 200);
    EXPECT_EQ(adminStep(queue.next(adminT0 + 1199, 7, adminAllowAll)), "none");
    const CloudAdminRequest again = sendHead(adminT0 + 1200);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.body, first.body);
}

// The command was sent against revision 7 and committed as 8. At 7 it still waits, at 8 its own
// change is in force, and at 9 a later configuration has already replaced it.
TEST_F(CloudAdminQueueTest, ACommittedCommandWaitsForItsRevisionToBeApplied)
{
    struct Case {
        int64_t applied;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {7, "none"},
        {8, "finished: committed configuration applied"},
        {9, "finished: committed configuration superseded"},
    };
    for (const Case& c : cases) {
        CloudAdminCommandQueue fresh("prod-1", "box-7");
        fresh.enqueue(micTrim("bert", 1), adminT0);
        const auto sent = std::get<CloudAdminRequest>(*fresh.next(adminT0, 7, adminAllowAll));
        fresh.receive(sent.id, CloudAdminReply::committed(8), adminT0 + 10);
        // A committed command no longer needs its origin.
        EXPECT_EQ(adminStep(fresh.next(adminT0 + 20, c.applied, adminAllowNone)), c.expected) << c.applied;
    }
}

// The 30 seconds run from the issue time and not from the commit at 10 ms, so 29999 still waits
// and 30000 ends it.
TEST_F(CloudAdminQueueTest, ACommittedCommandStillExpiresThirtySecondsAfterItsEvent)
{
    queue.enqueue(micTrim("bert", 1), adminT0);
    const CloudAdminRequest sent = sendHead(adminT0);
    queue.receive(sent.id, CloudAdminReply::committed(8), adminT0 + 10);
    EXPECT_EQ(adminStep(queue.next(adminT0 + 29999, 7, adminAllowAll)), "none");
    EXPECT_EQ(adminStep(queue.next(adminT0 + 30000, 7, adminAllowAll)),
              "finished: command or application wait expired");
}

TEST_F(CloudAdminQueueTest, RepliesEndOrKeepTheAttemptAsTheyShould)
{
    struct Case {
        const char* name;
        CloudAdminReply reply;
        bool activeAfter;
    };
    // Sent against revision 7, a commit is believed only for 8. One for 7 or 9 does not fit this
    // command and ends it, just as a conflict or a refusal does.
    const std::vector<Case> cases = {
        {"commit of the next revision", CloudAdminReply::committed(8), true},
        {"commit of the same revision", CloudAdminReply::committed(7), false},
        {"commit two ahead", CloudAdminReply::committed(9), false},
        {"retry", CloudAdminReply::retry(), true},
        {"conflict", CloudAdminReply::conflict(), false},
        {"refused", CloudAdminReply::refused(), false},
    };
    for (const Case& c : cases) {
        CloudAdminCommandQueue fresh("prod-1", "box-7");
        fresh.enqueue(micTrim("bert", 1), adminT0);
        const auto sent = std::get<CloudAdminRequest>(*fresh.next(adminT0, 7, adminAllowAll));
        // A reply is matched by identifier, so one for another command leaves the attempt in
        // flight.
        fresh.receive("another-id", CloudAdminReply::refused(), adminT0);
        ASSERT_TRUE(fresh.active() && fresh.active()->inFlight) << c.name;
        fresh.receive(sent.id, c.reply, adminT0);
        EXPECT_EQ(fresh.active().has_value(), c.activeAfter) << c.name;
        // A second reply for the same attempt changes nothing more.
        fresh.receive(sent.id, CloudAdminReply::refused(), adminT0);
        EXPECT_EQ(fresh.active().has_value(), c.activeAfter) << c.name;
    }
}

// A conflict means that the box's revision is behind, so the next command sent against it would
// fail as well. The barrier holds everything back until a revision above 7 is applied or its time
// is over.
TEST_F(CloudAdminQueueTest, AConflictHoldsTheNextCommandUntilANewerRevisionOrThirtySeconds)
{
    struct Case {
        int64_t after;  // ms after the conflicting command's issue time
        int64_t applied;
        bool released;
    };
    const std::vector<Case> cases = {
        {100, 7, false}, {100, 6, false}, {29999, 7, false}, {100, 8, true}, {30000, 7, true},
    };
    for (const Case& c : cases) {
        CloudAdminCommandQueue fresh("prod-1", "box-7");
        fresh.enqueue(micTrim("bert", 1), adminT0);
        const auto sent = std::get<CloudAdminRequest>(*fresh.next(adminT0, 7, adminAllowAll));
        fresh.receive(sent.id, CloudAdminReply::conflict(), adminT0 + 50);
        ASSERT_TRUE(fresh.conflictBarrier());
        EXPECT_EQ(fresh.conflictBarrier()->revision, 7);
        // Counted from the issue time of the conflicting command, not from the conflict received
        // at 50 ms.
        EXPECT_EQ(fresh.conflictBarrier()->until, adminT0 + 30000);
        // Issued at the moment of the check, so its own expiry cannot be what holds it back.
        fresh.enqueue(micTrim("cleo", 1), adminT0 + c.after);
        const std::string step = adminStep(fresh.next(adminT0 + c.after, c.applied, adminAllowAll));
        EXPECT_EQ(step.substr(0, 4), c.released ? "send" : "none") << c.after << " " << c.applied;
        // The barrier is removed by the call that finds it passed, and stays set otherwise.
        EXPECT_EQ(fresh.conflictBarrier().has_value(), !c.released);
    }
}

TEST_F(CloudAdminQueueTest, ALostOriginEndsThePendingOrActiveCommand)
{
    queue.enqueue(micTrim("bert", 1), adminT0);
    // The origin is checked again when the command is released, since the admin may have lost the
    // right after enqueue.
    EXPECT_EQ(adminStep(queue.next(adminT0, 7, adminAllowNone)), "finished: unsent command expired or origin revoked");

    queue.enqueue(micTrim("bert", 1), adminT0);
    const CloudAdminRequest sent = sendHead(adminT0);
    // Even while in flight: its reply will be ignored.
    EXPECT_EQ(adminStep(queue.next(adminT0 + 10, 7, adminAllowNone)),
              "finished: origin revoked; no further command retry");
    // The late commit finds no active command and must not bring one back.
    queue.receive(sent.id, CloudAdminReply::committed(8), adminT0 + 20);
    EXPECT_EQ(queue.count(), 0u);
}

// enqueue does not build the body; next does, when it knows the revision. A command that cannot be
// encoded is therefore accepted first and ends at its release, without blocking those behind it.
TEST_F(CloudAdminQueueTest, ABodyThatCannotBeEncodedIsRefusedAndDropped)
{
    struct Case {
        const char* name;
        MediaServerEvent event;
    };
    const std::vector<Case> cases = {
        {"target too long for the body", micTrim(std::string(4000, 'x'), 1)},
        {"password not UTF-8", passwordChange("bert", "\xFF\xFEpw")},
    };
    for (const Case& c : cases) {
        CloudAdminCommandQueue fresh("prod-1", "box-7");
        ASSERT_TRUE(fresh.enqueue(c.event, adminT0)) << c.name;
        EXPECT_EQ(adminStep(fresh.next(adminT0, 7, adminAllowAll)), "finished: command encoding refused") << c.name;
        EXPECT_EQ(fresh.count(), 0u) << c.name;
    }
}

// Only one command is in flight at a time, because each is sent against the revision applied then.
// The second waits although it is ready, and goes out once the first has ended.
TEST_F(CloudAdminQueueTest, CommandsGoOutOneAfterAnotherOldestFirst)
{
    queue.enqueue(micTrim("bert", 1), adminT0);
    queue.enqueue(micTrim("cleo", 1), adminT0 + 1);
    const CloudAdminRequest first = sendHead(adminT0 + 2);
    EXPECT_NE(first.body.find("\"target\":\"bert\""), std::string::npos);
    EXPECT_EQ(adminStep(queue.next(adminT0 + 3, 7, adminAllowAll)), "none");
    queue.receive(first.id, CloudAdminReply::refused(), adminT0 + 4);
    const CloudAdminRequest second = sendHead(adminT0 + 5);
    EXPECT_NE(second.body.find("\"target\":\"cleo\""), std::string::npos);
}

// The difference between these times does not fit in 64 bits. If it wrapped, a command issued at
// the other end of the range could seem fresh and be sent.
TEST_F(CloudAdminQueueTest, TimesAtTheEndsOfTheRangeNeitherWrapNorRelease)
{
    constexpr int64_t latest = std::numeric_limits<int64_t>::max();
    constexpr int64_t earliest = std::numeric_limits<int64_t>::min();
    queue.enqueue(micTrim("bert", 1), latest);
    EXPECT_EQ(adminStep(queue.next(earliest, 7, adminAllowAll)), "finished: unsent command expired or origin revoked");
    queue.enqueue(micTrim("bert", 1), earliest);
    EXPECT_EQ(adminStep(queue.next(latest, 7, adminAllowAll)), "finished: unsent command expired or origin revoked");

    // A retry received at the last representable moment is never due again,
    // and the conflict barrier of a command issued then ends at that moment.
    queue.enqueue(micTrim("bert", 1), latest - 10);
    const CloudAdminRequest sent = sendHead(latest - 10);
    // The retry would be due 1000 ms later, which is past the largest time, so retryAt stops there
    // instead of wrapping to a negative time that is due at once.
    queue.receive(sent.id, CloudAdminReply::retry(), latest - 5);
    EXPECT_EQ(adminStep(queue.next(latest - 1, 7, adminAllowAll)), "none");
    EXPECT_EQ(queue.active()->retryAt, latest);
}

}  // namespace
}  // namespace rudodivo
