/*
 * Drives a CloudPushCommandQueue by hand, with no executor, transport or real clock: every call
 * gets its time in milliseconds, its applied revision and its authority check from the test.
 * Events go in through enqueue; next then yields nothing, a request to send, or a finished action
 * that carries a reason. A request stays the head until receive gets a final answer for its id, or
 * until a later call to next ends it. The tests pin the issue times, merging, capacity, validity
 * windows and JSON bodies that follow from this cycle.
 */
#include "cloud/cloud_push_command_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cloud_queue_test_support.h"

namespace rudodivo {
namespace {

using PushPlatform = MediaDispatcher::PushPlatform;

// Times below are offsets from this instant, so an age can be read off the call: next at pushT0 +
// 9999 sees a command issued at pushT0 as 9999 ms old.
constexpr int64_t pushT0 = 1765000000000;  // 2025-12-06, in milliseconds

// The origin is a user plus a session number. Session 43 of the same user counts as a different
// origin when registrations merge.
const SessionCommandOrigin pushAnna{"anna", 42};

// Uses the fcm platform, which the body test expects to be written as the number 2.
MediaServerEvent registration(const std::string& token, SessionCommandOrigin origin = pushAnna)
{
    return ServerEvent::PushTokenRegistered{std::move(origin), PushPlatform::fcm, token};
}

MediaServerEvent offlineAlert(const std::string& target, SessionCommandOrigin origin = pushAnna)
{
    return ServerEvent::AlertOfflineUser{target, std::move(origin)};
}

// Signature of the check that next calls: the command's origin, and for an alert the user who must
// still be offline. A registration passes no target.
bool pushAllowAll(const SessionCommandOrigin&, const std::optional<std::string>&)
{
    return true;
}

bool pushAllowNone(const SessionCommandOrigin&, const std::optional<std::string>&)
{
    return false;
}

// Flattens the result of next to text so that one comparison covers all outcomes: "none", a string
// starting with "send", or "finished: " and the reason. Tests compare just the first four
// characters of a send.
std::string pushStep(const std::optional<CloudPushCommandQueue::Action>& action)
{
    return testing::queueStep<CloudPushRequest>(action);
}

class CloudPushQueueTest : public ::testing::Test {
protected:
    CloudPushCommandQueue queue{"prod-1", "box-7"};

    // Calls next with full authority and expects a request. A missing action fails the test
    // without stopping it and yields an empty request, so later comparisons fail too instead of
    // reading an empty optional.
    CloudPushRequest sendPushHead(int64_t now, int64_t applied = 7)
    {
        auto action = queue.next(now, applied, pushAllowAll);
        EXPECT_TRUE(action && std::holds_alternative<CloudPushRequest>(*action)) << pushStep(action);
        return action ? std::get<CloudPushRequest>(*action) : CloudPushRequest{};
    }
};

TEST_F(CloudPushQueueTest, BodiesNameEveryFieldInOrder)
{
    // The largest session number does not fit a JSON number exactly, since doubles are exact only
    // up to 2^53. The body therefore carries it as a string, while issuedAt and expectedRevision
    // remain numbers.
    ASSERT_TRUE(queue.enqueue(registration("tok-1", {"anna", UINT64_MAX}), pushT0));
    const CloudPushRequest registered = sendPushHead(pushT0, 41);
    // The comparison is byte for byte, so field order and the absence of spaces count. The id is
    // generated by the queue and has to be taken from the request itself.
    EXPECT_EQ(registered.body, "{\"id\":\"" + registered.id +
                                   "\",\"productionID\":\"prod-1\",\"boxID\":\"box-7\",\"expectedRevision\":41,"
                                   "\"actor\":\"anna\",\"sessionID\":\"18446744073709551615\","
                                   "\"issuedAt\":1765000000000,\"command\":\"register\",\"platform\":2,"
                                   "\"token\":\"tok-1\"}");
    EXPECT_EQ(registered.offlineTarget, std::nullopt);
    EXPECT_EQ(registered.lifetime, 30000);
    // Ends the registration. Without this answer it would still be in flight and the next call
    // could not release the alert.
    queue.receive(registered.id, CloudPushReply::finished, pushT0 + 1);

    ASSERT_TRUE(queue.enqueue(offlineAlert("bert"), pushT0 + 2));
    const CloudPushRequest alert = sendPushHead(pushT0 + 2, 41);
    EXPECT_EQ(alert.body, "{\"id\":\"" + alert.id +
                              "\",\"productionID\":\"prod-1\",\"boxID\":\"box-7\",\"expectedRevision\":41,"
                              "\"actor\":\"anna\",\"sessionID\":\"42\",\"issuedAt\":1765000000002,"
                              "\"command\":\"alert\",\"target\":\"bert\"}");
    // The target is also handed over outside the body, so that the sender can check it again
    // without parsing JSON.
    EXPECT_EQ(alert.offlineTarget, "bert");
    EXPECT_EQ(alert.lifetime, 10000);
}

// An issue time is the larger of the clock and the last issue time plus one. In the third row the
// clock reads one minute early, yet the last time was pushT0 + 1, so the result is pushT0 + 2.
TEST_F(CloudPushQueueTest, IssueTimesRiseStrictlyEvenWhenTheClockDoesNot)
{
    struct Case {
        int64_t at;
        int64_t issuedAt;
    };
    const std::vector<Case> cases = {
        {pushT0, pushT0},
        {pushT0, pushT0 + 1},          // same millisecond
        {pushT0 - 60000, pushT0 + 2},  // clock stepped back
        {pushT0 + 100, pushT0 + 100},  // clock ahead again
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(queue.enqueue(offlineAlert("user" + std::to_string(i)), cases[i].at));
        EXPECT_EQ(queue.pending().back().issuedAt, cases[i].issuedAt) << i;
        EXPECT_EQ(queue.lastIssuedAt(), cases[i].issuedAt) << i;
    }
    // Refused events leave the issue time alone.
    EXPECT_FALSE(queue.enqueue(offlineAlert(""), pushT0 + 500));
    // Had the refused alert at pushT0 + 500 been counted, this would read pushT0 + 500.
    EXPECT_EQ(queue.lastIssuedAt(), pushT0 + 100);
}

// Negative times and the very last value are refused on entry. From latest - 1 the next issue time
// is latest, and after that it stays there, because adding one more would overflow.
TEST_F(CloudPushQueueTest, TimesAtTheEndsOfTheRange)
{
    constexpr int64_t latest = std::numeric_limits<int64_t>::max();
    EXPECT_FALSE(queue.enqueue(offlineAlert("bert"), -1));
    EXPECT_FALSE(queue.enqueue(offlineAlert("bert"), latest));
    ASSERT_TRUE(queue.enqueue(offlineAlert("bert"), latest - 1));
    ASSERT_TRUE(queue.enqueue(offlineAlert("cleo"), 5));
    EXPECT_EQ(queue.pending().back().issuedAt, latest);
    ASSERT_TRUE(queue.enqueue(offlineAlert("dora"), 5));
    EXPECT_EQ(queue.pending().back().issuedAt, latest);  // stays at the end
    // The smallest possible time minus an issue time near the largest does not fit in 64 bits. The
    // call must still see the head as dated too far ahead and end it.
    EXPECT_EQ(pushStep(queue.next(std::numeric_limits<int64_t>::min(), 7, pushAllowAll)),
              "finished: unsent push command expired or authority changed");
}

// Two separate questions per event: takes looks at the kind alone, so an empty token is still
// taken, while enqueue also checks the content and refuses it. The token limit of 2048 counts
// bytes, not characters, which the euro row shows.
TEST_F(CloudPushQueueTest, WhatIsAccepted)
{
    struct Case {
        const char* name;
        MediaServerEvent event;
        bool taken;
        bool accepted;
    };
    std::string euros;
    for (int i = 0; i < 683; ++i)
        euros += "\xE2\x82\xAC";  // 3 bytes each: 2049 bytes in 683 characters
    const std::vector<Case> cases = {
        {"token of 2048 bytes", registration(std::string(2048, 't')), true, true},
        {"token of 2049 bytes", registration(std::string(2049, 't')), true, false},
        {"token of 2049 bytes in 683 characters", registration(euros), true, false},
        {"empty token", registration(""), true, false},
        {"alert to another user", offlineAlert("bert"), true, true},
        {"alert to oneself", offlineAlert("anna"), true, false},
        {"alert without target", offlineAlert(""), true, false},
        {"talk", ServerEvent::TalkChanged{"anna", true}, false, false},
        {"admin command",
         ServerEvent::AdminUserConfig{"bert", MediaDispatcher::AdminUserCommand::setMicTrim, 1,
                                      AdminCommandOrigin{"anna", 42}},
         false, false},
    };
    for (const Case& c : cases) {
        // A new queue per row keeps the count at 0 or 1 and rules out merging with an earlier row.
        CloudPushCommandQueue fresh("prod-1", "box-7");
        EXPECT_EQ(CloudPushCommandQueue::takes(c.event), c.taken) << c.name;
        EXPECT_EQ(fresh.enqueue(c.event, pushT0), c.accepted) << c.name;
        EXPECT_EQ(fresh.count(), c.accepted ? 1u : 0u) << c.name;
    }
}

// Merging looks at the newest pending command alone. In the second row an alert stands between the
// two registrations, so both stay and three commands are held; reaching past the alert would
// change the order.
TEST_F(CloudPushQueueTest, ARegistrationReplacesOnlyTheNewestPendingRegistrationOfItsSession)
{
    struct Case {
        const char* name;
        std::vector<MediaServerEvent> events;
        std::size_t held;
    };
    const std::vector<Case> cases = {
        {"two from one session", {registration("a"), registration("b")}, 1},
        {"registration, alert, registration", {registration("a"), offlineAlert("bert"), registration("b")}, 3},
        {"two sessions of one user", {registration("a"), registration("b", {"anna", 43})}, 2},
        {"alert, alert", {offlineAlert("bert"), offlineAlert("bert")}, 2},
    };
    for (const Case& c : cases) {
        CloudPushCommandQueue fresh("prod-1", "box-7");
        for (const MediaServerEvent& event : c.events)
            ASSERT_TRUE(fresh.enqueue(event, pushT0)) << c.name;
        EXPECT_EQ(fresh.count(), c.held) << c.name;
    }

    queue.enqueue(registration("old"), pushT0);
    const std::string oldID = queue.pending().back().id;
    queue.enqueue(registration("new"), pushT0);
    ASSERT_EQ(queue.count(), 1u);
    EXPECT_EQ(std::get<CloudPushCommandQueue::Registration>(queue.pending().back().value).token, "new");
    // A merge makes a new command, not an edited one: it gets its own id and the next issue time,
    // pushT0 + 1, although the clock did not move.
    EXPECT_NE(queue.pending().back().id, oldID);
    EXPECT_EQ(queue.pending().back().issuedAt, pushT0 + 1);

    // The active attempt is never merged with.
    const CloudPushRequest sent = sendPushHead(pushT0 + 2);
    EXPECT_NE(sent.body.find("\"token\":\"new\""), std::string::npos);
    // The earlier registration is now the active attempt and its body is already out, so the newer
    // token waits behind it and the count is 2.
    queue.enqueue(registration("newer"), pushT0 + 3);
    EXPECT_EQ(queue.count(), 2u);
}

// The limit includes the active command. Here 1 active, 509 alerts and 1 registration make 511, so
// one more alert fits and everything after it is refused.
TEST_F(CloudPushQueueTest, HoldsFiveHundredTwelveCommandsButAMergeIsAlwaysTaken)
{
    queue.enqueue(offlineAlert("first"), pushT0);
    ASSERT_TRUE(queue.next(pushT0, 7, pushAllowAll));
    for (int i = 0; i < 509; ++i)
        ASSERT_TRUE(queue.enqueue(offlineAlert("user" + std::to_string(i)), pushT0));
    queue.enqueue(registration("a"), pushT0);
    EXPECT_EQ(queue.count(), 511u);
    EXPECT_TRUE(queue.enqueue(offlineAlert("one-more"), pushT0));
    EXPECT_FALSE(queue.enqueue(offlineAlert("too-many"), pushT0));
    // Session 43 could not merge with session 42 even if that registration were the newest, so
    // this needs a free place and there is none.
    EXPECT_FALSE(queue.enqueue(registration("b", {"anna", 43}), pushT0));
    // The newest is an alert now, so a registration does not merge.
    EXPECT_FALSE(queue.enqueue(registration("b"), pushT0));

    CloudPushCommandQueue full("prod-1", "box-7");
    for (int i = 0; i < 511; ++i)
        ASSERT_TRUE(full.enqueue(offlineAlert("user" + std::to_string(i)), pushT0));
    ASSERT_TRUE(full.enqueue(registration("a"), pushT0));
    EXPECT_EQ(full.count(), 512u);
    // A merge replaces the newest entry and needs no extra place, so it succeeds at 512 and leaves
    // the count there.
    EXPECT_TRUE(full.enqueue(registration("b"), pushT0));
    EXPECT_EQ(full.count(), 512u);
}

// A command is valid while its age is at least -5000 ms and below its lifetime: 10000 ms for an
// alert, 30000 ms for a registration. Both sides of each limit are tried, so 9999 passes and 10000
// does not.
TEST_F(CloudPushQueueTest, ValidityWindowsByKind)
{
    struct Case {
        const char* name;
        MediaServerEvent event;
        int64_t nowMinusIssued;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"alert dated 5000 ms ahead", offlineAlert("bert"), -5000, true},
        {"alert dated 5001 ms ahead", offlineAlert("bert"), -5001, false},
        {"alert aged 9999 ms", offlineAlert("bert"), 9999, true},
        {"alert aged 10000 ms", offlineAlert("bert"), 10000, false},
        {"registration aged 29999 ms", registration("t"), 29999, true},
        {"registration aged 30000 ms", registration("t"), 30000, false},
    };
    for (const Case& c : cases) {
        CloudPushCommandQueue fresh("prod-1", "box-7");
        fresh.enqueue(c.event, pushT0);
        const std::string step = pushStep(fresh.next(pushT0 + c.nowMinusIssued, 7, pushAllowAll));
        if (c.valid)
            EXPECT_EQ(step.substr(0, 4), "send") << c.name;
        else
            EXPECT_EQ(step, "finished: unsent push command expired or authority changed") << c.name;
    }
}

// A missing revision holds back sending but not the checks on the head, so lost authority or age
// can still end it.
TEST_F(CloudPushQueueTest, WithoutAnAppliedRevisionTheHeadWaitsButCanStillEnd)
{
    queue.enqueue(offlineAlert("bert"), pushT0);
    EXPECT_EQ(pushStep(queue.next(pushT0 + 1, std::nullopt, pushAllowAll)), "none");
    EXPECT_EQ(queue.count(), 1u);
    EXPECT_EQ(pushStep(queue.next(pushT0 + 2, std::nullopt, pushAllowNone)),
              "finished: unsent push command expired or authority changed");
    queue.enqueue(offlineAlert("bert"), pushT0);
    // The second alert was also enqueued at pushT0 but got issue time pushT0 + 1, as the first had
    // used pushT0. At pushT0 + 10001 its age is exactly 10000 ms, the first expired millisecond.
    EXPECT_EQ(pushStep(queue.next(pushT0 + 10001, std::nullopt, pushAllowAll)),
              "finished: unsent push command expired or authority changed");
    EXPECT_EQ(queue.count(), 0u);
}

// The accepted range starts at zero or above and stops just below 2^53 - 1, which is itself
// refused. A bad revision ends the command with its own reason instead of making it wait.
TEST_F(CloudPushQueueTest, TheAppliedRevisionMustBeAnExactJsonInteger)
{
    struct Case {
        int64_t applied;
        bool sent;
    };
    const std::vector<Case> cases = {{9007199254740990, true}, {9007199254740991, false}, {-1, false}};
    for (const Case& c : cases) {
        CloudPushCommandQueue fresh("prod-1", "box-7");
        fresh.enqueue(offlineAlert("bert"), pushT0);
        const std::string step = pushStep(fresh.next(pushT0, c.applied, pushAllowAll));
        if (c.sent)
            EXPECT_EQ(step.substr(0, 4), "send") << c.applied;
        else
            EXPECT_EQ(step, "finished: invalid applied push revision") << c.applied;
    }
}

TEST_F(CloudPushQueueTest, AuthorizationSeesTheAlertTargetAndEndsTheCommandWhenItChanges)
{
    std::vector<std::optional<std::string>> asked;
    bool allowed = true;
    // Reads allowed by reference, so the test can withdraw authority between two calls of next
    // without passing another check.
    const auto record = [&](const SessionCommandOrigin& origin, const std::optional<std::string>& target) {
        EXPECT_EQ(origin, pushAnna);
        asked.push_back(target);
        return allowed;
    };
    queue.enqueue(offlineAlert("bert"), pushT0);
    queue.enqueue(registration("t"), pushT0);
    ASSERT_EQ(pushStep(queue.next(pushT0, 7, record)).substr(0, 4), "send");
    EXPECT_EQ(asked, (std::vector<std::optional<std::string>>{"bert", "bert"}));  // at release and before sending
    allowed = false;                                                              // bert logged in
    // The alert is already in flight here, hence a reason without the word "unsent". Authority is
    // asked again on later calls, not just before sending.
    EXPECT_EQ(pushStep(queue.next(pushT0 + 1, 7, record)), "finished: push command authority changed");
    allowed = true;
    // Forgets the questions about the alert, so that the two entries expected below belong to the
    // registration.
    asked.clear();
    ASSERT_EQ(pushStep(queue.next(pushT0 + 2, 7, record)).substr(0, 4), "send");
    EXPECT_EQ(asked, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
}

// The wait runs from the answer, not from the sending: a retry received at 300 ms allows the next
// attempt at 1300 ms, and 1299 ms is too early.
TEST_F(CloudPushQueueTest, ARetryGoesOutAgainOneSecondLaterAndAnUnansweredOneExpires)
{
    queue.enqueue(registration("t"), pushT0);
    const CloudPushRequest first = sendPushHead(pushT0);
    queue.receive(first.id, CloudPushReply::retry, pushT0 + 300);
    EXPECT_EQ(pushStep(queue.next(pushT0 + 1299, 7, pushAllowAll)), "none");
    const CloudPushRequest again = sendPushHead(pushT0 + 1300);
    // A retry repeats the same command unchanged, with its id and issue time, so its lifetime also
    // keeps running from the first issue.
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(pushStep(queue.next(pushT0 + 29999, 7, pushAllowAll)), "none");  // in flight
    EXPECT_EQ(pushStep(queue.next(pushT0 + 30000, 7, pushAllowAll)), "finished: push command expired");
}

// An answer needs both the matching id and an attempt in flight. After the retry the command is
// waiting, so a late finished answer with the right id must not end it.
TEST_F(CloudPushQueueTest, OnlyTheAnswerToTheAttemptInFlightCounts)
{
    queue.enqueue(offlineAlert("bert"), pushT0);
    queue.enqueue(offlineAlert("cleo"), pushT0);
    const CloudPushRequest first = sendPushHead(pushT0);
    queue.receive("another-id", CloudPushReply::finished, pushT0 + 1);
    EXPECT_TRUE(queue.active() && queue.active()->inFlight);
    queue.receive(first.id, CloudPushReply::retry, pushT0 + 1);
    queue.receive(first.id, CloudPushReply::finished, pushT0 + 2);  // not in flight now
    EXPECT_TRUE(queue.active().has_value());

    // Refused and finished both end the head and let the next command go out at once, without the
    // one-second wait of a retry.
    for (const CloudPushReply ending : {CloudPushReply::refused, CloudPushReply::finished}) {
        CloudPushCommandQueue fresh("prod-1", "box-7");
        fresh.enqueue(offlineAlert("bert"), pushT0);
        fresh.enqueue(offlineAlert("cleo"), pushT0);
        const auto sent = std::get<CloudPushRequest>(*fresh.next(pushT0, 7, pushAllowAll));
        fresh.receive(sent.id, ending, pushT0 + 1);
        const auto following = fresh.next(pushT0 + 2, 7, pushAllowAll);
        ASSERT_TRUE(following && std::holds_alternative<CloudPushRequest>(*following));
        EXPECT_EQ(std::get<CloudPushRequest>(*following).offlineTarget, "cleo");
    }
}

// Enqueue accepts both commands, as it checks neither the encoding of a token nor this length of a
// target. The failure shows when next builds the body, and the command is then dropped so that it
// cannot block the queue.
TEST_F(CloudPushQueueTest, ABodyThatCannotBeEncodedIsRefusedAndDropped)
{
    queue.enqueue(registration("\xC0\xAF"), pushT0);  // not UTF-8
    EXPECT_EQ(pushStep(queue.next(pushT0, 7, pushAllowAll)), "finished: push command encoding refused");
    queue.enqueue(offlineAlert(std::string(4000, 'x')), pushT0);
    EXPECT_EQ(pushStep(queue.next(pushT0, 7, pushAllowAll)), "finished: push command encoding refused");
    EXPECT_EQ(queue.count(), 0u);
}

}  // namespace
}  // namespace rudodivo
